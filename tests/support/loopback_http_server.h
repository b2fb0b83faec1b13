#pragma once
// A scripted HTTP server on 127.0.0.1 for tests. It listens on a port the
// system chooses, records the exact bytes of every request, and answers each
// accepted connection with the next scripted response (in the order they
// were queued; the default answer once the queue is empty). It runs on its
// own thread; every method may be called from the test's thread.
//
//   test::LoopbackHttpServer server;
//   server.Enqueue(test::ScriptedResponse::Http(200, "OK", "<xml/>"));
//   ... request http://127.0.0.1:server.Port()/ ...
//   ASSERT_TRUE(server.WaitForRequests(1));
//   EXPECT_EQ(server.Requests()[0], "GET / HTTP/1.0\r\n...");

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qev::test {

struct ScriptedResponse {
  enum class After {
    Close,     // close the connection once the bytes are sent
    KeepOpen,  // leave it open until the client closes it
  };

  std::string bytes;  // sent exactly as given once the request was read
  After after = After::Close;
  bool silent = false;  // send nothing at all and keep the connection open

  // "HTTP/1.0 <status> <reason>", the extra header lines, a
  // "Content-Length:" line when `withLength`, an empty line, the body.
  static ScriptedResponse Http(int status, const std::string& reason, const std::string& body,
                               bool withLength = true,
                               const std::vector<std::string>& headers = {},
                               After after = After::Close);
  static ScriptedResponse Raw(std::string bytes, After after = After::Close);
  static ScriptedResponse Silence();
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  static const char* Host() { return "127.0.0.1"; }

  // Answers for the coming connections, one each, in order.
  void Enqueue(ScriptedResponse response);
  // The answer once the queue is empty (at first a 404 with a short body).
  void SetDefault(ScriptedResponse response);

  // Every request received so far, each as its exact bytes (the head and as
  // many body bytes as its "Content-Length:" announced).
  std::vector<std::string> Requests() const;
  std::size_t Connections() const;
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  class Session;
  void Accept();
  ScriptedResponse NextResponse();
  void Record(std::string request);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<ScriptedResponse> queue_;
  ScriptedResponse default_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;

  std::thread thread_;
};

}  // namespace qev::test
