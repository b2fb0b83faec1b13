#pragma once
// The window side of qevUI's rows: a canvas that paints one CQevList and
// turns the mouse and keyboard into the rows' operations, and the thin expand
// buttons beside the lists. The list owns every row; the canvas only keeps
// what painting needs (the row under the mouse, the loaded pictures) and the
// real edit fields and choices of rows that carry text lines or combos.
//
// Geometry lives in RowGeometry, computed from the row and its rectangle
// alone: painting, placing the child controls, hit-testing clicks and tests
// all read the same numbers, so a click lands where a button was drawn.
//
// Thread: the GUI thread, like the model it reads.

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/vscroll.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/look/face.h"
#include "ui/panel.h"

class wxChoice;
class wxTextCtrl;

namespace qev {

// The two fonts of every row: plain text and bold titles.
struct RowFonts {
  wxFont plain;
  wxFont bold;
  static RowFonts Make();
};

// Where one row's parts go, in the coordinates of the row's rectangle's
// canvas. Lines of text are already wrapped to their width.
struct RowGeometry {
  static constexpr int kPictureInset = 5;
  static constexpr int kPictureSize = 50;
  static constexpr int kSmallPictureSize = 26;
  static constexpr int kButtonSize = 16;
  static constexpr int kButtonPitch = 20;
  static constexpr int kButtonsFromRight = 18;
  static constexpr int kQualityBarLength = 58;
  // Edit fields and choices are lower than the toolkit's natural height,
  // so that the sign-in row (115 px) holds both fields and its button; a
  // choice needs a little more for its button.
  static constexpr int kTextLineHeight = 20;
  static constexpr int kComboHeight = 26;

  wxRect row;
  wxRect picture;  // empty when the row has none
  wxRect title;
  wxRect text;  // where the body's lines are drawn, clipped
  // The lines drawn: those that fit above the row's controls, the newest
  // of a conversation, else the first.
  std::vector<wxString> textLines;
  int hiddenLines = 0;  // the lines of the text that did not fit
  int lineHeight = 0;
  // Combos first, then text lines, each in the row's order: the rows that
  // carry both (creating a private arena) ask the choice first.
  std::vector<wxPoint> labels;
  std::vector<wxRect> controls;
  wxRect qualityText;
  wxRect qualityBar;
  // The link note, on the line above the ping's, ending where it ends;
  // empty when the row has none.
  wxRect linkNote;

  // Measures text in a font; a window's GetTextExtent serves.
  using Measure = std::function<wxSize(const wxString& text, const wxFont& font)>;
  // `pictureAnyway` keeps the picture's place on a row without a picture
  // of its own (a picture drawn over it by the window).
  static RowGeometry Of(const CQevPanel& panel, const wxRect& row, const RowFonts& fonts, const Measure& measure,
                        bool pictureAnyway = false);

  // A 16 by 16 button: fixed buttons along the top edge, row buttons along
  // the bottom, right to left from 18 px before the right edge, 20 px apart.
  static wxRect Button(const wxRect& row, bool rowButton, int index);
};

// Splits at "\r\n" (and lone "\n") and wraps each paragraph at blanks to
// `width`, or to `narrowWidth` from line `narrowFromLine` on; a word wider
// than the width stands on a line of its own.
std::vector<wxString> WrapText(const wxString& text, int width, const wxFont& font, const RowGeometry::Measure& measure,
                               int narrowFromLine = std::numeric_limits<int>::max(), int narrowWidth = 0);

class CQevListView : public wxVScrolledWindow {
 public:
  // `name` is the canvas's window name; its edit fields and choices are
  // named after their labels.
  CQevListView(wxWindow* parent, CQevList& list, const wxString& name);
  ~CQevListView() override;

  // Brings the canvas up to the list: when its Version() moved, the row
  // count, the child controls of rows whose controls changed (others keep
  // focus and caret) and a repaint. Never call it from inside a handler of
  // one of this canvas's controls: it may destroy that control.
  void Sync();

  // A picture drawn instead of a row's own (the header's activity
  // indicator); an invalid bitmap removes it.
  void SetPictureOverride(int row, const wxBitmap& bitmap);
  // Puts the keyboard focus into a row's text line, once its control exists.
  void FocusTextLine(int row, int line);

  CQevList& list() { return list_; }
  int SelectedRow() const { return selected_; }

  // Rectangles in the canvas's client coordinates, as painted now.
  wxRect RowRect(int row) const;
  wxRect ButtonRect(int row, bool rowButton, int index) const;
  RowGeometry GeometryOf(int row) const;
  // The controls of a row; null when it has none at that index.
  wxTextCtrl* TextLine(int row, int line) const;
  wxChoice* Combo(int row, int index) const;

 private:
  struct RowControls {
    std::wstring shape;  // labels, styles and items: equal shapes keep their controls
    std::vector<wxTextCtrl*> lines;
    std::vector<wxChoice*> combos;
  };
  struct ButtonHit {
    int row = -1;
    bool rowButton = false;
    int index = -1;
  };

  wxCoord OnGetRowHeight(size_t row) const override;

  void OnPaint(wxPaintEvent&);
  void PaintRow(wxDC& dc, int index, const wxRect& rect);
  void PaintPicture(wxDC& dc, int index, const CQevPanel& panel, const wxRect& where);
  void PaintButtons(wxDC& dc, const CQevPanel& panel, const wxRect& row);
  void OnMotion(wxMouseEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnLeave(wxMouseEvent&);

  int RowAt(int y) const;
  bool FullyVisible(int row) const;
  std::optional<ButtonHit> ButtonAt(const wxPoint& point) const;
  const CQevBitmapButton* ButtonOf(const ButtonHit& hit) const;

  void SyncControls();
  void BuildControls(int row, CQevPanel& panel, RowControls& controls);
  void UpdateControls(CQevPanel& panel, RowControls& controls);
  void DestroyControls(RowControls& controls);
  void PlaceControls();
  void ApplyPendingFocus();
  wxBitmap LoadPicture(const std::string& file, int size);

  CQevList& list_;
  RowFonts fonts_;
  std::uint64_t seenVersion_ = ~std::uint64_t{0};
  int selected_ = -1;
  std::wstring tooltip_;
  std::vector<RowControls> controls_;
  std::map<int, wxBitmap> pictureOverrides_;
  std::map<std::pair<std::string, int>, wxBitmap> pictures_;
  std::string pictureFolder_;  // where rows' picture files lie
  std::optional<std::pair<int, int>> pendingFocus_;
  size_t placedFirst_ = 0;  // the first visible row when controls were placed
  std::optional<ButtonHit> pressed_;
};

// The thin button that opens and closes the chat pane (6 by 50, on the
// window's right edge) or hides and shows the info area (50 by 6, at the
// bottom).
class CQevExpand : public wxWindow {
 public:
  CQevExpand(wxWindow* parent, const wxString& name, std::function<void()> onClick);
  void SetFace(ExpandFace face);
  ExpandFace face() const { return face_; }

 private:
  void OnPaint(wxPaintEvent&);
  ExpandFace face_ = ExpandFace::kChatClosed;
  std::function<void()> onClick_;
  bool pressed_ = false;
};

}  // namespace qev
