/*
 * Tests that FillPlaceholders replaces each %N% whose N picks one of the supplied values, counted
 * from 1 and with leading zeros accepted, leaves every other percent sequence as written, and does
 * not search the inserted values again.
 */
#include "common/placeholders.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

TEST(FillPlaceholders, FillsOnlyNumberedPlaceholdersItHasValuesFor) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* filled;
  } cases[] = {
      {L"Joined %1% on %2%.", L"Joined PSP_AB on lan0."},
      {L"%2%%1%", L"lan0PSP_AB"},
      {L"50%", L"50%"},
      {L"100%% sure %", L"100%% sure %"},
      {L"%1$2000000000s", L"%1$2000000000s"},
      {L"%88888888888%", L"%88888888888%"},
      {L"%3% %0% %-1% %01%", L"%3% %0% %-1% PSP_AB"},
      {L"%%1%%", L"%PSP_AB%"},
      {L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FillPlaceholders(c.pattern, {L"PSP_AB", L"lan0"}), c.filled) << c.pattern;
}

TEST(FillPlaceholders, ValuesAreNotSearchedAgain) {
  // The inserted %2% stays literal; a second pass over the output would have turned it into x.
  EXPECT_EQ(FillPlaceholders(L"%1% and %2%", {L"%2%", L"x"}), L"%2% and x");
}

}  // namespace
}  // namespace qev
