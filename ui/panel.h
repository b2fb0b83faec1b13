#pragma once
// qevUI's panel framework without a toolkit: a panel is one row of a list,
// with a title, a text, a picture, a link quality and the small controls it
// carries (bitmap buttons along its top and bottom edges, single-line text
// fields, combo boxes). The screen model builds and changes rows; the window
// (ui/panel_view) paints them and turns clicks, Enter and Tab into the
// panel's operations. Keeping rows free of the toolkit lets the whole
// behaviour of the client be tested against a scripted engine without a
// display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/look/face.h"

namespace qev {

struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

class CQevPanel;

// A 16 by 16 button drawn on its panel's fill. Fixed buttons sit along the
// panel's top edge, row buttons along its bottom edge, right to left.
struct CQevBitmapButton {
  Face face = Face::kGo;
  std::wstring tooltip;
  std::function<void()> action;
  bool rowButton = false;
  bool marked = false;    // shows the marked face
  bool disabled = false;  // a click does nothing
  bool flashing = false;  // alternates with the bare fill every second
  bool flashPhase = false;

  // Runs the action from a copy: an action may replace the panel that owns
  // this button (a sign-in clears its list, a confirmation replaces itself).
  void Click() const;
};

// A single-line edit field with the label drawn above it.
struct CQevTextLine {
  std::wstring label;
  std::wstring value;
  bool password = false;  // shows "*" for each character
  bool enabled = true;
};

// A drop-down choice with the label drawn above it.
struct CQevCombo {
  std::wstring label;
  std::vector<std::wstring> items;
  int selection = 0;
  std::wstring Selected() const;
};

// Kinds the screen recognises rows by.
enum PanelKind : int {
  kPanelPlain = 0,
  kPanelOnlineContact = 1,
  kPanelOfflineContact = 2,
  kPanelUserProfile = 6,
  kPanelPrivateMessage = 34,
  kPanelHint = 123,
  kPanelInvitation = 6676,
};

class CQevPanel {
 public:
  explicit CQevPanel(int kind = kPanelPlain) : kind(kind) {}
  virtual ~CQevPanel() = default;
  CQevPanel(const CQevPanel&) = delete;
  CQevPanel& operator=(const CQevPanel&) = delete;

  // Enter in any of its text lines does what its first row button does.
  void OnEnter();
  // Tab moves to the next text line, wrapping; returns its index.
  int OnTab(int fromLine) const;

  CQevBitmapButton& AddFixedButton(Face face, std::wstring tooltip, std::function<void()> action);
  CQevBitmapButton& AddRowButton(Face face, std::wstring tooltip, std::function<void()> action);
  // The fixed or row button with this tooltip, for tests and the window's
  // accessibility names.
  CQevBitmapButton* Button(const std::wstring& tooltip);

  int kind;
  std::wstring title;
  std::wstring text;
  PictureKind picture = PictureKind::kNone;
  std::string pictureFile;  // drawn instead of `picture` once it loads
  bool smallPicture = false;
  bool boldText = false;    // a hint's heading
  // The text is a conversation that grows at its end: when it outgrows the
  // row, its oldest lines give way. Other texts keep their beginning.
  bool newestLast = false;
  std::optional<int> quality;  // link quality, 500 minus the round-trip time
  // A few words on the link to the row's user, drawn small above the link
  // quality ("Via server", "Not encrypted"); a warning in red. The tooltip
  // says what it means and what to do.
  std::wstring linkNote;
  std::wstring linkNoteTooltip;
  bool linkWarning = false;
  Rgb fill{240, 240, 255};
  Rgb selectedFill{230, 230, 255};
  bool framed = false;  // a white frame around the row
  std::vector<CQevBitmapButton> fixedButtons;
  std::vector<CQevBitmapButton> rowButtons;
  std::vector<CQevTextLine> textLines;
  std::vector<CQevCombo> combos;
};

// "Ping: Bad" below zero, else "Ping: <round trip>ms".
std::wstring LinkQualityText(int quality);
// The filled length of a link-quality bar `length` pixels long: q / 500 of
// it, in 4-pixel steps, never beyond the bar.
int LinkQualityFill(int quality, int length);

// An ordered list of rows with a fixed row height. Every change bumps
// Version() so that the window repaints only lists that changed.
class CQevList {
 public:
  explicit CQevList(int rowHeight, Rgb background = {200, 200, 200})
      : rowHeight_(rowHeight), background_(background) {}

  void AddTail(std::unique_ptr<CQevPanel> panel);
  void InsertAt(std::unique_ptr<CQevPanel> panel, int index);
  void RemoveAt(int index);
  void Clear();
  CQevPanel* GetAt(int index) const;
  int Count() const { return static_cast<int>(rows_.size()); }
  int FindByName(const std::wstring& title) const;
  int FindByNameNoCase(const std::wstring& title) const;
  // Before the first row whose title, lower-cased and with blanks as "_",
  // sorts after the new one's; else at the end.
  void AddSorted(std::unique_ptr<CQevPanel> panel);

  // Hints: rows of kind kPanelHint shown while the list has no real rows.
  bool ShowsHints() const;
  bool HasRealRows() const;
  void ShowHints(const std::wstring& heading, const std::vector<std::wstring>& lines, PictureKind picture);
  // The first real row clears the hints.
  void DropHints();

  int RowHeight() const { return rowHeight_; }
  Rgb Background() const { return background_; }
  std::uint64_t Version() const { return version_; }
  // Marks the list changed after a row was edited in place.
  void Touch() { ++version_; }

 private:
  int rowHeight_;
  Rgb background_;
  std::vector<std::unique_ptr<CQevPanel>> rows_;
  std::uint64_t version_ = 0;
};

}  // namespace qev
