// qevOrbital and its open-files limit: the program takes the whole limit it
// is allowed, and a server that has used up its descriptors anyway waits for
// one to free (the I/O thread goes quiet) and then serves the connection that
// was waiting, on both of its TCP ports.
#include "orbital_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace qev::orbital::test {
namespace {

// Lowers this process's soft open-files limit to `soft` (new descriptors
// only; those open stay) until destroyed.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t hard() const { return saved_.rlim_max; }

 private:
  rlimit saved_{};
};

// Takes every descriptor this process may still open, until destroyed.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() : limit_(256) {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (int fd : held_) ::close(fd);
  }

 private:
  SoftLimit limit_;
  std::vector<int> held_;
};

bool Connect(int fd, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// What arrives on `fd` within a few seconds, up to `want` bytes.
std::string Receive(int fd, std::size_t want) {
  std::string got;
  char buf[512];
  pollfd p{fd, POLLIN, 0};
  while (got.size() < want && ::poll(&p, 1, 5000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.substr(0, want);
}

// The sanitizers' runtime opens a pipe to check memory before it follows a
// virtual call; with every descriptor of the process taken it cannot, and
// reports the call itself (the error report in the server) as a fault.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define QEV_SANITIZED_BUILD 1
#endif
#endif

TEST(Descriptors, AServerOutOfDescriptorsWaitsQuietlyThenServesTheWaitingConnection) {
#ifdef QEV_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizers' own runtime needs descriptors while this test takes them all";
#endif
  struct Case {
    const char* port;
    std::function<unsigned short(const Server&)> portOf;
    std::string request;
    std::string answerStart;
  } cases[] = {
      {"orbital", [](const Server& s) { return s.TcpPort(); }, "", "!;"},
      {"http", [](const Server& s) { return s.HttpPort(); }, "GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    TempDir dir;
    Settings settings = TestSettings(dir.path());
    boost::asio::io_context io;
    Server server(io, settings, ArenaTree::Parse(kTestArenas));
    io.poll();
    // The client's socket is open before the descriptors run out.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    {
      DescriptorsUsedUp full;
      ASSERT_TRUE(Connect(client, c.portOf(server)));
      // A server that retried the failing accept at once would always have
      // one more handler ready; a waiting one runs out of them.
      int ready = 0;
      while (ready < 10000 && io.poll_one() == 1) ++ready;
      EXPECT_LT(ready, 10000) << "the I/O thread spins on the failing accept";
    }
    if (!c.request.empty()) ::send(client, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    std::thread serving([&] { io.run(); });
    EXPECT_EQ(Receive(client, c.answerStart.size()), c.answerStart);
    ::close(client);
    boost::asio::post(io, [&] { server.Stop(); });
    serving.join();
  }
}

// /proc/PID/limits: "Max open files  SOFT  HARD  files".
std::pair<std::string, std::string> OpenFilesLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, std::regex("^Max open files +(\\S+) +(\\S+)"))) return {m[1], m[2]};
  }
  return {};
}

TEST(Descriptors, TheProgramRaisesItsSoftOpenFilesLimitToTheHardOne) {
  TempDir dir;
  Child server;
  {
    SoftLimit low(64);  // inherited by the child
    ASSERT_GT(low.hard(), 64u) << "nothing to raise";
    server = Spawn({"--data", dir.path(), "--listen", "127.0.0.1", "--port", "0", "--no-http"});
  }
  std::string banner = ReadLine(server.out);
  auto [soft, hard] = OpenFilesLimits(server.pid);
  EXPECT_EQ(soft, hard);
  EXPECT_NE(banner.find(", " + hard + " open files"), std::string::npos) << banner;
  ::kill(server.pid, SIGTERM);
  EXPECT_EQ(Wait(server), 0);
}

}  // namespace
}  // namespace qev::orbital::test
