#include "common/placeholders.h"

#include <vector>

namespace qev {

std::wstring FillPlaceholders(std::wstring_view pattern, std::initializer_list<std::wstring_view> values) {
  const std::vector<std::wstring_view> v(values);
  std::wstring out;
  out.reserve(pattern.size());
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == L'%') {
      // At most two digits: no list of values is longer, and no number can
      // overflow on the way.
      size_t j = i + 1;
      size_t index = 0;
      while (j < pattern.size() && j - i <= 2 && pattern[j] >= L'0' && pattern[j] <= L'9')
        index = index * 10 + static_cast<size_t>(pattern[j++] - L'0');
      if (j > i + 1 && j < pattern.size() && pattern[j] == L'%' && index >= 1 && index <= v.size()) {
        out += v[index - 1];
        i = j + 1;
        continue;
      }
    }
    out += pattern[i++];
  }
  return out;
}

}  // namespace qev
