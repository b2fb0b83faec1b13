/*
 * Implements the chat pane's three wxWidgets controls and saves the chat as RTF. CQevChatText
 * mirrors a ChatText it does not own: it remembers the generation it showed and how many pieces it
 * has appended. Sync therefore adds only new pieces, while Rebuild starts over after a Clear or a
 * size change. Each piece is cut at the spans ChatLinks finds, and each run is appended under a
 * default style set just before it. The input field and the button share one background colour;
 * the button reports a click only when press and release both fall inside its centred square.
 */
#include "ui/chat_view.h"

#include <wx/dcbuffer.h>

#include <fstream>

#include "ui/look/faces.h"

namespace qev {
namespace {

const wxColour kInputBack(230, 230, 230);

// The toolkit's text ends lines with "\n" alone; a "\r" left in would show.
wxString ControlText(const std::wstring& text) {
  wxString out;
  out.reserve(text.size());
  // ChatLinks later runs on this stripped text, so its offsets match what the control actually
  // receives.
  for (wchar_t c : text)
    if (c != L'\r') out += c;
  return out;
}

wxTextAttr StyleAttr(int style, int twips) {
  // A style number out of range falls back to style 1, as ChatRtf does; 180 twips makes a 9-point
  // font.
  const ChatStyle& s = kChatStyles[style >= 0 && style < 12 ? style : 1];
  // Twips are twentieths of a point.
  const wxFont font(wxFontInfo(twips / 20.0).FaceName("DejaVu Sans").Bold(s.bold));
  return wxTextAttr(wxColour(s.colour.r, s.colour.g, s.colour.b), wxNullColour, font);
}

wxTextAttr LinkAttr(const wxTextAttr& plain) {
  // Starting from the plain attributes keeps the piece's size and weight; only the colour and the
  // underline change.
  wxTextAttr link = plain;
  link.SetTextColour(LinkColour());
  link.SetFont(plain.GetFont().Underlined());
  return link;
}

}  // namespace

// --- chat text ---------------------------------------------------------------

CQevChatText::CQevChatText(wxWindow* parent, const ChatText& text, OpenAddress openLink)
    : wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_AUTO_URL, wxDefaultValidator, "chatText"),
      text_(text),
      openLink_(std::move(openLink)),
      generation_(text.Generation()) {
  Bind(wxEVT_TEXT_URL, &CQevChatText::OnUrl, this);
  Rebuild();
}

void CQevChatText::Sync() {
  // Fewer pieces than were shown, with no new generation, also forces a full rebuild, because
  // appending cannot remove text.
  if (text_.Generation() != generation_ || shown_ > text_.Pieces().size()) {
    Rebuild();
    return;
  }
  const auto& pieces = text_.Pieces();
  // Returning here leaves the scroll position alone when nothing is new.
  if (shown_ == pieces.size()) return;
  for (; shown_ < pieces.size(); ++shown_) AppendPiece(pieces[shown_]);
  ShowPosition(GetLastPosition());
}

void CQevChatText::SetTwips(int twips) {
  if (twips == twips_) return;
  twips_ = twips;
  SetFont(wxFont(wxFontInfo(twips / 20.0).FaceName("DejaVu Sans")));
  Rebuild();
}

void CQevChatText::Rebuild() {
  generation_ = text_.Generation();
  shown_ = 0;
  // ChangeValue empties the control without raising a text event.
  ChangeValue("");
  const auto& pieces = text_.Pieces();
  for (; shown_ < pieces.size(); ++shown_) AppendPiece(pieces[shown_]);
  ShowPosition(GetLastPosition());
}

void CQevChatText::AppendPiece(const ChatPiece& piece) {
  // The control finds links to report clicks, but the piece's own style
  // would paint over its marking: links are styled here.
  const wxTextAttr plain = StyleAttr(piece.style, twips_);
  const std::wstring text = ControlText(piece.text).ToStdWstring();
  std::size_t at = 0;
  for (const TextSpan& link : ChatLinks(text)) {
    if (link.start > at) {
      // AppendText uses the current default style, so the style is set before every run.
      SetDefaultStyle(plain);
      AppendText(text.substr(at, link.start - at));
    }
    SetDefaultStyle(LinkAttr(plain));
    AppendText(text.substr(link.start, link.length));
    at = link.start + link.length;
  }
  if (at < text.size()) {
    SetDefaultStyle(plain);
    AppendText(text.substr(at));
  }
}

void CQevChatText::OnUrl(wxTextUrlEvent& event) {
  // Moving over a link reports it too; only a click opens it.
  if (!event.GetMouseEvent().LeftUp()) {
    event.Skip();
    return;
  }
  const wxString address = GetRange(event.GetURLStart(), event.GetURLEnd());
  if (openLink_ && !address.empty()) openLink_(address.ToStdString());
}

// --- input -------------------------------------------------------------------

CQevChatInput::CQevChatInput(wxWindow* parent, std::function<bool()> enterInsertsBreak,
                             std::function<void(std::wstring)> send)
    : wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE, wxDefaultValidator,
                 "chatInput"),
      enterInsertsBreak_(std::move(enterInsertsBreak)),
      send_(std::move(send)) {
  SetBackgroundColour(kInputBack);
  Bind(wxEVT_KEY_DOWN, &CQevChatInput::OnKeyDown, this);
  Bind(wxEVT_TEXT, &CQevChatInput::OnText, this);
}

void CQevChatInput::Send() {
  const std::wstring text = GetValue().ToStdWstring();
  // The field is emptied before `send` runs, so the callback already sees an empty field.
  Clear();
  if (send_) send_(text);
}

void CQevChatInput::OnKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // With no `enterInsertsBreak` callback, Enter always sends. Not skipping the event keeps the
  // newline out of the field.
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !(enterInsertsBreak_ && enterInsertsBreak_())) {
    Send();
    return;
  }
  event.Skip();
}

void CQevChatInput::OnText(wxCommandEvent& event) {
  // The event is skipped first, so handlers above still see every change.
  event.Skip();
  // The toolkit limits only single-line fields; typing or pasting beyond
  // the limit is cut back here, once the toolkit has finished inserting
  // (changing the text inside its insertion breaks its own bookkeeping).
  if (GetValue().length() <= kMaxLength) return;
  CallAfter([this] {
    const wxString value = GetValue();
    // The length is checked again because the text may have changed before this deferred call ran.
    // ChangeValue raises no further text event.
    if (value.length() <= kMaxLength) return;
    ChangeValue(value.Left(kMaxLength));
    SetInsertionPointEnd();
  });
}

// --- chat button -------------------------------------------------------------

CQevChatButton::CQevChatButton(wxWindow* parent, std::function<void()> onClick)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "chatButtonArea"),
      onClick_(std::move(onClick)) {
  // wxAutoBufferedPaintDC requires the paint background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(kInputBack);
  Bind(wxEVT_PAINT, &CQevChatButton::OnPaint, this);
  // Acts on release over the button, as the rows' buttons do.
  auto press = [this](wxMouseEvent& event) { pressed_ = ButtonRect().Contains(event.GetPosition()); };
  Bind(wxEVT_LEFT_DOWN, press);
  // A quick second click arrives as a double click rather than a second press, so it is treated as
  // a press too.
  Bind(wxEVT_LEFT_DCLICK, press);
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    const bool click = pressed_ && ButtonRect().Contains(event.GetPosition());
    // The press is forgotten on every release, inside or outside the button.
    pressed_ = false;
    if (click && onClick_) onClick_();
  });
}

void CQevChatButton::SetMarked(bool marked) {
  if (marked == marked_) return;
  marked_ = marked;
  Refresh(false);
}

wxRect CQevChatButton::ButtonRect() const {
  const wxSize size = GetClientSize();
  // Example: a 40×24 client area puts the 16-pixel square at (12, 4); uneven margins are halved by
  // integer division.
  return {(size.GetWidth() - kButtonSize) / 2, (size.GetHeight() - kButtonSize) / 2, kButtonSize, kButtonSize};
}

void CQevChatButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(kInputBack));
  dc.Clear();
  // The bitmap is drawn with its mask, so the cleared background shows through.
  dc.DrawBitmap(FaceBitmap(Face::kGo, marked_), ButtonRect().GetTopLeft(), true);
}

// --- saving ------------------------------------------------------------------

bool WriteChatRtf(const std::string& path, const ChatText& text, int twips) {
  // Binary mode writes "\n" unchanged, and trunc replaces an older file.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << ChatRtf(text, twips);
  // Closing flushes the stream, so a failed write shows in fail() only after this call.
  file.close();
  return !file.fail();
}

}  // namespace qev
