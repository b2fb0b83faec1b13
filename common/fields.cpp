/*
 * Splits a line at every separator, in wide and narrow forms, keeping empty fields.
 */
#include "common/fields.h"

namespace qev {
namespace {
// Always yields at least one element: an empty line gives {""}, and "a;;b" gives {"a", "", "b"}.
template <class Out, class View, class Ch>
std::vector<Out> Split(View line, Ch separator) {
  std::vector<Out> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = line.find(separator, start);
    if (pos == View::npos) {
      out.emplace_back(line.substr(start));
      return out;
    }
    out.emplace_back(line.substr(start, pos - start));
    start = pos + 1;
  }
}
}  // namespace

std::vector<std::wstring> SplitFields(std::wstring_view line, wchar_t separator) {
  return Split<std::wstring>(line, separator);
}

std::vector<std::string> SplitFields(std::string_view line, char separator) {
  return Split<std::string>(line, separator);
}

}  // namespace qev
