// The language file from the configuration host: the engine's texts, the
// web UI's texts and the list of languages.
//
// Properties: a table comes back exactly when the file is within the size
// limit and has a "qevstrings" element; every engine text has its web UI
// counterpart; texts are non-empty and the engine's are trimmed; every text
// is safe as data: its placeholders fill by plain replacement (with no
// values it comes back unchanged, and values no longer than "%N%" never
// make it grow), and escaped for the web UI's script it holds no quote,
// "<" or line break that could end the string, and unescapes to the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/placeholders.h"
#include "common/text.h"
#include "engine/app/language.h"
#include "engine/base/xml.h"
#include "engine/web/web_endpoints.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// A JavaScript string literal's body back to its text (the escapes EscapeJs
// writes); nothing when an unescaped quote, "<" or line end would end or
// break the string.
std::optional<std::wstring> UnescapeJs(const std::wstring& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'"' || c == L'\'' || c == L'<' || c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029)
      return std::nullopt;
    if (c != L'\\') {
      out += c;
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case L'\\': out += L'\\'; break;
      case L'"': out += L'"'; break;
      case L'\'': out += L'\''; break;
      case L'n': out += L'\n'; break;
      case L'r': out += L'\r'; break;
      case L'u': {
        if (i + 4 >= s.size()) return std::nullopt;
        unsigned v = 0;
        for (int k = 1; k <= 4; ++k) {
          wchar_t h = s[i + k];
          int d = h >= L'0' && h <= L'9' ? h - L'0' : h >= L'a' && h <= L'f' ? h - L'a' + 10
                : h >= L'A' && h <= L'F' ? h - L'A' + 10 : -1;
          if (d < 0) return std::nullopt;
          v = v * 16 + static_cast<unsigned>(d);
        }
        out += static_cast<wchar_t>(v);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

void CheckText(const std::wstring& text) {
  Check(qev::FillPlaceholders(text, {}) == text);
  // "%N%" (or "%0N%") becomes three characters: the text never grows.
  Check(qev::FillPlaceholders(text, {L"<1>", L"<2>", L"<3>"}).size() <= text.size());
  Check(UnescapeJs(qev::EscapeJs(text)) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<qev::LanguageTables> t = qev::ParseLanguageXML(body);
  const bool hasRoot = body.size() <= qev::kMaxLanguageFileBytes &&
                       !qev::XmlNode::Parse(qev::Utf8ToWideOrBytes(body), nullptr, L"qevstrings").IsEmpty();
  Check(t.has_value() == hasRoot);
  if (!t) return 0;

  for (const auto& [id, text] : t->languageStrings) {
    Check(t->uiStrings.count(id) == 1);
    Check(!text.empty() && !IsBlank(text.front()) && !IsBlank(text.back()));
    CheckText(text);
  }
  for (const auto& [id, text] : t->uiStrings) {
    Check(!text.empty());
    CheckText(text);
  }
  for (const auto& [code, name] : t->languageList) Check(!name.empty());
  return 0;
}
