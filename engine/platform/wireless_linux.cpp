// nl80211 through libnl-genl.

#include "engine/platform/wireless.h"

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qev::platform {

// Holds the generic netlink socket and the nl80211 family id that Ready() resolves; a family of -1
// means it was never resolved, and the destructor frees the socket whether or not it connected.
struct WirelessInterface::Netlink {
  nl_sock* sock = nullptr;
  int family = -1;
  ~Netlink() {
    if (sock) nl_socket_free(sock);
  }
};

namespace {

// Reads the interface flags through a throwaway datagram socket, sets or clears IFF_UP and writes
// them back; returns 0 on success, or -1 when the socket cannot be opened or either ioctl fails.
// Copying at most IFNAMSIZ - 1 characters into the zeroed request keeps the name terminated.
int SetUp(const std::string& name, bool up) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq req{};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  int rc = ioctl(fd, SIOCGIFFLAGS, &req);
  if (rc == 0) {
    if (up) {
      req.ifr_flags |= IFF_UP;
    } else {
      req.ifr_flags &= ~IFF_UP;
    }
    rc = ioctl(fd, SIOCSIFFLAGS, &req);
  }
  close(fd);
  return rc;
}

// These three callbacks share one int with Transact. An error stores the kernel's negative errno
// and stops. The end of a dump and an acknowledgement store 0, which ends Transact's receive loop.
int OnError(sockaddr_nl*, nlmsgerr* err, void* arg) {
  *static_cast<int*>(arg) = err->error;
  return NL_STOP;
}
int OnFinish(nl_msg*, void* arg) {
  *static_cast<int*>(arg) = 0;
  return NL_SKIP;
}
int OnAck(nl_msg*, void* arg) {
  *static_cast<int*>(arg) = 0;
  return NL_STOP;
}

// The SSID element of a BSS's information elements.
std::string SsidOf(const std::uint8_t* ie, int len) {
  // Walks type-length-value elements: an id byte, a length byte, then that many bytes. It stops
  // when fewer than two bytes remain or an element's length would run past the end. For example,
  // bytes 00 03 'a' 'b' 'c' with len 5 pass the check (3 + 2 <= 5), and id 0 returns "abc".
  while (len >= 2 && ie[1] + 2 <= len) {
    if (ie[0] == 0) return std::string(reinterpret_cast<const char*>(ie + 2), ie[1]);
    len -= ie[1] + 2;
    ie += ie[1] + 2;
  }
  return {};
}

// Runs once per message of the scan dump. A message without a BSS attribute, or whose nested
// attributes fail to parse, adds nothing. A missing frequency leaves 0 and missing elements leave
// the SSID empty; NL_SKIP moves on to the next message.
int OnScanEntry(nl_msg* msg, void* arg) {
  auto* out = static_cast<std::vector<VisibleNetwork>*>(arg);
  nlattr* tb[NL80211_ATTR_MAX + 1];
  auto* gnlh = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr);
  if (!tb[NL80211_ATTR_BSS]) return NL_SKIP;
  nlattr* bss[NL80211_BSS_MAX + 1];
  if (nla_parse_nested(bss, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], nullptr) != 0) return NL_SKIP;
  VisibleNetwork n;
  if (bss[NL80211_BSS_FREQUENCY]) n.frequencyMHz = nla_get_u32(bss[NL80211_BSS_FREQUENCY]);
  if (bss[NL80211_BSS_INFORMATION_ELEMENTS]) {
    n.ssid = SsidOf(static_cast<const std::uint8_t*>(nla_data(bss[NL80211_BSS_INFORMATION_ELEMENTS])),
                    nla_len(bss[NL80211_BSS_INFORMATION_ELEMENTS]));
  }
  out->push_back(std::move(n));
  return NL_SKIP;
}

// Sends `msg` (consumed) and waits for the kernel's answer; entries of a
// dump go to `entry`.
bool Transact(nl_sock* sock, nl_msg* msg, int (*entry)(nl_msg*, void*) = nullptr,
              void* arg = nullptr) {
  nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
  if (!cb) {
    nlmsg_free(msg);
    return false;
  }
  // 1 means "still waiting" and keeps the receive loop running until a callback sets 0 or a
  // negative errno; only 0 counts as success.
  int result = 1;
  nl_cb_err(cb, NL_CB_CUSTOM, OnError, &result);
  nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, OnFinish, &result);
  nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, OnAck, &result);
  if (entry) nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, entry, arg);
  // The message is freed on every path, including the failed callback allocation above, so callers
  // hand over ownership as soon as they call this.
  bool ok = nl_send_auto(sock, msg) >= 0;
  nlmsg_free(msg);
  while (ok && result > 0) {
    if (nl_recvmsgs(sock, cb) < 0) ok = false;
  }
  nl_cb_put(cb);
  return ok && result == 0;
}

}  // namespace

WirelessInterface::WirelessInterface(std::string name) : name_(std::move(name)) {}
WirelessInterface::~WirelessInterface() = default;

// The first call creates the Netlink state and resolves the interface index and family; later
// calls reuse that outcome without retrying. An unknown interface name yields index 0 and fails
// here.
bool WirelessInterface::Ready() {
  if (nl_) return nl_->family >= 0;
  nl_ = std::make_unique<Netlink>();
  ifindex_ = if_nametoindex(name_.c_str());
  nl_->sock = nl_socket_alloc();
  if (!nl_->sock || ifindex_ == 0 || genl_connect(nl_->sock) != 0) return false;
  nl_->family = genl_ctrl_resolve(nl_->sock, "nl80211");
  return nl_->family >= 0;
}

bool WirelessInterface::Leave() {
  if (!Ready()) return false;
  bool left = false;
  // Both commands are sent because the interface may be in either an ad-hoc network or an access
  // point's. Transact is placed before `|| left` so both commands always run; the result is true
  // if either succeeds.
  for (std::uint8_t cmd : {NL80211_CMD_LEAVE_IBSS, NL80211_CMD_DISCONNECT}) {
    nl_msg* msg = nlmsg_alloc();
    if (!msg) return false;
    genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, nl_->family, 0, 0, cmd, 0);
    nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex_);
    left = Transact(nl_->sock, msg) || left;
  }
  return left;
}

bool WirelessInterface::SetAdHocMode() {
  if (!Ready()) return false;
  nl_msg* msg = nlmsg_alloc();
  if (!msg) return false;
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, nl_->family, 0, 0, NL80211_CMD_SET_INTERFACE, 0);
  nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex_);
  nla_put_u32(msg, NL80211_ATTR_IFTYPE, NL80211_IFTYPE_ADHOC);
  // Drivers change the interface type only while it is down.
  SetUp(name_, false);
  bool ok = Transact(nl_->sock, msg);
  SetUp(name_, true);
  return ok;
}

// Only asks the kernel to start a scan; success means the request was accepted, and the networks
// come later through ScanResults.
bool WirelessInterface::TriggerScan() {
  if (!Ready()) return false;
  nl_msg* msg = nlmsg_alloc();
  if (!msg) return false;
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, nl_->family, 0, 0, NL80211_CMD_TRIGGER_SCAN, 0);
  nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex_);
  return Transact(nl_->sock, msg);
}

bool WirelessInterface::ScanResults(std::vector<VisibleNetwork>& networks) {
  // Clearing first makes a failure before the dump return an empty list. Entries collected before
  // a failure partway through the dump stay in the vector.
  networks.clear();
  if (!Ready()) return false;
  nl_msg* msg = nlmsg_alloc();
  if (!msg) return false;
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, nl_->family, 0, NLM_F_DUMP, NL80211_CMD_GET_SCAN,
              0);
  nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex_);
  return Transact(nl_->sock, msg, OnScanEntry, &networks);
}

bool WirelessInterface::JoinAdHoc(const std::string& ssid) {
  // An SSID must be 1 to 32 bytes. The channel is frequencyMHz_, which is 2412 unless
  // SetFrequencyMHz changed it.
  if (!Ready() || ssid.empty() || ssid.size() > 32) return false;
  nl_msg* msg = nlmsg_alloc();
  if (!msg) return false;
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, nl_->family, 0, 0, NL80211_CMD_JOIN_IBSS, 0);
  nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex_);
  nla_put(msg, NL80211_ATTR_SSID, static_cast<int>(ssid.size()), ssid.data());
  nla_put_u32(msg, NL80211_ATTR_WIPHY_FREQ, frequencyMHz_);
  return Transact(nl_->sock, msg);
}

}  // namespace qev::platform
