#include "engine/capture/console_catalogue.h"

namespace qev {

std::uint64_t MacKeyOf(const std::uint8_t* mac) {
  std::uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = (key << 8) | mac[i];
  return key;
}

int ConsoleFamilyOf(const std::wstring& manufacturer, const std::wstring& model) {
  struct Entry {
    const wchar_t* manufacturer;
    const wchar_t* model;
    int family;
  };
  static const Entry kFamilies[] = {
      {L"Microsoft", L"Xbox", 1},      {L"Microsoft", L"Xbox 360", 2},
      {L"Microsoft", L"Xbox One", 3},  {L"Sony", L"PSP", 4},
      {L"Sony", L"PS Vita", 5},        {L"Sony", L"Playstation 2", 6},
      {L"Sony", L"Playstation 3", 7},  {L"Sony", L"Playstation 4", 8},
      {L"Nintendo", L"Gamecube", 9},   {L"Nintendo", L"Switch", 10},
      {L"Nintendo", L"Wii", 11},       {L"Nintendo", L"Wii U", 12},
  };
  if (manufacturer == L"Broadcast") return 255;
  if (manufacturer == L"Multicast") return 254;
  for (const Entry& e : kFamilies) {
    if (manufacturer == e.manufacturer && model == e.model) return e.family;
  }
  return 0;
}

ConsoleCatalogue::ConsoleCatalogue() {
  AddPrefix(0xFFFFFF, 255);
  AddPrefix(0x01005E, 254);
}

void ConsoleCatalogue::AddPrefix(std::uint32_t prefix, int family) {
  prefixes_.emplace(std::uint64_t{prefix & 0xFFFFFFu} << 24, family);
}

void ConsoleCatalogue::AddCustom(std::uint64_t macKey, int family) {
  custom_.emplace(macKey & 0xFFFFFFFFFFFFull, family);
}

int ConsoleCatalogue::ClassOf(const std::uint8_t* mac) const {
  std::uint64_t key = MacKeyOf(mac);
  if (auto it = custom_.find(key); it != custom_.end()) return it->second;
  if (auto it = prefixes_.find(key & 0xFFFFFF000000ull); it != prefixes_.end()) return it->second;
  return 0;
}

}  // namespace qev
