#pragma once
// _uihandler: the engine's end of the UI protocol. User interfaces own no
// session state; one at a time attaches here (over UDP, over the TCP stream
// or as the web UI) and exchanges protocol lines with the engine. The server
// turns every received command into a _uicommand, runs it from its command
// table, and gives the rest of the engine one operation, Send, that puts a
// line in front of the attached UI (or drops it when none is attached).
//
// While remote access (qevAcceptRemote) is off, the server talks to this
// computer only: datagrams from outside the loopback range are ignored and
// stream connections from there are closed at once. The stored password in
// the state report only ever goes to a UI on the loopback range.
//
// Thread: constructed on any thread before the I/O thread runs; after that
// every socket completion, handler and Send runs on the I/O thread. No locks.

#include "common/text.h"
#include "engine/core/collaborators.h"
#include "engine/core/mac.h"
#include "engine/core/orbital_server.h"
#include "engine/core/time.h"
#include "engine/ui/ui_settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

class CQevEngine;
class UiStreamSession;

// One UI command: element 0 is the command name. `sender` is set for
// commands that arrived as a datagram.
struct _uicommand {
  std::vector<std::wstring> elements;
  std::optional<boost::asio::ip::udp::endpoint> sender;

  std::size_t size() const { return elements.size(); }
  const std::wstring& operator[](std::size_t i) const { return elements[i]; }
};

// The metrics values that the capture manager keeps; the traffic counts
// come from the engine's last-second snapshot.
struct UiMetrics {
  std::wstring activeAdapterName;
  int openAdapters = 0;
  std::wstring wirelessNetwork;  // last joined in PSP mode
};

// A console's family in the catalogue and the catalogue's name for it.
struct UiConsoleInfo {
  int family = 0;
  std::wstring name;
};

class _uihandler;
struct OrbitalForward;

// The web UI's HTTP server as the UI server holds it: made by the web
// subsystem (listening socket, sessions, endpoints), owned here, and
// destroyed before the UI server's own sockets.
class UiWebServer {
 public:
  virtual ~UiWebServer() = default;
};

// What the server needs of the application and of subsystems wired in by it.
// Every member may be empty; an empty one does nothing (or yields an empty
// value).
struct UiServerServices {
  // Language table lookup; a missing identifier yields an empty text.
  std::function<std::wstring(const std::string& id)> languageText;
  std::function<void(const std::wstring& text, const std::wstring& title)> trayNotification;
  // Closes the application (detach with qevUIClose on).
  std::function<void()> closeApplication;
  // Sets the restart flag and quits, so the engine starts again with the
  // same command line; a non-empty `orbId` adds "--orb ID".
  std::function<void(const std::wstring& orbId)> restart;
  // The orbital server records, in configuration order.
  std::function<std::vector<const OrbitalServer*>()> orbitalServers;
  std::function<std::wstring()> makeTick;
  std::function<std::wstring()> versionString;
  std::function<UiConsoleInfo(MacKey)> consoleInfo;
  std::function<UiMetrics()> metrics;
  // HTTP GET of `url` from `host`:`port`, body kept in memory; `done` runs on
  // the I/O thread with the status (the client's failure status included)
  // and the body's bytes.
  using HttpDone = std::function<void(std::int32_t status, const std::string& body)>;
  std::function<void(const std::wstring& host, std::uint16_t port, const std::wstring& url, HttpDone done)> httpGet;
  // Sets the web UI download flag and downloads the package; its completion
  // checks the package and tells the UI to reload.
  std::function<void()> downloadWebUI;
  // Reads a downloaded language file into the language table.
  std::function<bool(const std::string& body)> applyLanguage;
  // Makes and starts the web UI's server on `webPort`; it reaches this
  // server through AttachWeb, Detach, ProcessCommand and SetWebOutbox.
  std::function<std::unique_ptr<UiWebServer>(_uihandler& ui, std::uint16_t webPort)> createWebServer;
};

struct UiServerOptions {
  std::string bindAddress = "0.0.0.0";
  std::uint16_t udpPort = 34522;  // 0: the system chooses (tests)
  std::uint16_t tcpPort = 34528;
  std::uint16_t webPort = 34522;  // qevWebUIPort
};

class _uihandler : public UiOutput {
 public:
  using udp = boost::asio::ip::udp;
  using tcp = boost::asio::ip::tcp;
  using Handler = void (_uihandler::*)(const _uicommand&);

  static constexpr std::size_t kMaxDatagram = 1600;
  static constexpr std::uint8_t kStreamTerminator = 0x01;
  // A stream client that never sends the terminator cannot grow the engine
  // beyond this; its connection is closed instead.
  static constexpr std::size_t kMaxStreamCommand = 64 * 1024;
  static constexpr Millis kDiscoveryInterval{2000};
  static constexpr std::size_t kMaxTextLength = 1024;

  // Opens and binds the UDP socket, fills the command table, and starts
  // receiving datagrams and accepting stream connections. Throws
  // boost::system::system_error naming the step that failed ("open",
  // "set_option", "bind", "listen").
  _uihandler(boost::asio::io_context& io, CQevEngine& engine, const UiSettings& settings,
             UiServerServices services, UiServerOptions options = {});
  ~_uihandler() override;
  _uihandler(const _uihandler&) = delete;
  _uihandler& operator=(const _uihandler&) = delete;

  std::uint16_t UdpPort() const;
  std::uint16_t TcpPort() const;

  // One datagram as the UDP socket delivers it, with its sender: the remote
  // access check, the decoding and the command.
  void HandleDatagram(std::string_view bytes, const udp::endpoint& sender);
  // Bytes from the stream client, as one read delivers them: every command
  // they complete runs, the unfinished rest waits for the next bytes. Does
  // nothing while no stream client is connected.
  void HandleStreamBytes(std::string_view bytes);

  // Runs a command from the table; unknown commands are ignored.
  void ProcessCommand(const _uicommand& command);
  // The web UI's form: TAB-separated text already split into elements.
  void ProcessCommand(const std::vector<std::wstring>& elements);

  // ---- Attachment -------------------------------------------------------
  bool IsAttached() const { return attached_; }
  bool IsWebAttached() const { return attached_ && webMark_; }
  bool IsStreamAttached() const { return attached_ && streamMark_; }
  std::uint32_t Capabilities() const { return capabilities_; }
  // The browser becomes the attached UI; a UDP or stream UI that held the
  // engine first receives "QEV_CLIENT_DETACH;".
  void AttachWeb();
  // Clears the attachment, whichever UI held it, without a line.
  void Detach();
  // Where the web UI's lines go (the web outbox, which wakes a waiting poll).
  void SetWebOutbox(std::function<void(std::wstring)> push) { webPush_ = std::move(push); }

  // ---- Sending to the attached UI ---------------------------------------
  void Send(const std::string& line);   // 8-bit, sent as it is
  void Send(const std::wstring& line);  // UTF-16, sent as UTF-8
  template <class... A>
  void SendFormat(const std::string& pattern, const A&... args) { Send(Fmt(pattern, args...)); }
  template <class... A>
  void SendFormat(const std::wstring& pattern, const A&... args) { Send(Fmt(pattern, args...)); }

  void SendClientStatus(const std::wstring& text);
  void SendChat(const std::wstring& sender, const std::wstring& text);
  void SendUserSubVector(const std::wstring& path, std::int32_t a, std::int32_t b, bool flag,
                         std::int32_t c, const std::wstring& text);
  // "QEV_CLIENT_DETACH;" to an attached UI, which is then detached.
  void Disconnect();

  // UiOutput, for the engine object.
  void SendUiLine(const std::wstring& line) override { Send(line); }
  void SendChatLine(const std::wstring& sender, const std::wstring& text) override { SendChat(sender, text); }

  // ---- HTTP completions ---------------------------------------------------
  void URLGetComplete(const std::wstring& host, const std::wstring& url, std::int32_t status,
                      const std::string& body);
  // A language file fetched for the web UI's settings page.
  void LanguageDownloadComplete(std::int32_t status, const std::string& body);

  // ---- Command handlers (the command table; the commands that only pass
  // their fields on to the orbital server are rows of command_table.h) ---
  void QEV_CLIENT_ARENA_BREAK_STREAM(const _uicommand& c);
  void QEV_CLIENT_ARENA_PM(const _uicommand& c);
  void QEV_CLIENT_ARENA_STATUS(const _uicommand& c);
  void QEV_CLIENT_ATTACH(const _uicommand& c);
  void QEV_CLIENT_CAPS(const _uicommand& c);
  void QEV_CLIENT_CHAT(const _uicommand& c);
  void QEV_CLIENT_CHATMODE(const _uicommand& c);
  void QEV_CLIENT_CREATE_VECTOR(const _uicommand& c);
  void QEV_CLIENT_DETACH(const _uicommand& c);
  void QEV_CLIENT_DISCOVER(const _uicommand& c);
  void QEV_CLIENT_GAMECHANNEL(const _uicommand& c);
  void QEV_CLIENT_GETSTATE(const _uicommand& c);
  void QEV_CLIENT_GET_METRICS(const _uicommand& c);
  void QEV_CLIENT_GET_URL(const _uicommand& c);
  void QEV_CLIENT_LOGIN(const _uicommand& c);
  void QEV_CLIENT_LOGOUT(const _uicommand& c);
  void QEV_CLIENT_ORBS_AVAILABLE(const _uicommand& c);
  void QEV_CLIENT_PM(const _uicommand& c);
  void QEV_CLIENT_SELECT_ORB(const _uicommand& c);
  void QEV_CLIENT_TAKEOVER(const _uicommand& c);
  void QEV_CLIENT_UPGRADE(const _uicommand& c);
  void QEV_CLIENT_VECTOR(const _uicommand& c);

  std::size_t CommandCount() const { return commands_.size(); }

  // True for addresses of the loopback range (127/8, ::1).
  static bool IsLoopback(const boost::asio::ip::address& address);

 private:
  void FillCommandTable();
  void ReceiveDatagram();
  void OnDatagram(const boost::system::error_code& ec, std::size_t bytes);
  void AcceptStream();
  void OnAcceptStream(const boost::system::error_code& ec, tcp::socket socket);
  bool StreamOpen() const;
  // The client's connection is over (its end, an error, or it stopped
  // reading): detached silently if it held the engine, and the next
  // connection is accepted.
  void OnStreamEnd();
  void CloseStream();
  bool AcceptRemote() const;

  // Attaches a UDP UI (attach and takeover).
  void AttachUdp(const udp::endpoint& sender);
  // "QEV_CLIENT_DETACH;" to the attached UI, then detached; capabilities 0.
  void DetachWithLine();
  // A line for one UDP address rather than the attached UI.
  void SendTo(const udp::endpoint& to, const std::wstring& line);
  void SendBytes(const std::string& bytes);
  std::wstring LanguageText(const char* id) const;
  void Notify(const std::wstring& title);
  // Sends an orbital line built from a pattern of common/orbital_lines.h and
  // the fields.
  template <class... A>
  void Orbital(const char* pattern, const A&... args) { OrbitalLine(Fmt(WidenBytes(pattern), args...)); }
  void OrbitalLine(const std::wstring& line);
  // The orbital line of a forwarding row, when the command carries its fields.
  void Forward(const OrbitalForward& row, const _uicommand& command);
  // True when the attached UI runs on this computer.
  bool AttachedIsLocal() const;
  void ConsoleReport();
  void EngineConsole(const std::wstring& command);

  boost::asio::io_context& io_;
  CQevEngine& engine_;
  const UiSettings& settings_;
  UiServerServices services_;

  udp::socket udp_;
  std::array<char, kMaxDatagram + 1> datagram_{};
  udp::endpoint udpSender_;
  tcp::acceptor acceptor_;
  // The stream client, while one is connected; the next connection is
  // accepted only once it has gone.
  std::shared_ptr<UiStreamSession> stream_;
  std::string streamCommand_;  // received bytes of the command not yet terminated

  bool attached_ = false;
  bool webMark_ = false;
  bool streamMark_ = false;
  udp::endpoint attachedEndpoint_;
  bool streamPeerLocal_ = false;
  std::uint32_t capabilities_ = 0;
  OptionalTime lastDiscoveryAnswer_;
  std::function<void(std::wstring)> webPush_;

  // A command runs its handler, or is passed on as its forwarding row says.
  struct CommandEntry {
    Handler handler = nullptr;
    const OrbitalForward* forward = nullptr;
  };
  // Keyed by the names in common/ui_lines.h.
  std::map<std::wstring_view, CommandEntry, std::less<>> commands_;
  std::unique_ptr<UiWebServer> web_;
  // Cleared by the destructor, so completions that run after it stop.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qev
