// Balloon notices and the upgrade dialog.

#include "engine/desktop/main_window.h"
#include "engine/desktop/upgrade_dialog.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

namespace qev {
namespace {

class TaskBarBalloon : public wxFrame {
 public:
  static constexpr int kTimerId = 10101;

  TaskBarBalloon(const wxString& title, const wxString& text)
      : wxFrame(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(200, 40),
                wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxFRAME_SHAPED | wxBORDER_NONE, "frame"),
        timer_(this, kTimerId) {
    SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* titleText = new wxStaticText(this, wxID_ANY, title);
    titleText->SetFont(titleText->GetFont().Bold());
    sizer->Add(titleText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(new wxStaticText(this, wxID_ANY, text), 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetSizerAndFit(sizer);
    Bind(wxEVT_PAINT, &TaskBarBalloon::OnPaint, this);
    // When the one-shot timer fires the frame destroys itself; this is the only thing that frees
    // the balloon that ShowBalloon allocates.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Destroy(); }, kTimerId);
  }

  void showBalloon(int milliseconds) {
    Hide();
    Show();
    // For example, a 200-pixel-wide frame centred on a 1920-pixel screen starts at x=860; 2*860-2
    // gives 1718, so its right edge lands at 1918.
    Centre();
    // Twice the centred position, less 2: the bottom-right corner ends 2
    // pixels from the screen's bottom-right corner.
    wxPoint centred = GetPosition();
    Move(2 * centred.x - 2, 2 * centred.y - 2);
    // StartOnce means the timer fires a single time, so the balloon closes after `milliseconds`
    // without any further call.
    timer_.StartOnce(milliseconds);
  }

 private:
  // Draws a blue outline over the whole client area, because the frame has no border of its own.
  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetPen(wxPen(wxColour(40, 110, 170)));
    dc.SetBrush(*wxWHITE_BRUSH);
    wxSize size = GetClientSize();
    dc.DrawRectangle(0, 0, size.x, size.y);
  }

  wxTimer timer_;
};


}  // namespace

// The balloon is created on the heap and no pointer to it is kept, because it frees itself when
// its timer fires.
void ShowBalloon(const std::wstring& title, const std::wstring& text, int milliseconds) {
  auto* balloon = new TaskBarBalloon(wxString(title), wxString(text));
  balloon->showBalloon(milliseconds);
}

// Returns the code from ShowModal. Continue is disabled unless `continueEnabled` is set, and
// Download is disabled when the address is empty.
int RunUpgradeDialog(const std::wstring& title, const std::wstring& message, bool continueEnabled,
                     const std::wstring& downloadAddress,
                     const std::function<std::wstring(const std::string&)>& languageText) {
  upgradedialog dialog(wxString(title), wxString(message), languageText);
  if (!continueEnabled) dialog.ContinueButton()->Disable();
  if (downloadAddress.empty())
    dialog.DownloadButton()->Disable();
  else
    dialog.SetAddress(wxString(downloadAddress));
  return dialog.ShowModal();
}

}  // namespace qev
