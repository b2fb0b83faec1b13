#pragma once
// What qevUI's window shows, without the window: the lists of rows, the
// mode and view, the header and info area, the sign-in panel, the empty-list
// hints, favourites, invitations and the font size, all driven by the engine
// link's lines and by the buttons of the rows. The window (ui/main_dialog)
// lays the lists out and paints them; tests drive this model against a
// scripted engine without a display.
//
// Thread: everything runs on the io_context given to the constructor, which
// the window turns from its own event loop.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ui/chat_text.h"
#include "ui/look/face.h"
#include "ui/panel.h"
#include "ui/ui_client.h"

namespace qev {

enum class ListId {
  kHeader,
  kInfo,
  kSignIn,
  kContacts,
  kFavourites,
  kSubArenas,
  kArenaUsers,
  kOnlineContacts,
  kDevices,
  kDiagnostics,
  kChatHeader,
  kChatMembers,
  kCount
};
constexpr int kListCount = static_cast<int>(ListId::kCount);

enum class ArenaView { kSubArenas, kArenaUsers, kFavourites, kOnlineContacts };
enum class MessengerView { kContacts, kFavourites };
enum class DiagnosticsView { kPanels, kDevices };

// What the model asks of the window.
class ScreenWindow {
 public:
  virtual ~ScreenWindow() = default;
  // Lists, mode, view or the info area changed: lay out again and repaint
  // the lists whose Version() moved.
  virtual void Changed() {}
  // Put the keyboard focus into a text line of a row.
  virtual void FocusTextLine(ListId list, int row, int line) {}
  virtual void PlaySound(Sound sound) {}
  // The engine released the client, or the user closed it: close the window.
  virtual void Close() {}
  // "Register a new Nomen": open the sign-up page.
  virtual void OpenSignUp() {}
  // "Show Help" outside the sign-in: the help content beside the chat.
  virtual void ShowHelpContent() {}
  // The chat header's buttons that need the desktop: a file to save the
  // chat in, and the web content in place of the member list.
  virtual void SaveChat() {}
  virtual void ToggleWebContent() {}
};

// The client's settings file, per user.
class ScreenStorage {
 public:
  virtual ~ScreenStorage() = default;
  virtual std::optional<std::wstring> Read(const std::wstring& user, const std::wstring& key) = 0;
  virtual void Write(const std::wstring& user, const std::wstring& key, const std::wstring& value) = 0;
};

// Fetches pictures into the data folder: avatars and arena pictures. A file
// that exists already is not fetched again.
class ScreenDownloads {
 public:
  virtual ~ScreenDownloads() = default;
  // `address`: "http://host[:port]/path"; `file`: relative to the data
  // folder.
  virtual void FetchPicture(const std::string& address, const std::string& file) = 0;
};

struct ChatOptions {
  bool friendsFilter = false;
  bool audio = false;  // join and message sounds
  bool timestamps = false;
  bool enterInsertsBreak = false;  // then only the chat button sends
};

class UiScreen : public UiClientListener {
 public:
  // The names the chat shows for the server's and the engine's own lines.
  static constexpr const wchar_t* kOrbitalSender = L"Qev Orbital Mesh";
  static constexpr const wchar_t* kEngineSender = L"Local Qev Engine";
  static constexpr int kFavouriteLimit = 16;
  static constexpr const wchar_t* kFontSizes[] = {L"Small Font", L"Medium Font", L"Large Font", L"Jumbo Font",
                                                  L"Fontzilla"};
  // Character heights of the chat styles, in twips, per font size.
  static constexpr int kFontTwips[] = {144, 180, 200, 220, 250};
  static constexpr std::chrono::milliseconds kSecond{1000};
  static constexpr std::chrono::milliseconds kSettle{2000};

  UiScreen(boost::asio::io_context& io, ScreenWindow& window, ScreenStorage& storage, UiClientOptions options = {});
  ~UiScreen() override;
  UiScreen(const UiScreen&) = delete;
  UiScreen& operator=(const UiScreen&) = delete;

  // Shows the welcome help and starts looking for the engine and the timers.
  void Start();
  // The window closes: detaches from the engine.
  void Close();

  UiClient& client() { return *client_; }
  CQevList& List(ListId id) { return *lists_[static_cast<int>(id)]; }
  // The list between header and info area for the current mode and view.
  ListId MiddleList() const;

  UiMode mode() const { return mode_; }
  ArenaView arenaView() const { return arenaView_; }
  MessengerView messengerView() const { return messengerView_; }
  DiagnosticsView diagnosticsView() const { return diagnosticsView_; }
  bool infoShown() const { return infoShown_; }
  // The header panel's title (the mode's name) and status line.
  const std::wstring& headerTitle() const;
  const std::wstring& status() const;
  int activityFrame() const { return activityFrame_; }
  int fontSize() const { return fontSize_; }
  const std::wstring& favouritesText() const { return favouritesText_; }

  // Header buttons and the expand button of the info area.
  void SwitchMode(UiMode mode);
  void SwitchView();
  void ToggleInfoArea();
  // Font size 0 to 4: stored for the user, applied by the window.
  void SetFontSize(int index);

  // Info area.
  void ShowInfoPanel(std::unique_ptr<CQevPanel> panel, bool reveal);
  void ShowNextInfo();

  // Arena mode.
  void EnterArena(std::wstring path, std::wstring password);
  void GoHome();
  void GoBack();
  void ShowCreateArena();
  void ShowArenaStatus();
  void AddFavourite(std::wstring path);
  void DeleteFavourite(std::wstring path);
  void ShowProfile(std::wstring user);

  // Messenger mode.
  void ShowAddContact(std::wstring name);
  // The private-message panel of a contact or arena user.
  void ShowPrivateMessage(std::wstring user, bool arena);

  // Chat pane.
  bool chatOpen() const { return chatOpen_; }
  const ChatText& chatText() const { return chatText_; }
  const ChatOptions& chatOptions() const { return chatOptions_; }
  // The thin button on the right edge: asks the engine for the room to
  // show, or for none.
  void ToggleChatPane();
  // The input field's text, sent unless blank.
  void SendChatInput(std::wstring text);
  // Where arena pictures come from ("http://host[:port]"), and who fetches
  // them; without either, rows keep their drawn pictures.
  void SetDownloads(ScreenDownloads* downloads, std::string contentAddress);
  // Web host names that chat text shows as our own web address.
  void SetChatHostNames(std::vector<std::wstring> names, std::wstring replacement);

  // Timers; public so that tests step them without waiting.
  void OnSecondTimer();
  void OnSettleTimer();
  // Every 10 s: rows still "Establishing Link.." are redrawn.
  void OnEstablishingTimer();

 private:
  // UiClientListener
  void OnLinkState(LinkState state, const std::wstring& text) override;
  void OnStatus(const std::wstring& text) override;
  void OnSignIn(const std::wstring& user, const std::wstring& password, bool userLocked) override;
  void OnMode(UiMode mode) override;
  void OnArena(const std::wstring& arena) override;
  void OnInvitation(const std::wstring& line) override;
  void OnHelp() override;
  bool ShowsInvitation() const override;
  void OnEngineLine(const std::vector<std::wstring>& tokens) override;
  void OnCloseRequested() override;
  void OnActivity() override;
  void OnPrivateMessage(const std::wstring& user, const std::wstring& text, bool arena, bool whileAway) override;
  void OnChatRoom(const std::wstring& room) override;

  // Header.
  void BuildHeader();
  void SetStatus(const std::wstring& text);
  void ShowHelp(std::wstring title, std::wstring text, bool withRegister = false);
  void Relayout();
  void MarkModeButtons();

  // Hints of the six lists that have them, rebuilt as their order says.
  void RebuildHints();
  void HintsIfEmpty(ListId id);

  // Arena mode (arena_mode.cpp).
  void HandleVector(const std::wstring& path, bool allowed);
  void HandleSubVector(const std::vector<std::wstring>& t, bool isPrivate);
  void HandleSubVectorUpdate(const std::vector<std::wstring>& t);
  void HandleRemoveSubVector(const std::wstring& path);
  void HandleJoinsVector(const std::wstring& user);
  void HandleLeavesVector(const std::wstring& user);
  void HandleArenaPing(const std::vector<std::wstring>& t);
  void HandleRemoteArenaDevice(const std::wstring& user, const std::wstring& mac);
  void HandleVectorDisallowed(const std::wstring& arena, const std::wstring& reason);
  void HandleSpecificCount(const std::vector<std::wstring>& t);
  // A user's link changed path or seal: the rows of that user say so.
  void HandleLinkNote(const std::wstring& user);
  void WriteLinkNote(CQevPanel& row, const std::wstring& user) const;
  void HandleUserProfile(const std::vector<std::wstring>& t);
  void HandleUserData(const std::wstring& user);
  void HandleAvatar(const std::wstring& user, const std::wstring& address);
  void EnterSubArena(const std::wstring& path);
  void ShowProblem(std::wstring title, std::wstring text);
  void ShowMakeInvite(const std::wstring& user);
  void PollFavourites();
  bool FavouritesShowing() const;

  // Messenger mode (messenger_mode.cpp).
  void HandleConnectedMessenger();
  void HandleAddContact(const std::wstring& user);
  void HandleContactOnline(const std::wstring& user);
  void HandleContactOffline(const std::wstring& user);
  void HandleRemoveContact(const std::wstring& user);
  void HandleContactPing(const std::vector<std::wstring>& t);
  void HandleVoice(const std::wstring& user, bool on);
  void InsertOfflineContact(const std::wstring& user);
  void RemoveOnlineContactRow(const std::wstring& user);
  void ConfirmDeleteContact(const std::wstring& user);
  void CloseMessagePanelOf(const std::wstring& user);

  // Chat pane and private messages (chat_mode.cpp).
  void BuildChatHeader();
  void HandleChatLine(const std::vector<std::wstring>& t, bool continuation, bool noGap);
  void HandleJoinsChat(const std::wstring& room, const std::wstring& user);
  void HandleLeavesChat(const std::wstring& room, const std::wstring& user);
  void RefreshChatMembers();
  bool IsAdministrator(const std::wstring& user) const;
  bool IsModerator(const std::wstring& user) const;
  void AppendChat(std::wstring text, int style);
  void SendChatRoomForArena(const std::wstring& path);
  // The history a contact or arena user row keeps, or none.
  std::wstring* HistoryOf(const std::wstring& user, bool arena);
  CQevBitmapButton* MessageButtonOf(const std::wstring& user, bool arena);

  // Diagnostics mode (diagnostics_mode.cpp).
  void BuildDiagnosticsRows();
  void HandleMetrics(const std::vector<std::wstring>& t);
  void HandleDevice(const std::wstring& address, bool configured);

  void StartSettleTimer();
  void ScheduleSecondTimer();

  boost::asio::io_context& io_;
  ScreenWindow& window_;
  ScreenStorage& storage_;
  std::array<std::unique_ptr<CQevList>, kListCount> lists_;
  std::unique_ptr<UiClient> client_;
  boost::asio::steady_timer secondTimer_;
  boost::asio::steady_timer settleTimer_;
  boost::asio::steady_timer establishingTimer_;

  UiMode mode_ = UiMode::kNoSession;
  UiMode previousMode_ = UiMode::kNoSession;
  ArenaView arenaView_ = ArenaView::kSubArenas;
  MessengerView messengerView_ = MessengerView::kContacts;
  DiagnosticsView diagnosticsView_ = DiagnosticsView::kPanels;
  bool infoShown_ = true;
  int activityFrame_ = 0;
  int fontSize_ = 1;
  std::wstring helpTitle_, helpText_;
  bool helpRemembered_ = false;

  // Arena mode.
  std::wstring rememberedArena_;
  bool enteredFromPrivateRow_ = false;
  bool soundsAllowed_ = false;
  bool subVectorSinceChange_ = false;
  bool hasSubArenas_ = false;
  std::wstring favouritesText_;
  int favouritePoll_ = -1;
  std::wstring profileUser_;

  // Chat pane.
  bool chatOpen_ = false;
  ChatText chatText_;
  ChatOptions chatOptions_;
  std::vector<std::wstring> chatHostNames_;
  std::wstring chatHostReplacement_;

  ScreenDownloads* downloads_ = nullptr;
  std::string contentAddress_;
};

}  // namespace qev
