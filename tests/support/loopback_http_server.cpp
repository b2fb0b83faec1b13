/*
 * Serves scripted HTTP answers on loopback with Boost.Asio on one background thread. The
 * constructor binds a port the system picks, queues the first accept and starts that thread. Each
 * accepted socket takes the next response under the mutex and gets a Session, which stays alive
 * only through the shared pointers its pending handlers hold. A Session reads the head up to the
 * blank line, then exactly the announced body, records those bytes, and then answers or stays
 * silent. The mutex and condition variable join the I/O thread, which records, to the test thread,
 * which queues and waits.
 */
#include "tests/support/loopback_http_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cctype>
#include <memory>

namespace qev::test {

using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// The "Content-Length:" of a request head, any letter case; 0 when absent.
std::size_t RequestBodyLength(const std::string& head) {
  // Lowercasing a copy lets a single search match the header in any letter case.
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading newline makes the search match only a header that starts a line, never the request
  // line.
  std::size_t at = lower.find("\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 16 is the length of "\ncontent-length:". The spaces after the colon are then skipped.
  at += 16;
  while (at < lower.size() && lower[at] == ' ') ++at;
  std::size_t n = 0;
  // Reading stops at the first non-digit, and no digit is added once `n` reaches 1 << 24, which
  // bounds the result. For example, "Content-Length: 42\r\n" gives 42, and a non-numeric value
  // gives 0.
  while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at])) && n < 1u << 24)
    n = n * 10 + static_cast<std::size_t>(lower[at++] - '0');
  return n;
}

}  // namespace

ScriptedResponse ScriptedResponse::Http(int status, const std::string& reason,
                                        const std::string& body, bool withLength,
                                        const std::vector<std::string>& headers, After after) {
  ScriptedResponse r;
  // The status line is always HTTP/1.0, whatever version the request used.
  r.bytes = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& h : headers) r.bytes += h + "\r\n";
  // For example, Http(200, "OK", "<xml/>") gives "HTTP/1.0 200 OK\r\nContent-Length:
  // 6\r\n\r\n<xml/>". Without the length, the client can only tell that the body ended when the
  // connection closes.
  if (withLength) r.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r.bytes += "\r\n" + body;
  r.after = after;
  return r;
}

// No status line or header is added, so a test can send malformed or partial replies.
ScriptedResponse ScriptedResponse::Raw(std::string bytes, After after) {
  ScriptedResponse r;
  r.bytes = std::move(bytes);
  r.after = after;
  return r;
}

ScriptedResponse ScriptedResponse::Silence() {
  ScriptedResponse r;
  r.silent = true;
  // OnRequest sees `silent` and only drains, so the client waits for an answer that never comes.
  r.after = After::KeepOpen;
  return r;
}

class LoopbackHttpServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(LoopbackHttpServer& server, tcp::socket socket, ScriptedResponse response)
      : server_(server), socket_(std::move(socket)), response_(std::move(response)) {}

  void Start() {
    // The streambuf may read past the blank line. `n` counts only the head, including "\r\n\r\n",
    // while `in_` may already hold body bytes. Each handler captures `self`, which keeps the
    // Session alive.
    boost::asio::async_read_until(socket_, in_, "\r\n\r\n",
                                  [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    self->OnHead(ec, n);
                                  });
  }

 private:
  // Copies every buffered byte without consuming it.
  std::string Buffered() const {
    auto d = in_.data();
    return std::string(boost::asio::buffers_begin(d), boost::asio::buffers_end(d));
  }

  void OnHead(const error_code& ec, std::size_t n) {
    if (ec) {
      // A client that gave up half-way still sent something worth seeing.
      if (in_.size() > 0) server_.Record(Buffered());
      return;
    }
    headLength_ = n;
    // The length comes from the head alone, so a "Content-Length" inside the body is ignored. For
    // example, an 80-byte head that announces 10 gives a total of 90; if 85 bytes are buffered,
    // exactly 5 more are read.
    std::size_t want = RequestBodyLength(Buffered().substr(0, n));
    total_ = n + want;
    std::size_t have = in_.size();
    if (have >= total_) {
      OnRequest();
      return;
    }
    boost::asio::async_read(socket_, in_, boost::asio::transfer_exactly(total_ - have),
                            [self = shared_from_this()](const error_code&, std::size_t) {
                              self->OnRequest();
                            });
  }

  void OnRequest() {
    // Trimming to `total_` keeps bytes that follow the request out of the record.
    server_.Record(Buffered().substr(0, total_));
    if (response_.silent) {
      DrainUntilClosed();
      return;
    }
    boost::asio::async_write(socket_, boost::asio::buffer(response_.bytes),
                             [self = shared_from_this()](const error_code& ec, std::size_t) {
                               // KeepOpen applies only after a successful write. Otherwise, both
                               // directions are shut down and the socket is closed.
                               if (!ec && self->response_.after == ScriptedResponse::After::KeepOpen) {
                                 self->DrainUntilClosed();
                                 return;
                               }
                               error_code ignored;
                               self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                               self->socket_.close(ignored);
                             });
  }

  // Each read is thrown away and another is queued until an error, such as the peer closing. The
  // pending handler holds `self`, so the socket stays open meanwhile.
  void DrainUntilClosed() {
    socket_.async_read_some(boost::asio::buffer(scratch_),
                            [self = shared_from_this()](const error_code& ec, std::size_t) {
                              if (!ec) self->DrainUntilClosed();
                            });
  }

  LoopbackHttpServer& server_;
  tcp::socket socket_;
  ScriptedResponse response_;
  boost::asio::streambuf in_;
  std::size_t headLength_ = 0, total_ = 0;
  std::array<char, 512> scratch_{};
};

// Port 0 lets the system choose, and local_endpoint() then tells which port it chose.
LoopbackHttpServer::LoopbackHttpServer()
    : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
      default_(ScriptedResponse::Http(404, "Not Found", "no script")) {
  port_ = acceptor_.local_endpoint().port();
  Accept();
  // The accept is queued before the thread starts, so run() has work and does not return at once.
  thread_ = std::thread([this] { io_.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // stop() makes run() return even with accepts and sessions pending, so join() completes.
  // Leftover handlers go when `io_` is destroyed.
  io_.stop();
  thread_.join();
}

void LoopbackHttpServer::Accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    // An accept error ends the loop, and no further connection is taken.
    if (ec) return;
    // The response is picked at accept time, so responses pair with the order of connections, not
    // of requests.
    std::make_shared<Session>(*this, std::move(socket), NextResponse())->Start();
    Accept();
  });
}

ScriptedResponse LoopbackHttpServer::NextResponse() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++connections_;
  changed_.notify_all();
  // With an empty queue each connection gets a copy of `default_`, which is never used up.
  if (queue_.empty()) return default_;
  ScriptedResponse r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

void LoopbackHttpServer::Record(std::string request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

void LoopbackHttpServer::Enqueue(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(response));
}

void LoopbackHttpServer::SetDefault(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(response);
}

std::vector<std::string> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool LoopbackHttpServer::WaitForRequests(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock before any wait, so enough requests already recorded
  // return true at once; a timeout with fewer returns false.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace qev::test
