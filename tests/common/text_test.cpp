/*
 * Tests the text helpers. SplitFields keeps empty fields and the tail after the last separator.
 * UTF-8 decoding falls back to one character per byte when the input is not valid UTF-8. Fmt fills
 * %N% and printf-style specifiers, and does not throw when arguments are missing.
 */
#include "common/fields.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

TEST(Fields, SplitKeepsEmptyFieldsAndTheTextAfterTheLastSeparator) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> want;
  } cases[] = {
      {L"", {L""}},
      {L"A;b;", {L"A", L"b", L""}},
      {L"QEV_CLIENT_VECTOR;Arena;;", {L"QEV_CLIENT_VECTOR", L"Arena", L"", L""}},
      {L";;", {L"", L"", L""}},
      {L"no separator", {L"no separator"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitFields(c.line), c.want) << WideToUtf8(c.line);
  EXPECT_EQ(SplitFields(std::string_view("a\tb"), '\t'), (std::vector<std::string>{"a", "b"}));
}

TEST(Text, Utf8RoundTripAndByteWideningFallback) {
  EXPECT_EQ(Utf8ToWideOrBytes("\xC3\xA9t\xC3\xA9"), L"\u00E9t\u00E9");
  EXPECT_EQ(WideToUtf8(L"\u00E9"), "\xC3\xA9");
  // Not UTF-8: each byte becomes one character.
  EXPECT_EQ(Utf8ToWideOrBytes("caf\xE9"), std::wstring(L"caf\u00E9"));
  std::wstring out = L"x";
  // A lone lead byte fails the strict conversion and empties the output, which is primed with x to
  // show the clearing.
  EXPECT_FALSE(TryUtf8ToWide("\xC3", out));
  EXPECT_TRUE(out.empty());
  // NarrowBytes keeps only the low byte of each character, so U+0141 ends as 0x41.
  EXPECT_EQ(NarrowBytes(L"7.4.34\u0141"), std::string("7.4.34\x41"));
}

TEST(Text, FormatFillsPositionallyAndToleratesMissingArguments) {
  EXPECT_EQ(Fmt(std::wstring(L"QEV_DELIVER;%1%;%2%;"), L"bob", 6), L"QEV_DELIVER;bob;6;");
  EXPECT_EQ(Fmt(std::string("%02X%02X"), 1, 0xab), "01AB");
  EXPECT_NO_THROW(Fmt(std::string("%1%;%2%;"), 1));
}

}  // namespace
}  // namespace qev
