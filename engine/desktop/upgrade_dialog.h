/*
 * A modal dialog that shows the message above a right-aligned row of Exit, Download and Continue
 * buttons, labelled through the text callback. Every button, and closing the box, ends the modal
 * loop with a code. Download first opens the address given to SetAddress, so that call must come
 * before the dialog is shown. The caller enables or disables Continue and Download through the
 * accessors.
 */
#pragma once
// The upgrade question at start-up: Exit (0), Download (opens the address,
// then 0) or Continue (1, disabled for a required upgrade).

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <functional>
#include <string>

namespace qev {

class upgradedialog : public wxDialog {
 public:
  // These ids are used both when the buttons are created and in Bind, so each click is routed by
  // id.
  static constexpr int kContinue = 6000;
  static constexpr int kDownload = 6001;
  static constexpr int kExit = 6002;

  upgradedialog(const wxString& title, const wxString& message,
                const std::function<std::wstring(const std::string&)>& text)
      : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
    // The labels are empty when no text callback is given.
    auto label = [&](const char* id) { return text ? wxString(text(id)) : wxString(); };
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 with wxEXPAND gives the message any extra space, inside a 10 px border.
    sizer->Add(new wxStaticText(this, wxID_ANY, message), 1, wxALL | wxEXPAND, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    exit_ = new wxButton(this, kExit, label("ID_BUTTON_EXIT"));
    download_ = new wxButton(this, kDownload, label("ID_BUTTON_DOWNLOAD"));
    continue_ = new wxButton(this, kContinue, label("ID_BUTTON_CONTINUE"));
    for (auto* b : {exit_, download_, continue_}) buttons->Add(b, 0, wxALL, 5);
    sizer->Add(buttons, 0, wxALIGN_RIGHT);
    // The dialog is sized to fit the message and the button row.
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(0); }, kExit);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(1); }, kContinue);
    Bind(wxEVT_BUTTON,
         [this](wxCommandEvent&) {
           wxLaunchDefaultBrowser("http://" + address_);
           EndModal(0);
         },
         kDownload);
    // Closing the box is leaving, as Exit is.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(0); });
  }

  void SetAddress(const wxString& address) { address_ = address; }
  wxButton* ContinueButton() { return continue_; }
  wxButton* DownloadButton() { return download_; }

 private:
  wxButton* exit_ = nullptr;
  wxButton* download_ = nullptr;
  wxButton* continue_ = nullptr;
  wxString address_;
};

}  // namespace qev
