#pragma once
// Which console family a hardware address belongs to. The catalogue is
// filled once at start-up from the server configuration, before any capture
// thread exists, and only read afterwards.

#include <cstdint>
#include <map>
#include <string>

namespace qev {

class ConsoleCatalogue {
 public:
  // A catalogue holding only the broadcast (FF:FF:FF) and multicast
  // (01:00:5E) entries.
  ConsoleCatalogue();

  // `prefix` is the three-byte manufacturer prefix (0x0050F2 for
  // 00:50:F2); the first entry of a prefix or address stays.
  void AddPrefix(std::uint32_t prefix, int family);
  void AddCustom(std::uint64_t macKey, int family);

  // Exact address first, then its manufacturer prefix; 0 when unknown.
  int ClassOf(const std::uint8_t* mac) const;

 private:
  std::map<std::uint64_t, int> prefixes_;
  std::map<std::uint64_t, int> custom_;
};

// The 48-bit key of a 6-byte address, first byte most significant.
std::uint64_t MacKeyOf(const std::uint8_t* mac);

}  // namespace qev
