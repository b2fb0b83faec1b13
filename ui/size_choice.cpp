/*
 * A compact drop-down control that draws itself and keeps its state in two members: the item list
 * and the selected index, where -1 means none. Painting fills the client area with a vertical
 * gradient and a frame, then draws the selected text clipped to the left part and a down arrow at
 * the right. A left click builds a popup menu of radio items, maps the picked menu id back to an
 * index, updates the selection and sends a wxEVT_CHOICE command event.
 */
#include "ui/size_choice.h"

#include <wx/dcbuffer.h>
#include <wx/menu.h>

#include <algorithm>

#include "ui/panel_view.h"

namespace qev {
namespace {

// The rows' picture frame and the look's dark blue.
const wxColour kFrame(128, 128, 128);
const wxColour kTop(255, 255, 255);
const wxColour kBottom(222, 226, 240);
const wxColour kArrow(28, 64, 140);
constexpr int kPad = 4;
constexpr int kArrowWidth = 7;

}  // namespace

CQevSizeChoice::CQevSizeChoice(wxWindow* parent, const wxArrayString& items, const wxString& name)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, name), items_(items) {
  // The buffered paint DC in OnPaint expects this background style, and OnPaint covers every pixel
  // itself, so no erase is needed.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetFont(RowFonts::Make().plain);
  // With no items the selection stays -1, so nothing but the frame and arrow is drawn.
  if (!items_.empty()) selection_ = 0;
  Bind(wxEVT_PAINT, &CQevSizeChoice::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CQevSizeChoice::OnClick, this);
  // The font must already be set here, because the best size is measured with the window's font.
  SetInitialSize(DoGetBestClientSize());
}

void CQevSizeChoice::SetSelection(int index) {
  // -1 is accepted and clears the selection. Out-of-range or unchanged indexes return without a
  // repaint.
  if (index < -1 || index >= int(items_.size()) || index == selection_) return;
  selection_ = index;
  Refresh(false);
}

wxString CQevSizeChoice::GetStringSelection() const {
  return selection_ >= 0 && selection_ < int(items_.size()) ? items_[selection_] : wxString();
}

wxSize CQevSizeChoice::DoGetBestClientSize() const {
  int widest = 0;
  for (const wxString& item : items_) widest = std::max(widest, GetTextExtent(item).GetWidth());
  // Example: if the widest item is 40 pixels, the width is 4+40+4+7+4 = 59. The height is always
  // kHeight, whatever the font.
  return {kPad + widest + kPad + kArrowWidth + kPad, kHeight};
}

void CQevSizeChoice::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxRect all(GetClientSize());
  dc.GradientFillLinear(all, kTop, kBottom, wxSOUTH);
  dc.SetPen(wxPen(kFrame));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(all);
  dc.SetFont(GetFont());
  dc.SetTextForeground(*wxBLACK);
  const wxString text = GetStringSelection();
  // With a client width of 59, GetRight is 58, so textRight is 58-4-7-4 = 43.
  const int textRight = all.GetRight() - kPad - kArrowWidth - kPad;
  {
    // The clip starts inside the one-pixel frame and keeps long text off the arrow. std::max keeps
    // the width from going negative when the control is narrower than its padding.
    wxDCClipper clip(dc, wxRect(1, 1, std::max(0, textRight), all.GetHeight() - 2));
    dc.DrawText(text, kPad, (all.GetHeight() - dc.GetTextExtent(text).GetHeight()) / 2);
  }
  // A small triangle pointing down: the list opens below.
  const int x = all.GetRight() - kPad - kArrowWidth, y = all.GetHeight() / 2 - 2;
  // At the 16-pixel height, y is 6. The apex sits at x+3 (7/2 in integer division) and y+4, so the
  // triangle spans rows 6 to 10.
  const wxPoint arrow[] = {{x, y}, {x + kArrowWidth, y}, {x + kArrowWidth / 2, y + 4}};
  dc.SetPen(wxPen(kArrow));
  dc.SetBrush(wxBrush(kArrow));
  dc.DrawPolygon(3, arrow);
}

void CQevSizeChoice::OnClick(wxMouseEvent&) {
  wxMenu menu;
  for (size_t i = 0; i < items_.size(); ++i) {
    // Menu ids start above wxID_HIGHEST so they stay clear of stock ids. Item i gets
    // wxID_HIGHEST+1+i, and this mapping is undone when the pick is read back.
    menu.AppendRadioItem(wxID_HIGHEST + 1 + int(i), items_[i]);
    if (int(i) == selection_) menu.Check(wxID_HIGHEST + 1 + int(i), true);
  }
  // The menu opens at the control's bottom-left corner. wxID_NONE means it was dismissed without a
  // pick.
  const int picked = GetPopupMenuSelectionFromUser(menu, wxPoint(0, GetClientSize().GetHeight()));
  if (picked == wxID_NONE) return;
  const int index = picked - wxID_HIGHEST - 1;
  if (index < 0 || index >= int(items_.size())) return;
  // The selection is updated before the event, so handlers already read the new value. Picking the
  // current item changes nothing but still sends the event.
  SetSelection(index);
  wxCommandEvent event(wxEVT_CHOICE, GetId());
  event.SetEventObject(this);
  event.SetInt(index);
  event.SetString(items_[index]);
  // This is a command event, so it also reaches handlers bound on parent windows.
  ProcessWindowEvent(event);
}

}  // namespace qev
