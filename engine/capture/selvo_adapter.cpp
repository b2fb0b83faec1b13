// LAN packet processing: the fate of every frame captured on the consoles'
// segment. Runs on the I/O thread once per captured frame, so the forwarding
// path allocates nothing: the datagram buffer and the reply templates are
// reused, and log lines cost nothing while logging is off.

#include "engine/capture/selvo_adapter.h"

#include <cstdio>
#include <cstring>

#include "engine/app/loggers.h"
#include "engine/capture/frame_bytes.h"
#include "engine/capture/lan_engine.h"

namespace qev {

using namespace frame;

namespace {

constexpr auto kSettling = std::chrono::seconds(5);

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

bool SystemLinkClass(int c) { return c >= 1 && c <= 3; }

bool IsOneOf(int v, std::initializer_list<int> set) {
  for (int s : set) {
    if (v == s) return true;
  }
  return false;
}

}  // namespace

SelvoAdapter::SelvoAdapter(std::string interfaceName, std::wstring display)
    : displayName(std::move(display)), interfaceName_(std::move(interfaceName)) {
  datagram_.reserve(2 + 65536);
}

SelvoAdapter::~SelvoAdapter() = default;

Mac SelvoAdapter::AdapterMac() {
  Mac mac{};
  if (!GetMACAddress(mac.data())) mac.fill(0);
  return mac;
}

bool SelvoAdapter::IsDhcpRequest(const std::uint8_t* f, std::size_t len) const {
  return U16(f, len, kSrcPort) == 68 && U32(f, len, kIpSource) == 0;
}

void SelvoAdapter::AssignAddress(const std::uint8_t* f, std::size_t len, int srcClass,
                                 std::uint8_t s) {
  if (DhcpFamilyTemplates* t = templates_->DhcpOf(FamilyOfNumber(srcClass))) {
    engine_->HandleDHCPCall(f, len, *t, s, *this);
  }
}

bool SelvoAdapter::AddressMismatch(const std::uint8_t* f, std::size_t len, std::uint8_t s) {
  const std::uint8_t m4 = f[10], m5 = f[11];
  const std::uint32_t expected = (10u << 24) | (std::uint32_t{s} << 16) | (m4 << 8) | m5;
  if (U16(f, len, kEtherType) == kEtherArp) {
    // A probe from 0.0.0.0 (a console checking its new address) is fine.
    if (U8(f, len, kArpSenderIp) == 0 || U32(f, len, kArpSenderIp) == expected) return false;
    QEV_DEBUG(log::Adapter(), "(ARP) Sender IP does not match Sender MAC");
  } else {
    if (U32(f, len, kIpSource) == expected) return false;
    QEV_DEBUG(log::Adapter(), "Sender IP does not match Sender MAC");
  }
  engine_->FailedAssign(f + kSrcMac);
  return true;
}

bool SelvoAdapter::AnswerGatewayArp(const std::uint8_t* f, std::size_t len, std::uint8_t s,
                                    bool logIt) {
  if (U16(f, len, kEtherType) != kEtherArp || U8(f, len, kArpSenderIp) == 0) return false;
  const std::uint32_t gateway = (10u << 24) | (std::uint32_t{s} << 16) | 1;
  if (U32(f, len, kArpTargetIp) != gateway) return false;
  if (logIt) QEV_DEBUG(log::Adapter(), "(ARP) Console ARPed for gateway, replying..");
  SendPacket(templates_->arp.Fill(f, len, AdapterMac(), s), ArpReplyTemplate::kSize);
  return true;
}

void SelvoAdapter::ConnectionTest(const std::uint8_t* f, std::size_t len) {
  if (U32(f, len, kIpDest) != 0x0AFE0001) return;  // 10.254.0.1
  if (U16(f, len, kDstPort) == 53 && U8(f, len, kDnsFlags) == 1) {
    QEV_DEBUG(log::Adapter(), "(DNS) Console sent DNS query ");
    static const char kTest[] = "ctest";
    if (len >= kDnsName + 5 && std::memcmp(f + kDnsName, kTest, 5) == 0) {
      DnsReplyTemplate& dns = templates_->dns;
      SendPacket(dns.Fill(f, len, AdapterMac()), dns.size());
    }
  } else if (U16(f, len, kDstPort) == 80 && U8(f, len, kTcpFlags) == 0x02) {
    SendPacket(templates_->synAck.Fill(f, len, AdapterMac()), SynAckTemplate::kSize);
  }
}

void SelvoAdapter::ProcessLANPacket(const std::uint8_t* f, std::size_t len) {
  if (f == nullptr) {
    QEV_LOG_AT(log::Adapter(), WARN, "NULL packet received in ProcessLANPacket");
    return;
  }
  LanEngine& engine = *engine_;
  const LanEngine::Time now = engine.Now();
  if (now - engine.StartedAt() < kSettling) return;
  if (auto entered = engine.ArenaEnteredAt(); entered && now - *entered < kSettling) return;
  if (len < 14) return;

  const int srcClass = engine.GetConsoleClass(f + kSrcMac);
  if (srcClass == 0) return;
  const int dstClass = engine.GetConsoleClass(f + kDstMac);

  QEV_DEBUG(log::Adapter(),
            "PCAP Packet Captured: SrcMAC=" << MacText(f + kSrcMac) << "; SrcIP="
                << IpText(f, len, kIpSource) << "; DestMAC=" << MacText(f + kDstMac)
                << "; DestIP=" << IpText(f, len, kIpDest) << "; PacketSize=" << len
                << "; IP Packet Length=" << U16(f, len, kIpTotalLength)
                << "; UDP Packet Length=" << U16(f, len, kUdpLength) << ";\rDump:\r"
                << HexDump(f, len));

  // A frame from a contact's console is one this engine injected itself.
  if (engine.IsContactDevice(f + kSrcMac)) return;
  if (!engine.IsLocalDevice(f + kSrcMac)) engine.AddLocalDevice(f + kSrcMac);

  const bool arena = engine.InArena();
  const LanSettings& settings = engine.Settings();
  const std::uint16_t srcPort = U16(f, len, kSrcPort);
  const std::uint16_t dstPort = U16(f, len, kDstPort);
  const bool systemLink =
      SystemLinkClass(srcClass) && (SystemLinkClass(dstClass) || dstClass == 255) &&
      (U16(f, len, kEtherType) == kEtherArp ||
       ((srcPort == 3074 || srcPort == 14000) && (dstPort == 3074 || dstPort == 14000)));
  const std::uint8_t s = SubnetOf(FamilyOfNumber(srcClass));

  switch (srcClass) {
    case 1:
    case 2: {
      if (systemLink) return Forward(f, len, arena ? 'R' : 'X');
      const bool xbox = srcClass == 1;
      if (!(xbox ? settings.qevEnableXBoxHomeBrew : settings.qevEnableXBox360HomeBrew)) return;
      for (int port : {20, 21, 731, 730, 80, 8080}) {
        if (dstPort == port || srcPort == port) return;
      }
      if ((xbox ? settings.qevDHCPAssignXBoxHomeBrew : settings.qevDHCPAssignXBox360HomeBrew) &&
          IsDhcpRequest(f, len)) {
        return AssignAddress(f, len, srcClass, s);
      }
      if (AddressMismatch(f, len, s)) return;
      if (!IsOneOf(dstClass, {1, 2, 255, 254})) return;
      return Forward(f, len, arena ? 'H' : 'G');
    }
    case 3: {
      if (systemLink) return Forward(f, len, arena ? 'R' : 'X');
      if (settings.qevDHCPAssignXBoxOne && IsDhcpRequest(f, len)) {
        return AssignAddress(f, len, srcClass, s);
      }
      AnswerGatewayArp(f, len, s, false);
      if (AddressMismatch(f, len, s)) return;
      if (!IsOneOf(dstClass, {3, 255, 254})) return;
      return Forward(f, len, arena ? 'B' : 'A');
    }
    case 4:
    case 5:
      if (srcPort == 68 || !IsOneOf(dstClass, {4, 5, 255})) return;
      return Forward(f, len, arena ? 'q' : 'p');
    case 6:
    case 7:
    case 8: {
      const bool assign = srcClass == 6   ? settings.qevDHCPAssignPS2
                          : srcClass == 7 ? settings.qevDHCPAssignPS3
                                          : settings.qevDHCPAssignPS4;
      if (assign && IsDhcpRequest(f, len)) return AssignAddress(f, len, srcClass, s);
      AnswerGatewayArp(f, len, s, false);
      if (AddressMismatch(f, len, s)) return;
      if (!IsOneOf(dstClass, {6, 7, 8, 255, 254})) return;
      return Forward(f, len, arena ? 'q' : 'p');
    }
    case 9:
    case 10:
    case 11:
    case 12: {
      const bool assign = srcClass == 9    ? settings.qevDHCPAssignGamecube
                          : srcClass == 10 ? settings.qevDHCPAssignSwitch
                          : srcClass == 11 ? settings.qevDHCPAssignWii
                                           : settings.qevDHCPAssignWiiU;
      if (assign && IsDhcpRequest(f, len)) return AssignAddress(f, len, srcClass, s);
      ConnectionTest(f, len);
      AnswerGatewayArp(f, len, s, true);
      if (AddressMismatch(f, len, s)) return;
      return Forward(f, len, arena ? 'D' : 'C');
    }
    default:
      // The broadcast and multicast entries never send.
      return;
  }
}

void SelvoAdapter::Forward(const std::uint8_t* f, std::size_t len, char kind) {
  LanEngine& engine = *engine_;
  datagram_.resize(len + 2);
  datagram_[0] = static_cast<std::uint8_t>(kind);
  datagram_[1] = ';';
  std::memcpy(datagram_.data() + 2, f, len);
  const std::size_t size = datagram_.size();

  static const std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::size_t sent = 0;
  if (std::memcmp(f, kBroadcast, 6) == 0 || (f[0] == 0x01 && f[1] == 0x00 && f[2] == 0x5E)) {
    const bool broadcast = f[0] == 0xFF;
    engine.NoteForwarding(broadcast ? FrameCast::kBroadcast : FrameCast::kMulticast);
    QEV_DEBUG(log::Adapter(), "Forwarding " << size << " byte "
                                            << (broadcast ? "broadcast" : "multicast")
                                            << " packet SrcMAC=" << MacText(f + kSrcMac));
    sent = engine.SendToAllContacts(datagram_.data(), size);
  } else {
    engine.NoteForwarding(FrameCast::kDirected);
    std::wstring contact;
    if (engine.SendToDeviceOwner(f + kDstMac, datagram_.data(), size, contact)) {
      QEV_DEBUG(log::Adapter(), "Forwarding " << size << " byte directed packet SrcMAC="
                                              << MacText(f + kSrcMac) << " DestMAC="
                                              << MacText(f + kDstMac)
                                              << " Contact=" << log::W(contact));
      sent = 1;
    }
  }
  if (sent != 0) engine.CountLanBytesOut(sent * size);
  engine.SelectAdapter(*this);
}

}  // namespace qev
