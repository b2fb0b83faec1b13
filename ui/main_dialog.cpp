#include "ui/main_dialog.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace qev {
namespace {

// The link's sockets are polled this often; a line waits at most this long.
constexpr int kPollMilliseconds = 20;

const wchar_t* ModeName(UiMode mode) {
  switch (mode) {
    case UiMode::kMessenger: return L"Messenger";
    case UiMode::kArena: return L"Arena";
    case UiMode::kDiagnostics: return L"Diagnostics";
    case UiMode::kNoSession: break;
  }
  return L"Not signed in";
}

}  // namespace

CQevUIDlg::CQevUIDlg() : wxFrame(nullptr, wxID_ANY, "Qev"), poll_(this) {
  // A narrow window at the desktop's left edge, almost its full height.
  const wxRect desktop = wxDisplay(0u).GetClientArea();
  SetSize(45, 50, 275, std::max(200, desktop.GetHeight() - 125));

  auto* root = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  wxFont bold = root->GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);

  linkText_ = new wxStaticText(root, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "link");
  linkText_->SetFont(bold);
  statusText_ = new wxStaticText(root, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "status");
  modeText_ = new wxStaticText(root, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "mode");
  column->Add(linkText_, 0, wxALL | wxEXPAND, 6);
  column->Add(statusText_, 0, wxLEFT | wxRIGHT | wxEXPAND, 6);
  column->Add(modeText_, 0, wxALL | wxEXPAND, 6);

  signInPanel_ = new wxPanel(root, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "signInPanel");
  signInPanel_->SetBackgroundColour(wxColour(240, 240, 255));
  auto* form = new wxBoxSizer(wxVERTICAL);
  auto* title = new wxStaticText(signInPanel_, wxID_ANY, "Enter your details..");
  title->SetFont(bold);
  user_ = new wxTextCtrl(signInPanel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "user");
  password_ = new wxTextCtrl(signInPanel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                             wxTE_PASSWORD | wxTE_PROCESS_ENTER, wxDefaultValidator, "password");
  signInButton_ = new wxButton(signInPanel_, wxID_ANY, "Sign in", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "signIn");
  form->Add(title, 0, wxALL, 4);
  form->Add(new wxStaticText(signInPanel_, wxID_ANY, "Nomen (Username)"), 0, wxLEFT | wxRIGHT, 4);
  form->Add(user_, 0, wxALL | wxEXPAND, 4);
  form->Add(new wxStaticText(signInPanel_, wxID_ANY, "Password"), 0, wxLEFT | wxRIGHT, 4);
  form->Add(password_, 0, wxALL | wxEXPAND, 4);
  form->Add(signInButton_, 0, wxALL | wxALIGN_RIGHT, 4);
  signInPanel_->SetSizer(form);
  signInPanel_->Hide();
  column->Add(signInPanel_, 0, wxALL | wxEXPAND, 6);
  root->SetSizer(column);

  signInButton_->Bind(wxEVT_BUTTON, &CQevUIDlg::OnSignInButton, this);
  password_->Bind(wxEVT_TEXT_ENTER, &CQevUIDlg::OnSignInButton, this);
  Bind(wxEVT_TIMER, &CQevUIDlg::OnPoll, this);
  Bind(wxEVT_CLOSE_WINDOW, &CQevUIDlg::OnCloseWindow, this);

  ShowModeText();
  client_ = std::make_unique<UiClient>(io_, *this);
  client_->Start();
  poll_.Start(kPollMilliseconds);
}

CQevUIDlg::~CQevUIDlg() {
  poll_.Stop();
  client_.reset();
}

void CQevUIDlg::OnPoll(wxTimerEvent&) {
  io_.poll();
  io_.restart();
}

void CQevUIDlg::OnLinkState(LinkState state, const std::wstring& text) {
  if (state == LinkState::kClosed) return;
  linkText_->SetLabel(text);
  Layout();
}

void CQevUIDlg::OnStatus(const std::wstring& text) {
  statusText_->SetLabel(text);
  statusText_->Wrap(GetClientSize().GetWidth() - 12);
  Layout();
}

void CQevUIDlg::OnSignIn(const std::wstring& user, const std::wstring& password, bool userLocked) {
  user_->ChangeValue(user);
  user_->Enable(!userLocked);
  password_->ChangeValue(password);
  signInPanel_->Show();
  (!user.empty() && password.empty() ? password_ : user_)->SetFocus();
  GetChildren().front()->Layout();
}

void CQevUIDlg::OnMode(UiMode mode) {
  if (mode != UiMode::kNoSession) signInPanel_->Hide();
  ShowModeText();
}

void CQevUIDlg::OnArena(const std::wstring&) { ShowModeText(); }

void CQevUIDlg::ShowModeText() {
  std::wstring text = ModeName(client_ ? client_->Mode() : UiMode::kNoSession);
  if (client_ && !client_->currentArena().empty()) text += L" - " + client_->currentArena();
  modeText_->SetLabel(text);
  GetChildren().front()->Layout();
}

void CQevUIDlg::OnSignInButton(wxCommandEvent&) {
  client_->SignIn(user_->GetValue().ToStdWstring(), password_->GetValue().ToStdWstring());
  // The password is not kept in the window once it has gone to the engine.
  password_->ChangeValue("");
  signInPanel_->Hide();
  GetChildren().front()->Layout();
}

void CQevUIDlg::OnCloseRequested() { Close(true); }

void CQevUIDlg::OnCloseWindow(wxCloseEvent&) {
  poll_.Stop();
  client_->Close();
  Destroy();
}

}  // namespace qev
