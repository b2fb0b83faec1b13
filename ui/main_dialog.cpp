#include "ui/main_dialog.h"

#include <wx/choice.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>

#include <algorithm>

#include "ui/content_host.h"
#include "ui/data_folder.h"
#include "ui/look/faces.h"
#include "ui/look/sounds.h"
#include "ui/panel_view.h"
#include "ui/picture_downloads.h"
#include "ui/ui_storage.h"

namespace qev {
namespace {

// The link's sockets are polled this often; a line waits at most this long.
constexpr int kPollMilliseconds = 20;
constexpr int kFadeMilliseconds = 10;
constexpr int kFadeStep = 15;
constexpr int kPollTimer = wxID_HIGHEST + 1;
constexpr int kFadeTimer = wxID_HIGHEST + 2;
// The window leaves this much of the desktop free below it, and opening the
// chat pane leaves this much free to its right.
constexpr int kDesktopBottomGap = 125;
constexpr int kDesktopRightGap = 100;
constexpr int kMinHeight = 3 * CQevUIDlg::kHeaderHeight + 215;
const wxColour kBackground(200, 200, 200);
const wxColour kChatButtonBack(230, 230, 230);

bool IsMiddleList(ListId id) {
  switch (id) {
    case ListId::kSignIn:
    case ListId::kContacts:
    case ListId::kFavourites:
    case ListId::kSubArenas:
    case ListId::kArenaUsers:
    case ListId::kOnlineContacts:
    case ListId::kDevices:
    case ListId::kDiagnostics:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* ListName(ListId id) {
  switch (id) {
    case ListId::kHeader: return "headerList";
    case ListId::kInfo: return "infoList";
    case ListId::kSignIn: return "signInList";
    case ListId::kContacts: return "contactList";
    case ListId::kFavourites: return "favouriteList";
    case ListId::kSubArenas: return "subArenaList";
    case ListId::kArenaUsers: return "arenaUserList";
    case ListId::kOnlineContacts: return "onlineContactList";
    case ListId::kDevices: return "deviceList";
    case ListId::kDiagnostics: return "diagnosticsList";
    case ListId::kChatHeader: return "chatHeaderList";
    case ListId::kChatMembers: return "chatMemberList";
    case ListId::kCount: break;
  }
  return "";
}

CQevUIDlg::CQevUIDlg(UiClientOptions options)
    : wxFrame(nullptr, wxID_ANY, "Qev", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX),
      poll_(this, kPollTimer),
      fade_(this, kFadeTimer) {
  SetIcons(AppIcons());
  // Without its folders the settings file cannot be written; the window
  // still works, and forgets the font size and favourites on close.
  CreateUiDataFolders();
  settings_ = std::make_unique<UiStorageFile>(UiDataFolder());
  wxToolTip::SetAutoPop(20000);
  const wxRect desktop = wxGetClientDisplayRect();
  SetSize(45, 50, kCollapsedWidth, std::max(kMinHeight, desktop.GetHeight() - kDesktopBottomGap));

  root_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "root");
  root_->SetBackgroundColour(kBackground);
  screen_ = std::make_unique<UiScreen>(io_, *this, *this, options);
  // Avatars and arena pictures land in the data folder; a row shows its
  // picture at the first repaint after it arrived. The content host (for
  // arena pictures) comes from the environment here.
  downloads_ = std::make_unique<UiPictureDownloads>(io_, UiDataFolder(), SystemUiProxy(), [this](const std::string&) {
    for (CQevListView* view : views_)
      if (view && view->IsShown()) view->Refresh(false);
  });
  screen_->SetDownloads(downloads_.get(), ContentAddress(std::nullopt, ProcessEnvironment).value_or(""));
  for (int i = 0; i < kListCount; ++i) {
    const auto id = static_cast<ListId>(i);
    views_[i] = new CQevListView(root_, screen_->List(id), ListName(id));
  }
  // The pane opens and closes when the engine confirms the chat room.
  chatExpand_ = new CQevExpand(root_, "chatExpand", [this] { screen_->ToggleChatPane(); });
  infoExpand_ = new CQevExpand(root_, "infoExpand", [this] { screen_->ToggleInfoArea(); });
  BuildChatPane();

  Bind(wxEVT_TIMER, &CQevUIDlg::OnPoll, this, kPollTimer);
  Bind(wxEVT_TIMER, &CQevUIDlg::OnFade, this, kFadeTimer);
  Bind(wxEVT_CLOSE_WINDOW, &CQevUIDlg::OnCloseWindow, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    Relayout();
  });

  ApplySizeLimits();
  Relayout();
  // The window fades in where the display can blend it; elsewhere it just
  // appears.
  if (CanSetTransparent() && SetTransparent(0)) fade_.Start(kFadeMilliseconds);

  screen_->Start();
  SyncScreen();
  poll_.Start(kPollMilliseconds);
}

CQevUIDlg::~CQevUIDlg() {
  poll_.Stop();
  fade_.Stop();
  // The canvases read the model's lists: they go before the model does.
  DestroyChildren();
  screen_.reset();
  downloads_.reset();
}

void CQevUIDlg::BuildChatPane() {
  CQevListView& header = View(ListId::kChatHeader);
  wxArrayString sizes;
  for (const wchar_t* size : UiScreen::kFontSizes) sizes.Add(size);
  fontSize_ = new wxChoice(&header, wxID_ANY, wxDefaultPosition, wxDefaultSize, sizes, 0, wxDefaultValidator,
                           "fontSize");
  fontSize_->SetFont(RowFonts::Make().plain);
  fontSize_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    screen_->SetFontSize(fontSize_->GetSelection());
    ApplyFontSize();
  });
  chatText_ = new wxTextCtrl(root_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2, wxDefaultValidator, "chatText");
  chatInput_ = new wxTextCtrl(root_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE,
                              wxDefaultValidator, "chatInput");
  chatButtonArea_ = new wxPanel(root_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "chatButtonArea");
  chatButtonArea_->SetBackgroundColour(kChatButtonBack);
  ApplyFontSize();
}

// --- layout ----------------------------------------------------------------

void CQevUIDlg::Relayout() {
  if (!root_) return;
  const wxSize client = GetClientSize();
  root_->SetSize(client);
  LayOutColumn(client);
  LayOutChatPane(client);
  shownMiddle_ = screen_->MiddleList();
  shownInfo_ = screen_->infoShown();
  if (chatText_->IsShown()) chatText_->ShowPosition(chatText_->GetLastPosition());
}

void CQevUIDlg::LayOutColumn(const wxSize& client) {
  const int width = client.GetWidth(), height = client.GetHeight();
  View(ListId::kHeader).SetSize(kColumnLeft, kColumnLeft, kColumnWidth, kHeaderHeight);

  const bool info = screen_->infoShown();
  const int infoTop = height - kBottomMargin - kInfoHeight;
  View(ListId::kInfo).SetSize(kColumnLeft, infoTop, kColumnWidth, kInfoHeight);
  View(ListId::kInfo).Show(info);

  // While the info area is hidden the middle list reaches down to the
  // expand button.
  const int middleBottom = info ? infoTop - kColumnLeft : height - kBottomMargin;
  const ListId middle = screen_->MiddleList();
  for (int i = 0; i < kListCount; ++i) {
    const auto id = static_cast<ListId>(i);
    if (!IsMiddleList(id)) continue;
    if (id == middle) View(id).SetSize(kColumnLeft, kMiddleTop, kColumnWidth, std::max(0, middleBottom - kMiddleTop));
    View(id).Show(id == middle);
  }

  chatExpand_->SetSize(width - kBottomMargin, (height - 50) / 2, kBottomMargin, 50);
  chatExpand_->SetFace(paneOpen_ ? ExpandFace::kChatOpen : ExpandFace::kChatClosed);
  infoExpand_->SetSize(112, height - kBottomMargin, 50, kBottomMargin);
  infoExpand_->SetFace(info ? ExpandFace::kInfoShown : ExpandFace::kInfoHidden);
}

void CQevUIDlg::LayOutChatPane(const wxSize& client) {
  const int width = client.GetWidth(), height = client.GetHeight();
  CQevListView& header = View(ListId::kChatHeader);
  CQevListView& members = View(ListId::kChatMembers);
  for (wxWindow* part : std::initializer_list<wxWindow*>{&header, &members, chatText_, chatInput_, chatButtonArea_})
    part->Show(paneOpen_);
  if (!paneOpen_) return;

  const int right = width - kBottomMargin;
  const int bottom = height - kBottomMargin;
  header.SetSize(kChatLeft, kColumnLeft, right - kChatLeft, kHeaderHeight);
  // The font choice stands left of the header row's own buttons.
  const wxSize combo = fontSize_->GetBestSize();
  int comboRight = header.GetClientSize().GetWidth() - 4;
  if (const CQevPanel* row = screen_->List(ListId::kChatHeader).GetAt(0); row && !row->rowButtons.empty())
    comboRight = header.ButtonRect(0, true, int(row->rowButtons.size()) - 1).GetX() - 6;
  fontSize_->SetSize(comboRight - combo.GetWidth(), std::max(0, kHeaderHeight - combo.GetHeight() - 2), combo.GetWidth(),
                     combo.GetHeight());

  const int membersLeft = right - kMemberWidth;
  members.SetSize(membersLeft, kMiddleTop, kMemberWidth, bottom - kMiddleTop);
  const int inputTop = bottom - kInputHeight;
  const int inputRight = membersLeft - kBottomMargin - kChatButtonWidth;
  chatText_->SetSize(kChatLeft, kMiddleTop, membersLeft - kBottomMargin - kChatLeft,
                     inputTop - kBottomMargin - kMiddleTop);
  chatInput_->SetSize(kChatLeft, inputTop, inputRight - kChatLeft, kInputHeight);
  chatButtonArea_->SetSize(inputRight, inputTop, kChatButtonWidth, kInputHeight);
}

void CQevUIDlg::ApplySizeLimits() {
  // Open, the window may grow freely; closed, it is exactly the column wide.
  if (paneOpen_)
    SetSizeHints(wxSize(kOpenMinWidth, kMinHeight), wxDefaultSize);
  else
    SetSizeHints(wxSize(kCollapsedWidth, kMinHeight), wxSize(kCollapsedWidth, -1));
}

void CQevUIDlg::ShowChatPane(bool open) {
  paneOpen_ = open;
  if (open) {
    SetWindowStyleFlag(GetWindowStyleFlag() | wxMAXIMIZE_BOX);
    ApplySizeLimits();
    const wxRect desktop = wxGetClientDisplayRect();
    const int width = desktop.GetX() + desktop.GetWidth() - kDesktopRightGap - GetPosition().x;
    SetSize(std::max(kOpenMinWidth, width), GetSize().GetHeight());
  } else {
    // A maximised window is restored first, or the narrow width would not
    // hold.
    if (IsMaximized()) Maximize(false);
    SetWindowStyleFlag(GetWindowStyleFlag() & ~wxMAXIMIZE_BOX);
    ApplySizeLimits();
    SetSize(kCollapsedWidth, GetSize().GetHeight());
  }
  Relayout();
}

void CQevUIDlg::ApplyFontSize() {
  const int index = std::clamp(screen_->fontSize(), 0, int(std::size(UiScreen::kFontTwips)) - 1);
  appliedFontSize_ = screen_->fontSize();
  if (fontSize_->GetSelection() != index) fontSize_->SetSelection(index);
  // Twips are twentieths of a point.
  const wxFont font(wxFontInfo(UiScreen::kFontTwips[index] / 20.0).FaceName("DejaVu Sans"));
  chatText_->SetFont(font);
  chatInput_->SetFont(font);
}

// --- the model's requests --------------------------------------------------

void CQevUIDlg::SyncScreen() {
  syncQueued_ = false;
  if (closing_) return;
  for (CQevListView* view : views_) view->Sync();
  if (screen_->activityFrame() != shownActivity_) {
    shownActivity_ = screen_->activityFrame();
    View(ListId::kHeader).SetPictureOverride(0, ActivityFrame(shownActivity_));
  }
  if (screen_->fontSize() != appliedFontSize_) ApplyFontSize();
  if (screen_->chatOpen() != paneOpen_) ShowChatPane(screen_->chatOpen());
  if (screen_->MiddleList() != shownMiddle_ || screen_->infoShown() != shownInfo_) Relayout();
}

void CQevUIDlg::Changed() {
  // The model calls this from inside the handlers of the rows' own controls
  // (Enter in a sign-in line clears the sign-in list): the canvases rebuild
  // their controls only once that handler has returned.
  if (syncQueued_ || closing_) return;
  syncQueued_ = true;
  CallAfter([this] {
    SyncScreen();
    // Rows edited in place repaint even where a list's version stood still.
    for (CQevListView* view : views_)
      if (view->IsShown()) view->Refresh(false);
    Relayout();
  });
}

void CQevUIDlg::FocusTextLine(ListId list, int row, int line) { View(list).FocusTextLine(row, line); }

void CQevUIDlg::PlaySound(Sound sound) { ::qev::PlaySound(sound); }

void CQevUIDlg::Close() {
  if (closing_) return;
  closing_ = true;
  poll_.Stop();
  fade_.Stop();
  Destroy();
}

void CQevUIDlg::ShowHelpContent() {
  // The help's web content comes beside the chat; the pane opens for it.
  if (!screen_->chatOpen()) screen_->ToggleChatPane();
}

void CQevUIDlg::OpenSignUp() {
  // The sign-up page lives on the maker's web service, whose address the
  // client is not told (the engine fetches the server configuration, not
  // qevUI). Until a setting names it, the button opens nothing.
}

std::optional<std::wstring> CQevUIDlg::Read(const std::wstring& user, const std::wstring& key) {
  return settings_->Read(user, key);
}

void CQevUIDlg::Write(const std::wstring& user, const std::wstring& key, const std::wstring& value) {
  settings_->Write(user, key, value);
}

// --- events ----------------------------------------------------------------

void CQevUIDlg::OnPoll(wxTimerEvent&) {
  io_.poll();
  io_.restart();
  SyncScreen();
}

void CQevUIDlg::OnFade(wxTimerEvent&) {
  alpha_ = std::min(255, alpha_ + kFadeStep);
  SetTransparent(static_cast<wxByte>(alpha_));
  if (alpha_ == 255) fade_.Stop();
}

void CQevUIDlg::OnCloseWindow(wxCloseEvent&) {
  // The user closes: the model detaches from the engine, then the frame goes.
  if (!closing_) screen_->Close();
  Close();
}

}  // namespace qev
