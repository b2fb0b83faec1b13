#include "ui/main_dialog.h"

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/tooltip.h>
#include <wx/webview.h>

#include <algorithm>

#include "ui/data_folder.h"
#include "ui/look/faces.h"
#include "ui/look/sounds.h"
#include "ui/panel_view.h"
#include "ui/picture_downloads.h"
#include "ui/size_choice.h"
#include "ui/ui_storage.h"
#include "ui/web_content.h"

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

namespace {
WindowOptions WithClient(UiClientOptions client) {
  WindowOptions options;
  options.client = std::move(client);
  return options;
}
}  // namespace

CQevUIDlg::CQevUIDlg(UiClientOptions options) : CQevUIDlg(WithClient(std::move(options))) {}

CQevUIDlg::CQevUIDlg(WindowOptions options)
    : wxFrame(nullptr, wxID_ANY, "Qev", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE & ~wxMAXIMIZE_BOX),
      poll_(this, kPollTimer),
      fade_(this, kFadeTimer),
      contentAddress_(std::move(options.contentAddress)),
      openInBrowser_(std::move(options.openInBrowser)),
      embedWebPages_(options.embedWebPages) {
  SetIcons(AppIcons());
  // Without its folders the settings file cannot be written; the window
  // still works, and forgets the font size and favourites on close.
  CreateUiDataFolders();
  settings_ = std::make_unique<UiSettings>(UiDataFolder(), [this](const std::wstring& message) {
    // After the handler that saved: a modal box inside it would run the
    // loop under the model's feet.
    CallAfter([this, message] { wxMessageBox(message, "Qev", wxOK | wxICON_ERROR, this); });
  });
  wxToolTip::SetAutoPop(20000);
  const wxRect desktop = wxGetClientDisplayRect();
  SetSize(45, 50, kCollapsedWidth, std::max(kMinHeight, desktop.GetHeight() - kDesktopBottomGap));

  root_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "root");
  root_->SetBackgroundColour(kBackground);
  screen_ = std::make_unique<UiScreen>(io_, *this, *this, options.client);
  // Avatars and arena pictures land in the data folder; a row shows its
  // picture at the first repaint after it arrived (a canvas keeps no
  // picture it could not load, so the repaint reads the new file).
  downloads_ = std::make_unique<UiPictureDownloads>(io_, UiDataFolder(), SystemUiProxy(), [this](const std::string&) {
    for (CQevListView* view : views_)
      if (view && view->IsShown()) view->Refresh(false);
  });
  screen_->SetDownloads(downloads_.get(), contentAddress_);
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
  fontSize_ = new CQevSizeChoice(&header, sizes, "fontSize");
  fontSize_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    screen_->SetFontSize(fontSize_->GetSelection());
    ApplyFontSize();
  });
  const OpenAddress outside = [this](const std::string& address) { OpenOutside(address); };
  chatText_ = new CQevChatText(root_, screen_->chatText(), outside);
  chatInput_ = new CQevChatInput(
      root_, [this] { return screen_->chatOptions().enterInsertsBreak; },
      [this](std::wstring text) { screen_->SendChatInput(std::move(text)); });
  chatButton_ = new CQevChatButton(root_, [this] { chatInput_->Send(); });
  chatInput_->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    event.Skip();
    chatButton_->SetMarked(!chatInput_->IsEmpty());
  });
  web_ = std::make_unique<CQevWebContent>(root_, embedWebPages_, outside);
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
  wxWindow* web = web_->view();
  for (wxWindow* part : std::initializer_list<wxWindow*>{&header, chatText_, chatInput_, chatButton_})
    part->Show(paneOpen_);
  members.Show(paneOpen_ && !webShown_);
  if (web) web->Show(paneOpen_ && webShown_);
  if (!paneOpen_) return;

  const int right = width - kBottomMargin;
  const int bottom = height - kBottomMargin;
  header.SetSize(kChatLeft, kColumnLeft, right - kChatLeft, kHeaderHeight);
  // The font choice stands left of the header row's own buttons, in line
  // with them.
  const wxSize combo = fontSize_->GetBestSize();
  int comboRight = header.GetClientSize().GetWidth() - 4;
  int comboTop = std::max(0, kHeaderHeight - combo.GetHeight() - 2);
  if (const CQevPanel* row = screen_->List(ListId::kChatHeader).GetAt(0); row && !row->rowButtons.empty()) {
    const wxRect leftmost = header.ButtonRect(0, true, int(row->rowButtons.size()) - 1);
    comboRight = leftmost.GetX() - 6;
    comboTop = leftmost.GetY() + (leftmost.GetHeight() - combo.GetHeight()) / 2;
  }
  fontSize_->SetSize(comboRight - combo.GetWidth(), comboTop, combo.GetWidth(), combo.GetHeight());

  // The web content takes the member list's place, wider, and the text and
  // input narrow by as much.
  const int sideWidth = webShown_ ? kWebContentWidth : kMemberWidth;
  const int sideLeft = right - sideWidth;
  members.SetSize(sideLeft, kMiddleTop, kMemberWidth, bottom - kMiddleTop);
  if (web) web->SetSize(sideLeft, kMiddleTop, sideWidth, bottom - kMiddleTop);
  const int inputTop = bottom - kInputHeight;
  const int inputRight = sideLeft - kBottomMargin - kChatButtonWidth;
  chatText_->SetSize(kChatLeft, kMiddleTop, sideLeft - kBottomMargin - kChatLeft,
                     inputTop - kBottomMargin - kMiddleTop);
  chatInput_->SetSize(kChatLeft, inputTop, inputRight - kChatLeft, kInputHeight);
  chatButton_->SetSize(inputRight, inputTop, kChatButtonWidth, kInputHeight);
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
  chatText_->SetTwips(UiScreen::kFontTwips[index]);
  chatInput_->SetFont(font);
}

void CQevUIDlg::SyncChat() {
  chatText_->Sync();
  // While the web content shows, it follows the arena.
  const std::wstring arena = ContentArena();
  if (webShown_ && arena != webArena_) {
    webArena_ = arena;
    ShowWebPage(ContentPageAddress(contentAddress_, screen_->client().userName(), arena));
  }
}

std::wstring CQevUIDlg::ContentArena() {
  const std::wstring& arena = screen_->client().currentArena();
  return screen_->mode() == UiMode::kMessenger || arena.empty() ? std::wstring(kContentGeneralChat) : arena;
}

void CQevUIDlg::ShowWebPage(const std::string& address) {
  if (web_->Load(address)) {
    if (!webShown_) {
      webShown_ = true;
      Relayout();
    }
    return;
  }
  OpenOutside(address);
}

void CQevUIDlg::OpenOutside(const std::string& address) {
  if (openInBrowser_)
    openInBrowser_(address);
  else
    OpenInDesktopBrowser(address);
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
  SyncChat();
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
  // The help's web content comes beside the chat; the pane opens for it
  // once the engine names the room.
  if (!screen_->chatOpen()) screen_->ToggleChatPane();
  if (contentAddress_.empty()) return;
  // The next arena change shows that arena's page again.
  webArena_ = ContentArena();
  ShowWebPage(ContentPageAddress(contentAddress_, screen_->client().userName(), kContentHelpArena));
}

void CQevUIDlg::ToggleWebContent() {
  if (contentAddress_.empty()) return;
  if (webShown_) {
    webShown_ = false;
    Relayout();
    return;
  }
  webArena_ = ContentArena();
  ShowWebPage(ContentPageAddress(contentAddress_, screen_->client().userName(), webArena_));
}

void CQevUIDlg::OpenSignUp() {
  if (contentAddress_.empty()) return;
  const std::string address = contentAddress_ + "/";
  if (embedWebPages_) {
    auto* dialog = new CQevSignUpDialog(this, address);
    if (dialog->view()) {
      dialog->Show();
      return;
    }
    dialog->Destroy();
  }
  OpenOutside(address);
}

void CQevUIDlg::SaveChat() {
  wxFileDialog dialog(this, "Save chat contents", "", "", "Rich Text Files (*.rtf)|*.rtf",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  // The toolkit's dialog on GTK adds no extension of its own.
  wxString path = dialog.GetPath();
  if (!path.Lower().EndsWith(".rtf")) path += ".rtf";
  SaveChatTo(std::string(path.utf8_str()));
}

bool CQevUIDlg::SaveChatTo(const std::string& path) {
  const int index = std::clamp(screen_->fontSize(), 0, int(std::size(UiScreen::kFontTwips)) - 1);
  if (WriteChatRtf(path, screen_->chatText(), UiScreen::kFontTwips[index])) return true;
  wxMessageBox("Unable to create file " + wxString::FromUTF8(path), "Qev", wxOK | wxICON_ERROR, this);
  return false;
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
