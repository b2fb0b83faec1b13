#pragma once
// Reading and writing fields of Ethernet frames: the one set of field
// readers for frames captured on the segment and frames received from peers.
// Either may be shorter than the offsets the engine looks at: every read is
// bounded by the frame length, and a field that lies past the end reads as
// zero, as it would in a zero-padded minimum-size frame.

#include <cstddef>
#include <cstdint>

namespace qev::frame {

inline std::uint8_t U8(const std::uint8_t* f, std::size_t len, std::size_t off) {
  return off < len ? f[off] : 0;
}

inline std::uint16_t U16(const std::uint8_t* f, std::size_t len, std::size_t off) {
  return static_cast<std::uint16_t>((U8(f, len, off) << 8) | U8(f, len, off + 1));
}

inline std::uint32_t U32(const std::uint8_t* f, std::size_t len, std::size_t off) {
  return (std::uint32_t{U16(f, len, off)} << 16) | U16(f, len, off + 2);
}

inline void Put16(std::uint8_t* f, std::size_t off, std::uint16_t v) {
  f[off] = static_cast<std::uint8_t>(v >> 8);
  f[off + 1] = static_cast<std::uint8_t>(v);
}

inline void Put32(std::uint8_t* f, std::size_t off, std::uint32_t v) {
  Put16(f, off, static_cast<std::uint16_t>(v >> 16));
  Put16(f, off + 2, static_cast<std::uint16_t>(v));
}

inline void Put4(std::uint8_t* f, std::size_t off, std::uint8_t a, std::uint8_t b,
                 std::uint8_t c, std::uint8_t d) {
  f[off] = a;
  f[off + 1] = b;
  f[off + 2] = c;
  f[off + 3] = d;
}

// Frame offsets the engine relies on (IPv4 headers without options).
inline constexpr std::size_t kEthernetHeaderLength = 14;
inline constexpr std::size_t kDstMac = 0;
inline constexpr std::size_t kSrcMac = 6;
inline constexpr std::size_t kEtherType = 12;
inline constexpr std::size_t kIpTotalLength = 16;
inline constexpr std::size_t kIpSource = 26;
inline constexpr std::size_t kArpSenderIp = 28;
inline constexpr std::size_t kIpDest = 30;
inline constexpr std::size_t kSrcPort = 34;
inline constexpr std::size_t kDstPort = 36;
inline constexpr std::size_t kUdpLength = 38;
inline constexpr std::size_t kArpTargetIp = 38;
inline constexpr std::size_t kTcpSeq = 38;
inline constexpr std::size_t kDnsId = 42;
inline constexpr std::size_t kDnsFlags = 44;
inline constexpr std::size_t kTcpFlags = 47;
inline constexpr std::size_t kDnsName = 55;
inline constexpr std::size_t kDhcpXid = 46;
inline constexpr std::size_t kDhcpFirstOptionValue = 284;

inline constexpr std::uint16_t kEtherArp = 0x0806;
inline constexpr std::uint16_t kEtherIpv4 = 0x0800;

// Destination addresses that reach every station: the broadcast address,
// and the IPv4 multicast block 01:00:5E. `mac` points at six bytes.
inline bool IsBroadcastMac(const std::uint8_t* mac) {
  for (int i = 0; i < 6; ++i) {
    if (mac[i] != 0xFF) return false;
  }
  return true;
}
inline bool IsIpv4MulticastMac(const std::uint8_t* mac) {
  return mac[0] == 0x01 && mac[1] == 0x00 && mac[2] == 0x5E;
}

// The standard Internet checksum (one's complement of the one's-complement
// sum of 16-bit words), with `sum` carrying a partial sum such as a TCP
// pseudo-header.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t len, std::uint32_t sum = 0);

}  // namespace qev::frame
