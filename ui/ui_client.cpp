#include "ui/ui_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/socket_base.hpp>

#include <cstring>

#include "common/text.h"
#include "common/code_page.h"
#include "ui/client_lines.h"
#include "ui/engine_line.h"

namespace qev {

namespace asio = boost::asio;
using asio::ip::address_v4;
using asio::ip::udp;

// The engine's lines the client acts on, with the token count each must have
// (the name included). Rows without a handler are views' business: they reach
// the listener through OnEngineLine only.
const UiClient::Row UiClient::kRows[] = {
    {L"QEV_CLIENT_SUB_VECTOR_UPDATE", 4, false, nullptr},
    // Any count; without its number the line says nothing.
    {L"QEV_CLIENT_CODEPAGE", 2, true, &UiClient::OnCodePage},
    {L"QEV_CLIENT_INVITE", 5, false, &UiClient::OnInvite},
    // Held by the engine while no interface was attached; shown like live
    // ones, marked as received while away.
    {L"QEV_CLIENT_INVITE_BACKLOG", 4, false, &UiClient::OnInviteBacklog},
    {L"QEV_CLIENT_PM_BACKLOG", 3, false, &UiClient::OnPmBacklog},
    {L"QEV_CLIENT_SPECIFIC_COUNT", 4, false, nullptr},
    {L"QEV_CLIENT_METRICS", 22, true, nullptr},
    {L"QEV_CLIENT_MODERATOR_PRIVILEGES", 3, false, &UiClient::OnModeratorPrivileges},
    {L"QEV_CLIENT_ADMIN_PRIVILEGES", 2, false, &UiClient::OnAdminPrivileges},
    {L"QEV_CLIENT_SPEEX_START", 1, false, &UiClient::OnSpeexStart},
    {L"QEV_CLIENT_SPEEX_STOP", 1, false, &UiClient::OnSpeexStop},
    {L"QEV_CLIENT_SPEEX_ON", 2, false, nullptr},
    {L"QEV_CLIENT_SPEEX_OFF", 2, false, nullptr},
    {L"QEV_CLIENT_SPEEX_CONNECTED", 2, false, nullptr},
    {L"QEV_CLIENT_SPEEX_DISCONNECTED", 2, false, nullptr},
    {L"QEV_CLIENT_REMOVE_SUB_VECTOR", 2, false, nullptr},
    {L"QEV_CLIENT_REMOVE_CONTACT", 2, false, nullptr},
    {L"QEV_CLIENT_ENGINE_HERE", 1, false, &UiClient::OnEngineHere},
    {L"QEV_CLIENT_REMOTE_ARENA_DEVICE", 3, false, nullptr},
    {L"QEV_CLIENT_VECTOR_DISALLOWED", 3, false, nullptr},
    {L"QEV_CLIENT_USER_SUB_VECTOR", 7, false, nullptr},
    {L"QEV_CLIENT_SUB_VECTOR", 6, false, nullptr},
    {L"QEV_CLIENT_ENGINE_IN_USE", 1, false, &UiClient::OnEngineInUse},
    {L"QEV_CLIENT_USER_PROFILE", 9, false, nullptr},
    {L"QEV_CLIENT_DHCP_FAILURE", 2, false, nullptr},
    {L"QEV_CLIENT_LOCAL_DEVICE", 2, false, nullptr},
    {L"QEV_CLIENT_LOGGED_IN", 1, false, nullptr},
    {L"QEV_CLIENT_PM", 3, false, &UiClient::OnPm},
    {L"QEV_CLIENT_ARENA_PM", 3, false, &UiClient::OnArenaPm},
    {L"QEV_CLIENT_CHATMODE", 2, false, &UiClient::OnChatMode},
    {L"QEV_CLIENT_USER_DATA", 2, false, &UiClient::OnUserData},
    {L"QEV_CLIENT_ARENA_STATUS", 3, false, &UiClient::OnArenaStatus},
    {L"QEV_CLIENT_VECTOR", 3, false, &UiClient::OnVector},
    {L"QEV_CLIENT_DETACH", 1, false, &UiClient::OnDetach},
    {L"QEV_CLIENT_JOINS_VECTOR", 2, false, nullptr},
    {L"QEV_CLIENT_LEAVES_VECTOR", 2, false, nullptr},
    {L"QEV_CLIENT_AVATAR", 3, false, nullptr},
    {L"QEV_CLIENT_JOINS_CHAT", 3, false, nullptr},
    {L"QEV_CLIENT_LEAVES_CHAT", 3, false, nullptr},
    {L"QEV_CLIENT_CHAT", 4, false, &UiClient::OnChatLine},
    {L"QEV_CLIENT_CHAT2", 6, false, &UiClient::OnChatLine},
    {L"QEV_CLIENT_NOT_LOGGED_IN", 4, false, &UiClient::OnNotLoggedIn},
    {L"QEV_CLIENT_ATTACH", 1, false, &UiClient::OnAttach},
    {L"QEV_CLIENT_STATUS", 2, false, &UiClient::OnStatusLine},
    {L"QEV_CLIENT_AUTHENTICATION_FAILED", 1, false, &UiClient::OnAuthenticationFailed},
    {L"QEV_CLIENT_ADD_CONTACT", 2, false, nullptr},
    {L"QEV_CLIENT_CONTACT_ONLINE", 2, false, nullptr},
    {L"QEV_CLIENT_CONTACT_OFFLINE", 2, false, nullptr},
    {L"QEV_CLIENT_CONNECTED_MESSENGER", 1, false, &UiClient::OnConnectedMessenger},
    {L"QEV_CLIENT_CONNECTED_ARENA", 1, false, &UiClient::OnConnectedArena},
    {L"QEV_CLIENT_CONTACT_PING", 5, true, nullptr},
    {L"QEV_CLIENT_ARENA_PING", 6, true, nullptr},
};

UiClient::UiClient(asio::io_context& io, UiClientListener& listener, UiClientOptions options)
    : io_(io), listener_(listener), options_(std::move(options)), socket_(io), discoveryTimer_(io) {
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  if (ec) return;
  socket_.set_option(asio::socket_base::broadcast(true), ec);
  socket_.set_option(asio::socket_base::receive_buffer_size(262144), ec);
  socket_.bind(udp::endpoint(address_v4::any(), 0), ec);
}

UiClient::~UiClient() {
  boost::system::error_code ec;
  discoveryTimer_.cancel();
  socket_.close(ec);
}

unsigned short UiClient::LocalPort() const {
  boost::system::error_code ec;
  return socket_.local_endpoint(ec).port();
}

void UiClient::Start() {
  SetLinkState(LinkState::kLooking, L"Looking for Qev Engine..");
  Receive();
  DiscoverEngine();
  ScheduleDiscovery();
}

void UiClient::Close() {
  if (state_ == LinkState::kClosed) return;
  if (!detachReceived_) {
    SendToEngine(clientlines::kDetach);
    detachReceived_ = true;
  }
  discoveryTimer_.cancel();
  boost::system::error_code ec;
  socket_.close(ec);
  SetLinkState(LinkState::kClosed, L"");
}

void UiClient::SendDatagram(const std::wstring& line, const udp::endpoint& to) {
  if (!socket_.is_open()) return;
  const std::string bytes = WideToCodePage(line, uiCodePage_);
  boost::system::error_code ec;
  socket_.send_to(asio::buffer(bytes), to, 0, ec);
}

void UiClient::SendToEngine(const std::wstring& line) {
  if (!socket_.is_open()) return;
  listener_.OnActivity();
  boost::system::error_code ec;
  const address_v4 engine = asio::ip::make_address_v4(WideToUtf8(engineAddress_), ec);
  if (ec) return;  // no engine has answered yet
  SendDatagram(line, udp::endpoint(engine, options_.enginePort));
}

void UiClient::DiscoverEngine() {
  listener_.OnActivity();
  const udp::endpoint loopback(address_v4::loopback(), options_.enginePort);
  if (options_.broadcast) SendDatagram(clientlines::kDiscover, udp::endpoint(*options_.broadcast, options_.enginePort));
  SendDatagram(clientlines::kDiscover, loopback);
  SendDatagram(clientlines::kDiscover, loopback);
}

void UiClient::ScheduleDiscovery() {
  discoveryTimer_.expires_after(options_.discoveryInterval);
  discoveryTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || state_ != LinkState::kLooking) return;
    DiscoverEngine();
    ScheduleDiscovery();
  });
}

void UiClient::Receive() {
  if (!socket_.is_open()) return;
  socket_.async_receive_from(asio::buffer(buffer_), from_, [this](const boost::system::error_code& ec, size_t n) {
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    if (!ec && n > 0) {
      // The text ends at the datagram's end or at its first zero byte.
      const std::string_view bytes(buffer_.data(), ::strnlen(buffer_.data(), n));
      const std::wstring line = CodePageToWide(bytes, uiCodePage_);
      if (FromEngine(line)) HandleEngineLine(line, from_.address().to_v4());
    }
    Receive();
  });
}

// The socket takes datagrams from anyone who can reach it. Only the engine
// port may speak, and once an engine answered only that engine; an answer to
// discovery is the one line any engine may send, so that a second engine
// answering while attaching can still replace the first.
bool UiClient::FromEngine(const std::wstring& line) const {
  if (!from_.address().is_v4() || from_.port() != options_.enginePort) return false;
  if (line.rfind(L"QEV_CLIENT_ENGINE_HERE;", 0) == 0) return true;
  return !engineAddress_.empty() && Utf8ToWideOrBytes(from_.address().to_v4().to_string()) == engineAddress_;
}

void UiClient::HandleEngineLine(const std::wstring& line, const address_v4& source) {
  listener_.OnActivity();
  // Voice data ("QEV_CLIENT_SPEEX;...") is not played.
  const Tokens tokens = ParseEngineLine(line);
  if (tokens.empty()) return;
  for (const Row& row : kRows) {
    if (tokens[0] != row.name) continue;
    if (row.atLeast ? tokens.size() < row.tokens : tokens.size() != row.tokens) return;
    if (row.handle) (this->*row.handle)(tokens, source);
    if (state_ != LinkState::kClosed) listener_.OnEngineLine(tokens);
    return;
  }
}

void UiClient::SetLinkState(LinkState state, const std::wstring& text) {
  state_ = state;
  listener_.OnLinkState(state, text);
}

void UiClient::SetMode(UiMode mode) {
  mode_ = mode;
  listener_.OnMode(mode);
}

void UiClient::SignIn(const std::wstring& user, const std::wstring& password) {
  signInUser_ = user;
  SendToEngine(Fmt(clientlines::kLogin, user, password));
}

void UiClient::SendPrivateMessage(const std::wstring& user, const std::wstring& text, bool arena) {
  SendToEngine(Fmt(arena ? clientlines::kArenaPm : clientlines::kPm, user, ToWireText(text)));
}

void UiClient::SendChat(const std::wstring& text) { SendToEngine(Fmt(clientlines::kChat, text)); }

void UiClient::ShowNextInfo() {
  if (inviteQueue_.empty()) {
    invitationShowing_ = false;
    listener_.OnHelp();
    return;
  }
  // Newest first: the last invitation in is the one the sender waits on.
  const std::wstring line = inviteQueue_.back();
  inviteQueue_.pop_back();
  invitationShowing_ = true;
  listener_.OnInvitation(line);
}

void UiClient::OnEngineHere(const Tokens&, const address_v4& source) {
  // Another engine answering while attaching replaces the first one; once
  // attached the client stays with its engine.
  if (state_ != LinkState::kLooking && state_ != LinkState::kAttaching) return;
  discoveryTimer_.cancel();
  engineAddress_ = Utf8ToWideOrBytes(source.to_string());
  SetLinkState(LinkState::kAttaching, L"Attempting engine attach..");
  SendToEngine(clientlines::kAttach);
}

void UiClient::OnEngineInUse(const Tokens&, const address_v4&) {
  SetLinkState(LinkState::kTakingOver, L"Attempting engine takeover..");
  SendToEngine(clientlines::kTakeover);
}

void UiClient::OnAttach(const Tokens&, const address_v4&) {
  SendToEngine(clientlines::kCaps);
  SetLinkState(LinkState::kAttached, L"Downloading engine state from: " + engineAddress_);
  SendToEngine(clientlines::kGetState);
}

void UiClient::OnDetach(const Tokens&, const address_v4&) {
  detachReceived_ = true;
  listener_.OnCloseRequested();
}

void UiClient::OnCodePage(const Tokens& t, const address_v4&) { uiCodePage_ = static_cast<int>(ReadNumber(t[1])); }

void UiClient::OnInvite(const Tokens& t, const address_v4&) {
  if (inviteQueue_.size() >= kInviteQueueLimit) return;
  std::wstring line;
  for (const std::wstring& token : t) line += token + L";";
  inviteQueue_.push_back(line);
  if (!invitationShowing_) ShowNextInfo();
}

void UiClient::OnInviteBacklog(const Tokens& t, const address_v4& source) {
  // The held line has no time: the time field says when it came instead.
  OnInvite({L"QEV_CLIENT_INVITE", t[1], t[2], kWhileAway, t[3]}, source);
}

void UiClient::OnStatusLine(const Tokens& t, const address_v4&) { listener_.OnStatus(t[1]); }

void UiClient::OnNotLoggedIn(const Tokens& t, const address_v4&) {
  SetMode(UiMode::kNoSession);
  listener_.OnStatus(L"Please sign in to Qev..");
  listener_.OnSignIn(t[1], t[2], false);
  if (ReadNumber(t[3]) == 1) SignIn(t[1], t[2]);
}

void UiClient::OnAuthenticationFailed(const Tokens&, const address_v4&) {
  SetMode(UiMode::kNoSession);
  listener_.OnSignIn(signInUser_, L"", !signInUser_.empty());
}

void UiClient::OnConnectedMessenger(const Tokens&, const address_v4&) { SetMode(UiMode::kMessenger); }

void UiClient::OnConnectedArena(const Tokens&, const address_v4&) { SetMode(UiMode::kArena); }

void UiClient::OnUserData(const Tokens& t, const address_v4&) { userName_ = t[1]; }

void UiClient::OnVector(const Tokens& t, const address_v4&) {
  currentArena_ = t[1];
  userArenasAllowed_ = ReadNumber(t[2]) != 0;
  listener_.OnArena(currentArena_);
}

void UiClient::OnChatMode(const Tokens& t, const address_v4&) {
  currentChatRoom_ = t[1];
  listener_.OnChatRoom(currentChatRoom_);
}

void UiClient::OnChatLine(const Tokens& t, const address_v4&) {
  if (t[1] == currentChatRoom_) listener_.OnChat(t[1], t[2], FromWireText(t[3]));
}

void UiClient::OnPm(const Tokens& t, const address_v4&) {
  listener_.OnPrivateMessage(t[1], FromWireText(t[2]), false, false);
}

void UiClient::OnPmBacklog(const Tokens& t, const address_v4&) {
  listener_.OnPrivateMessage(t[1], FromWireText(t[2]), false, true);
}

void UiClient::OnArenaPm(const Tokens& t, const address_v4&) {
  listener_.OnPrivateMessage(t[1], FromWireText(t[2]), true, false);
}

void UiClient::OnAdminPrivileges(const Tokens& t, const address_v4&) { adminList_ = t[1]; }

void UiClient::OnModeratorPrivileges(const Tokens& t, const address_v4&) {
  if (t[1] == currentArena_ || (t[1].empty() && mode_ == UiMode::kMessenger)) moderatorList_ = t[2];
}

void UiClient::OnArenaStatus(const Tokens& t, const address_v4&) {
  hostingIndex_ = static_cast<int>(ReadNumber(t[1])) - 1;
  playersIndex_ = static_cast<int>(ReadNumber(t[2])) - 1;
}

void UiClient::OnSpeexStart(const Tokens&, const address_v4&) { voiceActive_ = true; }

void UiClient::OnSpeexStop(const Tokens&, const address_v4&) { voiceActive_ = false; }

}  // namespace qev
