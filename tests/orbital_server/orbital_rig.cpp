/*
 * Test helpers that run the orbital server on loopback ports chosen by the kernel, drive its
 * io_context on a background thread, and talk to it over real sockets. A test builds Settings over
 * a TempDir with TestSettings, seeds accounts through Store, then constructs RunningServer; its
 * destructor posts Stop onto the server thread before joining. EngineClient buffers TCP bytes and
 * splits them into lines at the orbital terminator; Expect, Sync, Closed and Login all build on
 * Next and share its buffer and eof flag. UdpExchange and HttpGet open a socket per call,
 * PeerSocket keeps one bound port for its lifetime, and Spawn and Wait run the built program
 * through pipes.
 */
#include "orbital_rig.h"

#include "common/fields.h"
#include "common/login_hash.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "services/orbital/store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace qev::orbital::test {

// One row per arena, each parent path listed before the arenas nested under it, with
// semicolon-separated fields and a trailing empty one.
const char* const kTestArenas =
    "Arena;0;0;0;;\n"
    "Arena/XBox;0;0;0;;\n"
    "Arena/XBox/Halo 2;1;0;2;;\n"
    "Arena/XBox/Locked;0;0;0;sesame;\n"
    "Arena/XBox/Pair;0;2;0;;\n";

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "qevorb.XXXXXX").string();
  // mkdtemp rewrites the six X's in place, so the template must be a writable buffer; data() on a
  // non-const string gives one.
  char* made = mkdtemp(templ.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream flushes and closes at the end of this statement; binary mode writes the
  // text byte for byte.
  std::ofstream(path, std::ios::binary) << text;
}

Settings TestSettings(const std::string& data) {
  Settings s;
  s.listenAddress = "127.0.0.1";
  s.httpAddress = "127.0.0.1";
  // Port 0 lets the kernel pick free ports; RunningServer reads the real ones back from the
  // server.
  s.udpPort = s.tcpPort = s.httpPort = 0;
  s.serverName = "Test Orbital";
  s.serverId = "test";
  s.dataFolder = data;
  s.webRoot = data + "/web";
  s.webUiPackage = data + "/build/webui.zip";
  // Login derives its verifier from the same phrase, so accounts made with this key accept the
  // client's answers; change both together.
  s.clientKey = Sha1("Selvo Qev Orbital");
  return s;
}

void AddAccount(const Settings& settings, const std::string& name, const std::string& password, Role role) {
  Store store(settings.DatabasePath());
  // ASSERT_TRUE here returns only from AddAccount, not from the calling test, when the account
  // cannot be added.
  ASSERT_TRUE(store.AddAccount(name, PasswordVerifier(password, settings.clientKey)));
  // Only roles other than User need SetRole; a User account keeps whatever role AddAccount gives
  // it.
  if (role != Role::User) store.SetRole(name, role);
}

RunningServer::RunningServer(const Settings& settings, const ArenaTree& arenas) {
  server_ = std::make_unique<Server>(io_, settings, arenas);
  udp_ = server_->UdpPort();
  tcp_ = server_->TcpPort();
  http_ = server_->HttpPort();
  // The thread captures this, so the object must stay in place until the destructor joins it.
  thread_ = std::thread([this] { io_.run(); });
}

RunningServer::~RunningServer() {
  // Stop runs on the server thread so it cannot race a handler; join waits for run() to return,
  // and server_ is reset only afterwards so no handler can touch a freed server.
  boost::asio::post(io_, [this] { server_->Stop(); });
  thread_.join();
  server_.reset();
}

// ---------------------------------------------------------------- client

EngineClient::EngineClient(unsigned short tcpPort) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(tcpPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // A failed connect only records a failure; later sends fail and Next reports the connection
    // closed.
    ADD_FAILURE() << "connect failed";
  }
}

EngineClient::~EngineClient() {
  if (fd_ >= 0) close(fd_);
}

void EngineClient::SendRaw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a closed peer from killing the test with SIGPIPE; the loop covers partial
    // sends, and any error drops the rest silently.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void EngineClient::Send(const std::string& line) { SendRaw(line + orbital_lines::kTerminator); }

std::optional<Fields> EngineClient::Next(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto pos = buffer_.find(orbital_lines::kTerminator);
    // Complete lines are served from the buffer before any new read, so one recv holding three
    // lines yields them over three calls.
    if (pos != std::string::npos) {
      std::string line = buffer_.substr(0, pos);
      buffer_.erase(0, pos + 1);
      return SplitFields(line);
    }
    // After end of stream, bytes left without a terminator are never returned.
    if (eof_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A wait of 0 still takes what the socket holds already.
    if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

Fields EngineClient::Expect(const std::string& code, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole search, not each line, and Next is not called once it has
    // passed.
    auto f = left.count() > 0 ? Next(left) : std::nullopt;
    if (!f) {
      ADD_FAILURE() << "no \"" << code << "\" line arrived";
      // A one-field result lets callers index [0] without checking.
      return Fields{""};
    }
    if ((*f)[0] == code) return *f;
    // skipped accumulates across calls and is never cleared here.
    skipped.push_back(*f);
  }
}

std::vector<Fields> EngineClient::Sync() {
  // The counter makes each marker unique, so a late answer to an earlier Sync cannot end this one;
  // the second call sends sync-2.
  std::string marker = "sync-" + std::to_string(++syncs_);
  Send(Fmt(orbital_lines::kSpecificCount, marker));
  std::vector<Fields> before;
  for (;;) {
    auto f = Next();
    if (!f) {
      ADD_FAILURE() << "no answer to the sync marker";
      return before;
    }
    // The size check guards the index before the marker is compared.
    if ((*f)[0] == NameOf(orbital_lines::kSpecificCountAnswer) && f->size() > 1 && (*f)[1] == marker) return before;
    before.push_back(*f);
  }
}

bool EngineClient::Closed(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Lines that arrive while waiting are discarded; only a time-out or end of stream with eof set
    // ends the wait early.
    if (!Next(left) && eof_) return true;
  }
  return eof_;
}

Fields EngineClient::Login(const std::string& name, const std::string& password) {
  Send("QEV_ENGINE_STATUS;Linux test;7.4.34;Test Orbital=3/");
  Fields challenge = Expect(std::string(NameOf(orbital_lines::kChallenge)));
  // A failed Expect yields {""}, which lands here; "!" differs from both ending codes so the
  // caller's comparison fails.
  if (challenge.size() < 2) return {"!"};
  auto bytes = Base64Decode(challenge[1]);
  EXPECT_TRUE(bytes && bytes->size() == 15) << challenge[1];
  // value_or lets the login continue after a bad challenge so the test reports everything that
  // goes wrong.
  std::string answer = LoginAnswer(PasswordVerifier(password, Sha1("Selvo Qev Orbital")), bytes.value_or(""));
  Send("QEV_AUTH_SECURE;" + name + ";" + answer + ";adapter0;");
  for (;;) {
    auto f = Next();
    // A time-out returns {""}, again matching neither ending code.
    if (!f) return {""};
    if ((*f)[0] == NameOf(orbital_lines::kUserData) || (*f)[0] == NameOf(orbital_lines::kAuthFailed)) return *f;
    skipped.push_back(*f);
  }
}

bool Has(const std::vector<Fields>& lines, const std::string& code) {
  for (const auto& f : lines) {
    if (f[0] == code) return true;
  }
  return false;
}

// ---------------------------------------------------------------- UDP and HTTP

std::string UdpExchange(unsigned short port, const std::string& datagram, unsigned short* localPort,
                        int socketToUse) {
  // A caller-supplied socket stays open and owned by the caller.
  int fd = socketToUse >= 0 ? socketToUse : socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (localPort) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    // An unbound UDP socket gets its port on the first sendto, so this reads it only after
    // sending.
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    *localPort = ntohs(me.sin_port);
  }
  std::string answer;
  pollfd p{fd, POLLIN, 0};
  // Only the first datagram within two seconds is read, cut at 2048 bytes.
  if (poll(&p, 1, 2000) > 0) {
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
  }
  if (socketToUse < 0) close(fd);
  return answer;
}

PeerSocket::PeerSocket(unsigned short serverUdp, const std::string& address)
    : server_(serverUdp), fd_(socket(AF_INET, SOCK_DGRAM, 0)), address_(address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays 0, so bind picks a free one on the chosen loopback address and getsockname
  // reads it back.
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind " + address);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

PeerSocket::~PeerSocket() { close(fd_); }

void PeerSocket::Register(const std::string& name) {
  EXPECT_EQ(Exchange("QEV_ORBITAL_REGISTER;" + name + ";0;;0;"), "0;" + address_ + ";" + std::to_string(port_) + ";");
}

std::string PeerSocket::Exchange(const std::string& datagram) {
  Send(datagram);
  return Receive().value_or("");
}

void PeerSocket::Send(const std::string& datagram) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::optional<std::string> PeerSocket::Receive(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  char buf[2048];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  // A zero-length datagram gives an empty string, distinct from nothing on time-out.
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::pair<int, std::string> HttpGet(unsigned short port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return {0, ""};
  }
  // HTTP/1.0 lets the server close after its response, which ends the read loop; five silent
  // seconds end it too.
  std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string resp;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    resp.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  int code = 0;
  // The status is the number after the first space: "HTTP/1.0 404 Not Found" gives 404; a reply
  // without the HTTP prefix gives 0.
  if (resp.compare(0, 5, "HTTP/") == 0) code = std::atoi(resp.c_str() + resp.find(' ') + 1);
  auto body = resp.find("\r\n\r\n");
  return {code, body == std::string::npos ? "" : resp.substr(body + 4)};
}

Child Spawn(const std::vector<std::string>& args, const std::string& input, bool captureErr) {
  int in[2], out[2], err[2] = {-1, -1};
  // err stays -1 when standard error is not captured; a failed pipe returns a Child with pid -1.
  if (pipe(in) != 0 || pipe(out) != 0 || (captureErr && pipe(err) != 0)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (captureErr) dup2(err[1], 2);
    // Closing the parent's write end in the child lets it see end of input once the parent closes
    // its copy.
    close(in[1]);
    close(out[0]);
    std::vector<char*> argv;
    std::string exe = QEV_ORBITAL_EXE;
    argv.push_back(exe.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // _exit skips atexit handlers and test teardown in the forked copy; Wait then reports 127.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (captureErr) close(err[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  // Closing the write end after the input gives the child end of file on standard input.
  close(in[1]);
  return {pid, out[0], err[0]};
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string ReadAll(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

int Wait(const Child& c) {
  int status = 0;
  waitpid(c.pid, &status, 0);
  close(c.out);
  if (c.err >= 0) close(c.err);
  // Pipes are closed after reaping; -1 stands for any end other than a normal exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qev::orbital::test
