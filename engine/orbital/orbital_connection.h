#pragma once
// The engine's TCP link to its orbital server (the lobby).
//
// Lines go both ways as fields each followed by ";" and a terminator byte
// 0x01: UTF-8 out; in, decoded with the configured code page, or widened one
// character per byte when that fails. Each received line is split into an
// _orbcommand and dispatched by its command code through one handler table
// shared by every connection object (orbital_handlers.cpp).
//
// One object lives per attempt at a session: a lost connection is not
// reopened but replaced by a fresh object (OrbitalLink::Renew). The object is
// held by shared pointer; its completions hold it too, so the session may
// replace it from inside one of them.
//
// Thread: the engine's I/O thread only. Writes are queued and go out in
// order with one write in flight, so a server that stops reading can never
// stall the engine.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

class CQevEngine;
struct OrbitalServer;

// One received line: element 0 the command code, then the fields, including
// the empty element after the last ";".
struct _orbcommand {
  std::vector<std::wstring> elements;
  std::size_t size() const { return elements.size(); }
  const std::wstring& operator[](std::size_t i) const { return elements[i]; }
};

class OrbitalConnection : public std::enable_shared_from_this<OrbitalConnection> {
 public:
  using Handler = void (*)(OrbitalConnection&, const std::shared_ptr<_orbcommand>&);
  // Keyed by the codes in common/orbital_lines.h.
  using HandlerTable = std::map<std::string_view, Handler, std::less<>>;

  static constexpr std::size_t kReadSize = 2000;
  // A line this long without its terminator ends the connection as a loss.
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;
  // Lines waiting to be written beyond this mean the server no longer
  // reads: the connection counts as lost.
  static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
  static constexpr char kTerminator = '\x01';

  OrbitalConnection(boost::asio::io_context& io, CQevEngine& engine);
  ~OrbitalConnection();
  OrbitalConnection(const OrbitalConnection&) = delete;
  OrbitalConnection& operator=(const OrbitalConnection&) = delete;

  // Does nothing while connected or connecting. A failed connect is silent
  // and leaves the object unconnected, ready for another Connect.
  void Connect(const OrbitalServer& server);
  // One line, framed; dropped silently unless connected.
  void Send(const std::wstring& line);
  bool IsConnected() const { return connected_; }
  // Closes the socket without reporting a loss.
  void Close();

  CQevEngine& Engine() { return engine_; }

  // Bytes received from the server, as one read hands them over: every line
  // they complete is dispatched in order and the unfinished rest waits for
  // the next bytes. False once the connection has ended (a handler replaced
  // it, or a line grew beyond kMaxLineBytes); the bytes after that point
  // belong to nobody and are dropped.
  bool OnBytes(std::string_view bytes);
  // Bytes of the line still waiting for its terminator.
  std::size_t PendingLineBytes() const { return lineBuffer_.size(); }

  // The command codes the server sends and their handlers.
  static const HandlerTable& Handlers();

 private:
  void StartRead();
  void OnRead(const boost::system::error_code& ec, std::size_t n);
  void DispatchLine(std::size_t readBytes);
  void StartWrite();
  // Read or write failure: the "Orbital read error" notice and the session's
  // loss handling, once per connection.
  void Lost(const char* what);

  boost::asio::io_context& io_;
  CQevEngine& engine_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
  bool connecting_ = false;
  bool closed_ = false;  // by Close or after a loss: completions stop
  std::array<char, kReadSize> readBuffer_{};
  std::string lineBuffer_;
  std::deque<std::string> writeQueue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
};

// The bytes of one received line (without its terminator) as text: the code
// page `codePage` (0 or below: the platform's own form, UTF-8), or one
// character per byte when they are not valid in it.
std::wstring DecodeOrbitalLine(std::string_view bytes, int codePage);

// One line as it goes to the server: UTF-8 and the terminator. A terminator
// inside the line (text a user typed into a UI) is left out: the server
// would take it for the end of the line and the rest for a line of its own.
std::string FrameOrbitalLine(const std::wstring& line);

}  // namespace qev
