/*
 * Reads interface facts from three sources: ioctls on a short-lived IPv4 datagram socket, entries
 * under /sys/class/net, and the getifaddrs list. PermanentMacAddress and DriverName each open
 * their own ControlSocket for their ethtool requests. AdapterDescription combines the wireless
 * test, the driver name and the first listed IPv4 address into one text, leaving out each part
 * that cannot be read.
 */
#include "engine/platform/net_adapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace qev::platform {

namespace {

// Room for the address that follows the ethtool header; perm->size passes this room in and is read
// back after the call as the address's length.
constexpr std::uint32_t kMaxAddr = 32;

// Any IPv4 datagram socket serves as a handle for interface ioctls; it is closed at scope end, and
// fd() is negative when creation failed, which every caller checks.
class ControlSocket {
 public:
  ControlSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~ControlSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool AllZero(const std::uint8_t* mac) {
  for (int i = 0; i < 6; ++i) {
    if (mac[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool PermanentMacAddress(const std::string& name, std::uint8_t mac[6]) {
  std::memset(mac, 0, 6);
  // ifr_name holds IFNAMSIZ bytes including its terminator; longer names are refused, and the
  // zero-filled ifreq supplies the terminator after the memcpy.
  if (name.size() >= IFNAMSIZ) return false;
  ControlSocket sock;
  if (sock.fd() < 0) return false;

  // The request header followed by room for the address it returns.
  alignas(ethtool_perm_addr) std::uint8_t buf[sizeof(ethtool_perm_addr) + kMaxAddr] = {};
  auto* perm = reinterpret_cast<ethtool_perm_addr*>(buf);
  perm->cmd = ETHTOOL_GPERMADDR;
  perm->size = kMaxAddr;
  ifreq req{};
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  req.ifr_data = reinterpret_cast<char*>(buf);
  const std::uint8_t* addr = buf + sizeof(ethtool_perm_addr);
  // The ethtool request fails on drivers without it, and virtual interfaces answer all zero; both
  // fall through to the current address.
  if (ioctl(sock.fd(), SIOCETHTOOL, &req) == 0 && perm->size >= 6 && !AllZero(addr)) {
    std::memcpy(mac, addr, 6);
    return true;
  }

  ifreq cur{};
  std::memcpy(cur.ifr_name, name.c_str(), name.size());
  if (ioctl(sock.fd(), SIOCGIFHWADDR, &cur) != 0) return false;
  std::memcpy(mac, cur.ifr_hwaddr.sa_data, 6);
  return true;
}

bool IsWirelessInterface(const std::string& name) {
  // The name is spliced into a sysfs path, so names that would leave /sys/class/net are refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  struct stat st {};
  // Either entry marks an 802.11 device: "wireless" for wireless extensions, "phy80211" for
  // cfg80211 drivers.
  return stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0 ||
         stat(("/sys/class/net/" + name + "/phy80211").c_str(), &st) == 0;
}

namespace {

std::string DriverName(const std::string& name) {
  if (name.size() >= IFNAMSIZ) return {};
  ControlSocket sock;
  if (sock.fd() < 0) return {};
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq req{};
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  req.ifr_data = reinterpret_cast<char*>(&info);
  if (ioctl(sock.fd(), SIOCETHTOOL, &req) != 0) return {};
  // The driver field can fill its whole array with no terminator.
  info.driver[sizeof(info.driver) - 1] = '\0';
  return info.driver;
}

std::string IPv4AddressOf(const std::string& name) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return {};
  std::string address;
  // The loop stops at the first IPv4 address found for the name, so an interface with several
  // shows only the first one listed.
  for (ifaddrs* a = all; a && address.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
      address = text;
  }
  freeifaddrs(all);
  return address;
}

}  // namespace

std::string AdapterDescription(const std::string& name) {
  // Every interface that is not wireless is labelled "Ethernet".
  std::string text = IsWirelessInterface(name) ? "Wireless" : "Ethernet";
  if (std::string driver = DriverName(name); !driver.empty()) text += " (" + driver + ")";
  if (std::string address = IPv4AddressOf(name); !address.empty()) text += ", " + address;
  return text;
}

void BypassTransmitQueue(int captureSocket) {
  if (captureSocket < 0) return;
  const int on = 1;
  // The result is not checked; a kernel that rejects the option leaves the socket as it was.
  setsockopt(captureSocket, SOL_PACKET, PACKET_QDISC_BYPASS, &on, sizeof on);
}

}  // namespace qev::platform
