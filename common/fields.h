#pragma once
// Message lines are fields each followed by ";", with no escaping. Splitting
// keeps empty fields, so "A;b;" gives {"A", "b", ""}: handlers count elements
// with that empty last one included.

#include <string>
#include <string_view>
#include <vector>

namespace qev {

std::vector<std::wstring> SplitFields(std::wstring_view line, wchar_t separator = L';');
std::vector<std::string> SplitFields(std::string_view line, char separator = ';');

}  // namespace qev
