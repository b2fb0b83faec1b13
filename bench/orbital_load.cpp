// Load test of qevOrbital. For each number of clients it starts the real
// program on loopback over a fresh data folder, signs that many simulated
// engines in (at most --window sign-ins under way at once, so that the
// figure is the server's pace rather than the kernel's listen queue), puts
// them into arenas and the arenas' chat rooms (--room clients each), lets
// every client say --lines chat lines, and prints one table row: sign-ins
// per second, chat lines the clients received per second, the server's
// memory and its CPU time per phase. Not a pass/fail test: it prints
// figures, and fails only when the server cannot be started or reached.
//
//   orbital_load [--clients 500,5000,20000] [--room 50] [--lines 10] [--window 500]
//
// The bench and the server each run one thread; on a machine with two cores
// the bench's own CPU time (also printed) says whether it, not the server,
// set the pace.

#include "common/login_hash.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "services/orbital/store.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace L = qev::orbital_lines;

namespace {

struct Options {
  std::vector<int> clients{500};
  int room = 50;
  int lines = 10;
  int window = 500;
};

// ---------------------------------------------------------------- clients

struct Totals {
  int connected = 0;
  int connectFailed = 0;
  int closed = 0;  // by the server, after connecting
  int loggedIn = 0;
  int entered = 0;
  int inRoom = 0;
  std::uint64_t joins = 0;
  std::uint64_t chat = 0;
};

class BenchClient : public std::enable_shared_from_this<BenchClient> {
 public:
  BenchClient(asio::io_context& io, std::string name, Totals& totals)
      : socket_(io), name_(std::move(name)), totals_(totals) {}

  void Start(const tcp::endpoint& server) {
    socket_.async_connect(server, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) {
        ++self->totals_.connectFailed;
        return;
      }
      ++self->totals_.connected;
      boost::system::error_code ignored;
      self->socket_.set_option(tcp::no_delay(true), ignored);
      self->Send(qev::Fmt(L::kEngineStatus, "Linux bench", "7.4.34", "bench=1/"));
      self->Read();
    });
  }

  void Send(const std::string& line) {
    queue_.push_back(line + L::kTerminator);
    if (queue_.size() == 1) Write();
  }

  const std::string& name() const { return name_; }
  bool loggedIn() const { return loggedIn_; }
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
      if (ec) {
        if (ec != asio::error::operation_aborted) ++self->totals_.closed;
        return;
      }
      self->Take(std::string_view(self->buffer_, n));
      self->Read();
    });
  }

  void Take(std::string_view bytes) {
    while (!bytes.empty()) {
      auto end = bytes.find(L::kTerminator);
      if (end == std::string_view::npos) {
        line_.append(bytes);
        return;
      }
      if (line_.empty()) {
        OnLine(bytes.substr(0, end));
      } else {
        line_.append(bytes.substr(0, end));
        OnLine(line_);
        line_.clear();
      }
      bytes.remove_prefix(end + 1);
    }
  }

  void OnLine(std::string_view line) {
    std::string_view code = line.substr(0, line.find(';'));
    if (code == qev::NameOf(L::kChatLine)) {
      if (line.find(L::kMeshSender) != std::string_view::npos) {
        ++totals_.inRoom;  // the welcome line ends the join
      } else {
        ++totals_.chat;
      }
    } else if (code == qev::NameOf(L::kJoinsArena) || code == qev::NameOf(L::kJoinsChat)) {
      ++totals_.joins;
    } else if (code == qev::NameOf(L::kChallenge)) {
      auto bytes = qev::Base64Decode(std::string(line.substr(2, line.size() - 3))).value_or("");
      std::string answer = qev::LoginAnswer(qev::PasswordVerifier("pw", qev::ClientKey()), bytes);
      Send(qev::Fmt(L::kAuthSecure, name_, answer, "bench"));
    } else if (code == qev::NameOf(L::kUserData)) {
      loggedIn_ = true;
      ++totals_.loggedIn;
    } else if (code == qev::NameOf(L::kArenaEntered)) {
      ++totals_.entered;
    } else if (code == qev::NameOf(L::kKeepaliveRequest)) {
      Send(L::kKeepalive);
    }
  }

  tcp::socket socket_;
  std::string name_;
  Totals& totals_;
  char buffer_[4096];
  std::string line_;
  std::deque<std::string> queue_;
  bool loggedIn_ = false;
};

// Runs the clients until `done`, calling `step` between rounds; gives up
// when `progress` has not moved for `stall`. Returns when it was done, or
// when progress last moved.
Clock::time_point RunUntil(asio::io_context& io, const std::function<bool()>& done,
                           const std::function<std::uint64_t()>& progress, const std::function<void()>& step = {},
                           std::chrono::seconds stall = std::chrono::seconds(30)) {
  std::uint64_t last = progress();
  auto lastMoved = Clock::now();
  while (!done()) {
    if (step) step();
    io.restart();
    io.run_for(std::chrono::milliseconds(2));
    if (progress() != last) {
      last = progress();
      lastMoved = Clock::now();
    } else if (Clock::now() - lastMoved > stall) {
      return lastMoved;
    }
  }
  return Clock::now();
}

// ---------------------------------------------------------------- the server process

struct ServerProcess {
  pid_t pid = -1;
  tcp::endpoint endpoint;
};

std::optional<ServerProcess> StartServer(const std::string& data) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(QEV_ORBITAL_EXE, QEV_ORBITAL_EXE, "--data", data.c_str(), "--listen", "127.0.0.1", "--port", "0",
          "--no-http", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string banner;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') banner.push_back(c);
  close(out[0]);  // what it prints later goes nowhere
  std::smatch m;
  if (!std::regex_search(banner, m, std::regex("tcp 127\\.0\\.0\\.1:(\\d+)"))) {
    std::fprintf(stderr, "qevOrbital did not start: %s\n", banner.c_str());
    if (pid > 0) waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return ServerProcess{pid, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                          static_cast<unsigned short>(std::stoi(m[1])))};
}

void StopServer(const ServerProcess& server) {
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
}

// /proc/PID/status and /proc/PID/stat of the server, opened before the
// clients: with many clients the bench may use up its descriptors, and the
// figures must still be readable then.
class ServerFigures {
 public:
  explicit ServerFigures(pid_t pid)
      : status_(::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC)),
        stat_(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ServerFigures() {
    ::close(status_);
    ::close(stat_);
  }
  ServerFigures(const ServerFigures&) = delete;
  ServerFigures& operator=(const ServerFigures&) = delete;

  // A field of the status file in KiB ("VmRSS", "VmHWM"); -1 when unknown.
  long KiB(const std::string& key) const {
    std::istringstream in(ReadAll(status_));
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
  }

  // User plus system CPU seconds the server has used so far.
  double CpuSeconds() const {
    std::string all = ReadAll(stat_);
    auto paren = all.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream rest(all.substr(paren + 1));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  static std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  int status_;
  int stat_;
};

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Every client holds one socket here and one in the server, which inherits
// this limit. The soft limit goes up to the hard one, and the hard one
// further when the bench may raise it. Returns the soft limit in force.
rlim_t RaiseOpenFilesLimit(rlim_t wanted) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_max < wanted) {
    rlimit raised{wanted, wanted};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised{lim.rlim_max, lim.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur;
}

// Accounts user0..userN-1, all with the password "pw", written the way
// `qevOrbital user add` writes them. Returns the seconds it took.
double MakeAccounts(const std::string& data, int count) {
  auto start = Clock::now();
  qev::orbital::Store store(data + "/orbital.db");
  auto verifier = qev::PasswordVerifier("pw", qev::ClientKey());
  for (int i = 0; i < count; ++i) store.AddAccount("user" + std::to_string(i), verifier);
  return Seconds(Clock::now() - start);
}

// A flat tree of `count` arenas, all allowing user arenas.
void WriteArenas(const std::string& data, int count) {
  std::ofstream arenas(data + "/arenas.conf");
  arenas << "Arena;0;0;0;;\n";
  for (int a = 0; a < count; ++a) arenas << "Arena/Game " << a << ";1;0;0;;\n";
}

// ---------------------------------------------------------------- one run

struct Phase {
  double wall = 0;       // seconds
  double serverCpu = 0;  // seconds
  double benchCpu = 0;   // seconds
  double ServerCore() const { return wall > 0 ? serverCpu / wall : 0; }
  double BenchCore() const { return wall > 0 ? benchCpu / wall : 0; }
};

// Wall clock and both processes' CPU from construction to Finish(). The
// wall clock stops at `end`, when the phase last made progress: a phase that
// ends short is not charged the time spent waiting for the rest.
class PhaseClock {
 public:
  explicit PhaseClock(const ServerFigures& server) : server_(server) {}
  Phase Finish(Clock::time_point end) const {
    return {Seconds(end - wall_), server_.CpuSeconds() - serverCpu_, OwnCpuSeconds() - benchCpu_};
  }

 private:
  const ServerFigures& server_;
  Clock::time_point wall_ = Clock::now();
  double serverCpu_ = server_.CpuSeconds();
  double benchCpu_ = OwnCpuSeconds();
};

struct Row {
  int clients = 0;
  double accountSeconds = 0;
  int signedIn = 0, failed = 0, unserved = 0, dropped = 0;
  Phase signIn, join, chat;
  int joined = 0;
  std::uint64_t delivered = 0, expected = 0;
  long rssStart = 0, rssSignedIn = 0, hwmSignedIn = 0, rssEnd = 0, hwmEnd = 0;  // KiB
};

// Clients per group when `count` are dealt into groups of at most `size`.
std::vector<std::uint64_t> GroupSizes(std::size_t count, int size) {
  std::vector<std::uint64_t> groups(count / static_cast<std::size_t>(size), static_cast<std::uint64_t>(size));
  if (count % static_cast<std::size_t>(size) != 0) groups.push_back(count % static_cast<std::size_t>(size));
  return groups;
}

// Nothing when the server cannot be started or reached.
std::optional<Row> Run(int clients, const Options& o) {
  Row row;
  row.clients = clients;
  char templ[] = "/tmp/qevorb-bench.XXXXXX";
  std::string data = mkdtemp(templ);
  row.accountSeconds = MakeAccounts(data, clients);
  const int arenaCount = (clients + o.room - 1) / o.room;
  WriteArenas(data, arenaCount);
  auto server = StartServer(data);
  if (!server) {
    std::filesystem::remove_all(data);
    return std::nullopt;
  }
  ServerFigures figures(server->pid);
  row.rssStart = figures.KiB("VmRSS");

  asio::io_context io;
  Totals totals;
  std::vector<std::shared_ptr<BenchClient>> all;

  // 1. Sign in, at most `window` under way at once.
  PhaseClock signInClock(figures);
  auto settled = [&] { return totals.loggedIn + totals.connectFailed + totals.closed; };
  auto topUp = [&] {
    while (static_cast<int>(all.size()) < clients && static_cast<int>(all.size()) - settled() < o.window) {
      all.push_back(std::make_shared<BenchClient>(io, "user" + std::to_string(all.size()), totals));
      all.back()->Start(server->endpoint);
    }
  };
  auto end = RunUntil(
      io, [&] { return settled() >= clients; }, [&] { return static_cast<std::uint64_t>(settled()); }, topUp);
  row.signIn = signInClock.Finish(end);
  row.signedIn = totals.loggedIn;
  row.failed = totals.connectFailed;
  row.unserved = totals.connected - totals.loggedIn - totals.closed;
  row.rssSignedIn = figures.KiB("VmRSS");
  row.hwmSignedIn = figures.KiB("VmHWM");
  if (totals.connected == 0) {
    std::fprintf(stderr, "qevOrbital could not be reached at %s\n", server->endpoint.address().to_string().c_str());
    StopServer(*server);
    std::filesystem::remove_all(data);
    return std::nullopt;
  }

  std::vector<std::shared_ptr<BenchClient>> in;
  std::copy_if(all.begin(), all.end(), std::back_inserter(in), [](const auto& c) { return c->loggedIn(); });
  const auto groups = GroupSizes(in.size(), o.room);

  // 2. Arenas and their chat rooms: every pair in an arena sees the other
  // come in ("E" both ways), then again in the room ("B" both ways, and
  // each joiner itself).
  PhaseClock joinClock(figures);
  std::uint64_t expectedJoins = 0;
  for (auto n : groups) expectedJoins += n * (n - 1) + n * (n + 1) / 2 + n * (n - 1) / 2;
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i]->arena = "Arena/Game " + std::to_string(i / static_cast<std::size_t>(o.room));
    in[i]->Send(qev::Fmt(L::kVector, in[i]->arena, ""));
  }
  const int want = static_cast<int>(in.size());
  RunUntil(
      io, [&] { return totals.entered >= want; }, [&] { return static_cast<std::uint64_t>(totals.entered); });
  for (auto& c : in) c->Send(qev::Fmt(L::kChatMode, c->arena));
  end = RunUntil(
      io, [&] { return totals.inRoom >= want && totals.joins >= expectedJoins; },
      [&] { return totals.joins + static_cast<std::uint64_t>(totals.inRoom); });
  row.join = joinClock.Finish(end);
  row.joined = totals.inRoom;

  // 3. Chat: every client says its lines; each reaches everyone in its room,
  // the speaker included.
  for (auto n : groups) row.expected += n * n * static_cast<std::uint64_t>(o.lines);
  PhaseClock chatClock(figures);
  for (int k = 0; k < o.lines; ++k) {
    for (auto& c : in) c->Send(qev::Fmt(L::kChat, c->arena, "line " + std::to_string(k) + " from " + c->name()));
  }
  end = RunUntil(
      io, [&] { return totals.chat >= row.expected; }, [&] { return totals.chat; });
  row.chat = chatClock.Finish(end);
  row.delivered = totals.chat;
  row.dropped = totals.closed;
  row.rssEnd = figures.KiB("VmRSS");
  row.hwmEnd = figures.KiB("VmHWM");

  // The server goes first, so that its side of every connection is the one
  // that lingers, not the bench's ports.
  StopServer(*server);
  all.clear();
  in.clear();
  io.restart();
  io.poll();
  std::filesystem::remove_all(data);
  return row;
}

// ---------------------------------------------------------------- output

void PrintHeader() {
  std::printf("%7s %8s | %9s %7s %14s | %7s %14s | %10s %9s %14s %14s | %7s %7s %7s %7s %9s\n", "clients",
              "accounts", "signed in", "secs", "server CPU", "join s", "server CPU", "lines/s", "delivered",
              "server CPU", "bench CPU", "RSS0", "RSS in", "RSS end", "HWM end", "KiB/client");
  std::printf("%7s %8s | %9s %7s %14s | %7s %14s | %10s %9s %14s %14s | %7s %7s %7s %7s %9s\n", "", "secs",
              "per sec", "all in", "s (core)", "", "s (core)", "delivered", "of expect", "s (core)", "s (core)",
              "MiB", "MiB", "MiB", "MiB", "signed in");
}

std::string CpuCell(double seconds, double core) {
  char cell[32];
  std::snprintf(cell, sizeof cell, "%.2f (%3.0f%%)", seconds, core * 100);
  return cell;
}

void PrintRow(const Row& r) {
  const double perClient =
      r.signedIn > 0 ? static_cast<double>(r.rssSignedIn - r.rssStart) / static_cast<double>(r.signedIn) : 0;
  const double share = r.expected > 0 ? 100.0 * static_cast<double>(r.delivered) / static_cast<double>(r.expected) : 0;
  char delivered[16];
  std::snprintf(delivered, sizeof delivered, "%.0f%%", share);
  std::printf("%7d %8.2f | %9.0f %7.2f %14s | %7.2f %14s | %10.0f %9s %14s %14s | %7.1f %7.1f %7.1f %7.1f %9.1f\n",
              r.clients, r.accountSeconds, r.signIn.wall > 0 ? r.signedIn / r.signIn.wall : 0, r.signIn.wall,
              CpuCell(r.signIn.serverCpu, r.signIn.ServerCore()).c_str(), r.join.wall,
              CpuCell(r.join.serverCpu, r.join.ServerCore()).c_str(),
              r.chat.wall > 0 ? static_cast<double>(r.delivered) / r.chat.wall : 0, delivered,
              CpuCell(r.chat.serverCpu, r.chat.ServerCore()).c_str(),
              CpuCell(r.chat.benchCpu, r.chat.BenchCore()).c_str(), r.rssStart / 1024.0, r.rssSignedIn / 1024.0,
              r.rssEnd / 1024.0, r.hwmEnd / 1024.0, perClient);
  if (r.signedIn < r.clients || r.joined < r.signedIn || r.delivered < r.expected || r.dropped > 0) {
    std::printf("        short: %d of %d signed in (%d could not connect, %d connected but never served), %d of "
                "them in their rooms, %llu of %llu lines delivered, %d connections closed by the server\n",
                r.signedIn, r.clients, r.failed, r.unserved, r.joined, static_cast<unsigned long long>(r.delivered),
                static_cast<unsigned long long>(r.expected), r.dropped);
  }
  std::fflush(stdout);
}

bool PositiveNumber(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v <= 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (name == "--clients") {
      o.clients.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        int n = 0;
        if (!PositiveNumber(item.c_str(), n)) return std::nullopt;
        o.clients.push_back(n);
      }
      if (o.clients.empty()) return std::nullopt;
    } else if (!((name == "--room" && PositiveNumber(value, o.room)) ||
                 (name == "--lines" && PositiveNumber(value, o.lines)) ||
                 (name == "--window" && PositiveNumber(value, o.window)))) {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: orbital_load [--clients N[,N...]] [--room N] [--lines N] [--window N]\n");
    return 2;
  }
  const Options& o = *options;
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int most = *std::max_element(o.clients.begin(), o.clients.end());
  const rlim_t limit = RaiseOpenFilesLimit(static_cast<rlim_t>(most) + 1024);
  std::printf("# open-files limit %llu (bench and server); %d clients per arena and room, %d chat lines each, "
              "%d sign-ins under way at most\n",
              static_cast<unsigned long long>(limit), o.room, o.lines, o.window);
  if (limit < static_cast<rlim_t>(most) + 64) {
    std::printf("# the hard limit could not be raised (that needs CAP_SYS_RESOURCE): with %d clients the bench "
                "and the server run out of descriptors, and the clients beyond the limit stay out\n",
                most);
  }
  PrintHeader();
  for (int clients : o.clients) {
    auto row = Run(clients, o);
    if (!row) return 1;
    PrintRow(*row);
  }
  return 0;
}
