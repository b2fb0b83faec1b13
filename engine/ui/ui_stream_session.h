#pragma once
// UiStreamSession: the one TCP connection of a stream UI client. It reads
// whatever the client sends and hands the bytes over as each read delivers
// them (the UI server frames them into commands); it writes the engine's
// lines, each behind its 16-bit big-endian byte count, through a queue, so
// that a client that stops reading can never stall the I/O thread and with
// it every console's frames.
//
// A line goes to the system at once when nothing waits before it and the
// system has room (the usual case: a reading client sees each line as soon
// as Send returns); what the system does not take waits in the queue and
// goes out asynchronously, in order, one write in flight. A queue beyond
// kMaxQueuedBytes means the client no longer reads: it is dropped.
//
// Every failure (read, write, end of stream, the queue's cap) goes through
// Fail, which reports the end once; the session's own Close is silent.
//
// Thread: the I/O thread only. Held by shared pointer; pending operations
// hold it too, so the owner may let it go from inside one of its callbacks.

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qev {

class UiStreamSession : public std::enable_shared_from_this<UiStreamSession> {
 public:
  using tcp = boost::asio::ip::tcp;
  // Received bytes, as one read delivers them.
  using BytesHandler = std::function<void(std::string_view bytes)>;
  // The connection ended by itself (the client closed it, an error, the
  // queue's cap); not called after Close.
  using EndHandler = std::function<void()>;

  // The length prefix has 16 bits; a longer line could not be framed.
  static constexpr std::size_t kMaxLine = 0xFFFF;
  // Bytes waiting for a client that does not read, beyond what the system
  // holds for it already. A busy arena's state report (hundreds of arena
  // contacts with their consoles and pings, a chat room of a thousand
  // members, the messenger list and the backlog) comes to well under 1 MB,
  // so a UI that only falls behind for a moment never reaches the cap;
  // one that has stopped reading reaches it after a few reports' worth
  // of lines, and costs the engine at most this much memory.
  static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kReadSize = 2048;

  UiStreamSession(tcp::socket socket, BytesHandler onBytes, EndHandler onEnd);
  ~UiStreamSession();
  UiStreamSession(const UiStreamSession&) = delete;
  UiStreamSession& operator=(const UiStreamSession&) = delete;

  // Starts reading (or reports the end of a connection that could not be
  // set up).
  void Start();
  // One line, framed. Never blocks; dropped once the connection is closed,
  // and dropped alone when longer than kMaxLine.
  void Send(std::string_view line);
  // Closes the connection without reporting its end; queued lines are lost.
  void Close();

  bool IsOpen() const { return open_; }
  const tcp::endpoint& Peer() const { return peer_; }
  // Bytes of lines the system has not taken yet.
  std::size_t QueuedBytes() const { return queuedBytes_; }

 private:
  void Read();
  void OnRead(const boost::system::error_code& ec, std::size_t n);
  void WriteNext();
  void OnWrite(const boost::system::error_code& ec);
  // The one place failures end up: silent on operation_aborted (the
  // session's own Close), otherwise the connection goes and the end is
  // reported, once.
  void Fail(const boost::system::error_code& ec, const char* what);
  // A failure found while a caller is sending: the connection goes at once,
  // the end is reported from a completion of its own, never from inside the
  // caller (a handler halfway through its lines).
  void FailLater(const boost::system::error_code& ec, const char* what);
  // Closes the socket and drops the queue; the end handler stays.
  void Shut();

  tcp::socket socket_;
  tcp::endpoint peer_;
  BytesHandler onBytes_;
  EndHandler onEnd_;
  bool open_ = true;
  boost::system::error_code startError_;
  std::array<char, kReadSize> readBuffer_{};
  std::deque<std::string> queue_;  // the front may be the rest of a line begun
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
};

}  // namespace qev
