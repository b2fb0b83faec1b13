#pragma once
// The chat header's font size: a choice drawn in our look, as high as the
// header's 16-pixel buttons beside it (the toolkit's own choice stands about
// twice as tall and cannot be made lower). A click opens the sizes as a
// popup menu; a pick is reported as the toolkit's choice event (wxEVT_CHOICE
// with the index), so callers bind it as they would a wxChoice.
//
// Thread: the GUI thread.

#include <wx/arrstr.h>
#include <wx/window.h>

namespace qev {

class CQevSizeChoice : public wxWindow {
 public:
  static constexpr int kHeight = 16;

  CQevSizeChoice(wxWindow* parent, const wxArrayString& items, const wxString& name);

  int GetSelection() const { return selection_; }
  // Shows the item without reporting it, as wxChoice::SetSelection does.
  void SetSelection(int index);
  wxString GetStringSelection() const;
  unsigned GetCount() const { return unsigned(items_.size()); }

 protected:
  wxSize DoGetBestClientSize() const override;

 private:
  void OnPaint(wxPaintEvent&);
  void OnClick(wxMouseEvent&);

  wxArrayString items_;
  int selection_ = -1;
};

}  // namespace qev
