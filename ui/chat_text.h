#pragma once
// The chat pane's text as styled pieces, appended at its end. The window
// appends to its rich text what it has not shown yet and starts again when
// the text was cleared (a new generation).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/panel.h"

namespace qev {

struct ChatStyle {
  Rgb colour;
  bool bold;
};

// The twelve styles of chat text, by number.
inline constexpr ChatStyle kChatStyles[12] = {
    {{192, 192, 192}, false}, {{0, 0, 0}, false},   {{0, 0, 128}, false},     {{128, 0, 0}, false},
    {{0, 128, 0}, false},     {{255, 153, 55}, true}, {{255, 153, 55}, false}, {{0, 0, 128}, true},
    {{192, 192, 192}, true},  {{0, 128, 0}, true},   {{0, 0, 0}, true},        {{128, 0, 0}, true},
};

struct ChatPiece {
  std::wstring text;
  int style;
};

class ChatText {
 public:
  void Append(std::wstring text, int style) {
    if (text.empty()) return;
    pieces_.push_back({std::move(text), style});
  }
  void Clear() {
    pieces_.clear();
    ++generation_;
  }
  bool Empty() const { return pieces_.empty(); }
  const std::vector<ChatPiece>& Pieces() const { return pieces_; }
  std::uint64_t Generation() const { return generation_; }
  // The whole text without styles.
  std::wstring Plain() const {
    std::wstring all;
    for (const ChatPiece& p : pieces_) all += p.text;
    return all;
  }

 private:
  std::vector<ChatPiece> pieces_;
  std::uint64_t generation_ = 0;
};

// Part of a text: `length` characters from `start`.
struct TextSpan {
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const TextSpan& o) const { return start == o.start && length == o.length; }
};

// The links in a chat text, drawn as links: words (runs without blanks)
// that begin, in any letter case, like a web or mail address ("http://",
// "https://", "ftp://", "www.", "mailto:"), punctuation round the word left
// out ("(see www.example.org)." gives "www.example.org"). A prefix alone is
// no link. The text control finds the same words to report clicks on them.
std::vector<TextSpan> ChatLinks(std::wstring_view text);

// The chat as a rich text document: its pieces in their colours and
// weights, at `twips` (half-points are twips / 10), with characters beyond
// ASCII as Unicode escapes and line ends as paragraph marks.
std::string ChatRtf(const ChatText& text, int twips);

}  // namespace qev
