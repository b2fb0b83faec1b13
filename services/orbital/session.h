#pragma once
// One engine's TCP connection: 0x01-framed lines in, a write queue out.
// Runs on the server's one I/O thread. A peer that sends a line longer than
// kMaxLineBytes, or lets kMaxQueuedBytes pile up unread, is dropped; nothing
// it does reaches other sessions except through the lobby.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qev::orbital {

class Session;

class SessionOwner {
 public:
  virtual ~SessionOwner() = default;
  // One complete line without its terminator (bytes as received).
  virtual void OnLine(const std::shared_ptr<Session>& session, std::string line) = 0;
  // Called once, when the connection is gone for whatever reason.
  virtual void OnClosed(const std::shared_ptr<Session>& session) = 0;
};

// Why the server ended a connection itself (a peer that hangs up, or a
// server that stops, is no drop).
enum class DropReason { None, Idle, LoginTimeout, SlowReader, OversizedLine, NotAnEngine, Replaced, Kicked };

// What the lobby keeps about the user behind a session.
struct ClientState {
  std::string challenge;  // raw bytes of the outstanding "!" challenge; empty when used
  bool loggedIn = false;
  std::string name;  // as the account spells it
  std::string key;   // lookup key (ASCII lower case)
  int role = 0;
  std::string arena;
  std::string chatRoom;
  std::string engineStatus;  // first status line, recorded once logged in
  bool relay = false;        // the engine announced the relay
  // The engine signs its registrations: from then on only its authenticated
  // registration counts for the relay and the endpoint handed to peers.
  bool signsRegistrations = false;
  std::string registrationSecret;          // 32 bytes; never logged
  std::uint64_t registrationCounter = 0;   // the last one accepted
  std::string peerKey;  // the engine's announced key, 64 lower-case hexadecimal digits; empty when none
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;
  static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

  Session(boost::asio::ip::tcp::socket socket, SessionOwner& owner, std::uint64_t id);

  void Start();
  // Bytes received from the engine: complete lines go to the owner, the
  // rest waits for more. The read loop hands everything it reads here.
  void Receive(std::string_view bytes);
  // Queues one line; the terminator is added here. Never closes the session
  // synchronously, so callers may send while walking member lists.
  void Send(std::string_view line);
  // Drops the connection now; queued lines are discarded.
  void Close();
  // The same, for a reason of the server's own, which stays readable for the
  // owner's OnClosed.
  void Drop(DropReason why);
  DropReason DroppedFor() const { return dropped_; }
  // Runs `fn` on the I/O thread after `delay`, unless the session closes first.
  void After(std::chrono::milliseconds delay, std::function<void()> fn);

  bool IsOpen() const { return open_; }
  std::uint64_t Id() const { return id_; }
  boost::asio::ip::address RemoteAddress() const { return remote_.address(); }
  const boost::asio::ip::tcp::endpoint& Remote() const { return remote_; }
  boost::asio::ip::address LocalAddress() const;
  Clock::time_point LastHeard() const { return lastHeard_; }
  Clock::time_point Opened() const { return opened_; }

  ClientState client;

 private:
  void Read();
  void OnRead(const boost::system::error_code& ec, std::size_t n);
  void Write();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  SessionOwner& owner_;
  std::uint64_t id_;
  boost::asio::ip::tcp::endpoint remote_;
  bool open_ = true;
  char readBuffer_[8192];
  std::string line_;
  std::deque<std::string> queue_;
  std::vector<std::string> batch_;  // the lines being written
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool overflowed_ = false;
  DropReason dropped_ = DropReason::None;
  Clock::time_point lastHeard_;
  Clock::time_point opened_;
};

}  // namespace qev::orbital
