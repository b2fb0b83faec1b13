/*
 * Wraps a received datagram without copying it, splits its text into fields, and reads fields back
 * as wide text or a prefix check. Builders format outgoing ping, answer and orbital datagrams from
 * line templates, with wide texts narrowed to bytes. DecimalOrZero reads a field as a strict
 * decimal number.
 */
#include "engine/p2p/p2ppacket.h"

#include "common/fields.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "engine/core/peer_lines.h"

#include <charconv>
#include <cstring>

namespace qev {

_p2ppacket::_p2ppacket(std::uint8_t* data, std::size_t length,
                       const boost::asio::ip::udp::endpoint& sender)
    : Data(data), Length(length), Sender(sender) {}

void _p2ppacket::Parse() {
  const char* text = reinterpret_cast<const char*>(Data);
  // The receive path always puts a zero after the bytes; a datagram that
  // carries a zero of its own ends there.
  const void* zero = std::memchr(text, 0, Length);
  // n is the offset of the first zero byte, or the whole length when there is none; for example,
  // "1;abc\0x" of length 7 splits only "1;abc".
  std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : Length;
  fields = SplitFields(std::string_view(text, n), ';');
}

std::wstring _p2ppacket::Wide(std::size_t i) const {
  // An index past the last field gives an empty string instead of throwing.
  return i < fields.size() ? WidenBytes(fields[i]) : std::wstring();
}

bool _p2ppacket::StartsWith(const char* prefix) const {
  std::size_t n = std::strlen(prefix);
  // Compares raw bytes rather than stopping at a zero, and a prefix longer than the datagram never
  // matches.
  return Length >= n && std::memcmp(Data, prefix, n) == 0;
}

std::string ContactPingDatagram(const std::wstring& version) {
  return Fmt(peer_lines::kContactPing, NarrowBytes(version));
}

std::string ContactPingAnswerDatagram(const std::wstring& arena, const std::wstring& reserved,
                                      const std::wstring& version) {
  return Fmt(peer_lines::kContactPingAnswer, NarrowBytes(arena), NarrowBytes(reserved), NarrowBytes(version));
}

std::string ArenaPingDatagram(const std::wstring& version) {
  return Fmt(peer_lines::kArenaPing, NarrowBytes(version));
}

std::string ArenaPingAnswerDatagram(std::int32_t status, std::int32_t status2,
                                    const std::wstring& reserved, const std::wstring& version) {
  return Fmt(peer_lines::kArenaPingAnswer, status, status2, NarrowBytes(reserved), NarrowBytes(version));
}

std::string OrbitalKeepaliveDatagram() { return orbital_lines::kUdpKeepalive; }

std::string OrbitalRegisterDatagram(const std::wstring& user, std::uint32_t port) {
  return Fmt(orbital_lines::kRegister, NarrowBytes(user), port);
}

std::int32_t DecimalOrZero(const std::string& text) {
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, value, 10);
  // The whole field must be digits: "12x", "" and values beyond 32 bits all read 0. "-5" reads -5,
  // while "+5" or a leading space reads 0.
  if (ec != std::errc() || end != last || text.empty()) return 0;
  return value;
}

}  // namespace qev
