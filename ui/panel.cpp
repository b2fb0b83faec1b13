/*
 * Implements the row model behind the screen's lists: buttons that run stored actions, combos,
 * panels carrying fixed buttons, row buttons and text lines, and CQevList, a vector of owned
 * panels. Every change to a list's rows increments version_, except a removal at a bad index or a
 * DropHints that finds no hints. Hint rows are placeholders that ShowHints puts in place of all
 * rows and DropHints strips before real rows arrive. Lookups answer -1 or nullptr for a missing
 * row, and GetAt takes -1 as null, so callers chain FindByName straight into GetAt.
 */
#include "ui/panel.h"

#include <algorithm>
#include <cwctype>

namespace qev {
namespace {

// Spaces become '_' before comparing, which puts a digit ahead of a space: "Team2" sorts before
// "Team 2", since '2' is below '_'.
std::wstring SortKey(const std::wstring& title) {
  std::wstring key = title;
  for (wchar_t& c : key) c = c == L' ' ? L'_' : static_cast<wchar_t>(std::towlower(c));
  return key;
}

std::wstring Lower(const std::wstring& text) {
  std::wstring lower = text;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  return lower;
}

}  // namespace

void CQevBitmapButton::Click() const {
  if (disabled || !action) return;
  // A copy runs, so an action that destroys the panel holding this button still executes on a live
  // function.
  const std::function<void()> run = action;
  run();
}

std::wstring CQevCombo::Selected() const {
  if (selection < 0 || selection >= static_cast<int>(items.size())) return {};
  return items[selection];
}

void CQevPanel::OnEnter() {
  // Enter clicks the first row button, such as "Delete Contact" on the delete confirmation panel.
  if (!rowButtons.empty()) rowButtons.front().Click();
}

int CQevPanel::OnTab(int fromLine) const {
  if (textLines.empty()) return -1;
  return (fromLine + 1) % static_cast<int>(textLines.size());
}

CQevBitmapButton& CQevPanel::AddFixedButton(Face face, std::wstring tooltip, std::function<void()> action) {
  fixedButtons.push_back({face, std::move(tooltip), std::move(action), false});
  return fixedButtons.back();
}

CQevBitmapButton& CQevPanel::AddRowButton(Face face, std::wstring tooltip, std::function<void()> action) {
  rowButtons.push_back({face, std::move(tooltip), std::move(action), true});
  return rowButtons.back();
}

CQevBitmapButton* CQevPanel::Button(const std::wstring& tooltip) {
  for (auto* buttons : {&fixedButtons, &rowButtons})
    for (CQevBitmapButton& b : *buttons)
      if (b.tooltip == tooltip) return &b;
  return nullptr;
}

std::wstring LinkQualityText(int quality) {
  if (quality < 0) return L"Ping: Bad";
  // Reverses the 500-less-ping quality: 380 reads "Ping: 120ms".
  return L"Ping: " + std::to_wstring(500 - quality) + L"ms";
}

int LinkQualityFill(int quality, int length) {
  if (quality <= 0) return 0;
  // Quality is capped at 500, scaled to length and rounded down to a multiple of 4: 380 over a
  // length of 50 gives 38, then 36.
  const int filled = std::min(quality, 500) * length / 500;
  return filled - filled % 4;
}

void CQevList::AddTail(std::unique_ptr<CQevPanel> panel) {
  rows_.push_back(std::move(panel));
  ++version_;
}

void CQevList::InsertAt(std::unique_ptr<CQevPanel> panel, int index) {
  // An index out of range is clamped, so -1 inserts at the front and a large one appends.
  index = std::clamp(index, 0, Count());
  rows_.insert(rows_.begin() + index, std::move(panel));
  ++version_;
}

void CQevList::RemoveAt(int index) {
  if (index < 0 || index >= Count()) return;
  // The row may be the one whose button is running: it dies after the
  // erase, with nothing of the list left to touch.
  std::unique_ptr<CQevPanel> gone = std::move(rows_[index]);
  rows_.erase(rows_.begin() + index);
  ++version_;
}

void CQevList::Clear() {
  std::vector<std::unique_ptr<CQevPanel>> gone;
  // Rows are destroyed only after rows_ is already empty, as in RemoveAt.
  gone.swap(rows_);
  ++version_;
}

CQevPanel* CQevList::GetAt(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return rows_[index].get();
}

int CQevList::FindByName(const std::wstring& title) const {
  for (int i = 0; i < Count(); ++i)
    if (rows_[i]->title == title) return i;
  return -1;
}

int CQevList::FindByNameNoCase(const std::wstring& title) const {
  const std::wstring wanted = Lower(title);
  for (int i = 0; i < Count(); ++i)
    if (Lower(rows_[i]->title) == wanted) return i;
  return -1;
}

void CQevList::AddSorted(std::unique_ptr<CQevPanel> panel) {
  const std::wstring key = SortKey(panel->title);
  int at = 0;
  while (at < Count() && SortKey(rows_[at]->title) <= key) ++at;
  InsertAt(std::move(panel), at);
}

bool CQevList::ShowsHints() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const auto& p) { return p->kind == kPanelHint; });
}

bool CQevList::HasRealRows() const {
  // An empty list has neither hints nor real rows, so this and ShowsHints can both be false.
  return std::any_of(rows_.begin(), rows_.end(), [](const auto& p) { return p->kind != kPanelHint; });
}

void CQevList::ShowHints(const std::wstring& heading, const std::vector<std::wstring>& lines, PictureKind picture) {
  // Real rows go too; only the heading is bold and carries the picture.
  Clear();
  auto head = std::make_unique<CQevPanel>(kPanelHint);
  head->text = heading;
  head->boldText = true;
  head->picture = picture;
  head->fill = {240, 240, 240};
  head->selectedFill = head->fill;
  AddTail(std::move(head));
  for (const std::wstring& line : lines) {
    auto row = std::make_unique<CQevPanel>(kPanelHint);
    row->text = line;
    row->fill = {240, 240, 240};
    row->selectedFill = row->fill;
    AddTail(std::move(row));
  }
}

void CQevList::DropHints() {
  const auto before = rows_.size();
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const auto& p) { return p->kind == kPanelHint; }),
              rows_.end());
  if (rows_.size() != before) ++version_;
}

}  // namespace qev
