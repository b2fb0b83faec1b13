/*
 * Finds address-like words in a chat text and renders a ChatText as an RTF document. ChatLinks
 * splits the text on whitespace, trims punctuation from each word's edges and reports the span of
 * any word that begins with a known prefix. ChatRtf writes a colour table from kChatStyles, then
 * one brace group per piece with its characters escaped.
 */
#include "ui/chat_text.h"

#include <cwctype>

namespace qev {

std::vector<TextSpan> ChatLinks(std::wstring_view text) {
  static constexpr std::wstring_view kPrefixes[] = {L"http://", L"https://", L"ftp://", L"www.", L"mailto:"};
  // Closing punctuation ends a sentence or a bracket, not an address; an
  // address may well end in "/" or "=" though.
  static constexpr std::wstring_view kClosing = L".,;:!?)]}'\">";
  auto startsWith = [](std::wstring_view word, std::wstring_view prefix) {
    if (word.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::towlower(word[i]) != prefix[i]) return false;
    return true;
  };
  std::vector<TextSpan> links;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::iswspace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::iswspace(text[i])) ++i;
    std::size_t end = i;
    while (start < end && std::iswpunct(text[start])) ++start;
    while (end > start && kClosing.find(text[end - 1]) != std::wstring_view::npos) --end;
    const std::wstring_view word = text.substr(start, end - start);
    for (std::wstring_view prefix : kPrefixes)
      if (startsWith(word, prefix)) {
        links.push_back({start, word.size()});
        break;
      }
  }
  return links;
}

std::string ChatRtf(const ChatText& text, int twips) {
  // The colour table opens with an empty entry, the default colour at index 0, so style k is
  // written below as \cf(k+1).
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;";
  for (const ChatStyle& style : kChatStyles)
    rtf += "\\red" + std::to_string(style.colour.r) + "\\green" + std::to_string(style.colour.g) + "\\blue" +
           std::to_string(style.colour.b) + ";";
  // \fs takes half-points, so 180 twips becomes \fs18, which is 9 points.
  rtf += "}\\f0\\fs" + std::to_string(twips / 10) + "\n";
  for (const ChatPiece& piece : text.Pieces()) {
    const int style = piece.style >= 0 && piece.style < 12 ? piece.style : 1;
    rtf += "{\\cf" + std::to_string(style + 1) + (kChatStyles[style].bold ? "\\b " : " ");
    for (size_t i = 0; i < piece.text.size(); ++i) {
      const wchar_t c = piece.text[i];
      // A "\r" is dropped and "\n" becomes a paragraph mark. Other control characters below 0x20,
      // a tab among them, match no branch and are dropped too.
      if (c == L'\r') continue;
      if (c == L'\n') {
        rtf += "\\par\n";
      } else if (c == L'\\' || c == L'{' || c == L'}') {
        rtf += '\\';
        rtf += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7f) {
        rtf += static_cast<char>(c);
      } else if (c >= 0x20) {
        // \uN takes a signed 16-bit number; characters beyond the basic
        // plane go as their two surrogates.
        auto unit = [&rtf](unsigned v) { rtf += "\\u" + std::to_string(static_cast<std::int16_t>(v)) + "?"; };
        const unsigned code = static_cast<unsigned>(c);
        if (code > 0xffff) {
          unit(0xd800 + ((code - 0x10000) >> 10));
          unit(0xdc00 + ((code - 0x10000) & 0x3ff));
        } else {
          unit(code);
        }
      }
    }
    rtf += "}";
  }
  return rtf + "}\n";
}

}  // namespace qev
