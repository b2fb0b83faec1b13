// _uihandler: sockets, framing, attachment and the sending operations. The
// command table's handlers live in commands.cpp (requests) and
// state_report.cpp (the state replay and the chat console).

#include "engine/ui/uihandler.h"

#include "common/fields.h"
#include "common/orbital_lines.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/ui/ui_stream_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include <cwchar>

namespace qev {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Turns a failed step into the exception the constructor promises, with the step's name ("open",
// "bind", ...) as its text.
void ThrowIf(const error_code& ec, const char* step) {
  if (ec) throw boost::system::system_error(ec, step);
}

}  // namespace

_uihandler::_uihandler(asio::io_context& io, CQevEngine& engine, const UiSettings& settings,
                       UiServerServices services, UiServerOptions options)
    : io_(io),
      engine_(engine),
      settings_(settings),
      services_(std::move(services)),
      udp_(io),
      acceptor_(io) {
  QEV_TRACE(log::UiHandler(), "Entering _uihandler::_uihandler(" << options.udpPort << ")");
  // The overload without an error code throws when bindAddress is not a dotted IPv4 address.
  const auto address = asio::ip::make_address_v4(options.bindAddress);
  error_code ec;

  udp_.open(udp::v4(), ec);
  ThrowIf(ec, "open");
  udp_.bind(udp::endpoint(address, options.udpPort), ec);
  ThrowIf(ec, "bind");

  // The table is filled before any receive is started, so every command that arrives finds its
  // entry.
  FillCommandTable();
  ReceiveDatagram();

  acceptor_.open(tcp::v4(), ec);
  ThrowIf(ec, "open");
  // Lets the stream port be bound again at once while earlier connections on it still linger in
  // TIME_WAIT.
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  ThrowIf(ec, "set_option");
  acceptor_.bind(tcp::endpoint(address, options.tcpPort), ec);
  ThrowIf(ec, "bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  ThrowIf(ec, "listen");
  AcceptStream();
  // Made last, once both sockets are set up, because the web server reaches this object through
  // the reference it is given.
  if (services_.createWebServer) web_ = services_.createWebServer(*this, options.webPort);
  QEV_TRACE(log::UiHandler(), "Exiting _uihandler::_uihandler()");
}

// Order matters: the web server and its outbox go first, then the alive flag, so that the
// completions the closed sockets abort find their weak pointer expired and return without touching
// this object.
_uihandler::~_uihandler() {
  web_.reset();
  webPush_ = nullptr;
  *alive_ = false;
  alive_.reset();
  error_code ec;
  udp_.close(ec);
  acceptor_.close(ec);
  // Close drops the session's handlers, so the session can never call back into this server.
  if (stream_) stream_->Close();
}

std::uint16_t _uihandler::UdpPort() const {
  error_code ec;
  // On error the empty endpoint's port, 0, is returned; with udpPort 0 this reads the port the
  // system chose.
  return udp_.local_endpoint(ec).port();
}

std::uint16_t _uihandler::TcpPort() const {
  error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

bool _uihandler::IsLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return IsLoopback(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  return v6.is_loopback();
}

bool _uihandler::AcceptRemote() const { return settings_.AcceptRemote(); }

// ---- Datagrams --------------------------------------------------------------

void _uihandler::ReceiveDatagram() {
  std::weak_ptr<bool> alive = alive_;
  udp_.async_receive_from(asio::buffer(datagram_.data(), kMaxDatagram), udpSender_,
                          [this, alive](const error_code& ec, std::size_t bytes) {
                            if (alive.expired()) return;
                            OnDatagram(ec, bytes);
                          });
}

void _uihandler::OnDatagram(const error_code& ec, std::size_t bytes) {
  // An aborted receive comes from closing the socket; returning without receiving again ends the
  // loop.
  if (ec == asio::error::operation_aborted) return;
  // Other errors (an ICMP "port unreachable" for an earlier send shows up
  // here) are skipped; receiving goes on.
  if (!ec) HandleDatagram(std::string_view(datagram_.data(), bytes), udpSender_);
  // Receiving is started again after every other completion, failed or not.
  ReceiveDatagram();
}

void _uihandler::HandleDatagram(std::string_view text, const udp::endpoint& sender) {
  if (text.empty()) return;
  if (!AcceptRemote() && !IsLoopback(sender.address())) {
    QEV_DEBUG(log::UiHandler(), "Ignoring a datagram from " << sender.address().to_string());
    return;
  }
  // Only one trailing ';' is removed; a datagram ending in ";;" keeps one.
  if (text.back() == ';') text.remove_suffix(1);
  std::wstring wide;
  if (!TryUtf8ToWide(text, wide)) {
    QEV_DEBUG(log::UiHandler(), "Dropping a datagram that is not UTF-8");
    return;
  }
  QEV_DEBUG(log::UiHandler(), "wCommand=" << log::W(wide));
  _uicommand command;
  command.elements = SplitFields(std::wstring_view(wide));
  // Only datagram commands carry a sender; attach, takeover and discovery do nothing without one.
  command.sender = sender;
  ProcessCommand(command);
}

// ---- Stream connections -----------------------------------------------------

void _uihandler::AcceptStream() {
  std::weak_ptr<bool> alive = alive_;
  // One accept at a time: after a connection is taken, the next accept starts only when that
  // client is gone (OnStreamEnd, or an endless command).
  acceptor_.async_accept([this, alive](const error_code& ec, tcp::socket socket) {
    if (alive.expired()) return;
    OnAcceptStream(ec, std::move(socket));
  });
}

void _uihandler::OnAcceptStream(const error_code& ec, tcp::socket socket) {
  if (ec) {
    // An accept that fails ends stream accepting; UDP and web go on.
    if (ec != asio::error::operation_aborted)
      QEV_ERROR(log::UiHandler(), "TCP accept failed: " << ec.message());
    return;
  }
  error_code peerError;
  const auto peer = socket.remote_endpoint(peerError);
  // A peer whose address cannot be read is closed just like a remote one while remote access is
  // off.
  if (peerError || (!AcceptRemote() && !IsLoopback(peer.address()))) {
    QEV_DEBUG(log::UiHandler(), "Closing a stream connection from outside this computer");
    error_code ignored;
    socket.close(ignored);
    AcceptStream();
    return;
  }
  // The session's callbacks go with its Close (CloseStream, the destructor),
  // so none of them outlives this server.
  stream_ = std::make_shared<UiStreamSession>(
      std::move(socket), [this](std::string_view bytes) { HandleStreamBytes(bytes); }, [this] { OnStreamEnd(); });
  // Kept at connect time, so AttachedIsLocal need not query the socket later.
  streamPeerLocal_ = IsLoopback(peer.address());
  // A stream client always takes over.
  if (attached_) Send(std::wstring(ui_lines::kDetach));
  attached_ = true;
  streamMark_ = true;
  webMark_ = false;
  // A new UI starts with no capabilities until it sends QEV_CLIENT_CAPS.
  capabilities_ = 0;
  Notify(L"TCP");
  // Queued before reading starts; if the session failed in its constructor it drops this line and
  // Start reports the end, which runs OnStreamEnd and accepts again.
  Send(std::wstring(ui_lines::kAttach));
  stream_->Start();
}

bool _uihandler::StreamOpen() const { return stream_ && stream_->IsOpen(); }

void _uihandler::OnStreamEnd() {
  CloseStream();
  AcceptStream();
}

void _uihandler::HandleStreamBytes(std::string_view bytes) {
  // A command may end the connection (its client stopped reading the
  // replies): the commands after it are not run.
  while (StreamOpen() && !bytes.empty()) {
    // On npos, substr(0, npos) takes all the bytes.
    const std::size_t stop = bytes.find(static_cast<char>(kStreamTerminator));
    streamCommand_.append(bytes.substr(0, stop));
    // Checked before the terminator test, so even a terminated command longer than 64 KiB closes
    // the connection.
    if (streamCommand_.size() > kMaxStreamCommand) {
      QEV_DEBUG(log::UiHandler(), "Closing a stream connection whose command has no end");
      CloseStream();
      AcceptStream();
      return;
    }
    // No terminator yet: the bytes wait in streamCommand_ for the next read.
    if (stop == std::string_view::npos) return;
    bytes.remove_prefix(stop + 1);
    _uicommand command;
    // One character per byte: the stream carries no multi-byte text.
    command.elements = SplitFields(std::wstring_view(WidenBytes(streamCommand_)), L'\t');
    // Cleared before the command runs, so a handler that closes the stream does not leave a
    // partial command behind.
    streamCommand_.clear();
    ProcessCommand(command);
  }
}

// Close silences the session first, so closing here never re-enters OnStreamEnd.
void _uihandler::CloseStream() {
  if (stream_) stream_->Close();
  stream_.reset();
  streamCommand_.clear();
  // The client's end detaches it silently; a UI that took over since keeps
  // the engine.
  if (streamMark_) {
    streamMark_ = false;
    attached_ = false;
  }
}

// ---- Commands ---------------------------------------------------------------

void _uihandler::ProcessCommand(const _uicommand& command) {
  if (command.elements.empty()) return;
  // std::less<> lets the wstring name look up the wstring_view keys without a copy.
  const auto it = commands_.find(command.elements[0]);
  if (it == commands_.end()) {
    QEV_DEBUG(log::UiHandler(), "Unknown command " << log::W(command.elements[0]));
    return;
  }
  const CommandEntry& entry = it->second;
  // A row with a forward entry is passed on; its handler is not used.
  if (entry.forward) {
    Forward(*entry.forward, command);
  } else {
    (this->*entry.handler)(command);
  }
}

// A command built from elements has no sender, so datagram-only commands ignore it.
void _uihandler::ProcessCommand(const std::vector<std::wstring>& elements) {
  _uicommand command;
  command.elements = elements;
  ProcessCommand(command);
}

// ---- Attachment -------------------------------------------------------------

void _uihandler::AttachUdp(const udp::endpoint& sender) {
  // Sends no detach line itself: attach refuses when the engine is held, and takeover sends that
  // line first.
  attached_ = true;
  attachedEndpoint_ = sender;
  webMark_ = false;
  streamMark_ = false;
  capabilities_ = 0;
  // The tray title is the UI's IP address as text.
  Notify(WidenBytes(sender.address().to_string()));
  Send(std::wstring(ui_lines::kAttach));
}

void _uihandler::AttachWeb() {
  // A web UI that attaches again receives no detach line.
  if (attached_ && !webMark_) Send(std::wstring(ui_lines::kDetach));
  attached_ = true;
  webMark_ = true;
  streamMark_ = false;
  capabilities_ = 0;
}

void _uihandler::Detach() {
  attached_ = false;
  webMark_ = false;
  streamMark_ = false;
  capabilities_ = 0;
}

void _uihandler::DetachWithLine() {
  Send(std::wstring(ui_lines::kDetach));
  Detach();
}

void _uihandler::Disconnect() {
  if (attached_) DetachWithLine();
}

bool _uihandler::AttachedIsLocal() const {
  if (!attached_) return false;
  // With remote access off the web server serves this computer only.
  if (webMark_) return !AcceptRemote();
  if (streamMark_) return streamPeerLocal_;
  return IsLoopback(attachedEndpoint_.address());
}

void _uihandler::QEV_CLIENT_DISCOVER(const _uicommand& c) {
  if (!c.sender) return;
  // Discovery from this computer is answered only when it comes from 127.0.0.1.
  if (!AcceptRemote() && c.sender->address() != asio::ip::address_v4::loopback()) return;
  const TimePoint now = engine_.Now();
  // One answer per interval for all askers: after an answer at 0 ms, an ask at 2000 ms is refused
  // and one at 2001 ms is answered.
  if (lastDiscoveryAnswer_ && now - *lastDiscoveryAnswer_ <= kDiscoveryInterval) return;
  lastDiscoveryAnswer_ = now;
  // Goes straight to the asker, which is not the attached UI.
  SendTo(*c.sender, ui_lines::kEngineHere);
}

void _uihandler::QEV_CLIENT_ATTACH(const _uicommand& c) {
  if (!c.sender) return;
  if (attached_) {
    SendTo(*c.sender, ui_lines::kEngineInUse);
    return;
  }
  AttachUdp(*c.sender);
}

void _uihandler::QEV_CLIENT_TAKEOVER(const _uicommand& c) {
  if (!c.sender) return;
  // The same UDP UI taking over again changes nothing and sends no lines.
  if (attached_ && !webMark_ && !streamMark_ && attachedEndpoint_ == *c.sender) return;
  if (attached_) Send(std::wstring(ui_lines::kDetach));
  AttachUdp(*c.sender);
}

void _uihandler::QEV_CLIENT_DETACH(const _uicommand&) {
  // When nothing is attached, Send drops the detach line and only the state is cleared.
  DetachWithLine();
  if (settings_.CloseWithInterface() && services_.closeApplication) services_.closeApplication();
}

void _uihandler::QEV_CLIENT_LOGOUT(const _uicommand&) {
  DetachWithLine();
  // An empty id restarts with the same command line, without "--orb".
  if (services_.restart) services_.restart(std::wstring());
}

void _uihandler::QEV_CLIENT_SELECT_ORB(const _uicommand& c) {
  if (c.size() < 2 || !services_.orbitalServers) return;
  for (const OrbitalServer* server : services_.orbitalServers()) {
    // An id that matches no configured server does nothing, and the UI stays attached.
    if (server && server->id == c[1]) {
      DetachWithLine();
      if (services_.restart) services_.restart(c[1]);
      return;
    }
  }
}

void _uihandler::QEV_CLIENT_CAPS(const _uicommand& c) {
  if (c.size() < 2) return;
  // Text that is not a decimal number gives 0; a value wider than 32 bits is cut by the cast where
  // unsigned long is wider.
  capabilities_ = static_cast<std::uint32_t>(std::wcstoul(c[1].c_str(), nullptr, 10));
}

// ---- Sending ----------------------------------------------------------------

void _uihandler::Send(const std::wstring& line) {
  if (!attached_) return;
  if (webMark_) {
    // Web lines stay wide; with no outbox set they are dropped.
    if (webPush_) webPush_(line);
    return;
  }
  SendBytes(WideToUtf8(line));
}

void _uihandler::Send(const std::string& line) {
  if (!attached_) return;
  if (webMark_) {
    // Widened one character per byte, so the web outbox receives the bytes as they are.
    if (webPush_) webPush_(WidenBytes(line));
    return;
  }
  SendBytes(line);
}

void _uihandler::SendBytes(const std::string& bytes) {
  if (streamMark_) {
    // Queued, never waited for: a client that stops reading is dropped by
    // its session, and the I/O thread goes on.
    if (stream_) stream_->Send(bytes);
    return;
  }
  error_code ec;
  // Send errors are ignored; a UDP UI that is gone simply receives nothing.
  udp_.send_to(asio::buffer(bytes), attachedEndpoint_, 0, ec);
}

void _uihandler::SendTo(const udp::endpoint& to, const std::wstring& line) {
  error_code ec;
  udp_.send_to(asio::buffer(WideToUtf8(line)), to, 0, ec);
}

void _uihandler::SendClientStatus(const std::wstring& text) { Send(Fmt(std::wstring(ui_lines::kStatus), text)); }

void _uihandler::SendChat(const std::wstring& sender, const std::wstring& text) {
  const std::wstring room =
      engine_.currentArena.empty() ? std::wstring(Wide<orbital_lines::kGeneralChat>) : engine_.currentArena;
  // Text that arrives as UTF-8 bytes held one per character is shown decoded;
  // text that holds wider characters is real text already.
  std::wstring shown = text;
  bool bytesOnly = true;
  // A text whose characters are all ≤ 0xFF is taken as bytes: L"caf\xC3\xA9" decodes to "café",
  // while L"caf\xE9" is not valid UTF-8 and is shown as it is.
  for (wchar_t ch : text) bytesOnly = bytesOnly && static_cast<std::uint32_t>(ch) <= 0xFF;
  std::wstring decoded;
  if (bytesOnly && TryUtf8ToWide(NarrowBytes(text), decoded)) shown = decoded;
  Send(Fmt(std::wstring(ui_lines::kChat), room, sender, shown));
}

void _uihandler::SendUserSubVector(const std::wstring& path, std::int32_t a, std::int32_t b, bool flag,
                                   std::int32_t c, const std::wstring& text) {
  // The flag goes out as the field "1" or "0".
  Send(Fmt(std::wstring(ui_lines::kUserSubVector), path, a, b, flag ? L"1" : L"0", c, text));
}

void _uihandler::OrbitalLine(const std::wstring& line) { engine_.SendOrbitalLine(line); }

std::wstring _uihandler::LanguageText(const char* id) const {
  // Empty when no language lookup is wired in.
  return services_.languageText ? services_.languageText(id) : std::wstring();
}

// The title names the way of attaching ("TCP" or the UDP address).
void _uihandler::Notify(const std::wstring& title) {
  // One text for every way of attaching; the language file knows only this one.
  if (services_.trayNotification) services_.trayNotification(LanguageText("ID_STATUS_UI_ATTACHED"), title);
}

}  // namespace qev
