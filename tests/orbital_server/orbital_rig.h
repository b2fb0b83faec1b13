#pragma once
// A qevOrbital server on loopback, run on its own thread over a temporary
// data folder, and a small client that speaks the engine's side of the
// orbital lines over a real socket.

#include "services/orbital/arena_tree.h"
#include "services/orbital/server.h"
#include "services/orbital/settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <sys/types.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qev::orbital::test {

using Fields = std::vector<std::string>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& text);

extern const char* const kTestArenas;

class RunningServer {
 public:
  RunningServer(const Settings& settings, const ArenaTree& arenas);
  ~RunningServer();
  unsigned short Udp() const { return udp_; }
  unsigned short Tcp() const { return tcp_; }
  unsigned short Http() const { return http_; }
  // Runs `fn` on the server's thread and waits for it.
  template <class F>
  void OnServer(F fn);
  Server& server() { return *server_; }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  unsigned short udp_ = 0, tcp_ = 0, http_ = 0;
};

// Settings for a loopback server over `data` (any free ports).
Settings TestSettings(const std::string& data);
// Adds an account the way `qevOrbital user add` does.
void AddAccount(const Settings& settings, const std::string& name, const std::string& password,
                Role role = Role::User);

class EngineClient {
 public:
  explicit EngineClient(unsigned short tcpPort);
  ~EngineClient();
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  void SendRaw(const std::string& bytes);
  void Send(const std::string& line);  // adds the terminator
  // The next line, split; nothing on time-out or when the server closed.
  std::optional<Fields> Next(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Reads until a line with code `code` arrives (lines before it are kept in
  // `skipped`); fails the test on time-out.
  Fields Expect(const std::string& code, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Round trip through the server: returns every line that arrived before
  // the answer to a marker request.
  std::vector<Fields> Sync();
  // True once the server has closed the connection (waits up to `wait`).
  bool Closed(std::chrono::milliseconds wait = std::chrono::seconds(5));

  // The engine's login: status line, then the answer to the challenge.
  // Returns the line that ended it ("#" or "?").
  Fields Login(const std::string& name, const std::string& password);

  std::vector<Fields> skipped;

 private:
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
  int syncs_ = 0;
};

// Sends one UDP datagram to the server and returns the answer (empty on time-out).
std::string UdpExchange(unsigned short port, const std::string& datagram, unsigned short* localPort = nullptr,
                        int socketToUse = -1);

// An engine's peer socket: it registers with the server and sends and takes
// relay datagrams, all from one port, as the engine does. Bound to
// `address`, any of 127.0.0.0/8, so that a test can stand for another home.
class PeerSocket {
 public:
  explicit PeerSocket(unsigned short serverUdp, const std::string& address = "127.0.0.1");
  ~PeerSocket();
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;
  unsigned short Port() const { return port_; }
  // A plain registration as `name` (port 0); checks the answer names this
  // socket.
  void Register(const std::string& name);
  // Any datagram to the server; the answer (empty on time-out).
  std::string Exchange(const std::string& datagram);
  void Send(const std::string& datagram);
  // The next datagram that arrives; nothing after `wait`.
  std::optional<std::string> Receive(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  unsigned short server_;
  int fd_;
  std::string address_;
  unsigned short port_ = 0;
};

// Plain HTTP GET on loopback; returns status code and body.
std::pair<int, std::string> HttpGet(unsigned short port, const std::string& target);

// The qevOrbital program as a child process.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  int err = -1;  // its standard error, when captured
};
// Starts qevOrbital with `args`, feeding `input` on its standard input.
Child Spawn(const std::vector<std::string>& args, const std::string& input = "", bool captureErr = false);
std::string ReadLine(int fd);
std::string ReadAll(int fd);
// Waits for the child's end; its exit code, -1 when a signal ended it.
int Wait(const Child& c);

bool Has(const std::vector<Fields>& lines, const std::string& code);

template <class F>
void RunningServer::OnServer(F fn) {
  std::promise<void> done;
  boost::asio::post(io_, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace qev::orbital::test
