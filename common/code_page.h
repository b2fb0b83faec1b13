#pragma once
// Narrow text in the user's code page. The engine's texts are wide; a few
// outlets (standard output, older peers' 8-bit texts) want them narrow. Code
// page 0 means the platform's own narrow form, which here is UTF-8; any other
// number is the system conversion "CP<n>" (932 Japanese, 936 simplified
// Chinese, 949 Korean, 950 traditional Chinese, 125x European, ...).

#include <string>
#include <string_view>

namespace qev {

// Characters the code page cannot hold become "?". An unknown code page
// converts as UTF-8.
std::string WideToCodePage(std::wstring_view wide, int codePage);

// Bytes that are not valid in the code page become U+FFFD; with code page 0,
// text that is not UTF-8 is taken one byte per character.
std::wstring CodePageToWide(std::string_view narrow, int codePage);

}  // namespace qev
