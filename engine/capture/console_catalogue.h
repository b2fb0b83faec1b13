#pragma once
// Which console family a hardware address belongs to. The catalogue is
// filled once at start-up from the server configuration, before any capture
// thread exists, and only read afterwards.

#include <cstdint>
#include <map>
#include <string>

#include "engine/capture/console_family.h"

namespace qev {

class ConsoleCatalogue {
 public:
  // A catalogue holding only the broadcast (FF:FF:FF) and multicast
  // (01:00:5E) entries.
  ConsoleCatalogue();

  // `prefix` is the three-byte manufacturer prefix (0x0050F2 for
  // 00:50:F2); the first entry of a prefix or address stays. `family` is
  // the server configuration's number.
  void AddPrefix(std::uint32_t prefix, int family);
  void AddCustom(std::uint64_t macKey, int family);

  // Exact address first, then its manufacturer prefix; kUnknown when
  // neither is listed.
  ConsoleFamily FamilyOf(const std::uint8_t* mac) const;
  // The same as the configuration's number.
  int ClassOf(const std::uint8_t* mac) const { return NumberOf(FamilyOf(mac)); }

 private:
  std::map<std::uint64_t, ConsoleFamily> prefixes_;
  std::map<std::uint64_t, ConsoleFamily> custom_;
};

// The 48-bit key of a 6-byte address, first byte most significant.
std::uint64_t MacKeyOf(const std::uint8_t* mac);

}  // namespace qev
