/*
 * Checks the text helpers: six MAC bytes become twelve upper-case hex digits with no separators,
 * four IPv4 bytes become dotted decimal, and each tick is sixteen lower-case hex digits.
 */
#include "engine/base/formatters.h"

#include <gtest/gtest.h>

#include <set>

namespace qev {
namespace {

TEST(Formatters, MacAndIPv4) {
  const std::uint8_t mac[6] = {0x00, 0x1f, 0x32, 0x0a, 0x0b, 0xff};
  EXPECT_EQ(FormatMAC(mac), L"001F320A0BFF");
  const std::uint8_t ip[4] = {10, 254, 0, 1};
  EXPECT_EQ(FormatIPv4(ip), L"10.254.0.1");
}

TEST(Formatters, TicksDifferWithinARunAndRepeatAcrossRuns) {
  TickGenerator run1, run2;
  std::wstring first = run1.MakeTick();
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
  EXPECT_EQ(run2.MakeTick(), first);  // a new process starts the same sequence
  std::set<std::wstring> seen{first};
  // Fifty more ticks from the same generator must each be new, so none repeats the first tick or
  // another.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(seen.insert(run1.MakeTick()).second);
}

}  // namespace
}  // namespace qev
