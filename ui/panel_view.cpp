#include "ui/panel_view.h"

#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <limits>

#include "ui/data_folder.h"
#include "ui/look/faces.h"

namespace qev {
namespace {

wxColour Colour(Rgb rgb) { return wxColour(rgb.r, rgb.g, rgb.b); }

const wxColour kPictureFrame(128, 128, 128);
const wxColour kQualityBack(230, 230, 230);
const wxColour kQualityFill(60, 170, 60);
const wxColour kWarningText(190, 30, 30);
constexpr int kTextInset = 4;  // from the row's top and its right edge
constexpr int kLabelGap = 1;   // between a label and its control
constexpr int kControlGap = 3; // below a control
constexpr int kInlineLabelGap = 6;  // between a label and the choice on its line
constexpr int kChoiceChrome = 40;   // a choice's room beyond its text: padding and button

bool HasPicture(const CQevPanel& panel) {
  return panel.picture != PictureKind::kNone || !panel.pictureFile.empty();
}

// The edit fields and choices of a row, as what makes them different
// controls: the same shape keeps the same controls.
std::wstring ShapeOf(const CQevPanel& panel) {
  std::wstring shape;
  for (const CQevCombo& combo : panel.combos) {
    shape += L"c" + combo.label;
    for (const std::wstring& item : combo.items) shape += L'\t' + item;
    shape += L'\n';
  }
  for (const CQevTextLine& line : panel.textLines) shape += L"t" + line.label + (line.password ? L"*" : L"") + L'\n';
  return shape;
}

void EnsureImageHandlers() {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG) || !wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
}

}  // namespace

RowFonts RowFonts::Make() {
  // The rows' type is small and plain; DejaVu Sans is the one every Debian
  // desktop has.
  RowFonts fonts;
  fonts.plain = wxFont(wxFontInfo(7.5).FaceName("DejaVu Sans"));
  fonts.bold = wxFont(wxFontInfo(7.5).FaceName("DejaVu Sans").Bold());
  return fonts;
}

std::vector<wxString> WrapText(const wxString& text, int width, const wxFont& font, const RowGeometry::Measure& measure,
                               int narrowFromLine, int narrowWidth) {
  wxString unified = text;
  unified.Replace("\r\n", "\n");
  std::vector<wxString> lines;
  auto widthNow = [&] { return int(lines.size()) >= narrowFromLine ? narrowWidth : width; };
  for (const wxString& paragraph : wxSplit(unified, '\n', '\0')) {
    wxString line;
    for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
      const wxString candidate = line.empty() ? word : line + " " + word;
      if (line.empty() || measure(candidate, font).GetWidth() <= widthNow()) {
        line = candidate;
      } else {
        lines.push_back(line);
        line = word;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

wxRect RowGeometry::Button(const wxRect& row, bool rowButton, int index) {
  const int x = row.GetX() + row.GetWidth() - kButtonsFromRight - index * kButtonPitch;
  const int y = rowButton ? row.GetY() + row.GetHeight() - 2 - kButtonSize : row.GetY() + 2;
  return {x, y, kButtonSize, kButtonSize};
}

RowGeometry RowGeometry::Of(const CQevPanel& panel, const wxRect& row, const RowFonts& fonts, const Measure& measure,
                            bool pictureAnyway) {
  RowGeometry g;
  g.row = row;
  const int right = row.GetX() + row.GetWidth();
  const int bottom = row.GetY() + row.GetHeight();
  int left = row.GetX() + kPictureInset;
  if (pictureAnyway || HasPicture(panel)) {
    const int size = panel.smallPicture ? kSmallPictureSize : kPictureSize;
    if (row.GetHeight() >= kPictureSize + 2 * kPictureInset) {
      // A small picture keeps the column of the large ones, centred in it:
      // nested sub-arenas stand out from their parents that way.
      const int inset = (kPictureSize - size) / 2;
      g.picture = {row.GetX() + kPictureInset + inset, row.GetY() + kPictureInset + inset, size, size};
      left = row.GetX() + kPictureInset + kPictureSize + kPictureInset;
    } else {
      // A row too low for that column (the chat's members) holds its
      // picture whole, at every picture's inset, and its text follows it.
      g.picture = {row.GetX() + kPictureInset, row.GetY() + kPictureInset, size, size};
      left = g.picture.GetRight() + 1 + kPictureInset;
    }
  }

  g.lineHeight = measure("Ag", fonts.plain).GetHeight();
  if (panel.quality) {
    g.qualityBar = {right - 2 - kQualityBarLength, bottom - 12, kQualityBarLength, 8};
    g.qualityText = {g.qualityBar.GetX(), g.qualityBar.GetY() - g.lineHeight - 2, kQualityBarLength, g.lineHeight};
  }

  int y = row.GetY() + kTextInset;
  if (!panel.title.empty()) {
    // The title stops short of the fixed buttons along the top edge.
    const int titleRight =
        panel.fixedButtons.empty() ? right - kTextInset : Button(row, false, int(panel.fixedButtons.size()) - 1).GetX() - 2;
    const int height = measure("Ag", fonts.bold).GetHeight();
    g.title = {left, y, std::max(0, titleRight - left), height};
    y += height + 1;
  }

  int textRight = panel.quality ? g.qualityBar.GetX() - kTextInset : right - kTextInset;
  if (!panel.linkNote.empty()) {
    // It stands whether or not a ping has come: a refused key keeps the
    // link, and so the ping, from ever coming. The text keeps clear of it.
    const int width = measure(panel.linkNote, panel.linkWarning ? fonts.bold : fonts.plain).GetWidth();
    const int pingTop = bottom - 12 - g.lineHeight - 2;
    g.linkNote = {right - 2 - width, pingTop - g.lineHeight, width, g.lineHeight};
    textRight = std::min(textRight, g.linkNote.GetX() - kTextInset);
  }
  if (!panel.text.empty()) {
    // Lines that reach down into the row buttons' band end before the
    // leftmost of them.
    int narrowFrom = std::numeric_limits<int>::max(), narrowWidth = 0;
    if (!panel.rowButtons.empty()) {
      const wxRect leftmost = Button(row, true, int(panel.rowButtons.size()) - 1);
      narrowFrom = std::max(0, (leftmost.GetY() - 1 - y) / std::max(1, g.lineHeight));
      narrowWidth = std::max(0, std::min(textRight, leftmost.GetX() - 2) - left);
    }
    g.textLines = WrapText(panel.text, textRight - left, panel.boldText ? fonts.bold : fonts.plain, measure, narrowFrom,
                           narrowWidth);
  }
  // The controls below the text keep their room however long the text
  // grows (a conversation that pushed its reply field out of the row could
  // no longer be answered); the text gets what is left, in whole lines.
  int controlsHeight = 0;
  for (const CQevCombo& combo : panel.combos)
    controlsHeight += (combo.label.empty() ? 0 : g.lineHeight + kLabelGap) + kComboHeight + kControlGap;
  for (const CQevTextLine& line : panel.textLines)
    controlsHeight += (line.label.empty() ? 0 : g.lineHeight + kLabelGap) + kTextLineHeight + kControlGap;
  const int textBottom = controlsHeight > 0 ? bottom - 4 - controlsHeight + kControlGap : bottom - 2;
  if (panel.newestLast)
    while (!g.textLines.empty() && g.textLines.back().empty()) g.textLines.pop_back();  // a last line's end
  const int fitting = std::max(0, textBottom - y) / std::max(1, g.lineHeight);
  if (int(g.textLines.size()) > fitting) {
    g.hiddenLines = int(g.textLines.size()) - fitting;
    // A line drawn n lines down was wrapped as line n or later, so one that
    // lands beside the row buttons was narrowed for them.
    if (panel.newestLast)
      g.textLines.erase(g.textLines.begin(), g.textLines.begin() + g.hiddenLines);
    else
      g.textLines.resize(fitting);
  }
  const int textHeight = int(g.textLines.size()) * g.lineHeight;
  g.text = {left, y, std::max(0, textRight - left), textHeight};
  y += textHeight + 2;

  // A control reaching down into the row buttons' band ends before them.
  const int bandTop = panel.rowButtons.empty() ? bottom : Button(row, true, 0).GetY();
  const int bandRight = panel.rowButtons.empty() ? right : Button(row, true, int(panel.rowButtons.size()) - 1).GetX();
  auto addControl = [&](const std::wstring& label, int height) {
    // An empty label takes no room: the row's text above asks the question.
    g.labels.emplace_back(left, y);
    if (!label.empty()) y += g.lineHeight + kLabelGap;
    const int controlRight = y + height > bandTop ? bandRight - kTextInset : right - kTextInset - 4;
    g.controls.emplace_back(left, y, std::max(0, controlRight - left), height);
    y += height + kControlGap;
  };
  for (const CQevCombo& combo : panel.combos) {
    // A choice whose label and widest item fit side by side stands on its
    // label's line: the panels with two fields below it (creating a private
    // arena) need that line to keep their last field clear of the bottom.
    int widest = 0;
    for (const std::wstring& item : combo.items) widest = std::max(widest, measure(item, fonts.plain).GetWidth());
    const int labelWidth = combo.label.empty() ? 0 : measure(combo.label, fonts.plain).GetWidth();
    const int choiceLeft = left + labelWidth + kInlineLabelGap;
    const int controlRight = y + kComboHeight > bandTop ? bandRight - kTextInset : right - kTextInset - 4;
    if (combo.label.empty() || choiceLeft + widest + kChoiceChrome > controlRight) {
      addControl(combo.label, kComboHeight);
      continue;
    }
    g.labels.emplace_back(left, y + (kComboHeight - g.lineHeight) / 2);
    g.controls.emplace_back(choiceLeft, y, controlRight - choiceLeft, kComboHeight);
    y += kComboHeight + kControlGap;
  }
  for (const CQevTextLine& line : panel.textLines) addControl(line.label, kTextLineHeight);
  return g;
}

CQevListView::CQevListView(wxWindow* parent, CQevList& list, const wxString& name)
    : wxVScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, name),
      list_(list),
      fonts_(RowFonts::Make()),
      pictureFolder_(UiDataFolder()) {
  EnsureImageHandlers();
  // Rows are painted where they stand now; child controls are placed by
  // hand after every scroll, so nothing is moved behind our back.
  EnablePhysicalScrolling(false);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(Colour(list_.Background()));
  SetFont(fonts_.plain);
  Bind(wxEVT_PAINT, &CQevListView::OnPaint, this);
  Bind(wxEVT_MOTION, &CQevListView::OnMotion, this);
  // A button acts when released over the one pressed. A quick second
  // click may come as a double click instead of a press (or as both): every
  // click has exactly one release.
  Bind(wxEVT_LEFT_DOWN, &CQevListView::OnLeftDown, this);
  Bind(wxEVT_LEFT_DCLICK, &CQevListView::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CQevListView::OnLeftUp, this);
  Bind(wxEVT_LEAVE_WINDOW, &CQevListView::OnLeave, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] { PlaceControls(); Refresh(false); });
  });
  Sync();
}

CQevListView::~CQevListView() = default;

wxCoord CQevListView::OnGetRowHeight(size_t) const { return list_.RowHeight(); }

void CQevListView::Sync() {
  if (list_.Version() != seenVersion_) {
    seenVersion_ = list_.Version();
    if (GetRowCount() != size_t(list_.Count())) SetRowCount(list_.Count());
    if (selected_ >= list_.Count()) selected_ = -1;
    SyncControls();
    Refresh(false);
  }
  ApplyPendingFocus();
}

void CQevListView::SetPictureOverride(int row, const wxBitmap& bitmap) {
  if (bitmap.IsOk())
    pictureOverrides_[row] = bitmap;
  else
    pictureOverrides_.erase(row);
  RefreshRect(RowRect(row), false);
}

void CQevListView::FocusTextLine(int row, int line) {
  pendingFocus_ = std::make_pair(row, line);
  ApplyPendingFocus();
}

wxRect CQevListView::RowRect(int row) const {
  const int first = int(GetVisibleRowsBegin());
  return {0, (row - first) * list_.RowHeight(), GetClientSize().GetWidth(), list_.RowHeight()};
}

wxRect CQevListView::ButtonRect(int row, bool rowButton, int index) const {
  return RowGeometry::Button(RowRect(row), rowButton, index);
}

RowGeometry CQevListView::GeometryOf(int row) const {
  const CQevPanel* panel = list_.GetAt(row);
  if (!panel) return {};
  const RowGeometry::Measure measure = [this](const wxString& text, const wxFont& font) {
    int w = 0, h = 0;
    GetTextExtent(text, &w, &h, nullptr, nullptr, &font);
    return wxSize(w, h);
  };
  // An override stands where a picture would, even on a row without one.
  return RowGeometry::Of(*panel, RowRect(row), fonts_, measure,
                         pictureOverrides_.count(row) > 0);
}

wxTextCtrl* CQevListView::TextLine(int row, int line) const {
  if (row < 0 || row >= int(controls_.size())) return nullptr;
  const auto& lines = controls_[row].lines;
  return line >= 0 && line < int(lines.size()) ? lines[line] : nullptr;
}

wxChoice* CQevListView::Combo(int row, int index) const {
  if (row < 0 || row >= int(controls_.size())) return nullptr;
  const auto& combos = controls_[row].combos;
  return index >= 0 && index < int(combos.size()) ? combos[index] : nullptr;
}

// --- painting ---------------------------------------------------------------

void CQevListView::OnPaint(wxPaintEvent&) {
  // A scroll (wheel or bar) repaints; the controls follow their rows after.
  if (GetVisibleRowsBegin() != placedFirst_) CallAfter([this] { PlaceControls(); });
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(Colour(list_.Background())));
  dc.Clear();
  const int end = std::min<int>(int(GetVisibleRowsEnd()), list_.Count());
  for (int i = int(GetVisibleRowsBegin()); i < end; ++i) PaintRow(dc, i, RowRect(i));
}

void CQevListView::PaintRow(wxDC& dc, int index, const wxRect& rect) {
  const CQevPanel& panel = *list_.GetAt(index);
  dc.SetBrush(wxBrush(Colour(index == selected_ ? panel.selectedFill : panel.fill)));
  dc.SetPen(panel.framed ? *wxWHITE_PEN : *wxTRANSPARENT_PEN);
  dc.DrawRectangle(rect);

  const RowGeometry g = GeometryOf(index);
  if (!g.picture.IsEmpty()) PaintPicture(dc, index, panel, g.picture);

  dc.SetTextForeground(*wxBLACK);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  if (!panel.title.empty()) {
    wxDCClipper clip(dc, g.title);
    dc.SetFont(fonts_.bold);
    dc.DrawText(panel.title, g.title.GetTopLeft());
  }
  if (!g.textLines.empty() && !g.text.IsEmpty()) {
    wxDCClipper clip(dc, g.text);
    dc.SetFont(panel.boldText ? fonts_.bold : fonts_.plain);
    int y = g.text.GetY();
    for (const wxString& line : g.textLines) {
      dc.DrawText(line, g.text.GetX(), y);
      y += g.lineHeight;
    }
  }
  dc.SetFont(fonts_.plain);
  size_t label = 0;
  for (const CQevCombo& combo : panel.combos)
    if (label < g.labels.size()) dc.DrawText(combo.label, g.labels[label++]);
  for (const CQevTextLine& line : panel.textLines)
    if (label < g.labels.size()) dc.DrawText(line.label, g.labels[label++]);

  if (panel.quality) {
    const wxString text = LinkQualityText(*panel.quality);
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, g.qualityText.GetRight() + 1 - extent.GetWidth(), g.qualityText.GetY());
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kQualityBack));
    dc.DrawRectangle(g.qualityBar);
    const int filled = LinkQualityFill(*panel.quality, g.qualityBar.GetWidth());
    if (filled > 0) {
      dc.SetBrush(wxBrush(kQualityFill));
      dc.DrawRectangle(g.qualityBar.GetX(), g.qualityBar.GetY(), filled, g.qualityBar.GetHeight());
    }
  }
  if (!g.linkNote.IsEmpty()) {
    dc.SetFont(panel.linkWarning ? fonts_.bold : fonts_.plain);
    dc.SetTextForeground(panel.linkWarning ? kWarningText : *wxBLACK);
    dc.DrawText(panel.linkNote, g.linkNote.GetTopLeft());
    dc.SetTextForeground(*wxBLACK);
  }
  PaintButtons(dc, panel, rect);
}

void CQevListView::PaintPicture(wxDC& dc, int index, const CQevPanel& panel, const wxRect& where) {
  wxBitmap bitmap;
  if (auto it = pictureOverrides_.find(index); it != pictureOverrides_.end()) bitmap = it->second;
  if (!bitmap.IsOk() && !panel.pictureFile.empty()) bitmap = LoadPicture(panel.pictureFile, where.GetWidth());
  if (!bitmap.IsOk() && panel.picture != PictureKind::kNone) bitmap = PictureBitmap(panel.picture, where.GetWidth());
  if (bitmap.IsOk()) {
    if (bitmap.GetWidth() != where.GetWidth() || bitmap.GetHeight() != where.GetHeight())
      bitmap = wxBitmap(bitmap.ConvertToImage().Scale(where.GetWidth(), where.GetHeight(), wxIMAGE_QUALITY_HIGH));
    dc.DrawBitmap(bitmap, where.GetTopLeft(), true);
  }
  dc.SetPen(wxPen(kPictureFrame));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  // On the picture's own edge: the stand-in pictures carry this frame
  // already, loaded ones get it here.
  dc.DrawRectangle(where);
}

void CQevListView::PaintButtons(wxDC& dc, const CQevPanel& panel, const wxRect& row) {
  for (bool rowButtons : {false, true}) {
    const auto& buttons = rowButtons ? panel.rowButtons : panel.fixedButtons;
    for (size_t i = 0; i < buttons.size(); ++i) {
      const CQevBitmapButton& button = buttons[i];
      // A flashing button's off phase shows the bare fill.
      if (button.flashing && button.flashPhase) continue;
      dc.DrawBitmap(FaceBitmap(button.face, button.marked), RowGeometry::Button(row, rowButtons, int(i)).GetTopLeft(),
                    true);
    }
  }
}

wxBitmap CQevListView::LoadPicture(const std::string& file, int size) {
  const auto key = std::make_pair(file, size);
  if (auto it = pictures_.find(key); it != pictures_.end()) return it->second;
  // Rows name their pictures inside the data folder.
  const std::string path = !file.empty() && file[0] == '/' ? file : pictureFolder_ + file;
  // A picture still being downloaded is tried again at the next paint.
  if (!wxFileExists(path)) return {};
  wxImage image;
  {
    wxLogNull quiet;  // a foreign file is not worth a dialog
    if (!image.LoadFile(path)) return {};
  }
  wxBitmap bitmap(image.Scale(size, size, wxIMAGE_QUALITY_HIGH));
  pictures_[key] = bitmap;
  return bitmap;
}

// --- mouse -----------------------------------------------------------------

int CQevListView::RowAt(int y) const {
  if (y < 0 || list_.RowHeight() <= 0) return -1;
  const int row = int(GetVisibleRowsBegin()) + y / list_.RowHeight();
  return row < list_.Count() ? row : -1;
}

bool CQevListView::FullyVisible(int row) const {
  const wxRect rect = RowRect(row);
  return rect.GetY() >= 0 && rect.GetY() + rect.GetHeight() <= GetClientSize().GetHeight();
}

std::optional<CQevListView::ButtonHit> CQevListView::ButtonAt(const wxPoint& point) const {
  const int row = RowAt(point.y);
  const CQevPanel* panel = list_.GetAt(row);
  if (!panel) return std::nullopt;
  for (bool rowButtons : {false, true}) {
    const int count = int((rowButtons ? panel->rowButtons : panel->fixedButtons).size());
    for (int i = 0; i < count; ++i)
      if (ButtonRect(row, rowButtons, i).Contains(point)) return ButtonHit{row, rowButtons, i};
  }
  return std::nullopt;
}

const CQevBitmapButton* CQevListView::ButtonOf(const ButtonHit& hit) const {
  const CQevPanel* panel = list_.GetAt(hit.row);
  if (!panel) return nullptr;
  const auto& buttons = hit.rowButton ? panel->rowButtons : panel->fixedButtons;
  return hit.index < int(buttons.size()) ? &buttons[hit.index] : nullptr;
}

void CQevListView::OnMotion(wxMouseEvent& event) {
  event.Skip();
  const int row = RowAt(event.GetY());
  if (row >= 0 && row != selected_ && FullyVisible(row)) {
    selected_ = row;
    Refresh(false);
  }
  std::wstring tooltip;
  if (auto hit = ButtonAt(event.GetPosition()))
    if (const CQevBitmapButton* button = ButtonOf(*hit)) tooltip = button->tooltip;
  if (tooltip.empty() && row >= 0 && row < list_.Count() && GeometryOf(row).linkNote.Contains(event.GetPosition()))
    tooltip = list_.GetAt(row)->linkNoteTooltip;
  if (tooltip != tooltip_) {
    tooltip_ = tooltip;
    if (tooltip_.empty())
      UnsetToolTip();
    else
      SetToolTip(tooltip_);
  }
}

void CQevListView::OnLeave(wxMouseEvent& event) {
  event.Skip();
  tooltip_.clear();
  UnsetToolTip();
}

void CQevListView::OnLeftDown(wxMouseEvent& event) {
  event.Skip();
  pressed_ = ButtonAt(event.GetPosition());
}

void CQevListView::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
  const auto hit = ButtonAt(event.GetPosition());
  const bool same = hit && pressed_ && hit->row == pressed_->row && hit->rowButton == pressed_->rowButton &&
                    hit->index == pressed_->index;
  pressed_.reset();
  if (!same) return;
  // Click() runs its action from a copy: the action may remove this very
  // row. Nothing of the row is touched after it; the window syncs later.
  if (const CQevBitmapButton* button = ButtonOf(*hit); button && !button->disabled) button->Click();
}

// --- child controls --------------------------------------------------------

void CQevListView::SyncControls() {
  const int count = list_.Count();
  while (int(controls_.size()) > count) {
    DestroyControls(controls_.back());
    controls_.pop_back();
  }
  controls_.resize(count);
  for (int row = 0; row < count; ++row) {
    CQevPanel& panel = *list_.GetAt(row);
    RowControls& controls = controls_[row];
    const std::wstring shape = ShapeOf(panel);
    if (shape == controls.shape) {
      UpdateControls(panel, controls);
    } else {
      DestroyControls(controls);
      controls.shape = shape;
      BuildControls(row, panel, controls);
    }
  }
  PlaceControls();
}

void CQevListView::BuildControls(int row, CQevPanel& panel, RowControls& controls) {
  for (int i = 0; i < int(panel.textLines.size()); ++i) {
    const CQevTextLine& line = panel.textLines[i];
    long style = wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB | wxBORDER_SIMPLE;
    if (line.password) style |= wxTE_PASSWORD;
    auto* text = new wxTextCtrl(this, wxID_ANY, line.value, wxDefaultPosition, wxDefaultSize, style,
                                wxDefaultValidator, line.label);
    text->SetFont(fonts_.plain);
    text->Enable(line.enabled);
    // Each handler finds its row again: rows move and die under the
    // controls, and only a control still standing at its place may act.
    auto live = [this, row, i, text]() -> CQevPanel* {
      CQevPanel* p = list_.GetAt(row);
      return p && TextLine(row, i) == text && i < int(p->textLines.size()) ? p : nullptr;
    };
    text->Bind(wxEVT_TEXT, [live, i, text](wxCommandEvent&) {
      if (CQevPanel* p = live()) p->textLines[i].value = text->GetValue().ToStdWstring();
    });
    text->Bind(wxEVT_TEXT_ENTER, [live](wxCommandEvent&) {
      if (CQevPanel* p = live()) p->OnEnter();
    });
    text->Bind(wxEVT_KEY_DOWN, [this, live, row, i](wxKeyEvent& event) {
      if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
      }
      if (CQevPanel* p = live())
        if (wxTextCtrl* next = TextLine(row, p->OnTab(i))) next->SetFocus();
    });
    controls.lines.push_back(text);
  }
  for (int i = 0; i < int(panel.combos.size()); ++i) {
    const CQevCombo& combo = panel.combos[i];
    wxArrayString items;
    for (const std::wstring& item : combo.items) items.Add(item);
    auto* choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, items, 0, wxDefaultValidator,
                                combo.label);
    choice->SetFont(fonts_.plain);
    choice->SetSelection(combo.selection);
    choice->Bind(wxEVT_CHOICE, [this, row, i, choice](wxCommandEvent&) {
      CQevPanel* p = list_.GetAt(row);
      if (p && Combo(row, i) == choice && i < int(p->combos.size())) p->combos[i].selection = choice->GetSelection();
    });
    controls.combos.push_back(choice);
  }
}

void CQevListView::UpdateControls(CQevPanel& panel, RowControls& controls) {
  for (size_t i = 0; i < controls.lines.size() && i < panel.textLines.size(); ++i) {
    wxTextCtrl* text = controls.lines[i];
    const CQevTextLine& line = panel.textLines[i];
    // Only a real difference is written: writing resets the caret.
    if (text->GetValue().ToStdWstring() != line.value) text->ChangeValue(line.value);
    if (text->IsEnabled() != line.enabled) text->Enable(line.enabled);
  }
  for (size_t i = 0; i < controls.combos.size() && i < panel.combos.size(); ++i)
    if (controls.combos[i]->GetSelection() != panel.combos[i].selection)
      controls.combos[i]->SetSelection(panel.combos[i].selection);
}

void CQevListView::DestroyControls(RowControls& controls) {
  for (wxTextCtrl* text : controls.lines) text->Destroy();
  for (wxChoice* choice : controls.combos) choice->Destroy();
  controls = {};
}

void CQevListView::PlaceControls() {
  placedFirst_ = GetVisibleRowsBegin();
  for (int row = 0; row < int(controls_.size()); ++row) {
    const RowControls& controls = controls_[row];
    if (controls.lines.empty() && controls.combos.empty()) continue;
    const RowGeometry g = GeometryOf(row);
    size_t at = 0;
    for (wxWindow* control : controls.combos)
      if (at < g.controls.size()) control->SetSize(g.controls[at++]);
    for (wxWindow* control : controls.lines)
      if (at < g.controls.size()) control->SetSize(g.controls[at++]);
  }
}

void CQevListView::ApplyPendingFocus() {
  if (!pendingFocus_) return;
  if (wxTextCtrl* text = TextLine(pendingFocus_->first, pendingFocus_->second)) {
    text->SetFocus();
    text->SetInsertionPointEnd();
    pendingFocus_.reset();
  }
}

// --- expand buttons --------------------------------------------------------

CQevExpand::CQevExpand(wxWindow* parent, const wxString& name, std::function<void()> onClick)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, name), onClick_(std::move(onClick)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CQevExpand::OnPaint, this);
  // Acts on release, as the list's buttons do.
  auto press = [this](wxMouseEvent&) { pressed_ = true; };
  Bind(wxEVT_LEFT_DOWN, press);
  Bind(wxEVT_LEFT_DCLICK, press);
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    const bool click = pressed_ && GetClientRect().Contains(event.GetPosition());
    pressed_ = false;
    if (click && onClick_) onClick_();
  });
}

void CQevExpand::SetFace(ExpandFace face) {
  if (face == face_) return;
  face_ = face;
  Refresh(false);
}

void CQevExpand::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxBitmap bitmap = ExpandBitmap(face_);
  const wxSize size = GetClientSize();
  if (bitmap.IsOk() && bitmap.GetWidth() == size.GetWidth() && bitmap.GetHeight() == size.GetHeight()) {
    dc.DrawBitmap(bitmap, 0, 0, true);
  } else if (bitmap.IsOk()) {
    dc.DrawBitmap(wxBitmap(bitmap.ConvertToImage().Scale(size.GetWidth(), size.GetHeight())), 0, 0, true);
  }
}

}  // namespace qev
