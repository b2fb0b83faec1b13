/*
 * Creates and removes Linux network namespaces for rig tests by running the ip tool through a
 * shell, and runs commands and long-lived processes inside them. Netns::Run wraps a command as "ip
 * netns exec <name> sh -c". Link builds a veth pair from inside one namespace into another. Netns
 * records each pid it spawns so the destructor can stop them before deleting the namespace.
 * NsThread moves its own thread into a namespace with setns before running the io_context.
 */
#include "tests/p2p/netns.h"

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

extern char** environ;

namespace qev::test {

namespace {

// Six hex digits from 24 random bits keep concurrent runs from picking the same namespace name;
// the 16-byte buffer has room for the terminating zero.
std::string RandomSuffix() {
  std::random_device rd;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(rd() & 0xffffff));
  return buf;
}

}  // namespace

int Shell(const std::string& command, std::string* output) {
  std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::string out;
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  // A command ended by a signal reports -1, the same value as a failed popen, rather than an exit
  // code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RigUnavailable() {
  if (geteuid() != 0) return "rig tests need root";
  Netns probe("qp");
  if (!probe.ok()) return "network namespaces are not available";
  return "";
}

Netns::Netns(const std::string& prefix) : name_(prefix + RandomSuffix()) {
  ok_ = Shell("ip netns add " + name_) == 0 && Run("ip link set lo up") == 0;
}

Netns::~Netns() {
  for (pid_t pid : started_) Stop(pid);
  Shell("ip netns del " + name_);
}

int Netns::Run(const std::string& command, std::string* output) const {
  std::string quoted;
  for (char c : command) {
    // The command goes inside single quotes, so each embedded quote closes the quoting, adds an
    // escaped quote and reopens it: it's becomes it'\''s.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return Shell("ip netns exec " + name_ + " sh -c '" + quoted + "'", output);
}

pid_t Netns::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  std::vector<std::string> all = {"ip", "netns", "exec", name_};
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& a : all) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawnp searches PATH for ip; on failure pid is forced back to -1 and nothing is added to
  // started_.
  if (posix_spawnp(&pid, "ip", &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid > 0) started_.push_back(pid);
  return pid;
}

void Netns::Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  for (auto it = started_.begin(); it != started_.end(); ++it) {
    if (*it == pid) {
      started_.erase(it);
      break;
    }
  }
}

bool Link(Netns& a, const std::string& aIf, const std::string& aAddr, Netns& b,
          const std::string& bIf, const std::string& bAddr) {
  auto up = [](Netns& ns, const std::string& ifName, const std::string& addr) {
    return (addr.empty() || ns.Run("ip addr add " + addr + " dev " + ifName) == 0) &&
           ns.Run("ip link set " + ifName + " up") == 0;
  };
  // The veth is created inside a with its peer end moved straight into b. An empty address skips
  // the "addr add" step for that end.
  return a.Run("ip link add " + aIf + " type veth peer name " + bIf + " netns " + b.name()) == 0 &&
         up(a, aIf, aAddr) && up(b, bIf, bAddr);
}

NsThread::NsThread(const Netns& ns) : work_(io_.get_executor()) {
  std::promise<bool> ready;
  auto entered = ready.get_future();
  // ready is captured by reference; the constructor blocks on its future until the thread has set
  // it, so the promise is still alive when set_value runs.
  thread_ = std::thread([this, &ready, path = "/var/run/netns/" + ns.name()] {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    ready.set_value(ok);
    if (ok) io_.run();
  });
  entered_ = entered.get();
}

NsThread::~NsThread() {
  // Dropping the work guard and stopping io_ lets run() return so the join can finish. A thread
  // that failed to enter the namespace never ran io_ and has already returned.
  work_.reset();
  io_.stop();
  thread_.join();
}

}  // namespace qev::test
