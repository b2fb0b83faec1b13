// Load test of qevOrbital: starts the real program on loopback over a fresh
// data folder, signs in many simulated engines, spreads them over arenas
// and their chat rooms, lets them chat, and reports lines per second and the
// server's memory. Not a pass/fail test: it prints figures.
//
//   orbital_load [clients=500] [arenas=20] [chat lines per client=20]

#include "common/login_hash.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "services/orbital/store.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace L = qev::orbital_lines;

namespace {

struct Totals {
  std::uint64_t lines = 0;
  std::uint64_t chat = 0;
  std::uint64_t joins = 0;
  int loggedIn = 0;
  int entered = 0;
  int inRoom = 0;
};

class BenchClient : public std::enable_shared_from_this<BenchClient> {
 public:
  BenchClient(asio::io_context& io, std::string name, Totals& totals)
      : socket_(io), name_(std::move(name)), totals_(totals) {}

  void Start(const tcp::endpoint& server) {
    socket_.connect(server);
    socket_.set_option(tcp::no_delay(true));
    Send(qev::Fmt(L::kEngineStatus, "Linux bench", "7.4.34", "bench=1/"));
    Read();
  }

  void Send(const std::string& line) {
    queue_.push_back(line + L::kTerminator);
    if (queue_.size() == 1) Write();
  }

  const std::string& name() const { return name_; }
  std::string arena;

 private:
  void Write() {
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        if (ec) return;
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->Write();
                      });
  }

  void Read() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                               std::size_t n) {
      if (ec) return;
      for (std::size_t i = 0; i < n; ++i) {
        if (self->buffer_[i] == L::kTerminator) {
          self->OnLine(self->line_);
          self->line_.clear();
        } else {
          self->line_.push_back(self->buffer_[i]);
        }
      }
      self->Read();
    });
  }

  void OnLine(const std::string& line) {
    ++totals_.lines;
    std::string code = line.substr(0, line.find(';'));
    if (code == qev::NameOf(L::kChallenge)) {
      auto bytes = qev::Base64Decode(line.substr(2, line.size() - 3)).value_or("");
      std::string answer = qev::LoginAnswer(qev::PasswordVerifier("pw", qev::ClientKey()), bytes);
      Send(qev::Fmt(L::kAuthSecure, name_, answer, "bench"));
    } else if (code == qev::NameOf(L::kUserData)) {
      ++totals_.loggedIn;
    } else if (code == qev::NameOf(L::kArenaEntered)) {
      ++totals_.entered;
    } else if (code == qev::NameOf(L::kChatLine)) {
      if (line.find(L::kMeshSender) != std::string::npos) {
        ++totals_.inRoom;  // the welcome line ends the join
      } else {
        ++totals_.chat;
      }
    } else if (code == qev::NameOf(L::kJoinsArena) || code == qev::NameOf(L::kJoinsChat)) {
      ++totals_.joins;
    } else if (code == qev::NameOf(L::kKeepaliveRequest)) {
      Send(L::kKeepalive);
    }
  }

  tcp::socket socket_;
  std::string name_;
  Totals& totals_;
  char buffer_[16384];
  std::string line_;
  std::deque<std::string> queue_;
};

bool RunUntil(asio::io_context& io, const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string StatusField(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      auto v = line.substr(key.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  }
  return "?";
}

// User plus system CPU seconds the process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int clients = argc > 1 ? std::atoi(argv[1]) : 500;
  int arenaCount = argc > 2 ? std::atoi(argv[2]) : 20;
  int chatPerClient = argc > 3 ? std::atoi(argv[3]) : 20;
  signal(SIGPIPE, SIG_IGN);

  char templ[] = "/tmp/qevorb-bench.XXXXXX";
  std::string data = mkdtemp(templ);
  {
    qev::orbital::Store store(data + "/orbital.db");
    auto verifier = qev::PasswordVerifier("pw", qev::ClientKey());
    for (int i = 0; i < clients; ++i) store.AddAccount("user" + std::to_string(i), verifier);
  }
  // A flat tree of arenas, all allowing user arenas.
  {
    std::ofstream arenas(data + "/arenas.conf");
    arenas << "Arena;0;0;0;;\n";
    for (int a = 0; a < arenaCount; ++a) arenas << "Arena/Game " << a << ";1;0;0;;\n";
  }

  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(QEV_ORBITAL_EXE, QEV_ORBITAL_EXE, "--data", data.c_str(), "--listen", "127.0.0.1", "--port", "0",
          "--no-http", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string banner;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') banner.push_back(c);
  std::smatch m;
  if (!std::regex_search(banner, m, std::regex("tcp 127\\.0\\.0\\.1:(\\d+)"))) {
    std::cerr << "qevOrbital did not start: " << banner << "\n";
    return 1;
  }
  tcp::endpoint server(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(m[1])));
  std::cout << "qevOrbital pid " << pid << ", memory at start: " << StatusField(pid, "VmRSS") << "\n";

  asio::io_context io;
  Totals totals;
  std::vector<std::shared_ptr<BenchClient>> all;

  // 1. Sign in.
  auto t0 = Clock::now();
  for (int i = 0; i < clients; ++i) {
    all.push_back(std::make_shared<BenchClient>(io, "user" + std::to_string(i), totals));
    all.back()->Start(server);
  }
  bool ok = RunUntil(io, [&] { return totals.loggedIn == clients; }, std::chrono::seconds(120));
  auto t1 = Clock::now();
  std::printf("login:  %d of %d clients in %.2f s (%.0f logins/s)\n", totals.loggedIn, clients, Seconds(t1 - t0),
              totals.loggedIn / Seconds(t1 - t0));
  if (!ok) return 1;

  // 2. Arenas: every client enters one, seeing everyone already there.
  std::uint64_t linesBefore = totals.lines;
  for (int i = 0; i < clients; ++i) {
    all[static_cast<std::size_t>(i)]->arena = "Arena/Game " + std::to_string(i % arenaCount);
    all[static_cast<std::size_t>(i)]->Send(qev::Fmt(L::kVector, all[static_cast<std::size_t>(i)]->arena, ""));
  }
  ok = RunUntil(io, [&] { return totals.entered == clients; }, std::chrono::seconds(120));
  // Every pair in an arena exchanges one "E" in each direction.
  std::uint64_t expectedJoins = 0;
  for (int a = 0; a < arenaCount; ++a) {
    std::uint64_t n = static_cast<std::uint64_t>(clients / arenaCount + (a < clients % arenaCount ? 1 : 0));
    expectedJoins += n * (n - 1);
  }
  RunUntil(io, [&] { return totals.joins >= expectedJoins; }, std::chrono::seconds(60));
  auto t2 = Clock::now();
  std::printf("arenas: %d entered, %llu lines in %.2f s (%.0f lines/s)\n", totals.entered,
              static_cast<unsigned long long>(totals.lines - linesBefore), Seconds(t2 - t1),
              (totals.lines - linesBefore) / Seconds(t2 - t1));

  // 3. Chat rooms: one per arena.
  linesBefore = totals.lines;
  for (auto& cl : all) cl->Send(qev::Fmt(L::kChatMode, cl->arena));
  RunUntil(io, [&] { return totals.inRoom == clients; }, std::chrono::seconds(120));
  auto t3 = Clock::now();
  std::printf("rooms:  %d joined, %llu lines in %.2f s (%.0f lines/s)\n", totals.inRoom,
              static_cast<unsigned long long>(totals.lines - linesBefore), Seconds(t3 - t2),
              (totals.lines - linesBefore) / Seconds(t3 - t2));

  // 4. Chat: every client says its lines; each reaches everyone in its room.
  std::uint64_t expectedChat = 0;
  for (int a = 0; a < arenaCount; ++a) {
    std::uint64_t n = static_cast<std::uint64_t>(clients / arenaCount + (a < clients % arenaCount ? 1 : 0));
    expectedChat += n * n * static_cast<std::uint64_t>(chatPerClient);
  }
  linesBefore = totals.lines;
  for (int k = 0; k < chatPerClient; ++k) {
    for (auto& cl : all) cl->Send(qev::Fmt(L::kChat, cl->arena, "line " + std::to_string(k) + " from " + cl->name()));
  }
  ok = RunUntil(io, [&] { return totals.chat >= expectedChat; }, std::chrono::seconds(300));
  auto t4 = Clock::now();
  std::printf("chat:   %llu lines sent, %llu of %llu delivered in %.2f s (%.0f lines/s delivered)\n",
              static_cast<unsigned long long>(clients) * chatPerClient, static_cast<unsigned long long>(totals.chat),
              static_cast<unsigned long long>(expectedChat), Seconds(t4 - t3), totals.chat / Seconds(t4 - t3));
  std::printf("server memory: VmRSS %s, peak VmHWM %s; server CPU %.2f s in all\n",
              StatusField(pid, "VmRSS").c_str(), StatusField(pid, "VmHWM").c_str(), CpuSeconds(pid));

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(data);
  return ok ? 0 : 1;
}
