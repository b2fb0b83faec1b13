#pragma once
// Reading the engine's lines: a name and fields, each ended by ";". Text
// after the last ";" belongs to no token, so a line without any ";" has none.

#include <string>
#include <string_view>
#include <vector>

namespace qev {

// The most tokens a line may carry, the name included. A longer line is not
// cut short but refused whole (no tokens): keeping only its head would hand
// a handler fields that belong to a different line shape.
inline constexpr size_t kMaxLineTokens = 255;

std::vector<std::wstring> ParseEngineLine(std::wstring_view line);

// A decimal number after optional leading white space; anything else reads
// as 0.
long ReadNumber(const std::wstring& field);

// Free text inside one field: ";" cannot travel, so it goes as the character
// with code 2 and comes back from it.
std::wstring ToWireText(std::wstring text);
std::wstring FromWireText(std::wstring text);

}  // namespace qev
