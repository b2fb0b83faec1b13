/*
 * Splits engine lines into tokens, reads decimal fields and swaps ";" with code 2 so that free
 * text fits inside one field.
 */
#include "ui/engine_line.h"

#include <algorithm>
#include <cwchar>

#include "common/fields.h"

namespace qev {

std::vector<std::wstring> ParseEngineLine(std::wstring_view line) {
  std::vector<std::wstring> tokens = SplitFields(line);
  tokens.pop_back();  // what follows the last ";"
  if (tokens.size() > kMaxLineTokens) tokens.clear();
  return tokens;
}

// wcstol stops at the first non-digit; when the digits overflow it gives LONG_MAX or LONG_MIN.
long ReadNumber(const std::wstring& field) { return std::wcstol(field.c_str(), nullptr, 10); }

std::wstring ToWireText(std::wstring text) {
  std::replace(text.begin(), text.end(), L';', L'\x02');
  return text;
}

std::wstring FromWireText(std::wstring text) {
  std::replace(text.begin(), text.end(), L'\x02', L';');
  return text;
}

}  // namespace qev
