#include "ui/chat_text.h"

namespace qev {

std::string ChatRtf(const ChatText& text, int twips) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;";
  for (const ChatStyle& style : kChatStyles)
    rtf += "\\red" + std::to_string(style.colour.r) + "\\green" + std::to_string(style.colour.g) + "\\blue" +
           std::to_string(style.colour.b) + ";";
  rtf += "}\\f0\\fs" + std::to_string(twips / 10) + "\n";
  for (const ChatPiece& piece : text.Pieces()) {
    const int style = piece.style >= 0 && piece.style < 12 ? piece.style : 1;
    rtf += "{\\cf" + std::to_string(style + 1) + (kChatStyles[style].bold ? "\\b " : " ");
    for (size_t i = 0; i < piece.text.size(); ++i) {
      const wchar_t c = piece.text[i];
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
