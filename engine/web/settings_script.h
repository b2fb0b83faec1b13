#pragma once
// The settings page's script: the values the page shows, written as the
// JavaScript the page runs. The settings model supplies the values; only
// this file knows how the page reads them.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qev {

// (name, description) or (code, name) pairs offered to the page.
using NamedList = std::vector<std::pair<std::wstring, std::wstring>>;

// One setting as the page shows it: a switch (0 or 1), a number or a text.
struct PageSetting {
  std::string key;
  std::variant<bool, long long, std::wstring> value;
};

struct SettingsPage {
  std::string platform;  // "Linux"
  std::wstring userName;
  std::vector<PageSetting> settings;  // in the page's order
  NamedList adapters;
  NamedList languages;
};

// The account password is never part of the page: "qevPassword" is always
// written empty.
std::wstring SettingsScript(const SettingsPage& page);

// `s` escaped for a single-quoted JavaScript literal.
std::wstring JsEscape(std::wstring_view s);

}  // namespace qev
