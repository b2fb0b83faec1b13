/*
 * Maps six-character manufacturer prefixes to console families by exact string comparison against
 * a fixed table, and supplies the device list's text for each family. ConsoleOfPrefix walks kTable
 * in its listed order and returns the first family whose list holds the prefix. ConsoleOfAddress
 * feeds it the first six characters of an address. IsRetailOnlyPrefix checks a separate four-entry
 * list whose entries repeat the first four Xbox entries, so a retail-only prefix always resolves
 * to kXbox as well.
 */
#include "ui/console_prefixes.h"

#include <algorithm>
#include <initializer_list>

namespace qev {

namespace {

struct FamilyPrefixes {
  ConsoleKind family;
  std::initializer_list<const wchar_t*> prefixes;
};

// Written as the maker lists them, letter case included.
const FamilyPrefixes kTable[] = {
    {ConsoleKind::kXbox,
     {L"00125A", L"0050F2", L"000D3A", L"0017FA", L"0025AE", L"001DD8", L"002248", L"B4AE2B",
      L"4C0BBE", L"3059B7", L"BC8385", L"838549", L"F06E0B", L"2C5491", L"C49DED", L"40B470",
      L"00279E", L"546224", L"44EAD8", L"949aa9", L"5882A8", L"C0335E", L"6045BD", L"7C1E52",
      L"9F862E", L"0DB3C9", L"7ced8d", L"60458D", L"501AC5", L"281878", L"985FD3"}},
    {ConsoleKind::kGameCube, {L"0009BF", L"0017AB"}},
    {ConsoleKind::kPlayStation,
     {L"280DFC", L"766d61", L"709E29", L"F8D0AC", L"001D0D", L"00041F", L"0023f8", L"FC0E65",
      L"271769", L"0019C5", L"0015C1", L"001315", L"001FA7", L"FC0FE6", L"A8E3EE", L"00248D",
      L"BC60A7", L"C03896", L"F8461C", L"605BB4", L"0CFE45", L"2CCC44", L"00D9D1", L"C863F1",
      L"AC8995", L"7429A4", L"5C9656", L"953BE2", L"7429AF", L"5CEA1D", L"80EA23", L"B00594",
      L"E8617E"}},
    {ConsoleKind::kPsp,
     {L"2C337A", L"EC0EC4", L"F82FA8", L"D44B5E", L"001BFB", L"00197F", L"00197E", L"00197D",
      L"0016CF", L"0016FE", L"0013A8", L"0016CE", L"0014A4", L"0002C7", L"00014A", L"0022CF",
      L"0013A9", L"001C26", L"001DD9", L"002643", L"2C8158", L"506313", L"78DD08", L"8C7CB5",
      L"79C974", L"04766E", L"4C0F6E", L"0006F5", L"0006F7", L"000704", L"F0F002", L"9034FC",
      L"60f494", L"C0143D", L"00D44B", L"5C6D20", L"6660EC", L"001966", L"001F3A", L"001FE1",
      L"001FE2", L"00214F", L"002268", L"002269", L"002306", L"00234D", L"00234E", L"00242B",
      L"00242C", L"002556", L"00265C", L"002433", L"0CEEE6", L"468F25"}},
    {ConsoleKind::kSwitch,
     {L"B87826", L"182A7B", L"A438CC", L"A0CEC8", L"0024F3", L"A45C27", L"001DBC", L"A4C0E1",
      L"1A2B3C", L"B88AEC", L"606BFF", L"001CBE", L"98B6E9", L"000EDA", L"7CBB8A", L"0403D6",
      L"5C521E", L"000EC6", L"ECC40D", L"9458CB", L"D86BF7", L"582F40", L"001F32", L"64B5C6",
      L"002147", L"0022AA", L"0022D7", L"002331", L"00241E", L"78A2A0", L"001B7A", L"40F407",
      L"DC68EB", L"B8AE6E"}},
};

const std::initializer_list<const wchar_t*> kRetailOnly = {L"00125A", L"0050F2", L"000D3A", L"0017FA"};

bool Listed(std::initializer_list<const wchar_t*> list, std::wstring_view prefix) {
  // The views are compared for equality, so the length and every character must match: "00125a"
  // and "00125" both fail to match "00125A".
  return std::any_of(list.begin(), list.end(), [&](const wchar_t* p) { return prefix == p; });
}

}  // namespace

// A linear walk in family order: the first family that lists the prefix
// names it, and a few hundred comparisons per drawn row cost nothing.
ConsoleKind ConsoleOfPrefix(std::wstring_view prefix) {
  for (const FamilyPrefixes& entry : kTable)
    if (Listed(entry.prefixes, prefix)) return entry.family;
  // This is also the result for an empty or shorter prefix, since every entry has exactly six
  // characters.
  return ConsoleKind::kNone;
}

ConsoleKind ConsoleOfAddress(std::wstring_view address) {
  // substr never throws at position 0 and returns the whole view when it is shorter, so "0009"
  // yields kNone rather than an error.
  return ConsoleOfPrefix(address.substr(0, 6));
}

std::wstring ConsoleText(ConsoleKind family, bool configured) {
  // Each family returns one of its two texts. kNone, and any value outside the enumerators, leaves
  // the switch and returns an empty string.
  switch (family) {
    case ConsoleKind::kXbox:
      // The two texts spell "Box" differently; both stand as users know
      // them, not as a slip to tidy.
      return configured ? L"Xbox/Xbox 360/XBox One, configured successfully"
                        : L"Xbox/Xbox 360/Xbox One, configured retail-only";
    case ConsoleKind::kGameCube:
      return configured ? L"Gamecube, configured successfully" : L"Gamecube, failed to configure";
    case ConsoleKind::kPlayStation:
      return configured ? L"PS2/PS3/PS4, configured successfully" : L"PS2/PS3/PS4, failed to configure";
    case ConsoleKind::kPsp:
      return configured ? L"Sony PSP/PS Vita, configured successfully"
                        : L"Sony PSP/PS Vita, failed to configure";
    case ConsoleKind::kSwitch:
      return configured ? L"Nintendo Switch, configured successfully" : L"Switch, failed to configure";
    case ConsoleKind::kNone:
      break;
  }
  return {};
}

bool IsRetailOnlyPrefix(std::wstring_view prefix) {
  // Like ConsoleOfPrefix, this needs the exact spelling, letter case included. It does not check
  // the family itself.
  return Listed(kRetailOnly, prefix);
}

}  // namespace qev
