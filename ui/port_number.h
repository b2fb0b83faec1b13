#pragma once
// A port number as users and the environment write it: decimal digits only,
// 1 to 65535.

#include <optional>
#include <string_view>

namespace qev {

inline std::optional<unsigned short> PortNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

}  // namespace qev
