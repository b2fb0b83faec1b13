#pragma once
// qevUI's window: the engine link's state and status lines, the sign-in panel
// and the current mode and arena. The link (UiClient) runs on an io_context
// this window polls from a timer, so every line is handled on the GUI thread
// and the link needs no locks. Its controls carry names ("link", "status",
// "mode", "signInPanel", "user", "password", "signIn") by which tests and
// accessibility tools find them.

#include <wx/frame.h>
#include <wx/timer.h>

#include <boost/asio/io_context.hpp>

#include <memory>

#include "ui/ui_client.h"

class wxButton;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

namespace qev {

class CQevUIDlg : public wxFrame, public UiClientListener {
 public:
  CQevUIDlg();
  ~CQevUIDlg() override;

 private:
  void OnLinkState(LinkState state, const std::wstring& text) override;
  void OnStatus(const std::wstring& text) override;
  void OnSignIn(const std::wstring& user, const std::wstring& password, bool userLocked) override;
  void OnMode(UiMode mode) override;
  void OnArena(const std::wstring& arena) override;
  void OnCloseRequested() override;

  void ShowModeText();
  void OnPoll(wxTimerEvent&);
  void OnSignInButton(wxCommandEvent&);
  void OnCloseWindow(wxCloseEvent&);

  boost::asio::io_context io_;
  std::unique_ptr<UiClient> client_;
  wxTimer poll_;
  wxStaticText* linkText_ = nullptr;
  wxStaticText* statusText_ = nullptr;
  wxStaticText* modeText_ = nullptr;
  wxPanel* signInPanel_ = nullptr;
  wxTextCtrl* user_ = nullptr;
  wxTextCtrl* password_ = nullptr;
  wxButton* signInButton_ = nullptr;
};

}  // namespace qev
