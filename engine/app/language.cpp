#include "engine/app/language.h"

#include "common/text.h"
#include "engine/base/xml.h"

namespace qev {

std::optional<LanguageTables> ParseLanguageXML(std::string_view body) {
  if (body.size() > kMaxLanguageFileBytes) return std::nullopt;
  XmlNode root = XmlNode::Parse(Utf8ToWideOrBytes(body), nullptr, L"qevstrings");
  if (!root) return std::nullopt;

  LanguageTables t;
  for (const XmlNode& s : root.Children(L"string")) {
    auto id = s.Attribute(L"id");
    auto text = s.TextPiece(0);
    if (!id || !text) continue;
    std::string key = NarrowBytes(*id);
    t.languageStrings[key] = *text;  // a later entry replaces an earlier one
    if (!t.uiStrings.count(key)) {
      // The web UI shows these in HTML: line breaks become <br/>.
      std::wstring ui;
      for (wchar_t c : *text) {
        if (c == L'\r')
          ui += L"<br/>";
        else if (c != L'\n')
          ui.push_back(c);
      }
      t.uiStrings[key] = ui;
    }
  }
  for (const XmlNode& s : root.Children(L"guistring")) {
    auto id = s.Attribute(L"id");
    auto text = s.TextPiece(0);
    if (id && text) t.uiStrings[NarrowBytes(*id)] = *text;
  }
  for (const XmlNode& s : root.Children(L"language")) {
    auto id = s.Attribute(L"id");
    auto text = s.TextPiece(0);
    if (id && text) t.languageList.emplace(*id, *text);  // the first entry of a code stays
  }
  return t;
}

}  // namespace qev
