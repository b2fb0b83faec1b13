/*
 * Maps a hardware address to its console family through two ordered maps keyed on the 48-bit
 * address value: exact addresses in custom_, and manufacturer prefixes held in the top three bytes
 * in prefixes_.
 */
#include "engine/capture/console_catalogue.h"

namespace qev {

std::uint64_t MacKeyOf(const std::uint8_t* mac) {
  std::uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = (key << 8) | mac[i];
  return key;
}

ConsoleCatalogue::ConsoleCatalogue() {
  AddPrefix(0xFFFFFF, NumberOf(ConsoleFamily::kBroadcast));
  AddPrefix(0x01005E, NumberOf(ConsoleFamily::kMulticast));
}

void ConsoleCatalogue::AddPrefix(std::uint32_t prefix, int family) {
  // 0x0050F2 is stored as key 0x0050F2000000, which is what FamilyOf's mask leaves of a full
  // address such as 00:50:F2:01:02:03.
  prefixes_.emplace(std::uint64_t{prefix & 0xFFFFFFu} << 24, FamilyOfNumber(family));
}

void ConsoleCatalogue::AddCustom(std::uint64_t macKey, int family) {
  custom_.emplace(macKey & 0xFFFFFFFFFFFFull, FamilyOfNumber(family));
}

ConsoleFamily ConsoleCatalogue::FamilyOf(const std::uint8_t* mac) const {
  std::uint64_t key = MacKeyOf(mac);
  if (auto it = custom_.find(key); it != custom_.end()) return it->second;
  if (auto it = prefixes_.find(key & 0xFFFFFF000000ull); it != prefixes_.end()) return it->second;
  return ConsoleFamily::kUnknown;
}

}  // namespace qev
