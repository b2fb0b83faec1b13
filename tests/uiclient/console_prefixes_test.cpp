// The client's console table: which family an address prefix names.

#include "ui/console_prefixes.h"

#include <gtest/gtest.h>

#include <set>

namespace qev {
namespace {

TEST(ConsolePrefixes, NameTheirFamilyExactlyAsWritten) {
  struct Case {
    const wchar_t* prefix;
    ConsoleFamily family;
  } cases[] = {
      {L"00125A", ConsoleFamily::kXbox},
      {L"0050F2", ConsoleFamily::kXbox},
      {L"985FD3", ConsoleFamily::kXbox},
      {L"949aa9", ConsoleFamily::kXbox},
      {L"7ced8d", ConsoleFamily::kXbox},
      {L"0009BF", ConsoleFamily::kGameCube},
      {L"0017AB", ConsoleFamily::kGameCube},
      {L"280DFC", ConsoleFamily::kPlayStation},
      {L"766d61", ConsoleFamily::kPlayStation},
      {L"0023f8", ConsoleFamily::kPlayStation},
      {L"E8617E", ConsoleFamily::kPlayStation},
      {L"2C337A", ConsoleFamily::kPsp},
      {L"60f494", ConsoleFamily::kPsp},
      {L"468F25", ConsoleFamily::kPsp},
      {L"B87826", ConsoleFamily::kSwitch},
      {L"1A2B3C", ConsoleFamily::kSwitch},
      {L"B8AE6E", ConsoleFamily::kSwitch},
      // The table's letter case decides: its lower-case entries do not
      // match upper-case digits, its upper-case ones not lower-case digits.
      {L"949AA9", ConsoleFamily::kNone},
      {L"60F494", ConsoleFamily::kNone},
      {L"0050f2", ConsoleFamily::kNone},
      {L"b87826", ConsoleFamily::kNone},
      // Not a table entry.
      {L"000000", ConsoleFamily::kNone},
      {L"FFFFFF", ConsoleFamily::kNone},
      {L"", ConsoleFamily::kNone},
      {L"0050F", ConsoleFamily::kNone},
      {L"0050F2A1", ConsoleFamily::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleOfPrefix(c.prefix), c.family) << testing::PrintToString(std::wstring(c.prefix));
  }
}

TEST(ConsolePrefixes, AnAddressIsKnownByItsFirstSixDigits) {
  EXPECT_EQ(ConsoleOfAddress(L"0050F2A1B2C3"), ConsoleFamily::kXbox);
  EXPECT_EQ(ConsoleOfAddress(L"0009BF000001"), ConsoleFamily::kGameCube);
  EXPECT_EQ(ConsoleOfAddress(L"A1B2C30050F2"), ConsoleFamily::kNone);
  EXPECT_EQ(ConsoleOfAddress(L"0050"), ConsoleFamily::kNone);
}

TEST(ConsolePrefixes, EveryFamilyHasTwoTextsAndNoneHasNone) {
  std::set<std::wstring> texts;
  for (ConsoleFamily family : {ConsoleFamily::kXbox, ConsoleFamily::kGameCube, ConsoleFamily::kPlayStation,
                               ConsoleFamily::kPsp, ConsoleFamily::kSwitch}) {
    for (bool configured : {true, false}) {
      std::wstring text = ConsoleText(family, configured);
      EXPECT_FALSE(text.empty());
      EXPECT_TRUE(texts.insert(text).second) << testing::PrintToString(text);
    }
  }
  EXPECT_EQ(ConsoleText(ConsoleFamily::kNone, true), L"");
  EXPECT_EQ(ConsoleText(ConsoleFamily::kNone, false), L"");
}

TEST(ConsolePrefixes, OnlyTheFourOldestXboxPrefixesAreRetailOnly) {
  for (const wchar_t* prefix : {L"00125A", L"0050F2", L"000D3A", L"0017FA"})
    EXPECT_TRUE(IsRetailOnlyPrefix(prefix)) << testing::PrintToString(std::wstring(prefix));
  for (const wchar_t* prefix : {L"0025AE", L"0050f2", L"0009BF", L"000000", L""})
    EXPECT_FALSE(IsRetailOnlyPrefix(prefix)) << testing::PrintToString(std::wstring(prefix));
}

}  // namespace
}  // namespace qev
