/*
 * Links a desktop interface to an engine over UDP and dispatches the engine's text lines. The
 * constructor opens a socket on an ephemeral port. Start arms an endless receive loop and sends
 * discovery to loopback and, optionally, broadcast, repeating on a timer while the state is
 * kLooking. Each received datagram is filtered by sender, decoded with the current code page and
 * split into tokens, then matched against kRows by name and token count. A member handler runs
 * first, then the listener gets the raw tokens. The handlers drive the link through engine-here,
 * attach and state download, keep session values, and queue invitations.
 */
#include "ui/ui_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/socket_base.hpp>

#include <cstring>

#include "common/text.h"
#include "common/code_page.h"
#include "common/ui_lines.h"
#include "ui/engine_line.h"

namespace qev {

namespace asio = boost::asio;
namespace l = ui_lines;
using asio::ip::address_v4;
using asio::ip::udp;

// The engine's lines the client acts on, with the token count each must have
// (the name included). Rows without a handler are views' business: they reach
// the listener through OnEngineLine only.
const UiClient::Row UiClient::kRows[] = {
    {NameOf(l::kSubVectorUpdate), 4, false, nullptr},
    // Any count; without its number the line says nothing.
    {NameOf(l::kCodepage), 2, true, &UiClient::OnCodePage},
    {NameOf(l::kInvite), 5, false, &UiClient::OnInvite},
    // Held by the engine while no interface was attached; shown like live
    // ones, marked as received while away.
    {NameOf(l::kInviteBacklog), 4, false, &UiClient::OnInviteBacklog},
    {NameOf(l::kPmBacklog), 3, false, &UiClient::OnPmBacklog},
    {NameOf(l::kSpecificCount), 4, false, nullptr},
    {NameOf(l::kMetrics), 22, true, nullptr},
    {NameOf(l::kModeratorPrivileges), 3, false, &UiClient::OnModeratorPrivileges},
    {NameOf(l::kAdminPrivileges), 2, false, &UiClient::OnAdminPrivileges},
    {NameOf(l::kSpeexStart), 1, false, &UiClient::OnSpeexStart},
    {NameOf(l::kSpeexStop), 1, false, &UiClient::OnSpeexStop},
    {NameOf(l::kSpeexOn), 2, false, nullptr},
    {NameOf(l::kSpeexOff), 2, false, nullptr},
    {NameOf(l::kSpeexConnected), 2, false, nullptr},
    {NameOf(l::kSpeexDisconnected), 2, false, nullptr},
    {NameOf(l::kRemoveSubVector), 2, false, nullptr},
    {NameOf(l::kRemoveContact), 2, false, nullptr},
    {NameOf(l::kEngineHere), 1, false, &UiClient::OnEngineHere},
    {NameOf(l::kRemoteArenaDevice), 3, false, nullptr},
    {NameOf(l::kVectorDisallowed), 3, false, nullptr},
    {NameOf(l::kUserSubVector), 7, false, nullptr},
    {NameOf(l::kSubVector), 6, false, nullptr},
    {NameOf(l::kEngineInUse), 1, false, &UiClient::OnEngineInUse},
    {NameOf(l::kUserProfile), 9, false, nullptr},
    {NameOf(l::kDhcpFailure), 2, false, nullptr},
    {NameOf(l::kLocalDevice), 2, false, nullptr},
    {NameOf(l::kLoggedIn), 1, false, nullptr},
    {NameOf(l::kPm), 3, false, &UiClient::OnPm},
    {NameOf(l::kArenaPm), 3, false, &UiClient::OnArenaPm},
    {NameOf(l::kChatMode), 2, false, &UiClient::OnChatMode},
    {NameOf(l::kUserData), 2, false, &UiClient::OnUserData},
    {NameOf(l::kArenaStatus), 3, false, &UiClient::OnArenaStatus},
    {NameOf(l::kVector), 3, false, &UiClient::OnVector},
    {NameOf(l::kDetach), 1, false, &UiClient::OnDetach},
    {NameOf(l::kJoinsVector), 2, false, nullptr},
    {NameOf(l::kLeavesVector), 2, false, nullptr},
    {NameOf(l::kAvatar), 3, false, nullptr},
    {NameOf(l::kJoinsChat), 3, false, nullptr},
    {NameOf(l::kLeavesChat), 3, false, nullptr},
    {NameOf(l::kChat), 4, false, &UiClient::OnChatLine},
    {NameOf(l::kChat2Head), 6, false, &UiClient::OnChatLine},
    {NameOf(l::kNotLoggedIn), 4, false, &UiClient::OnNotLoggedIn},
    {NameOf(l::kAttach), 1, false, &UiClient::OnAttach},
    {NameOf(l::kStatus), 2, false, &UiClient::OnStatusLine},
    {NameOf(l::kAuthenticationFailed), 1, false, &UiClient::OnAuthenticationFailed},
    {NameOf(l::kAddContact), 2, false, nullptr},
    {NameOf(l::kContactOnline), 2, false, nullptr},
    {NameOf(l::kContactOffline), 2, false, nullptr},
    {NameOf(l::kConnectedMessenger), 1, false, &UiClient::OnConnectedMessenger},
    {NameOf(l::kConnectedArena), 1, false, &UiClient::OnConnectedArena},
    {NameOf(l::kContactPing), 5, true, nullptr},
    {NameOf(l::kLinkPath), 3, false, &UiClient::OnLinkPath},
    {NameOf(l::kLinkSeal), 3, false, &UiClient::OnLinkSeal},
    {NameOf(l::kArenaPing), 6, true, nullptr},
};

// Socket errors are swallowed. If opening fails the socket stays closed, and every send and the
// receive loop then return early.
UiClient::UiClient(asio::io_context& io, UiClientListener& listener, UiClientOptions options)
    : io_(io), listener_(listener), options_(std::move(options)), socket_(io), discoveryTimer_(io) {
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  if (ec) return;
  socket_.set_option(asio::socket_base::broadcast(true), ec);
  // The receive buffer size is 262144 bytes. Failures of either option are ignored, and binding to
  // port 0 lets the system choose the port.
  socket_.set_option(asio::socket_base::receive_buffer_size(262144), ec);
  socket_.bind(udp::endpoint(address_v4::any(), 0), ec);
}

UiClient::~UiClient() {
  boost::system::error_code ec;
  // Neither step sends a detach; only Close does.
  discoveryTimer_.cancel();
  socket_.close(ec);
}

unsigned short UiClient::LocalPort() const {
  boost::system::error_code ec;
  // On error, such as a closed socket, the default endpoint comes back, so the port reads 0.
  return socket_.local_endpoint(ec).port();
}

void UiClient::Start() {
  // OnEngineHere accepts an answer, and the timer keeps repeating, only while the state is
  // kLooking.
  SetLinkState(LinkState::kLooking, L"Looking for Qev Engine..");
  Receive();
  DiscoverEngine();
  // The first round goes out at once, then one every discoveryInterval (2000 ms by default) until
  // an engine answers.
  ScheduleDiscovery();
}

void UiClient::Close() {
  // A second Close does nothing.
  if (state_ == LinkState::kClosed) return;
  // A detach is sent at most once. It is skipped when the engine already detached this client, and
  // silently dropped when no engine has answered yet.
  if (!detachReceived_) {
    SendToEngine(l::kDetach);
    detachReceived_ = true;
  }
  discoveryTimer_.cancel();
  boost::system::error_code ec;
  socket_.close(ec);
  // The kClosed state also stops HandleEngineLine from forwarding lines to the listener.
  SetLinkState(LinkState::kClosed, L"");
}

void UiClient::SendDatagram(const std::wstring& line, const udp::endpoint& to) {
  if (!socket_.is_open()) return;
  // uiCodePage_ starts at 950 and is replaced whenever the engine sends its code page line.
  const std::string bytes = WideToCodePage(line, uiCodePage_);
  boost::system::error_code ec;
  // UDP send errors are ignored.
  socket_.send_to(asio::buffer(bytes), to, 0, ec);
}

void UiClient::SendToEngine(const std::wstring& line) {
  if (!socket_.is_open()) return;
  // Activity is reported even when the line is then dropped for lack of an address.
  listener_.OnActivity();
  boost::system::error_code ec;
  // The engine address is stored as text, so it is parsed again for every send.
  const address_v4 engine = asio::ip::make_address_v4(WideToUtf8(engineAddress_), ec);
  if (ec) return;  // no engine has answered yet
  SendDatagram(line, udp::endpoint(engine, options_.enginePort));
}

void UiClient::DiscoverEngine() {
  listener_.OnActivity();
  const udp::endpoint loopback(address_v4::loopback(), options_.enginePort);
  if (options_.broadcast) SendDatagram(l::command::kDiscover, udp::endpoint(*options_.broadcast, options_.enginePort));
  SendDatagram(l::command::kDiscover, loopback);
  // Each round sends up to three datagrams: one to the broadcast address when set, and two to
  // loopback.
  SendDatagram(l::command::kDiscover, loopback);
}

void UiClient::ScheduleDiscovery() {
  discoveryTimer_.expires_after(options_.discoveryInterval);
  discoveryTimer_.async_wait([this](const boost::system::error_code& ec) {
    // An error covers cancellation by OnEngineHere, Close or the destructor. Leaving kLooking also
    // ends the chain without re-arming.
    if (ec || state_ != LinkState::kLooking) return;
    DiscoverEngine();
    ScheduleDiscovery();
  });
}

void UiClient::Receive() {
  if (!socket_.is_open()) return;
  socket_.async_receive_from(asio::buffer(buffer_), from_, [this](const boost::system::error_code& ec, size_t n) {
    // An abort from closing ends the loop. Other errors skip the datagram but keep receiving.
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    if (!ec && n > 0) {
      // The text ends at the datagram's end or at its first zero byte.
      const std::string_view bytes(buffer_.data(), ::strnlen(buffer_.data(), n));
      const std::wstring line = CodePageToWide(bytes, uiCodePage_);
      if (FromEngine(line)) HandleEngineLine(line, from_.address().to_v4());
    }
    // Re-armed only after the line is handled, so buffer_ and from_ are not overwritten while a
    // handler reads them.
    Receive();
  });
}

// The socket takes datagrams from anyone who can reach it. Only the engine
// port may speak, and once an engine answered only that engine; an answer to
// discovery is the one line any engine may send, so that a second engine
// answering while attaching can still replace the first.
bool UiClient::FromEngine(const std::wstring& line) const {
  // Datagrams that are not IPv4, or not from options_.enginePort (34522 by default), are dropped.
  if (!from_.address().is_v4() || from_.port() != options_.enginePort) return false;
  // rfind with position 0 is a prefix test: the line starts with the engine's discovery answer.
  if (line.rfind(l::kEngineHere, 0) == 0) return true;
  // Before any answer engineAddress_ is empty, so every other line is dropped.
  return !engineAddress_.empty() && Utf8ToWideOrBytes(from_.address().to_v4().to_string()) == engineAddress_;
}

void UiClient::HandleEngineLine(const std::wstring& line, const address_v4& source) {
  listener_.OnActivity();
  // Voice data ("QEV_CLIENT_SPEEX;...") is not played.
  const Tokens tokens = ParseEngineLine(line);
  // A line with no tokens is ignored.
  if (tokens.empty()) return;
  // The first row with a matching name wins. A name not in the table is dropped without reaching
  // the listener.
  for (const Row& row : kRows) {
    if (tokens[0] != row.name) continue;
    // A wrong count drops the whole line, listener included. For example, a chat line needs
    // exactly 4 tokens, while metrics accepts 22 or more.
    if (row.atLeast ? tokens.size() < row.tokens : tokens.size() != row.tokens) return;
    // Rows with no handler only reach the listener.
    if (row.handle) (this->*row.handle)(tokens, source);
    // Checked after the handler, so a line whose handling led to Close is not forwarded.
    if (state_ != LinkState::kClosed) listener_.OnEngineLine(tokens);
    return;
  }
}

void UiClient::SetLinkState(LinkState state, const std::wstring& text) {
  // The state is stored first, so a listener calling State() sees the new value.
  state_ = state;
  listener_.OnLinkState(state, text);
}

void UiClient::SetMode(UiMode mode) {
  mode_ = mode;
  listener_.OnMode(mode);
}

void UiClient::SignIn(const std::wstring& user, const std::wstring& password) {
  // Remembered so a failed sign-in can offer the same user again.
  signInUser_ = user;
  SendToEngine(Fmt(l::command::kLogin, user, password));
}

void UiClient::SendPrivateMessage(const std::wstring& user, const std::wstring& text, bool arena) {
  // The arena flag picks the line name. The text goes through ToWireText, which chat and sign-in
  // lines do not.
  SendToEngine(Fmt(arena ? l::kArenaPm : l::kPm, user, ToWireText(text)));
}

void UiClient::SendChat(const std::wstring& text) { SendToEngine(Fmt(l::command::kChat, text)); }

void UiClient::ShowNextInfo() {
  if (inviteQueue_.empty()) {
    listener_.OnHelp();
    return;
  }
  // Newest first: the last invitation in is the one the sender waits on.
  const std::wstring line = inviteQueue_.back();
  // The queue works as a stack. Invitations A, B, C waiting are shown as C, then B, then A.
  inviteQueue_.pop_back();
  listener_.OnInvitation(line);
}

void UiClient::OnEngineHere(const Tokens&, const address_v4& source) {
  // Another engine answering while attaching replaces the first one; once
  // attached the client stays with its engine.
  if (state_ != LinkState::kLooking && state_ != LinkState::kAttaching) return;
  // The timer would stop by itself once the state leaves kLooking; cancelling ends the pending
  // wait now.
  discoveryTimer_.cancel();
  // Later sends and the sender check in FromEngine use this address.
  engineAddress_ = Utf8ToWideOrBytes(source.to_string());
  SetLinkState(LinkState::kAttaching, L"Attempting engine attach..");
  SendToEngine(l::kAttach);
}

void UiClient::OnEngineInUse(const Tokens&, const address_v4&) {
  // There is no state check; the takeover goes to the stored engine address.
  SetLinkState(LinkState::kTakingOver, L"Attempting engine takeover..");
  SendToEngine(l::command::kTakeover);
}

void UiClient::OnAttach(const Tokens&, const address_v4&) {
  // The state that follows says again whatever still holds.
  unsealed_.clear();
  relayed_.clear();
  SendToEngine(l::command::kCaps);
  // The status text names the engine the state comes from.
  SetLinkState(LinkState::kAttached, L"Downloading engine state from: " + engineAddress_);
  SendToEngine(l::command::kGetState);
}

void UiClient::OnDetach(const Tokens&, const address_v4&) {
  // Setting the flag keeps Close from sending a detach back.
  detachReceived_ = true;
  listener_.OnCloseRequested();
}

// The new code page applies to every later send and received datagram.
void UiClient::OnCodePage(const Tokens& t, const address_v4&) { uiCodePage_ = static_cast<int>(ReadNumber(t[1])); }

void UiClient::OnInvite(const Tokens& t, const address_v4&) {
  // With 15 waiting, a sixteenth invitation is dropped silently.
  if (inviteQueue_.size() >= kInviteQueueLimit) return;
  std::wstring line;
  // Tokens are rejoined with a ";" after each. Example: {N,a,b,c,d} becomes "N;a;b;c;d;".
  for (const std::wstring& token : t) line += token + L";";
  inviteQueue_.push_back(line);
  // With no invitation on screen, it is shown at once: ShowNextInfo takes the newest, which is
  // this one.
  if (!listener_.ShowsInvitation()) ShowNextInfo();
}

// Builds a 5-token invite line from the 4 backlog tokens, with kWhileAway as the fourth, so the
// queue limit and display apply unchanged.
void UiClient::OnInviteBacklog(const Tokens& t, const address_v4& source) {
  // The held line has no time: the time field says when it came instead.
  OnInvite({std::wstring(NameOf(l::kInvite)), t[1], t[2], kWhileAway, t[3]}, source);
}

void UiClient::OnStatusLine(const Tokens& t, const address_v4&) { listener_.OnStatus(t[1]); }

void UiClient::OnNotLoggedIn(const Tokens& t, const address_v4&) {
  // Per-user seal and relay state is reset, as on attach.
  unsealed_.clear();
  relayed_.clear();
  SetMode(UiMode::kNoSession);
  listener_.OnStatus(L"Please sign in to Qev..");
  // t[1] and t[2] prefill the panel's user and password; the user is not locked.
  listener_.OnSignIn(t[1], t[2], false);
  // When t[3] reads as 1, it signs in at once with those values.
  if (ReadNumber(t[3]) == 1) SignIn(t[1], t[2]);
}

void UiClient::OnAuthenticationFailed(const Tokens&, const address_v4&) {
  SetMode(UiMode::kNoSession);
  // The password is cleared. The user name is locked only if one was remembered.
  listener_.OnSignIn(signInUser_, L"", !signInUser_.empty());
}

void UiClient::OnConnectedMessenger(const Tokens&, const address_v4&) { SetMode(UiMode::kMessenger); }

void UiClient::OnConnectedArena(const Tokens&, const address_v4&) { SetMode(UiMode::kArena); }

void UiClient::OnUserData(const Tokens& t, const address_v4&) { userName_ = t[1]; }

void UiClient::OnVector(const Tokens& t, const address_v4&) {
  currentArena_ = t[1];
  // Any nonzero number allows user arenas.
  userArenasAllowed_ = ReadNumber(t[2]) != 0;
  listener_.OnArena(currentArena_);
}

void UiClient::OnChatMode(const Tokens& t, const address_v4&) {
  currentChatRoom_ = t[1];
  listener_.OnChatRoom(currentChatRoom_);
}

void UiClient::OnChatLine(const Tokens& t, const address_v4&) {
  // Lines for any other room are dropped. Until a chat mode line arrives, only lines whose room
  // token is empty pass.
  if (t[1] == currentChatRoom_) listener_.OnChat(t[1], t[2], FromWireText(t[3]));
}

void UiClient::OnPm(const Tokens& t, const address_v4&) {
  listener_.OnPrivateMessage(t[1], FromWireText(t[2]), false, false);
}

void UiClient::OnPmBacklog(const Tokens& t, const address_v4&) {
  // The same as OnPm but marked whileAway.
  listener_.OnPrivateMessage(t[1], FromWireText(t[2]), false, true);
}

void UiClient::OnArenaPm(const Tokens& t, const address_v4&) {
  // The same as OnPm but marked as an arena message.
  listener_.OnPrivateMessage(t[1], FromWireText(t[2]), true, false);
}

void UiClient::OnAdminPrivileges(const Tokens& t, const address_v4&) { adminList_ = t[1]; }

void UiClient::OnModeratorPrivileges(const Tokens& t, const address_v4&) {
  // Only the list for the current arena is taken, or one with an empty arena name while in
  // messenger mode. Others are ignored.
  if (t[1] == currentArena_ || (t[1].empty() && mode_ == UiMode::kMessenger)) moderatorList_ = t[2];
}

void UiClient::OnArenaStatus(const Tokens& t, const address_v4&) {
  // Example: the engine sends 3, so the index becomes 2. A 0 gives -1.
  hostingIndex_ = static_cast<int>(ReadNumber(t[1])) - 1;
  playersIndex_ = static_cast<int>(ReadNumber(t[2])) - 1;
}

void UiClient::OnSpeexStart(const Tokens&, const address_v4&) { voiceActive_ = true; }

void UiClient::OnSpeexStop(const Tokens&, const address_v4&) { voiceActive_ = false; }

LinkSeal UiClient::linkSeal(const std::wstring& user) const {
  auto it = unsealed_.find(user);
  // A user with no entry counts as sealed.
  return it == unsealed_.end() ? LinkSeal::kSealed : it->second;
}

void UiClient::OnLinkPath(const Tokens& t, const address_v4&) {
  // "1" marks the link relayed; any other value clears it.
  if (t[2] == L"1")
    relayed_.insert(t[1]);
  else
    relayed_.erase(t[1]);
}

// A state this client does not know shows as the usual one rather than as
// a warning it cannot explain.
void UiClient::OnLinkSeal(const Tokens& t, const address_v4&) {
  // "0" and "2" are stored. Anything else, including "1", erases the entry, so the map holds only
  // the exceptions.
  if (t[2] == L"0")
    unsealed_[t[1]] = LinkSeal::kOpen;
  else if (t[2] == L"2")
    unsealed_[t[1]] = LinkSeal::kKeyChanged;
  else
    unsealed_.erase(t[1]);
}

}  // namespace qev
