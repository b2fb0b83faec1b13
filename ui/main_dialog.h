#pragma once
// qevUI's window. The screen model (UiScreen) owns every row, mode, view and
// action; this window lays its lists out, paints them through CQevListView,
// and turns input into the model's calls. The model and its engine link run
// on an io_context this window polls from a timer, so every line is handled
// on the GUI thread and nothing needs a lock.
//
// Layout, in client coordinates: a left column 261 wide at x 5 (header list
// at the top, the mode's middle list from y 70, the info list at the bottom),
// two thin expand buttons, and the chat pane from x 267 while it is open.
// Windows carry names tests find them by: the lists' names in ListName(),
// "chatExpand", "infoExpand", "fontSize", "chatText", "chatInput",
// "chatButtonArea", "webContent" (once made) and the sign-up dialog
// "signUp".
//
// Web content (the content page in place of the member list, the help,
// the sign-up page) comes from the content host given in the options; without
// one the buttons that would show it do nothing.

#include <wx/frame.h>
#include <wx/timer.h>

#include <boost/asio/io_context.hpp>

#include <array>
#include <memory>
#include <string>

#include "ui/chat_view.h"
#include "ui/screen.h"

class wxPanel;

namespace qev {

class CQevExpand;
class CQevListView;
class CQevSizeChoice;
class CQevWebContent;
class UiPictureDownloads;
class UiSettings;

struct WindowOptions {
  UiClientOptions client;
  // "http://host:port" or "https://host:port" of the content host
  // (ContentAddress), or empty.
  std::string contentAddress;
  // Pages and links shown outside the window; the desktop's browser when
  // empty.
  OpenAddress openInBrowser;
  // False sends every page to openInBrowser, as where the toolkit has no
  // browser engine.
  bool embedWebPages = true;
};

// The window name of a list's canvas.
const char* ListName(ListId id);

class CQevUIDlg : public wxFrame, public ScreenWindow, public ScreenStorage {
 public:
  static constexpr int kCollapsedWidth = 275;
  static constexpr int kOpenMinWidth = 595;
  static constexpr int kColumnLeft = 5;
  static constexpr int kColumnWidth = 261;
  static constexpr int kHeaderHeight = 60;
  static constexpr int kMiddleTop = 70;
  static constexpr int kInfoHeight = 164;
  static constexpr int kBottomMargin = 6;
  static constexpr int kChatLeft = 267;
  static constexpr int kMemberWidth = 160;
  static constexpr int kWebContentWidth = 256;
  static constexpr int kInputHeight = 40;
  static constexpr int kChatButtonWidth = 40;

  // The link opens its socket here, so a test may construct the window
  // inside a network namespace of its own.
  explicit CQevUIDlg(WindowOptions options);
  explicit CQevUIDlg(UiClientOptions options = {});
  ~CQevUIDlg() override;

  UiScreen& screen() { return *screen_; }
  CQevListView& View(ListId id) { return *views_[static_cast<int>(id)]; }
  // Whether the chat pane shows; it follows the model's chatOpen().
  bool chatOpen() const { return paneOpen_; }
  // Whether the web content stands in place of the member list (while the
  // pane is open), and the page it shows.
  bool webContentShown() const { return webShown_; }
  CQevWebContent& webContent() { return *web_; }
  CQevChatText& chatText() { return *chatText_; }
  CQevChatInput& chatInput() { return *chatInput_; }
  CQevChatButton& chatButton() { return *chatButton_; }
  // Brings every canvas, the layout and the header's activity picture up to
  // the model now, rather than at the next poll.
  void SyncScreen();

  // ScreenWindow. Close() is the model's: it destroys the frame without
  // asking the model again. To close as the user does, call
  // wxWindow::Close() on a wxWindow pointer; that detaches first.
  void Changed() override;
  void FocusTextLine(ListId list, int row, int line) override;
  void PlaySound(Sound sound) override;
  void Close() override;
  void OpenSignUp() override;
  void ShowHelpContent() override;
  void SaveChat() override;
  void ToggleWebContent() override;

  // Saves the chat as rich text at `path`; a file that cannot be created is
  // told in a message box. False then.
  bool SaveChatTo(const std::string& path);

  // ScreenStorage: the per-user settings file in the data folder; what it
  // cannot take is kept in memory, and said once in a message box.
  std::optional<std::wstring> Read(const std::wstring& user, const std::wstring& key) override;
  void Write(const std::wstring& user, const std::wstring& key, const std::wstring& value) override;

 private:
  void BuildChatPane();
  void Relayout();
  void LayOutColumn(const wxSize& client);
  void LayOutChatPane(const wxSize& client);
  void ApplySizeLimits();
  // Opening widens the window to the desktop's width less 100 from its left
  // edge and allows maximising; closing gives back the narrow column.
  void ShowChatPane(bool open);
  void ApplyFontSize();
  void SyncChat();
  // The arena the content page names now: the current one, or "General
  // Chat" in Messenger mode and outside arenas.
  std::wstring ContentArena();
  // Shows a page beside the chat; where none can be embedded it opens in
  // the desktop's browser and the member list stays.
  void ShowWebPage(const std::string& address);
  void OpenOutside(const std::string& address);

  void OnPoll(wxTimerEvent&);
  void OnFade(wxTimerEvent&);
  void OnCloseWindow(wxCloseEvent&);

  std::unique_ptr<UiSettings> settings_;
  boost::asio::io_context io_;
  std::unique_ptr<UiPictureDownloads> downloads_;
  std::unique_ptr<UiScreen> screen_;
  wxTimer poll_;
  wxTimer fade_;
  int alpha_ = 0;

  wxPanel* root_ = nullptr;
  std::array<CQevListView*, kListCount> views_{};
  CQevExpand* chatExpand_ = nullptr;
  CQevExpand* infoExpand_ = nullptr;
  CQevSizeChoice* fontSize_ = nullptr;
  CQevChatText* chatText_ = nullptr;
  CQevChatInput* chatInput_ = nullptr;
  CQevChatButton* chatButton_ = nullptr;

  std::string contentAddress_;
  OpenAddress openInBrowser_;
  bool embedWebPages_ = true;
  std::unique_ptr<CQevWebContent> web_;
  bool webShown_ = false;
  std::wstring webArena_;  // the arena of the last page loaded for an arena

  bool paneOpen_ = false;
  bool syncQueued_ = false;
  bool closing_ = false;
  int shownActivity_ = -1;
  int appliedFontSize_ = -1;
  ListId shownMiddle_ = ListId::kCount;
  bool shownInfo_ = true;
};

}  // namespace qev
