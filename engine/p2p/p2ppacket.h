#pragma once
// Peer datagrams: everything that crosses the engine's one peer UDP socket.
//
// A datagram is either a frame datagram (a frame kind letter, ";" and one
// whole Ethernet frame; built and read by the frame switch, whose table holds
// the letters) or a text datagram (8-bit fields, each followed by ";", the
// first field being the kind character). There is no length, version
// or checksum: the UDP length is the datagram length. Texts the engine keeps
// as wide strings travel as the low 8 bits of each character, and a received
// byte is one character; no other encoding applies on this path.

#include "common/orbital_lines.h"

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qev {

// The largest datagram the transport takes in; the receive buffer holds one
// byte more for the terminating zero. A full-size frame (1514 bytes and its
// two) sealed (41 more) and relayed under the longest user name (64 bytes and
// "QEV_RELAYED;...;") comes to 1634.
constexpr std::size_t kMaxPeerDatagram = 1700;

// Text datagram kinds: the first character of the datagram.
namespace kind {
constexpr char kContactPing = '1';
constexpr char kContactPingAnswer = '2';
constexpr char kArenaPing = '3';
constexpr char kArenaPingAnswer = '4';
constexpr char kDirectMessage = 'P';
constexpr char kDirectArenaMessage = '$';
constexpr char kDirectInvite = '}';
constexpr char kRouteRefresh = '^';
constexpr char kPathProof = '~';
constexpr char kOrbitalAccepted = orbital_lines::kRegisterAccepted[0];
constexpr char kOrbitalRefused = orbital_lines::kRegisterRefused[0];
}  // namespace kind

// One received datagram. It points into the transport's receive buffer and
// is valid only while the handler it was given to runs.
class _p2ppacket {
 public:
  _p2ppacket(std::uint8_t* Data, std::size_t Length, const boost::asio::ip::udp::endpoint& Sender);

  // Splits the text up to the first zero byte at every ';', keeping empty
  // elements; the text after the last ';' is the last element. Text kinds
  // only: frames are never split.
  void Parse();

  std::uint8_t* Data;
  std::size_t Length;
  boost::asio::ip::udp::endpoint Sender;
  std::vector<std::string> fields;

  // Element `i` widened byte by byte, or empty when there is no such element.
  std::wstring Wide(std::size_t i) const;
  // The datagram begins with these bytes.
  bool StartsWith(const char* prefix) const;
};

// Text datagram builders. Texts are narrowed to their low 8 bits.
std::string ContactPingDatagram(const std::wstring& version);
std::string ContactPingAnswerDatagram(const std::wstring& arena, const std::wstring& reserved,
                                      const std::wstring& version);
std::string ArenaPingDatagram(const std::wstring& version);
std::string ArenaPingAnswerDatagram(std::int32_t status, std::int32_t status2,
                                    const std::wstring& reserved, const std::wstring& version);
std::string OrbitalKeepaliveDatagram();
std::string OrbitalRegisterDatagram(const std::wstring& user, std::uint32_t port);

// A text field read as a decimal integer; anything else reads as 0.
std::int32_t DecimalOrZero(const std::string& text);

}  // namespace qev
