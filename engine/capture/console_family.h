#pragma once
// Console families: what the console catalogue says a hardware address is.
// The server configuration numbers them (the values below are those
// numbers, and they travel as numbers wherever a file or line carries one);
// inside the engine they are this enum. A number the catalogue holds but
// this list does not name keeps its value and matches no family's rules.

#include <cstdint>

namespace qev {

enum class ConsoleFamily : int {
  kUnknown = 0,
  kXbox = 1,
  kXbox360 = 2,
  kXboxOne = 3,
  kPsp = 4,
  kPsVita = 5,
  kPs2 = 6,
  kPs3 = 7,
  kPs4 = 8,
  kGamecube = 9,
  kSwitch = 10,
  kWii = 11,
  kWiiU = 12,
  // The catalogue's entries for group addresses rather than consoles.
  kMulticast = 254,  // 01:00:5E, IPv4 multicast
  kBroadcast = 255,  // FF:FF:FF
};

constexpr ConsoleFamily FamilyOfNumber(int number) { return static_cast<ConsoleFamily>(number); }
constexpr int NumberOf(ConsoleFamily family) { return static_cast<int>(family); }

// The subnet byte S of a family: its consoles live in 10.S.0.0/16 behind
// the gateway 10.S.0.1, each at 10.S.M4.M5 (the last two bytes of its MAC).
// 0 for families without a subnet (the handhelds).
constexpr std::uint8_t SubnetOf(ConsoleFamily family) {
  switch (family) {
    case ConsoleFamily::kXbox:
    case ConsoleFamily::kXbox360:
    case ConsoleFamily::kXboxOne:
      return 252;
    case ConsoleFamily::kPs2:
    case ConsoleFamily::kPs3:
    case ConsoleFamily::kPs4:
      return 253;
    case ConsoleFamily::kGamecube:
    case ConsoleFamily::kSwitch:
    case ConsoleFamily::kWii:
    case ConsoleFamily::kWiiU:
      return 254;
    default:
      return 0;
  }
}

}  // namespace qev
