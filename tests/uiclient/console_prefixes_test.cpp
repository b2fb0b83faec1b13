// The client's console table: which family an address prefix names.

#include "ui/console_prefixes.h"

#include <gtest/gtest.h>

#include <set>

namespace qev {
namespace {

TEST(ConsolePrefixes, NameTheirFamilyExactlyAsWritten) {
  struct Case {
    const wchar_t* prefix;
    ConsoleKind family;
  } cases[] = {
      {L"00125A", ConsoleKind::kXbox},
      {L"0050F2", ConsoleKind::kXbox},
      {L"985FD3", ConsoleKind::kXbox},
      {L"949aa9", ConsoleKind::kXbox},
      {L"7ced8d", ConsoleKind::kXbox},
      {L"0009BF", ConsoleKind::kGameCube},
      {L"0017AB", ConsoleKind::kGameCube},
      {L"280DFC", ConsoleKind::kPlayStation},
      {L"766d61", ConsoleKind::kPlayStation},
      {L"0023f8", ConsoleKind::kPlayStation},
      {L"E8617E", ConsoleKind::kPlayStation},
      {L"2C337A", ConsoleKind::kPsp},
      {L"60f494", ConsoleKind::kPsp},
      {L"468F25", ConsoleKind::kPsp},
      {L"B87826", ConsoleKind::kSwitch},
      {L"1A2B3C", ConsoleKind::kSwitch},
      {L"B8AE6E", ConsoleKind::kSwitch},
      // The table's letter case decides: its lower-case entries do not
      // match upper-case digits, its upper-case ones not lower-case digits.
      {L"949AA9", ConsoleKind::kNone},
      {L"60F494", ConsoleKind::kNone},
      {L"0050f2", ConsoleKind::kNone},
      {L"b87826", ConsoleKind::kNone},
      // Not a table entry.
      {L"000000", ConsoleKind::kNone},
      {L"FFFFFF", ConsoleKind::kNone},
      {L"", ConsoleKind::kNone},
      {L"0050F", ConsoleKind::kNone},
      {L"0050F2A1", ConsoleKind::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleOfPrefix(c.prefix), c.family) << testing::PrintToString(std::wstring(c.prefix));
  }
}

TEST(ConsolePrefixes, AnAddressIsKnownByItsFirstSixDigits) {
  EXPECT_EQ(ConsoleOfAddress(L"0050F2A1B2C3"), ConsoleKind::kXbox);
  EXPECT_EQ(ConsoleOfAddress(L"0009BF000001"), ConsoleKind::kGameCube);
  EXPECT_EQ(ConsoleOfAddress(L"A1B2C30050F2"), ConsoleKind::kNone);
  EXPECT_EQ(ConsoleOfAddress(L"0050"), ConsoleKind::kNone);
}

TEST(ConsolePrefixes, EveryFamilyHasTwoTextsAndNoneHasNone) {
  std::set<std::wstring> texts;
  for (ConsoleKind family : {ConsoleKind::kXbox, ConsoleKind::kGameCube, ConsoleKind::kPlayStation,
                               ConsoleKind::kPsp, ConsoleKind::kSwitch}) {
    for (bool configured : {true, false}) {
      std::wstring text = ConsoleText(family, configured);
      EXPECT_FALSE(text.empty());
      EXPECT_TRUE(texts.insert(text).second) << testing::PrintToString(text);
    }
  }
  EXPECT_EQ(ConsoleText(ConsoleKind::kNone, true), L"");
  EXPECT_EQ(ConsoleText(ConsoleKind::kNone, false), L"");
}

TEST(ConsolePrefixes, OnlyTheFourOldestXboxPrefixesAreRetailOnly) {
  for (const wchar_t* prefix : {L"00125A", L"0050F2", L"000D3A", L"0017FA"})
    EXPECT_TRUE(IsRetailOnlyPrefix(prefix)) << testing::PrintToString(std::wstring(prefix));
  for (const wchar_t* prefix : {L"0025AE", L"0050f2", L"0009BF", L"000000", L""})
    EXPECT_FALSE(IsRetailOnlyPrefix(prefix)) << testing::PrintToString(std::wstring(prefix));
}

}  // namespace
}  // namespace qev
