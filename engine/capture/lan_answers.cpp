/*
 * Recognises console requests by fixed frame offsets and answers them from the shared reply
 * templates through the capturing adapter, with the adapter's MAC, read afresh per reply, as
 * source. Reads go through the bounded frame readers, so fields past a short frame's end read as
 * zero.
 */
#include "engine/capture/lan_answers.h"

#include <cstring>

#include "engine/base/loggers.h"
#include "engine/capture/frame_bytes.h"
#include "engine/capture/selvo_adapter.h"

namespace qev {

using namespace frame;

namespace {

// Builds 10.S.M4.M5 from the source MAC's last two bytes: S 253 and a MAC ending 12:34 give
// 10.253.18.52. It reads the frame directly, so the frame must hold at least twelve bytes.
std::uint32_t ConsoleAddress(std::uint8_t s, const std::uint8_t* frame) {
  return (10u << 24) | (std::uint32_t{s} << 16) | (std::uint32_t{frame[kSrcMac + 4]} << 8) |
         frame[kSrcMac + 5];
}

}  // namespace

Mac ReplySourceMac(SelvoAdapter& adapter) {
  Mac mac{};
  if (!adapter.GetMACAddress(mac.data())) mac.fill(0);
  return mac;
}

bool IsDhcpRequest(const std::uint8_t* f, std::size_t len) {
  return U16(f, len, kSrcPort) == 68 && U32(f, len, kIpSource) == 0;
}

bool UsesOwnAddress(const std::uint8_t* f, std::size_t len, std::uint8_t s) {
  const std::uint32_t expected = ConsoleAddress(s, f);
  if (U16(f, len, kEtherType) == kEtherArp) {
    // A probe from 0.0.0.0 (a console checking its new address) is fine.
    if (U8(f, len, kArpSenderIp) == 0 || U32(f, len, kArpSenderIp) == expected) return true;
    QEV_DEBUG(log::Adapter(), "(ARP) Sender IP does not match Sender MAC");
    return false;
  }
  if (U32(f, len, kIpSource) == expected) return true;
  QEV_DEBUG(log::Adapter(), "Sender IP does not match Sender MAC");
  return false;
}

bool AnswerGatewayArp(SelvoAdapter& adapter, ReplyTemplates& templates, const std::uint8_t* f,
                      std::size_t len, std::uint8_t s, bool logIt) {
  // A sender address whose first byte is 0 is taken as a probe and gets no gateway reply.
  if (U16(f, len, kEtherType) != kEtherArp || U8(f, len, kArpSenderIp) == 0) return false;
  const std::uint32_t gateway = (10u << 24) | (std::uint32_t{s} << 16) | 1;
  if (U32(f, len, kArpTargetIp) != gateway) return false;
  if (logIt) QEV_DEBUG(log::Adapter(), "(ARP) Console ARPed for gateway, replying..");
  adapter.SendPacket(templates.arp.Fill(f, len, ReplySourceMac(adapter), s), ArpReplyTemplate::kSize);
  return true;
}

void AnswerConnectionTest(SelvoAdapter& adapter, ReplyTemplates& templates, const std::uint8_t* f,
                          std::size_t len) {
  if (U32(f, len, kIpDest) != 0x0AFE0001) return;  // 10.254.0.1
  if (U16(f, len, kDstPort) == 53 && U8(f, len, kDnsFlags) == 1) {
    QEV_DEBUG(log::Adapter(), "(DNS) Console sent DNS query ");
    static const char kTest[] = "ctest";
    // The length check keeps memcmp inside the frame; only five bytes are compared, so any name
    // starting with ctest matches.
    if (len >= kDnsName + 5 && std::memcmp(f + kDnsName, kTest, 5) == 0) {
      DnsReplyTemplate& dns = templates.dns;
      adapter.SendPacket(dns.Fill(f, len, ReplySourceMac(adapter)), dns.size());
    }
  } else if (U16(f, len, kDstPort) == 80 && U8(f, len, kTcpFlags) == 0x02) {
    adapter.SendPacket(templates.synAck.Fill(f, len, ReplySourceMac(adapter)), SynAckTemplate::kSize);
  }
}

}  // namespace qev
