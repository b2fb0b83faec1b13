#pragma once
// The frames the engine sends to a console itself instead of a real gateway,
// DHCP server or web server: fixed templates in which only a few fields are
// filled per reply. Each template is one buffer reused for every reply (no
// allocation per frame); all of them are used on the I/O thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/capture/console_family.h"

namespace qev {

using Mac = std::array<std::uint8_t, 6>;

// Gateway ARP reply, 60 bytes.
class ArpReplyTemplate {
 public:
  ArpReplyTemplate();
  // Fills the reply to `request` (an ARP frame of at least 32 bytes from the
  // console) for the gateway 10.S.0.1 and returns its bytes.
  const std::uint8_t* Fill(const std::uint8_t* request, std::size_t len, const Mac& adapterMac,
                           std::uint8_t s);
  static constexpr std::size_t kSize = 60;
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// Answer to a console's connection-test name query: the question for our
// test host, two aliases and two A records pointing at 10.254.0.1.
class DnsReplyTemplate {
 public:
  DnsReplyTemplate();
  const std::uint8_t* Fill(const std::uint8_t* query, std::size_t len, const Mac& adapterMac);
  std::size_t size() const { return bytes_.size(); }
  const std::uint8_t* data() const { return bytes_.data(); }

  // The names the answer carries, in answer order.
  static const char* const kTestHost;
  static const char* const kAlias1;
  static const char* const kAlias2;

 private:
  std::basic_string<std::uint8_t> bytes_;
};

// SYN-ACK of the connection-test web server, 74 bytes.
class SynAckTemplate {
 public:
  SynAckTemplate();
  const std::uint8_t* Fill(const std::uint8_t* syn, std::size_t len, const Mac& adapterMac);
  static constexpr std::size_t kSize = 74;
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// One family's DHCP offer or acknowledgement, 346 bytes.
class DhcpReplyTemplate {
 public:
  enum Kind : std::uint8_t { kOffer = 2, kAck = 5 };
  DhcpReplyTemplate(std::uint8_t s, Kind kind);
  // Addresses the reply to the requesting console: destination and chaddr
  // its MAC, xid its xid, yiaddr 10.S.M4.M5.
  const std::uint8_t* Fill(const std::uint8_t* request, std::size_t len, const Mac& adapterMac);
  static constexpr std::size_t kSize = 346;
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t subnet() const { return bytes_[27]; }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// The offer and acknowledgement of one family of consoles.
struct DhcpFamilyTemplates {
  explicit DhcpFamilyTemplates(std::uint8_t s)
      : offer(s, DhcpReplyTemplate::kOffer), ack(s, DhcpReplyTemplate::kAck) {}
  DhcpReplyTemplate offer;
  DhcpReplyTemplate ack;
};

// Every reply template of the process.
struct ReplyTemplates {
  DhcpFamilyTemplates xbox{SubnetOf(ConsoleFamily::kXbox)};
  DhcpFamilyTemplates xboxOne{SubnetOf(ConsoleFamily::kXboxOne)};
  DhcpFamilyTemplates playstation{SubnetOf(ConsoleFamily::kPs3)};
  DhcpFamilyTemplates nintendo{SubnetOf(ConsoleFamily::kWii)};
  DhcpFamilyTemplates nintendoSwitch{SubnetOf(ConsoleFamily::kSwitch)};
  ArpReplyTemplate arp;
  DnsReplyTemplate dns;
  SynAckTemplate synAck;

  // The DHCP templates of a family; null for families never assigned.
  DhcpFamilyTemplates* DhcpOf(ConsoleFamily family);
};

}  // namespace qev
