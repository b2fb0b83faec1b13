#pragma once
// qevUI's link to the engine and the dispatcher of the engine's lines: the
// part of the desktop client that owns no window. It discovers an engine,
// attaches (taking over from another UI when asked), keeps the session values
// the engine reports and tells a listener what a window would show.
//
// Thread: everything runs on the io_context given to the constructor; the
// desktop program drives that context from its own event loop, so listener
// calls arrive on the GUI thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

enum class LinkState { kLooking, kAttaching, kTakingOver, kAttached, kClosed };

// 0 no session (sign-in), 1 messenger, 2 arena, 3 diagnostics.
enum class UiMode { kNoSession = 0, kMessenger = 1, kArena = 2, kDiagnostics = 3 };

// How the engine's link to another user's engine is protected, as the
// engine last reported it ("QEV_CLIENT_LINK_SEAL": 1, 0, 2).
enum class LinkSeal {
  kSealed,      // the usual case, and what is assumed until told otherwise
  kOpen,        // the other engine has no key: not encrypted
  kKeyChanged,  // refused until the user trusts the new key
};

// What a window shows. Every method has an empty default, so a window (or a
// test) takes only what it needs.
class UiClientListener {
 public:
  virtual ~UiClientListener() = default;
  // The link changed state; `text` is the header's status text for it.
  virtual void OnLinkState(LinkState state, const std::wstring& text) {}
  // The status line of the header panel.
  virtual void OnStatus(const std::wstring& text) {}
  // Show a fresh sign-in panel with these values; `userLocked` when a failed
  // sign-in keeps the remembered user name.
  virtual void OnSignIn(const std::wstring& user, const std::wstring& password, bool userLocked) {}
  virtual void OnMode(UiMode mode) {}
  virtual void OnArena(const std::wstring& arena) {}
  virtual void OnChatRoom(const std::wstring& room) {}
  virtual void OnChat(const std::wstring& room, const std::wstring& user, const std::wstring& text) {}
  // `whileAway`: the engine held it while no interface was attached.
  virtual void OnPrivateMessage(const std::wstring& user, const std::wstring& text, bool arena, bool whileAway) {}
  // Show this received invitation line (whole, as the engine sent it).
  virtual void OnInvitation(const std::wstring& line) {}
  // Nothing queued any more: show the current mode's help text again.
  virtual void OnHelp() {}
  // Whether an invitation is on screen now; a new one then waits its turn.
  // Asked of the window, not remembered here: help, the arena status panel
  // or any other info may have replaced the one last shown.
  virtual bool ShowsInvitation() const { return false; }
  // Every line the dispatcher accepted, after its own handling, for the views
  // that read more of them.
  virtual void OnEngineLine(const std::vector<std::wstring>& tokens) {}
  // The engine released this client: close the window.
  virtual void OnCloseRequested() {}
  // One line was sent or received (the activity indicator's step).
  virtual void OnActivity() {}
};

struct UiClientOptions {
  unsigned short enginePort = 34522;
  // Discovery goes here as well as to loopback; none keeps it on loopback.
  std::optional<boost::asio::ip::address_v4> broadcast = boost::asio::ip::address_v4::broadcast();
  std::chrono::milliseconds discoveryInterval{2000};
};

class UiClient {
 public:
  static constexpr int kInitialCodePage = 950;
  static constexpr size_t kInviteQueueLimit = 15;
  // The time field of an invitation the engine held while no interface was
  // attached.
  static constexpr const wchar_t* kWhileAway = L"received while you were away";
  static constexpr size_t kReceiveBuffer = 20000;

  // Opens the socket at once (a test may do so inside a network namespace).
  UiClient(boost::asio::io_context& io, UiClientListener& listener, UiClientOptions options = {});
  ~UiClient();
  UiClient(const UiClient&) = delete;
  UiClient& operator=(const UiClient&) = delete;

  // Shows "Looking for Qev Engine..", discovers and repeats until an engine
  // answers.
  void Start();
  // The window closes: detaches unless either side already did.
  void Close();

  void SendToEngine(const std::wstring& line);
  void DiscoverEngine();
  void HandleEngineLine(const std::wstring& line, const boost::asio::ip::address_v4& source);

  // User actions.
  void SignIn(const std::wstring& user, const std::wstring& password);
  void SendPrivateMessage(const std::wstring& user, const std::wstring& text, bool arena);
  void SendChat(const std::wstring& text);
  // The shown invitation was dealt with: shows the newest waiting one, or the
  // help text when none waits.
  void ShowNextInfo();

  LinkState State() const { return state_; }
  UiMode Mode() const { return mode_; }
  int uiCodePage() const { return uiCodePage_; }
  const std::wstring& engineAddress() const { return engineAddress_; }
  bool detachReceived() const { return detachReceived_; }
  const std::wstring& userName() const { return userName_; }
  const std::wstring& currentArena() const { return currentArena_; }
  const std::wstring& currentChatRoom() const { return currentChatRoom_; }
  const std::wstring& adminList() const { return adminList_; }
  const std::wstring& moderatorList() const { return moderatorList_; }
  bool userArenasAllowed() const { return userArenasAllowed_; }
  const std::deque<std::wstring>& inviteQueue() const { return inviteQueue_; }
  // The arena status panel's preselection, from the engine's last report.
  int hostingIndex() const { return hostingIndex_; }
  int playersIndex() const { return playersIndex_; }
  bool voiceActive() const { return voiceActive_; }
  // What the engine last said of its link to `user`: sealed or not, and
  // whether it goes through the orbital server's relay.
  LinkSeal linkSeal(const std::wstring& user) const;
  bool relayed(const std::wstring& user) const { return relayed_.count(user) > 0; }
  // The local port of the engine socket.
  unsigned short LocalPort() const;

 private:
  using Tokens = std::vector<std::wstring>;
  struct Row {
    std::wstring_view name;
    size_t tokens;
    bool atLeast;
    void (UiClient::*handle)(const Tokens&, const boost::asio::ip::address_v4&);
  };
  static const Row kRows[];

  void SendDatagram(const std::wstring& line, const boost::asio::ip::udp::endpoint& to);
  void ScheduleDiscovery();
  void Receive();
  bool FromEngine(const std::wstring& line) const;
  void SetLinkState(LinkState state, const std::wstring& text);
  void SetMode(UiMode mode);

  void OnEngineHere(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnEngineInUse(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnAttach(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnDetach(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnCodePage(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnInvite(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnInviteBacklog(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnPmBacklog(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnStatusLine(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnNotLoggedIn(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnAuthenticationFailed(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnConnectedMessenger(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnConnectedArena(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnUserData(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnVector(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnChatMode(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnChatLine(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnPm(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnArenaPm(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnAdminPrivileges(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnModeratorPrivileges(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnArenaStatus(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnSpeexStart(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnSpeexStop(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnLinkPath(const Tokens& t, const boost::asio::ip::address_v4& source);
  void OnLinkSeal(const Tokens& t, const boost::asio::ip::address_v4& source);

  boost::asio::io_context& io_;
  UiClientListener& listener_;
  UiClientOptions options_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer discoveryTimer_;
  std::array<char, kReceiveBuffer> buffer_{};
  boost::asio::ip::udp::endpoint from_;

  LinkState state_ = LinkState::kLooking;
  UiMode mode_ = UiMode::kNoSession;
  int uiCodePage_ = kInitialCodePage;
  std::wstring engineAddress_;
  bool detachReceived_ = false;
  std::wstring userName_, currentArena_, currentChatRoom_, adminList_, moderatorList_;
  // The user name of the last sign-in, offered again when it fails.
  std::wstring signInUser_;
  bool userArenasAllowed_ = false;
  std::deque<std::wstring> inviteQueue_;
  int hostingIndex_ = 0, playersIndex_ = 0;
  bool voiceActive_ = false;
  // Per user, only what differs from the usual: links that are not sealed,
  // and links through the relay. Emptied with each new engine state.
  std::map<std::wstring, LinkSeal> unsealed_;
  std::set<std::wstring> relayed_;
};

}  // namespace qev
