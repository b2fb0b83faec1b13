#pragma once
// The language file: every user-visible text of the engine and the web UI,
// and the list of languages the settings page offers.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qev {

struct LanguageTables {
  std::map<std::string, std::wstring> languageStrings;  // the engine's texts
  std::map<std::string, std::wstring> uiStrings;        // the web UI's texts
  std::map<std::wstring, std::wstring> languageList;    // code -> name
};

// Real language files are a few tens of kilobytes; a larger body is refused
// rather than parsed on the I/O thread.
inline constexpr std::size_t kMaxLanguageFileBytes = 512 * 1024;

// Reads a language file's bytes (UTF-8, or a single-byte code page when they
// are not valid UTF-8). Empty when the document has no "qevstrings" element
// or is larger than kMaxLanguageFileBytes.
std::optional<LanguageTables> ParseLanguageXML(std::string_view body);

}  // namespace qev
