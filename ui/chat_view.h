#pragma once
// The chat pane's own controls: the chat text, which shows the model's
// styled pieces (ui/chat_text.h) as they come, the input field, and the chat
// button beside it. The window places them; sending and the Enter option
// stay the model's, reached through the callbacks given here.
//
// The chat text is a read-only rich wxTextCtrl: on GTK it renders colours
// and weights from its default style and detects links itself, reporting
// clicks on them, which is all the pane needs of a rich text control. Its
// own marking of links lies under the pieces' styles, so the links
// (ChatLinks) get a style of their own: underlined, in the look's link
// colour.
//
// Thread: the GUI thread.

#include <wx/textctrl.h>
#include <wx/window.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/chat_text.h"

namespace qev {

// Opens a web address outside the window (the desktop's browser).
using OpenAddress = std::function<void(const std::string& address)>;

class CQevChatText : public wxTextCtrl {
 public:
  // `text` is the model's and outlives the control.
  CQevChatText(wxWindow* parent, const ChatText& text, OpenAddress openLink);

  // Appends the pieces not shown yet, each in its style, and scrolls to the
  // end; a cleared text (a new generation) is shown again from its start.
  void Sync();
  // Character height of every style, in twips; the whole text is shown again
  // at the new height.
  void SetTwips(int twips);
  int twips() const { return twips_; }

 private:
  void Rebuild();
  void AppendPiece(const ChatPiece& piece);
  void OnUrl(wxTextUrlEvent& event);

  const ChatText& text_;
  OpenAddress openLink_;
  std::uint64_t generation_ = 0;
  std::size_t shown_ = 0;
  int twips_ = 180;
};

// The input field: multi-line, at most kMaxLength characters. Enter sends,
// unless `enterInsertsBreak` says it inserts a line break instead.
class CQevChatInput : public wxTextCtrl {
 public:
  static constexpr unsigned kMaxLength = 255;

  CQevChatInput(wxWindow* parent, std::function<bool()> enterInsertsBreak, std::function<void(std::wstring)> send);
  // Takes the text out of the field and hands it to `send`.
  void Send();

 private:
  void OnKeyDown(wxKeyEvent& event);
  void OnText(wxCommandEvent& event);

  std::function<bool()> enterInsertsBreak_;
  std::function<void(std::wstring)> send_;
};

// The 40-pixel area right of the input field with the chat button in it:
// it sends the input, and is marked while the input holds text.
class CQevChatButton : public wxWindow {
 public:
  static constexpr int kButtonSize = 16;

  CQevChatButton(wxWindow* parent, std::function<void()> onClick);
  void SetMarked(bool marked);
  bool marked() const { return marked_; }
  // Where the button is painted, in client coordinates.
  wxRect ButtonRect() const;

 private:
  void OnPaint(wxPaintEvent&);

  std::function<void()> onClick_;
  bool marked_ = false;
  bool pressed_ = false;
};

// Writes the chat as a rich text file at `twips` (ChatRtf). False when the
// file cannot be created or written.
bool WriteChatRtf(const std::string& path, const ChatText& text, int twips);

}  // namespace qev
