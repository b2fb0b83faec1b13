/*
 * Wraps the iproute2 `ip` tool and Linux namespace calls for tests. Shell runs a command through
 * popen and returns its exit status; Netns, Link and NamespacesUnavailable are built on it.
 * Process spawns a program directly with posix_spawnp, prefixed with `ip netns exec` when given a
 * namespace. InNamespace and NsThread move one thread into a namespace with setns on its
 * /run/netns file, so sockets made on that thread belong to it.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace qev::test {

namespace {

// `text` as one word for sh.
std::string Quoted(const std::string& text) {
  // Each quote becomes '\'' (close, escaped quote, reopen); for example, it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string NamespacesUnavailable() {
  if (geteuid() != 0) return "needs root to make network namespaces";
  // The probe runs once per process, and the static keeps its result.
  static const bool available = [] {
    const std::string probe = "qevprobe" + UniqueSuffix();
    return Shell("ip netns add " + probe + " && ip netns del " + probe) == 0;
  }();
  return available ? "" : "network namespaces are not available";
}

std::string UniqueSuffix() {
  static std::mt19937 gen(std::random_device{}());
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  // Six characters from 36 give 36^6, about 2.2 billion, suffixes.
  for (int i = 0; i < 6; ++i) s.push_back(digits[gen() % 36]);
  return s;
}

int Shell(const std::string& command, std::string* output) {
  // Standard error is merged, so `output` holds both streams.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::string out;
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (output) *output = out;
  // Returns -1 when popen fails or the shell dies by a signal, and sh's exit status otherwise.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Netns::Netns(const std::string& prefix) : name_(prefix + UniqueSuffix()) {
  // `made_` lets the destructor delete only a namespace that was really added; `ok_` also needs
  // `lo` up.
  made_ = Shell("ip netns add " + name_) == 0;
  ok_ = made_ && Shell("ip -n " + name_ + " link set lo up") == 0;
}

Netns::~Netns() {
  if (!made_) return;
  // Programs still inside would keep the namespace alive: end them first
  // (never this process, whose thread may have visited).
  Shell("ip netns pids " + name_ + " | grep -vx " + std::to_string(getpid()) + " | xargs -r kill -9");
  // Deletion comes after the kills, because programs still inside would keep the namespace alive.
  Shell("ip netns del " + name_);
}

int Netns::Run(const std::string& command, std::string* output) const {
  // Quoting makes the whole command one `sh -c` argument, so pipes and && also run inside the
  // namespace.
  return Shell("ip netns exec " + name_ + " sh -c " + Quoted(command), output);
}

bool Link(const Netns& a, const std::string& aIf, const std::string& aAddr, const Netns& b, const std::string& bIf,
          const std::string& bAddr) {
  auto up = [](const Netns& ns, const std::string& ifName, const std::string& addr) {
    // An empty address skips `ip addr add`; a failed add stops before the link is set up.
    return (addr.empty() || ns.Run("ip addr add " + addr + " dev " + ifName) == 0) &&
           ns.Run("ip link set " + ifName + " up") == 0;
  };
  // The pair is made inside `a` with its peer placed in `b` at once. Each step runs only if the
  // one before succeeded.
  return a.Run("ip link add " + aIf + " type veth peer name " + bIf + " netns " + b.Name()) == 0 && up(a, aIf, aAddr) &&
         up(b, bIf, bAddr);
}

Process::Process(const std::string& netns, const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& logFile) {
  std::vector<std::string> words;
  if (!netns.empty()) words = {"ip", "netns", "exec", netns};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> cargv;
  // `cargv` points into `words`, which must stay alive until posix_spawnp returns.
  for (auto& w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Inherited variables that `env` names are dropped, so each name appears once, with the value
    // from `env`.
    if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& s : envStrings) cenv.push_back(s.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null, standard output truncates the log, and dup2 makes standard
  // error share it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The program is looked up on PATH. On failure `pid_` is -1, and Started() returns false.
  if (posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  if (pid_ <= 0 || ended_) return;
  Signal(SIGTERM);
  // SIGTERM gets 3 s. After that, SIGKILL gets another 3 s.
  if (Wait(std::chrono::seconds(3)) == -1 && !ended_) {
    Signal(SIGKILL);
    Wait(std::chrono::seconds(3));
  }
}

int Process::Wait(std::chrono::milliseconds timeout) {
  if (ended_) return exitCode_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      // A death by signal maps to 128 + N; for example, SIGKILL (9) gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    // A waitpid error returns -1 at once. A zero timeout makes exactly one check.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Process::Signal(int signal) {
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

// The single non-blocking Wait also reaps an ended child and sets `ended_`.
bool Process::Running() { return pid_ > 0 && Wait(std::chrono::milliseconds(0)) == -1 && !ended_; }

InNamespace::InNamespace(const std::string& netns) {
  // Uses thread-self because setns moves only the calling thread. The saved descriptor is the way
  // back.
  own_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = own_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

InNamespace::~InNamespace() {
  if (own_ >= 0) {
    // Rejoins the saved namespace whenever it was opened, whether or not entering the target
    // worked.
    setns(own_, CLONE_NEWNET);
    close(own_);
  }
}

// The work guard keeps run() from returning while no handler is queued.
NsThread::NsThread(const Netns& ns) : work_(io_.get_executor()) {
  std::promise<bool> ready;
  auto entered = ready.get_future();
  // The constructor blocks on the future until the thread sets it, so `ready` outlives its use.
  thread_ = std::thread([this, &ready, name = ns.Name()] {
    // The thread stays inside for its whole life.
    InNamespace inside(name);
    ready.set_value(inside.Ok());
    if (inside.Ok()) io_.run();
  });
  entered_ = entered.get();
}

NsThread::~NsThread() {
  // Releasing the guard and stopping let run() return, so join() completes.
  work_.reset();
  io_.stop();
  thread_.join();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline counts text written during the final sleep.
  return ReadFile(path).find(text) != std::string::npos;
}

}  // namespace qev::test
