/*
 * Writes the settings page script as text. It holds a platform variable, then an engine_settings
 * object whose first keys are the user name and an always empty password, then one key per
 * setting. Two lookup objects for adapters and languages follow. Text values pass through
 * JsEscape, switches become 1 or 0 and numbers become their decimal digits.
 */
#include "engine/web/settings_script.h"

#include "common/text.h"

namespace qev {

// Puts a backslash before each quote, apostrophe and backslash, so the result fits a literal in
// either quote: it's becomes it\'s.
std::wstring JsEscape(std::wstring_view s) {
  std::wstring out;
  for (wchar_t c : s) {
    if (c == L'"' || c == L'\'' || c == L'\\') out.push_back(L'\\');
    out.push_back(c);
  }
  return out;
}

namespace {

void AppendList(std::wstring& s, const wchar_t* var, const NamedList& entries) {
  s += std::wstring(L"var ") + var + L" = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    s += L"'" + JsEscape(entries[i].first) + L"': '" + JsEscape(entries[i].second) + L"'";
    // Every entry but the last ends with a comma, so two entries end in ",\n" and then "\n".
    s += i + 1 < entries.size() ? L",\n" : L"\n";
  }
  s += L"};\n\n";
}

}  // namespace

std::wstring SettingsScript(const SettingsPage& page) {
  std::wstring s;
  s += L"var engine_platform = '" + JsEscape(WidenBytes(page.platform)) + L"';\n";
  s += L"var engine_keychain = true;\n";
  s += L"var engine_settings = {\n";
  s += L"'qevUsername': '" + JsEscape(page.userName) + L"',\n";
  s += L"'qevPassword': ''";
  for (const PageSetting& setting : page.settings) {
    s += L",\n'" + WidenBytes(setting.key) + L"': ";
    // A switch writes 1 or 0, a number its digits (42 gives 42), and a text is quoted and escaped.
    if (const bool* on = std::get_if<bool>(&setting.value))
      s += *on ? L"1" : L"0";
    else if (const long long* number = std::get_if<long long>(&setting.value))
      s += std::to_wstring(*number);
    else
      s += L"'" + JsEscape(std::get<std::wstring>(setting.value)) + L"'";
  }
  s += L"\n};\n\n";
  AppendList(s, L"adapter_list", page.adapters);
  AppendList(s, L"language_list", page.languages);
  return s;
}

}  // namespace qev
