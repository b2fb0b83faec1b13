/*
 * Builds the frames the engine injects toward consoles (gateway ARP replies, connection-test DNS
 * answers and SYN-ACKs, DHCP offers and acknowledgements). Each constructor writes every fixed
 * byte once. Each Fill overwrites only the addresses, ports, identifiers and checksums that depend
 * on the captured request, and returns the template's own buffer, which the next Fill on the same
 * template overwrites. Request fields are read through U8, U16 and U32 with the request length, so
 * a short request yields zeros in the affected fields rather than a read past its end.
 */
#include "engine/capture/reply_frames.h"

#include <cstring>

#include "engine/capture/frame_bytes.h"

namespace qev {

namespace frame {
// Adds big-endian 16-bit words to the caller's starting `sum`, pads an odd last byte with a zero
// low byte, folds the carries and returns the ones' complement; e.g. {0x45,0x00,0x00,0x1c} sums to
// 0x451C and returns 0xBAE3. A nonzero `sum` lets the TCP pseudo-header be included.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t len, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < len; i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
  if (i < len) sum += std::uint32_t{data[i]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}
}  // namespace frame

using namespace frame;

namespace {

void CopyMac(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 6); }

// The console's MAC of a captured request, zero where the frame is short.
void SourceMacOf(const std::uint8_t* req, std::size_t len, std::uint8_t* to) {
  for (std::size_t i = 0; i < 6; ++i) to[i] = U8(req, len, kSrcMac + i);
}

void SetIpChecksum(std::uint8_t* frame) {
  // The checksum field lies inside the 20 header bytes being summed, so it must be zero first or
  // the old value would be folded into the new one.
  Put16(frame, 24, 0);
  Put16(frame, 24, InternetChecksum(frame + 14, 20));
}

// IPv4 header at frame offset 14 from 10.254.0.1 to 10.254.x.y, where x.y
// are the last two bytes of the request's source address.
void ConnectionTestIpHeader(std::uint8_t* f, std::uint16_t total, std::uint16_t id,
                            std::uint16_t fragment, std::uint8_t protocol,
                            const std::uint8_t* req, std::size_t len) {
  Put16(f, 12, kEtherIpv4);
  f[14] = 0x45;
  f[15] = 0;
  Put16(f, 16, total);
  Put16(f, 18, id);
  Put16(f, 20, fragment);
  f[22] = 57;
  f[23] = protocol;
  Put4(f, 26, 10, 254, 0, 1);
  Put4(f, 30, 10, 254, U8(req, len, 28), U8(req, len, 29));
  SetIpChecksum(f);
}

// Encodes a dotted name as DNS labels, each a length byte followed by its bytes, then a zero byte;
// e.g. "a.bc" becomes 01 'a' 02 'b' 'c' 00, one byte longer than the string plus the terminator.
void AppendName(std::basic_string<std::uint8_t>& out, const char* dotted) {
  const char* label = dotted;
  for (const char* p = dotted;; ++p) {
    if (*p == '.' || *p == '\0') {
      out.push_back(static_cast<std::uint8_t>(p - label));
      out.append(reinterpret_cast<const std::uint8_t*>(label), p - label);
      if (*p == '\0') break;
      label = p + 1;
    }
  }
  out.push_back(0);
}

void Append16(std::basic_string<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Append32(std::basic_string<std::uint8_t>& out, std::uint32_t v) {
  Append16(out, static_cast<std::uint16_t>(v >> 16));
  Append16(out, static_cast<std::uint16_t>(v));
}

}  // namespace

// ---------------------------------------------------------------- ARP

ArpReplyTemplate::ArpReplyTemplate() {
  // Bytes 0–11 (the MAC addresses) and the IPv4 addresses are left for Fill; only the ARP reply
  // header is fixed here.
  std::uint8_t* f = bytes_.data();
  Put16(f, 12, kEtherArp);
  Put16(f, 14, 1);       // hardware type Ethernet
  Put16(f, 16, 0x0800);  // protocol IPv4
  f[18] = 6;
  f[19] = 4;
  Put16(f, 20, 2);  // reply
  static const std::uint8_t kFiller[18] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x08,
                                           0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xde, 0xad, 0xbf};
  // The ARP body ends at byte 42; the fixed filler pads the frame to its 60 bytes.
  std::memcpy(f + 42, kFiller, sizeof kFiller);
}

const std::uint8_t* ArpReplyTemplate::Fill(const std::uint8_t* req, std::size_t len,
                                           const Mac& adapterMac, std::uint8_t s) {
  std::uint8_t* f = bytes_.data();
  SourceMacOf(req, len, f + 0);
  CopyMac(f + 6, adapterMac.data());
  CopyMac(f + 22, adapterMac.data());
  Put4(f, 28, 10, s, 0, 1);
  SourceMacOf(req, len, f + 32);
  Put4(f, 38, 10, s, U8(req, len, 30), U8(req, len, 31));
  return f;
}

// ---------------------------------------------------------------- DNS

const char* const DnsReplyTemplate::kTestHost = "ctest.selvo-qev.net";
const char* const DnsReplyTemplate::kAlias1 = "ctest.edge.selvo-qev.net";
const char* const DnsReplyTemplate::kAlias2 = "e1.cdn.selvo-qev.net";

DnsReplyTemplate::DnsReplyTemplate() {
  auto& b = bytes_;
  // Zeroed room for the Ethernet, IPv4 and UDP headers (42 bytes); the DNS message follows, so
  // compression offsets are measured from byte 42.
  b.assign(42, 0);
  // DNS message; compression pointers are offsets inside it.
  Append16(b, 0);       // identifier, filled per reply
  Append16(b, 0x8180);  // response, recursion desired and available
  // One question, four answers, no authority or additional records.
  Append16(b, 1);
  Append16(b, 4);
  Append16(b, 0);
  Append16(b, 0);
  AppendName(b, kTestHost);
  Append16(b, 1);  // A
  Append16(b, 1);  // IN
  // Writes an answer's owner as a compression pointer, then type, class IN and TTL; the caller
  // appends RDLENGTH and RDATA.
  auto answer = [&](std::uint16_t owner, std::uint16_t type, std::uint32_t ttl) {
    Append16(b, static_cast<std::uint16_t>(0xC000 | owner));
    Append16(b, type);
    Append16(b, 1);
    Append32(b, ttl);
  };
  // The question name starts at DNS offset 12, right after the 12-byte header.
  answer(12, 5, 540);
  // The alias name begins after the 2-byte RDLENGTH still to be appended, so its DNS offset is the
  // current size + 2 − 42.
  std::size_t alias1 = b.size() + 2 - 42;
  // RDLENGTH is the encoded name's length, strlen + 2, per the AppendName encoding.
  Append16(b, static_cast<std::uint16_t>(std::strlen(kAlias1) + 2));
  AppendName(b, kAlias1);
  answer(static_cast<std::uint16_t>(alias1), 5, 60);
  std::size_t alias2 = b.size() + 2 - 42;
  Append16(b, static_cast<std::uint16_t>(std::strlen(kAlias2) + 2));
  AppendName(b, kAlias2);
  // Two identical A records for the second alias.
  for (int i = 0; i < 2; ++i) {
    answer(static_cast<std::uint16_t>(alias2), 1, 60);
    Append16(b, 4);
    Append32(b, 0x0AFE0001);  // 10.254.0.1
  }
  std::uint8_t* f = b.data();
  Put16(f, 34, 53);
  // Covers the 8-byte UDP header and the DNS message, i.e. everything after the IPv4 header ending
  // at byte 34.
  Put16(f, 38, static_cast<std::uint16_t>(b.size() - 34));  // UDP length
  Put16(f, 40, 0);  // no UDP checksum
}

const std::uint8_t* DnsReplyTemplate::Fill(const std::uint8_t* q, std::size_t len,
                                           const Mac& adapterMac) {
  std::uint8_t* f = bytes_.data();
  SourceMacOf(q, len, f);
  CopyMac(f + 6, adapterMac.data());
  // Only the DNS identifier and the destination port come from the query; the question always
  // names kTestHost whatever was asked.
  ConnectionTestIpHeader(f, static_cast<std::uint16_t>(bytes_.size() - 14), 0x4287, 0, 17, q, len);
  Put16(f, 36, U16(q, len, kSrcPort));
  Put16(f, 42, U16(q, len, kDnsId));
  return f;
}

// ---------------------------------------------------------------- TCP

SynAckTemplate::SynAckTemplate() {
  std::uint8_t* f = bytes_.data();
  Put16(f, 34, 80);
  Put32(f, 38, 0xAA90DB8E);
  // The data offset nibble 0xA counts 32-bit words: 10 × 4 = 40 bytes, the 20-byte header plus the
  // 20 option bytes at 54.
  f[46] = 0xA0;  // 40-byte header
  f[47] = 0x12;  // SYN, ACK
  Put16(f, 48, 28960);
  static const std::uint8_t kOptions[20] = {0x02, 0x04, 0x05, 0xb4,              // MSS 1460
                                            0x04, 0x02,                          // SACK permitted
                                            0x08, 0x0a, 0xf7, 0x7b, 0xec, 0x19,  // timestamps
                                            0x3d, 0xf4, 0x95, 0x35,
                                            0x01,                                // NOP
                                            0x03, 0x03, 0x07};                   // window scale 7
  std::memcpy(f + 54, kOptions, sizeof kOptions);
}

const std::uint8_t* SynAckTemplate::Fill(const std::uint8_t* syn, std::size_t len,
                                         const Mac& adapterMac) {
  std::uint8_t* f = bytes_.data();
  SourceMacOf(syn, len, f);
  CopyMac(f + 6, adapterMac.data());
  // Total length 60 is the 20-byte IPv4 header plus the 40-byte TCP header; 0x4000 sets
  // don't-fragment; protocol 6 is TCP.
  ConnectionTestIpHeader(f, 60, 0, 0x4000, 6, syn, len);
  Put16(f, 36, U16(syn, len, kSrcPort));
  // A SYN consumes one sequence number, so the acknowledgement is the SYN's sequence + 1, wrapping
  // modulo 2^32.
  Put32(f, 42, U32(syn, len, kTcpSeq) + 1);
  // Zeroed before summing because the checksum field lies inside the 40 bytes summed below.
  Put16(f, 50, 0);
  // Pseudo-header: source, destination, protocol, TCP length.
  std::uint32_t sum = 0;
  // Source and destination addresses at 26–33, as four 16-bit words.
  for (std::size_t i = 26; i < 34; i += 2) sum += U16(f, kSize, i);
  // Protocol 6 plus the TCP length of 40 completes the pseudo-header.
  sum += 6 + 40;
  Put16(f, 50, InternetChecksum(f + 34, 40, sum));
  return f;
}

// ---------------------------------------------------------------- DHCP

DhcpReplyTemplate::DhcpReplyTemplate(std::uint8_t s, Kind kind) {
  std::uint8_t* f = bytes_.data();
  Put16(f, 12, kEtherIpv4);
  f[14] = 0x45;
  // 330 = 346 − 14 Ethernet bytes; the UDP length of 310 below is 330 − 20.
  Put16(f, 16, 330);
  Put16(f, 18, 0xB4CE);
  f[22] = 128;
  f[23] = 17;
  Put4(f, 26, 10, s, 0, 1);
  Put4(f, 30, 255, 255, 255, 255);
  SetIpChecksum(f);
  Put16(f, 34, 67);
  Put16(f, 36, 68);
  Put16(f, 38, 310);
  f[42] = 2;  // reply
  // Hardware type Ethernet, address length 6.
  f[43] = 1;
  f[44] = 6;
  // The magic cookie follows the 236-byte fixed BOOTP part (42 + 236 = 278).
  Put4(f, 278, 0x63, 0x82, 0x53, 0x63);
  // The options end with the 255 marker at byte 342; bytes 343–345 stay zero.
  std::size_t o = 282;
  auto option = [&](std::uint8_t code, std::initializer_list<std::uint8_t> value) {
    f[o++] = code;
    f[o++] = static_cast<std::uint8_t>(value.size());
    for (std::uint8_t v : value) f[o++] = v;
  };
  option(53, {kind});
  option(54, {10, s, 0, 1});
  option(1, {255, 255, 0, 0});
  option(3, {10, s, 0, 1});
  option(6, {10, s, 0, 1});
  // Renewal, rebinding and lease times of 0xFFFFFFFF, the infinite lease.
  option(58, {0xFF, 0xFF, 0xFF, 0xFF});
  option(59, {0xFF, 0xFF, 0xFF, 0xFF});
  option(51, {0xFF, 0xFF, 0xFF, 0xFF});
  option(46, {4});
  option(15, {'s', 'e', 'l', 'v', 'o', '-', 'q', 'e', 'v', 0});
  f[o] = 255;
}

const std::uint8_t* DhcpReplyTemplate::Fill(const std::uint8_t* req, std::size_t len,
                                            const Mac& adapterMac) {
  std::uint8_t* f = bytes_.data();
  SourceMacOf(req, len, f);
  CopyMac(f + 6, adapterMac.data());
  Put32(f, 46, U32(req, len, kDhcpXid));
  // yiaddr is 10.S.M4.M5. f[27] holds the subnet byte written at construction, and request bytes
  // 10–11 are the last two bytes of the source MAC; e.g. S = 10 and MAC ..:3c:7a give
  // 10.10.60.122.
  Put4(f, 58, 10, f[27], U8(req, len, 10), U8(req, len, 11));
  SourceMacOf(req, len, f + 70);
  return f;
}

DhcpFamilyTemplates* ReplyTemplates::DhcpOf(ConsoleFamily family) {
  switch (family) {
    case ConsoleFamily::kXbox:
    case ConsoleFamily::kXbox360:
      return &xbox;
    case ConsoleFamily::kXboxOne:
      return &xboxOne;
    case ConsoleFamily::kPs2:
    case ConsoleFamily::kPs3:
    case ConsoleFamily::kPs4:
      return &playstation;
    case ConsoleFamily::kGamecube:
    case ConsoleFamily::kWii:
    case ConsoleFamily::kWiiU:
      return &nintendo;
    case ConsoleFamily::kSwitch:
      return &nintendoSwitch;
    // Families not listed get no DHCP reply.
    default:
      return nullptr;
  }
}

}  // namespace qev
