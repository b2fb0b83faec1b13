/*
 * Checks on four addresses that the bytes become an integer key with the first wire byte most
 * significant, turn back, and print as twelve upper-case hex digits.
 */
#include "engine/core/mac.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

TEST(Mac, KeyIsTheWireBytesFirstMostSignificantAndPrintsAsTwelveUpperHexDigits) {
  // Worked example: bytes 00 00 00 00 01 02 give key 0x0102, which is 1 × 256 + 2 = 258.
  struct Case {
    MacAddress bytes;
    MacKey key;
    std::wstring text;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x01, 0x02}, 258, L"000000000102"},
      {{0x00, 0x1f, 0x32, 0x0a, 0x0b, 0x0c}, 0x001f320a0b0cULL, L"001F320A0B0C"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0xffffffffffffULL, L"FFFFFFFFFFFF"},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x800000000000ULL, L"800000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacKeyFromBytes(c.bytes.data()), c.key);
    EXPECT_EQ(MacBytesFromKey(c.key), c.bytes);
    EXPECT_EQ(FormatMAC(c.bytes.data()), c.text);
    EXPECT_EQ(FormatMAC(c.key), c.text);
  }
}

}  // namespace
}  // namespace qev
