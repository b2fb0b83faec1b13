#pragma once
// Console hardware addresses. Registries key a console by its 6-byte address
// read as a 48-bit number, first byte on the wire most significant
// (00:00:00:00:01:02 is 258); UI and orbital lines carry twelve upper-case
// hex digits in wire order.

#include "engine/base/formatters.h"  // FormatMAC of six bytes

#include <array>
#include <cstdint>
#include <string>

namespace qev {

using MacKey = std::uint64_t;
using MacAddress = std::array<std::uint8_t, 6>;

// `mac` points at six bytes, as in an Ethernet header.
inline MacKey MacKeyFromBytes(const std::uint8_t* mac) {
  MacKey key = 0;
  for (int i = 0; i < 6; ++i) key = (key << 8) | mac[i];
  return key;
}

inline MacAddress MacBytesFromKey(MacKey key) {
  MacAddress mac{};
  for (int i = 5; i >= 0; --i) {
    mac[i] = static_cast<std::uint8_t>(key & 0xFF);
    key >>= 8;
  }
  return mac;
}

inline std::wstring FormatMAC(MacKey key) {
  const MacAddress mac = MacBytesFromKey(key);
  return FormatMAC(mac.data());
}

}  // namespace qev
