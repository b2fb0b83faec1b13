// The frame switch: the rules of both directions and the path of a frame
// through them. Runs on the I/O thread once per captured frame and once per
// frame datagram; the forwarding path allocates nothing (the datagram buffer
// and the reply templates are reused, and log lines cost nothing while
// logging is off).

#include "engine/core/frame_switch.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/capture/frame_bytes.h"
#include "engine/capture/lan_answers.h"
#include "engine/capture/reply_frames.h"
#include "engine/core/collaborators.h"
#include "engine/core/mac.h"

namespace qev {

using namespace frame;

namespace {

using F = ConsoleFamily;

constexpr Families kXboxes{F::kXbox, F::kXbox360};
constexpr Families kXboxOnes{F::kXboxOne};
constexpr Families kHandhelds{F::kPsp, F::kPsVita};
constexpr Families kPlaystationHomes{F::kPs2, F::kPs3, F::kPs4};
constexpr Families kPlaystations = kHandhelds | kPlaystationHomes;
constexpr Families kNintendos{F::kGamecube, F::kSwitch, F::kWii, F::kWiiU};
constexpr Families kBroadcastAddress{F::kBroadcast};
constexpr Families kGroupAddresses{F::kMulticast, F::kBroadcast};
constexpr Families kAny = Families::Any();

// How each family's frames cross between engines. The sender forwards a
// captured frame whose destination family is in "sends to", under the kind
// letter of its mode; the receiver puts a frame of that letter on its LAN
// when the destination family is in "accepts to" and the source is a console
// of the row's family (of any family, where "from any"). Families whose row
// says "system link" send their system-link frames as 'X'/'R' instead,
// before any other rule.
//
// What a row sends to, the rows of its letters accept, so that no frame is
// sent only to be dropped on the other side. The one exception: a Nintendo
// console's frame to a console of another family is sent and refused.
constexpr FrameRoute kFrameRoutes[] = {
    // family      kinds       sends to                              accepts to                          from any  system link
    {F::kXbox,     {'G', 'H'}, kXboxes | kGroupAddresses,            kAny,                               true,     true},
    {F::kXbox360,  {'G', 'H'}, kXboxes | kGroupAddresses,            kAny,                               true,     true},
    {F::kXboxOne,  {'A', 'B'}, kXboxOnes | kGroupAddresses,          kXboxOnes | kGroupAddresses,        false,    true},
    {F::kPsp,      {'p', 'q'}, kHandhelds | kBroadcastAddress,       kPlaystations | kGroupAddresses,    false,    false},
    {F::kPsVita,   {'p', 'q'}, kHandhelds | kBroadcastAddress,       kPlaystations | kGroupAddresses,    false,    false},
    {F::kPs2,      {'p', 'q'}, kPlaystationHomes | kGroupAddresses,  kPlaystations | kGroupAddresses,    false,    false},
    {F::kPs3,      {'p', 'q'}, kPlaystationHomes | kGroupAddresses,  kPlaystations | kGroupAddresses,    false,    false},
    {F::kPs4,      {'p', 'q'}, kPlaystationHomes | kGroupAddresses,  kPlaystations | kGroupAddresses,    false,    false},
    {F::kGamecube, {'C', 'D'}, kAny,                                 kNintendos | kGroupAddresses,       true,     false},
    {F::kSwitch,   {'C', 'D'}, kAny,                                 kNintendos | kGroupAddresses,       true,     false},
    {F::kWii,      {'C', 'D'}, kAny,                                 kNintendos | kGroupAddresses,       true,     false},
    {F::kWiiU,     {'C', 'D'}, kAny,                                 kNintendos | kGroupAddresses,       true,     false},
};

constexpr Families SystemLinkFamilies() {
  Families families;
  for (const FrameRoute& route : kFrameRoutes) {
    if (route.systemLink) families = families | Families{route.family};
  }
  return families;
}
constexpr Families kSystemLinkFamilies = SystemLinkFamilies();

// Ports whose frames a family's traffic does not carry to the peers.
enum class IgnoredPorts {
  kNone,
  kHomeBrewServices,  // 20, 21, 80, 730, 731, 8080 at either end
  kDhcpClient,        // from the DHCP client port 68
};

enum class GatewayArp { kNone, kQuiet, kLogged };

// What the engine does in place of the gateway a family's consoles expect,
// before their frames (other than system link) may cross. Consoles of a
// family with a subnet must use their own address in it (SubnetOf).
struct GatewayService {
  ConsoleFamily family;
  // The home-brew switch the family's traffic needs; null: always on.
  bool LanSettings::*traffic;
  // The switch under which the engine answers its DHCP; null: never.
  bool LanSettings::*dhcp;
  IgnoredPorts ignored;
  GatewayArp arp;
  // Name queries and web requests to 10.254.0.1 are answered.
  bool connectionTest;
};

using S = LanSettings;
constexpr GatewayService kGatewayServices[] = {
    // family       traffic switch                 DHCP switch                          ignored ports                   gateway ARP          connection test
    {F::kXbox,      &S::qevEnableXBoxHomeBrew,    &S::qevDHCPAssignXBoxHomeBrew,    IgnoredPorts::kHomeBrewServices, GatewayArp::kNone,   false},
    {F::kXbox360,   &S::qevEnableXBox360HomeBrew, &S::qevDHCPAssignXBox360HomeBrew, IgnoredPorts::kHomeBrewServices, GatewayArp::kNone,   false},
    {F::kXboxOne,   nullptr,                      &S::qevDHCPAssignXBoxOne,         IgnoredPorts::kNone,             GatewayArp::kQuiet,  false},
    {F::kPsp,       nullptr,                      nullptr,                          IgnoredPorts::kDhcpClient,       GatewayArp::kNone,   false},
    {F::kPsVita,    nullptr,                      nullptr,                          IgnoredPorts::kDhcpClient,       GatewayArp::kNone,   false},
    {F::kPs2,       nullptr,                      &S::qevDHCPAssignPS2,             IgnoredPorts::kNone,             GatewayArp::kQuiet,  false},
    {F::kPs3,       nullptr,                      &S::qevDHCPAssignPS3,             IgnoredPorts::kNone,             GatewayArp::kQuiet,  false},
    {F::kPs4,       nullptr,                      &S::qevDHCPAssignPS4,             IgnoredPorts::kNone,             GatewayArp::kQuiet,  false},
    {F::kGamecube,  nullptr,                      &S::qevDHCPAssignGamecube,        IgnoredPorts::kNone,             GatewayArp::kLogged, true},
    {F::kSwitch,    nullptr,                      &S::qevDHCPAssignSwitch,          IgnoredPorts::kNone,             GatewayArp::kLogged, true},
    {F::kWii,       nullptr,                      &S::qevDHCPAssignWii,             IgnoredPorts::kNone,             GatewayArp::kLogged, true},
    {F::kWiiU,      nullptr,                      &S::qevDHCPAssignWiiU,            IgnoredPorts::kNone,             GatewayArp::kLogged, true},
};

template <class Row, std::size_t N>
const Row* RowOf(const Row (&table)[N], ConsoleFamily family) {
  for (const Row& row : table) {
    if (row.family == family) return &row;
  }
  return nullptr;
}

bool IsIgnored(IgnoredPorts ignored, const std::uint8_t* f, std::size_t len) {
  const std::uint16_t srcPort = U16(f, len, kSrcPort);
  const std::uint16_t dstPort = U16(f, len, kDstPort);
  switch (ignored) {
    case IgnoredPorts::kNone:
      return false;
    case IgnoredPorts::kHomeBrewServices:
      for (std::uint16_t port : {20, 21, 731, 730, 80, 8080}) {
        if (dstPort == port || srcPort == port) return true;
      }
      return false;
    case IgnoredPorts::kDhcpClient:
      return srcPort == 68;
  }
  return false;
}

bool SystemLinkPort(std::uint16_t port) { return port == 3074 || port == 14000; }

constexpr auto kSettling = std::chrono::seconds(5);

// The family of an address by its manufacturer prefix alone: exact-address
// entries of the catalogue count only when their last three bytes are zero.
// A peer's consoles are known by prefix; this engine's catalogue may list
// single addresses the sender's does not.
ConsoleFamily PrefixFamily(const SwitchHost& host, const std::uint8_t* mac) {
  const std::uint8_t prefix[6] = {mac[0], mac[1], mac[2], 0, 0, 0};
  return host.FamilyOf(prefix);
}

FrameCast CastOf(ConsoleFamily dst) {
  if (dst == F::kBroadcast) return FrameCast::kBroadcast;
  if (dst == F::kMulticast) return FrameCast::kMulticast;
  return FrameCast::kDirected;
}

std::string MacText(const std::uint8_t* mac) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::string IpText(const std::uint8_t* f, std::size_t len, std::size_t off) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", U8(f, len, off), U8(f, len, off + 1),
                U8(f, len, off + 2), U8(f, len, off + 3));
  return text;
}

std::string HexDump(const std::uint8_t* f, std::size_t len) {
  std::string out;
  char byte[4];
  for (std::size_t i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "%02x ", f[i]);
    out += byte;
    if (i % 16 == 15) out += '\r';
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ rules

const FrameRoute* RouteOf(ConsoleFamily family) { return RowOf(kFrameRoutes, family); }

std::string FrameKinds(FrameMode mode) {
  std::string kinds(1, kSystemLinkKinds.For(mode));
  for (const FrameRoute& route : kFrameRoutes) {
    const char kind = route.kinds.For(mode);
    if (kinds.find(kind) == std::string::npos) kinds += kind;
  }
  return kinds;
}

bool IsFrameKind(char kind, FrameMode mode) {
  return kind != '\0' && FrameKinds(mode).find(kind) != std::string::npos;
}

bool IsSystemLinkFrame(const std::uint8_t* f, std::size_t len, ConsoleFamily src,
                       ConsoleFamily dst) {
  if (!kSystemLinkFamilies.Has(src)) return false;
  if (!kSystemLinkFamilies.Has(dst) && dst != F::kBroadcast) return false;
  // The ports are read without looking at the EtherType or IP protocol.
  return U16(f, len, kEtherType) == kEtherArp ||
         (SystemLinkPort(U16(f, len, kSrcPort)) && SystemLinkPort(U16(f, len, kDstPort)));
}

bool AcceptsRemoteFrame(char kind, FrameMode mode, const std::uint8_t* f, std::size_t len,
                        ConsoleFamily src, ConsoleFamily dst) {
  if (kind == kSystemLinkKinds.For(mode)) return IsSystemLinkFrame(f, len, src, dst);
  for (const FrameRoute& route : kFrameRoutes) {
    if (route.kinds.For(mode) != kind) continue;
    if ((route.fromAnyFamily || route.family == src) && route.acceptsTo.Has(dst)) return true;
  }
  return false;
}

void BuildFrameDatagram(char kind, const std::uint8_t* frame, std::size_t length,
                        std::vector<std::uint8_t>& out) {
  out.resize(kFrameDatagramHeader + length);
  out[0] = static_cast<std::uint8_t>(kind);
  out[1] = ';';
  if (length) std::memcpy(out.data() + kFrameDatagramHeader, frame, length);
}

// ----------------------------------------------------------------- switch

FrameSwitch::FrameSwitch(SwitchHost& host) : host_(host) {
  datagram_.reserve(kFrameDatagramHeader + 65536);
}

FrameMode FrameSwitch::Mode() const {
  return host_.InArena() ? FrameMode::kArena : FrameMode::kMessenger;
}

void FrameSwitch::OnLocalEthernet(SelvoAdapter& from, const std::uint8_t* f, std::size_t len) {
  if (f == nullptr) {
    QEV_LOG_AT(log::Adapter(), WARN, "NULL packet received in ProcessLANPacket");
    return;
  }
  if (lan_ == nullptr) return;
  const TimePoint now = host_.Now();
  if (now - host_.StartedAt() < kSettling) return;
  if (auto entered = host_.ArenaEnteredAt(); entered && now - *entered < kSettling) return;
  if (len < kEthernetHeaderLength) return;

  const ConsoleFamily src = host_.FamilyOf(f + kSrcMac);
  if (src == F::kUnknown) return;
  const ConsoleFamily dst = host_.FamilyOf(f + kDstMac);

  QEV_DEBUG(log::Adapter(),
            "PCAP Packet Captured: SrcMAC=" << MacText(f + kSrcMac) << "; SrcIP="
                << IpText(f, len, kIpSource) << "; DestMAC=" << MacText(f + kDstMac)
                << "; DestIP=" << IpText(f, len, kIpDest) << "; PacketSize=" << len
                << "; IP Packet Length=" << U16(f, len, kIpTotalLength)
                << "; UDP Packet Length=" << U16(f, len, kUdpLength) << ";\rDump:\r"
                << HexDump(f, len));

  // A frame from a contact's console is one this engine injected itself.
  if (host_.IsContactDevice(f + kSrcMac)) return;
  if (!host_.IsLocalDevice(f + kSrcMac)) host_.AddLocalDevice(f + kSrcMac);

  // The broadcast and multicast entries never send.
  const FrameRoute* route = RouteOf(src);
  if (route == nullptr) return;
  const FrameMode mode = Mode();
  if (route->systemLink && IsSystemLinkFrame(f, len, src, dst)) {
    return Forward(from, f, len, kSystemLinkKinds.For(mode));
  }
  if (!ServeAsGateway(from, f, len, src)) return;
  if (route->sendsTo.Has(dst)) Forward(from, f, len, route->kinds.For(mode));
}

bool FrameSwitch::ServeAsGateway(SelvoAdapter& from, const std::uint8_t* f, std::size_t len,
                                 ConsoleFamily src) {
  const GatewayService* service = RowOf(kGatewayServices, src);
  if (service == nullptr) return false;
  const LanSettings& settings = lan_->settings;
  ReplyTemplates& templates = lan_->templates;
  const std::uint8_t s = SubnetOf(src);

  if (service->traffic != nullptr && !(settings.*service->traffic)) return false;
  if (IsIgnored(service->ignored, f, len)) return false;
  if (service->dhcp != nullptr && settings.*service->dhcp && IsDhcpRequest(f, len)) {
    if (DhcpFamilyTemplates* t = templates.DhcpOf(src)) host_.HandleDHCPCall(f, len, *t, s, from);
    return false;
  }
  if (service->connectionTest) AnswerConnectionTest(from, templates, f, len);
  if (service->arp != GatewayArp::kNone) {
    AnswerGatewayArp(from, templates, f, len, s, service->arp == GatewayArp::kLogged);
  }
  if (s != 0 && !UsesOwnAddress(f, len, s)) {
    host_.FailedAssign(f + kSrcMac);
    return false;
  }
  return true;
}

void FrameSwitch::Forward(SelvoAdapter& from, const std::uint8_t* f, std::size_t len, char kind) {
  BuildFrameDatagram(kind, f, len, datagram_);
  const std::size_t size = datagram_.size();

  std::size_t sent = 0;
  const bool broadcast = IsBroadcastMac(f + kDstMac);
  if (broadcast || IsIpv4MulticastMac(f + kDstMac)) {
    host_.NoteForwarding(broadcast ? FrameCast::kBroadcast : FrameCast::kMulticast);
    QEV_DEBUG(log::Adapter(), "Forwarding " << size << " byte "
                                            << (broadcast ? "broadcast" : "multicast")
                                            << " packet SrcMAC=" << MacText(f + kSrcMac));
    sent = host_.SendToAllContacts(datagram_.data(), size);
  } else {
    host_.NoteForwarding(FrameCast::kDirected);
    std::wstring contact;
    if (host_.SendToDeviceOwner(f + kDstMac, datagram_.data(), size, contact)) {
      QEV_DEBUG(log::Adapter(), "Forwarding " << size << " byte directed packet SrcMAC="
                                              << MacText(f + kSrcMac) << " DestMAC="
                                              << MacText(f + kDstMac)
                                              << " Contact=" << log::W(contact));
      sent = 1;
    }
  }
  if (sent != 0) host_.CountLanBytesOut(sent * size);
  // The adapter that carries console traffic is the one to inject on.
  if (CaptureManager* capture = host_.Capture()) capture->SelectAdapter(from);
}

void FrameSwitch::OnRemotePacket(const std::uint8_t* datagram, std::size_t length,
                                 const Endpoint& sender) {
  if (length < kFrameDatagramHeader + kEthernetHeaderLength) return;
  const char kind = static_cast<char>(datagram[0]);
  const std::uint8_t* f = datagram + kFrameDatagramHeader;
  const std::size_t len = length - kFrameDatagramHeader;

  // A frame of one of our own consoles that came back.
  if (host_.IsLocalDevice(f + kSrcMac)) return;

  const ConsoleFamily src = PrefixFamily(host_, f + kSrcMac);
  const ConsoleFamily dst = PrefixFamily(host_, f + kDstMac);
  if (!AcceptsRemoteFrame(kind, Mode(), f, len, src, dst)) return;
  if (!host_.AdmitRemoteConsole(sender, f + kSrcMac, CastOf(dst))) return;

  QEV_DEBUG(log::Engine(), log::W(Fmt(std::wstring(L"Injecting %1% byte frame.  SrcMAC=%2% DestMAC=%3%"),
                                      len, FormatMAC(f + kSrcMac), FormatMAC(f + kDstMac))));
  if (CaptureManager* capture = host_.Capture()) capture->InjectFrame(f, len);
}

}  // namespace qev
