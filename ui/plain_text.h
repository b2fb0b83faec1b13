#pragma once
// Small readers of the plain text qevUI meets in settings files, addresses
// and HTTP heads. Header-only.

#include <cstddef>
#include <string_view>

namespace qev {

// `s` without the blanks (spaces, tabs, line ends) at either end.
inline std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether `text` begins with `lowerPrefix`, ASCII letters of `text` taken in
// lower case (as schemes and header names compare).
inline bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

}  // namespace qev
