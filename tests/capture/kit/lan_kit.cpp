/*
 * Builds test frames byte by byte in network order and supplies the fakes the LAN capture tests
 * drive. Each IPv4 builder assembles its transport header and hands it to IpFrame, which prepends
 * the Ethernet header from EthHeader and a checksummed IP header. RecordingAdapter keeps every
 * sent frame and wireless request, and replays queued frames from its capture loop. LanTestEngine
 * answers the frame switch's host callbacks from plain sets and contact deques; its
 * RecordingCapture also passes calls on to a real capture manager once `pcapture` is set.
 * LogRecorder attaches a message-collecting appender to one logger and switches logging on for as
 * long as it lives.
 */
#include "tests/capture/kit/lan_kit.h"

#include <log4cplus/initializer.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "engine/capture/dhcp_answer.h"
#include "engine/capture/frame_bytes.h"

namespace qev::test {

using frame::InternetChecksum;

// Fields that do not parse keep the zero from `b`, and the cast keeps only the low byte of each
// field; "00:1f:32:0a:0b:0c" yields {0x00, 0x1F, 0x32, 0x0A, 0x0B, 0x0C}.
Mac MacOf(const char* text) {
  unsigned b[6] = {};
  std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  Mac mac{};
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
  return mac;
}

const Mac kXbox = MacOf("02:00:01:00:00:01");
const Mac kXbox360 = MacOf("02:00:02:0a:01:02");
const Mac kXboxOne = MacOf("02:00:03:00:03:04");
const Mac kPsp = MacOf("02:00:04:00:00:04");
const Mac kPs2 = MacOf("02:00:06:00:06:06");
const Mac kPs3 = MacOf("00:04:1f:12:34:56");
const Mac kPs4 = MacOf("02:00:08:00:08:08");
const Mac kGamecube = MacOf("02:00:09:00:09:09");
const Mac kSwitch = MacOf("02:00:0a:00:0a:0a");
const Mac kWii = MacOf("02:00:0b:00:0b:0b");
const Mac kWiiU = MacOf("00:1f:32:0a:0b:0c");
const Mac kUnknown = MacOf("02:99:99:00:00:01");

// Family numbers are array positions plus one; the null at position 5 is skipped, and family 5
// gets its prefix separately below. A prefix is the MAC's first three bytes, so kPs3
// (00:04:1f:...) registers 0x00041F as family 7. kUnknown is never registered.
void AddTestConsoles(ConsoleCatalogue& c) {
  const Mac* macs[] = {&kXbox, &kXbox360, &kXboxOne, &kPsp, nullptr, &kPs2,
                       &kPs3,  &kPs4,     &kGamecube, &kSwitch, &kWii, &kWiiU};
  for (int family = 1; family <= 12; ++family) {
    const Mac* m = macs[family - 1];
    if (m == nullptr) continue;
    c.AddPrefix(((*m)[0] << 16) | ((*m)[1] << 8) | (*m)[2], family);
  }
  c.AddPrefix(0x020005, 5);  // PS Vita
}

namespace {
// Big-endian: 0x1234 appends 0x12 and then 0x34.
void Add16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Add32(Bytes& b, std::uint32_t v) {
  Add16(b, static_cast<std::uint16_t>(v >> 16));
  Add16(b, static_cast<std::uint16_t>(v));
}
void AddMac(Bytes& b, const Mac& m) { b.insert(b.end(), m.begin(), m.end()); }

// Builds a 20-byte IPv4 header with no options (0x45), a fixed id of 0x1234, no fragmentation
// flags and a TTL of 64; the total length counts the header plus `l4`.
Bytes IpFrame(const Mac& dst, const Mac& src, std::uint32_t srcIp, std::uint32_t dstIp,
              std::uint8_t protocol, const Bytes& l4) {
  Bytes b = EthHeader(dst, src, 0x0800);
  Bytes ip;
  ip.push_back(0x45);
  ip.push_back(0);
  Add16(ip, static_cast<std::uint16_t>(20 + l4.size()));
  Add16(ip, 0x1234);
  Add16(ip, 0);
  ip.push_back(64);
  ip.push_back(protocol);
  Add16(ip, 0);
  Add32(ip, srcIp);
  Add32(ip, dstIp);
  // The checksum covers bytes 10–11 while they are still zero, which is why they are pushed as
  // zero above and only filled in afterwards.
  std::uint16_t sum = InternetChecksum(ip.data(), 20);
  ip[10] = static_cast<std::uint8_t>(sum >> 8);
  ip[11] = static_cast<std::uint8_t>(sum);
  b.insert(b.end(), ip.begin(), ip.end());
  b.insert(b.end(), l4.begin(), l4.end());
  return b;
}
}  // namespace

// No bounds check: `off + 1` must lie inside the frame. In a DHCP frame, offset 46 is 14 Ethernet
// + 20 IP + 8 UDP + 4, which is where the xid sits.
std::uint16_t Get16(const std::uint8_t* f, std::size_t off) {
  return static_cast<std::uint16_t>((f[off] << 8) | f[off + 1]);
}
std::uint32_t Get32(const std::uint8_t* f, std::size_t off) {
  return (std::uint32_t{Get16(f, off)} << 16) | Get16(f, off + 2);
}

Bytes EthHeader(const Mac& dst, const Mac& src, std::uint16_t type) {
  Bytes b;
  AddMac(b, dst);
  AddMac(b, src);
  Add16(b, type);
  return b;
}

// The UDP checksum stays zero, which in IPv4 means no checksum; the UDP length is 8 plus the
// payload, so an empty payload gives 8.
Bytes UdpFrame(const Mac& dst, const Mac& src, std::uint32_t srcIp, std::uint32_t dstIp,
               std::uint16_t srcPort, std::uint16_t dstPort, const Bytes& payload) {
  Bytes udp;
  Add16(udp, srcPort);
  Add16(udp, dstPort);
  Add16(udp, static_cast<std::uint16_t>(8 + payload.size()));
  Add16(udp, 0);
  udp.insert(udp.end(), payload.begin(), payload.end());
  return IpFrame(dst, src, srcIp, dstIp, 17, udp);
}

// Builds a 20-byte header with no options (data offset 5 gives 0x50), a zero ack number, a window
// of 64240 and no payload, so the IP total length is 40.
Bytes TcpFrame(const Mac& dst, const Mac& src, std::uint32_t srcIp, std::uint32_t dstIp,
               std::uint16_t srcPort, std::uint16_t dstPort, std::uint32_t seq,
               std::uint8_t flags) {
  Bytes tcp;
  Add16(tcp, srcPort);
  Add16(tcp, dstPort);
  Add32(tcp, seq);
  Add32(tcp, 0);
  tcp.push_back(0x50);
  tcp.push_back(flags);
  Add16(tcp, 64240);
  Add16(tcp, 0);
  Add16(tcp, 0);
  return IpFrame(dst, src, srcIp, dstIp, 6, tcp);
}

// Builds an Ethernet/IPv4 ARP frame. An op of 1 leaves the target MAC zero; any other op uses
// `dst`. The 42 bytes are then padded with zeros to 60, the minimum Ethernet frame without FCS.
Bytes ArpFrame(const Mac& dst, const Mac& src, std::uint16_t op, std::uint32_t senderIp,
               std::uint32_t targetIp) {
  Bytes b = EthHeader(dst, src, 0x0806);
  Add16(b, 1);
  Add16(b, 0x0800);
  b.push_back(6);
  b.push_back(4);
  Add16(b, op);
  AddMac(b, src);
  Add32(b, senderIp);
  AddMac(b, op == 1 ? Mac{} : dst);
  Add32(b, targetIp);
  b.resize(60, 0);
  return b;
}

// Builds a 236-byte BOOTP request (op 1, Ethernet hardware type, 6-byte address) with the client
// MAC at offset 28, followed by the magic cookie. An xid of 0x0BADF00D is stored as 0B AD F0 0D at
// offsets 4–7.
Bytes DhcpFrame(const Mac& src, std::uint8_t type, std::uint32_t xid, int leadingOption,
                std::uint8_t leadingValue) {
  Bytes bootp(236, 0);
  bootp[0] = 1;
  bootp[1] = 1;
  bootp[2] = 6;
  for (int i = 0; i < 4; ++i) bootp[4 + i] = static_cast<std::uint8_t>(xid >> (24 - 8 * i));
  std::memcpy(&bootp[28], src.data(), 6);
  Add32(bootp, 0x63825363);
  // The extra option is always one byte long; option 53 (message type) and the end marker 255 come
  // after it.
  if (leadingOption >= 0) {
    bootp.push_back(static_cast<std::uint8_t>(leadingOption));
    bootp.push_back(1);
    bootp.push_back(leadingValue);
  }
  bootp.insert(bootp.end(), {53, 1, type, 255});
  return UdpFrame(kBroadcastMac, src, 0, 0xFFFFFFFF, 68, 67, bootp);
}

// Builds a standard query with recursion desired (0x0100) and one question of type A, class IN.
Bytes DnsQuery(const Mac& dst, const Mac& src, std::uint32_t srcIp, std::uint32_t dstIp,
               const std::string& name, std::uint16_t id, std::uint16_t srcPort) {
  Bytes dns;
  Add16(dns, id);
  Add16(dns, 0x0100);
  Add16(dns, 1);
  Add16(dns, 0);
  Add16(dns, 0);
  Add16(dns, 0);
  std::size_t start = 0;
  // Each dot-separated part becomes a length byte followed by its characters: "a.bc" gives 1 'a' 2
  // 'b' 'c'. `start` then passes the name's size, the loop stops, and the zero below ends the
  // name.
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    dns.push_back(static_cast<std::uint8_t>(dot - start));
    dns.insert(dns.end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  dns.push_back(0);
  Add16(dns, 1);
  Add16(dns, 1);
  return UdpFrame(dst, src, srcIp, dstIp, srcPort, 53, dns);
}

// --------------------------------------------------------- RecordingAdapter

RecordingAdapter::RecordingAdapter(std::string name, Mac m)
    : SelvoAdapter(name, std::wstring(name.begin(), name.end())), mac(m) {}

// The base close runs first; the flag is set afterwards.
void RecordingAdapter::Close() {
  SelvoAdapter::Close();
  closeCalled = true;
}

// Every frame is copied into `sent`, and false is returned for every frame.
bool RecordingAdapter::SendPacket(const std::uint8_t* frame, std::size_t length) {
  sent.emplace_back(frame, frame + length);
  return false;
}

// The output is zeroed first, so when `macReadable` is false the caller still gets six zero bytes.
bool RecordingAdapter::GetMACAddress(std::uint8_t* out) {
  std::memset(out, 0, 6);
  if (!macReadable) return false;
  std::memcpy(out, mac.data(), 6);
  return true;
}

bool RecordingAdapter::Disassociate() {
  requests.push_back("Disassociate");
  return true;
}
bool RecordingAdapter::Scan() {
  requests.push_back("Scan");
  return true;
}
bool RecordingAdapter::SetEncryptionStatus(std::uint32_t v) {
  requests.push_back("SetEncryptionStatus " + std::to_string(v));
  return true;
}
bool RecordingAdapter::SetAuthenticationMode(std::uint32_t v) {
  requests.push_back("SetAuthenticationMode " + std::to_string(v));
  return true;
}
bool RecordingAdapter::SetInfrastructureMode(std::uint32_t v) {
  requests.push_back("SetInfrastructureMode " + std::to_string(v));
  return true;
}
// The request is recorded even though false is returned.
bool RecordingAdapter::SetSSID(const std::string& ssid) {
  requests.push_back("SetSSID " + ssid);
  return false;
}
// Reports the last value SetChannelKHz stored, or 2437000 if it was never called.
bool RecordingAdapter::GetChannelKHz(std::uint32_t& kHz) {
  kHz = channelKHz;
  return true;
}
bool RecordingAdapter::SetChannelKHz(std::uint32_t kHz) {
  requests.push_back("SetChannelKHz " + std::to_string(kHz));
  channelKHz = kHz;
  return true;
}
bool RecordingAdapter::GetBSSIDList(std::vector<BssEntry>& list) {
  list = networks;
  return true;
}
// With `medium` unset the query fails and `m` is left untouched.
bool RecordingAdapter::GetPhysicalMedium(std::uint32_t& m) {
  if (!medium) return false;
  m = *medium;
  return true;
}
// Replays the whole playback list in order and returns without blocking. The burst-end callback
// fires once, and only when at least one frame was delivered.
void RecordingAdapter::CaptureLoop(const FrameCallback& frame, const BurstEndCallback& burstEnd) {
  for (const Bytes& f : playback) frame(f.data(), f.size());
  if (!playback.empty()) burstEnd();
}

// ------------------------------------------------------------ LanTestEngine

LanTestEngine::LanTestEngine() {
  // Fixed time 400000 hours after the clock's epoch; `startedAt` is ten minutes earlier, so the
  // engine reports ten minutes of uptime.
  now = TimePoint(std::chrono::hours(400000));
  startedAt = now - std::chrono::minutes(10);
  AddTestConsoles(catalogue);
  // `lan_` is declared before `frameSwitch`, so both are constructed before this attach runs.
  frameSwitch.AttachLan(&lan_);
}

bool LanTestEngine::IsLocalDevice(const std::uint8_t* mac) const {
  return localDevices.count(MacKeyOf(mac)) != 0;
}

void LanTestEngine::AddLocalDevice(const std::uint8_t* mac) {
  // A MAC already present returns here silently, so each device is reported only once while it
  // stays registered.
  if (!localDevices.insert(MacKeyOf(mac)).second) return;
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  uiLines.push_back(std::string("QEV_CLIENT_LOCAL_DEVICE;") + text + ";");
  // A device that last failed assignment gets two more lines, a repeated local-device line and a
  // DHCP success, and is removed from the failed set.
  if (failedAssignments.erase(MacKeyOf(mac))) {
    uiLines.push_back(std::string("QEV_CLIENT_LOCAL_DEVICE;") + text + ";");
    uiLines.push_back(std::string("QEV_CLIENT_DHCP_SUCCESS;") + text + ";");
  }
}

// Searches the arena contacts while `arena` is set and the messenger contacts otherwise; a
// contact's online flag is not checked.
bool LanTestEngine::IsContactDevice(const std::uint8_t* mac) const {
  for (const Contact& c : arena ? arenaContacts : messengerContacts) {
    if (c.devices.count(MacKeyOf(mac))) return true;
  }
  return false;
}

// The failure line appears only the first time a MAC fails. Because the device is always dropped
// from the local set, its next AddLocalDevice reports it again.
void LanTestEngine::FailedAssign(const std::uint8_t* mac) {
  if (failedAssignments.insert(MacKeyOf(mac)).second) {
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    uiLines.push_back(std::string("QEV_CLIENT_DHCP_FAILURE;") + text + ";");
  }
  localDevices.erase(MacKeyOf(mac));
}

void LanTestEngine::HandleDHCPCall(const std::uint8_t* frame, std::size_t length,
                                   DhcpFamilyTemplates& templates, std::uint8_t s,
                                   SelvoAdapter& adapter) {
  // Records the subnet byte of each call, then answers through the real reply path.
  dhcpSubnets.push_back(s);
  AnswerDhcpRequest(frame, length, templates, adapter);
}

// Every arena contact counts while `arena` is set; otherwise only online messenger contacts do.
// The return value is the number of contacts reached.
std::size_t LanTestEngine::SendToAllContacts(const std::uint8_t* data, std::size_t length) {
  std::size_t n = 0;
  for (Contact& c : arena ? arenaContacts : messengerContacts) {
    if (!arena && !c.online) continue;
    if (transport) {
      transport(c, data, length);
    } else {
      c.datagrams.emplace_back(data, data + length);
    }
    ++n;
  }
  return n;
}

bool LanTestEngine::SendToDeviceOwner(const std::uint8_t* mac, const std::uint8_t* data,
                                      std::size_t length, std::wstring& contactName) {
  // The first contact owning the MAC gets the data whether or not it is online; `contactName` is
  // set only when an owner is found.
  for (Contact& c : arena ? arenaContacts : messengerContacts) {
    if (!c.devices.count(MacKeyOf(mac))) continue;
    if (transport) {
      transport(c, data, length);
    } else {
      c.datagrams.emplace_back(data, data + length);
    }
    contactName = c.name;
    return true;
  }
  return false;
}

void LanTestEngine::NoteForwarding(FrameCast cast) {
  // The activity stamp is taken for every forwarded frame, whether or not the engine is in an
  // arena.
  lastArenaActivity = now;
  switch (cast) {
    case FrameCast::kBroadcast:
      ++broadcastCount;
      break;
    case FrameCast::kMulticast:
      ++multicastCount;
      break;
    case FrameCast::kDirected:
      ++directedCount;
      break;
  }
}

bool LanTestEngine::AdmitRemoteConsole(const Endpoint& sender, const std::uint8_t* mac,
                                       FrameCast cast) {
  // Every call is recorded, even when `admits` makes the answer false.
  admitted.push_back({sender, MacKeyOf(mac), cast});
  return admits;
}

// Records the frame before passing it on, so `injected` fills even without a real capture manager.
void LanTestEngine::RecordingCapture::InjectFrame(const std::uint8_t* frame, std::size_t size) {
  engine_.injected.emplace_back(frame, frame + size);
  if (engine_.pcapture) engine_.pcapture->InjectFrame(frame, size);
}

void LanTestEngine::RecordingCapture::SelectAdapter(SelvoAdapter& adapter) {
  engine_.selected.push_back(&adapter);
  if (engine_.pcapture) engine_.pcapture->SelectAdapter(adapter);
}

// The returned reference stays valid, because push_back on a deque does not move existing
// elements.
LanTestEngine::Contact& LanTestEngine::AddContact(bool arenaContact, const std::wstring& name,
                                                  bool online) {
  auto& list = arenaContact ? arenaContacts : messengerContacts;
  list.push_back(Contact{name, online, {}, {}});
  return list.back();
}

std::vector<Bytes> LanTestEngine::AllDatagrams() const {
  std::vector<Bytes> all;
  // Messenger contacts' datagrams come first, then arena contacts', each in per-contact order.
  for (const auto* list : {&messengerContacts, &arenaContacts}) {
    for (const Contact& c : *list) all.insert(all.end(), c.datagrams.begin(), c.datagrams.end());
  }
  return all;
}

// ---------------------------------------------------------------- LogRecorder

class LogRecorder::Appender : public log4cplus::Appender {
 public:
  // log4cplus appenders call destructorImpl in their own destructor so the appender is closed
  // while the derived object still exists.
  ~Appender() override { destructorImpl(); }
  void close() override {}
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 protected:
  // Only the message text is kept, and the lock guards against logging from other threads while
  // Lines copies the list.
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(event.getMessage());
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

LogRecorder::LogRecorder(log4cplus::Logger logger)
    : logger_(std::move(logger)), appender_(new Appender) {
  // Both statics run once per process, so later recorders neither re-initialise log4cplus nor add
  // another null appender to the root logger.
  static log4cplus::Initializer initializer;
  static bool rootQuiet = [] {
    // Other loggers' lines go nowhere instead of raising warnings.
    log4cplus::Logger::getRoot().addAppender(
        log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    return true;
  }();
  (void)rootQuiet;
  // TRACE lets messages of every level reach the appender.
  logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  logger_.addAppender(appender_);
  log::SetEnabled(true);
}

// Logging is switched off globally here, so when recorders overlap, the first one destroyed
// silences the others.
LogRecorder::~LogRecorder() {
  log::SetEnabled(false);
  logger_.removeAppender(appender_);
}

std::vector<std::string> LogRecorder::Lines() const {
  // The cast holds because the constructor always creates `appender_` as an Appender.
  return static_cast<Appender*>(appender_.get())->Lines();
}

// Matches a substring anywhere in any collected message.
bool LogRecorder::Contains(const std::string& text) const {
  for (const std::string& l : Lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qev::test
