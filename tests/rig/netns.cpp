/*
 * Creates and removes network namespaces by running iproute2's ip command through the shell.
 * Starts, waits for and ends child processes, optionally inside a namespace, with their output in
 * a log file. A NetNs is named with the prefix plus a random suffix. A Process holds the pid and,
 * once reaped, the exit code, so later calls return that code without waiting again.
 */
#include "tests/rig/netns.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace qev::rig {

bool CanMakeNamespaces() {
  // A non-root caller is refused without probing. For root, the answer is found once, by adding
  // and deleting a throwaway namespace, and then cached: -1 unknown, 1 possible, 0 not.
  if (geteuid() != 0) return false;
  static int cached = -1;
  if (cached < 0) {
    std::string probe = "qevprobe" + UniqueSuffix();
    cached = std::system(("ip netns add " + probe + " >/dev/null 2>&1 && ip netns del " + probe +
                          " >/dev/null 2>&1").c_str()) == 0;
  }
  return cached == 1;
}

std::string UniqueSuffix() {
  static std::mt19937 gen(std::random_device{}());
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  // gen() % 36 favours the digits 0 to 3 very slightly, because 2^32 divided by 36 leaves a
  // remainder of 4.
  for (int i = 0; i < 6; ++i) s.push_back(digits[gen() % 36]);
  return s;
}

NetNs::NetNs(const std::string& prefix) : name_(prefix + UniqueSuffix()) {
  // ok_ is true only when the namespace was added and its lo was brought up.
  ok_ = std::system(("ip netns add " + name_ + " && ip -n " + name_ + " link set lo up").c_str()) == 0;
}

NetNs::~NetNs() {
  if (!ok_) return;
  // Programs still inside would keep the namespace alive: end them first.
  std::system(("ip netns pids " + name_ + " 2>/dev/null | xargs -r kill -9 2>/dev/null").c_str());
  std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
}

int NetNs::Run(const std::string& shellCommand) const {
  // The command goes inside single quotes, so it must not contain one itself. A status that is not
  // a normal exit, such as a kill by signal, gives -1.
  int status = std::system(("ip netns exec " + name_ + " sh -c '" + shellCommand + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool NetNs::AddLanPair(const std::string& lanEnd, const std::string& otherEnd) const {
  const std::string ip = "ip -n " + name_ + " link ";
  // Both veth ends are created inside the namespace and brought up. The && chain stops at the
  // first step that fails.
  return std::system((ip + "add " + lanEnd + " type veth peer name " + otherEnd + " && " + ip + "set " + lanEnd +
                      " up && " + ip + "set " + otherEnd + " up")
                         .c_str()) == 0;
}

Process::Process(const std::string& netns, const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& logFile) {
  std::vector<std::string> words;
  // With a namespace, the program runs as arguments to ip netns exec, so cargv[0] is ip and
  // posix_spawnp finds it on PATH.
  if (!netns.empty()) words = {"ip", "netns", "exec", netns};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> cargv;
  for (auto& w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);

  std::vector<std::string> envStrings;
  // The child gets this process's environment minus each variable that env overrides, with env's
  // pairs appended; env {A=1} over A=0,B=2 gives B=2,A=1.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key)) envStrings.push_back(kv);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& s : envStrings) cenv.push_back(s.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null and stdout creates or truncates logFile. stderr is duplicated from
  // stdout, so both streams share one file offset.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A pid_ of -1 marks a failed spawn; Started(), Running(), Signal and the destructor check for
  // it.
  if (posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  // SIGTERM gets three seconds, then SIGKILL gets another three. A process already reaped is left
  // alone.
  if (pid_ <= 0 || ended_) return;
  Signal(SIGTERM);
  if (Wait(std::chrono::seconds(3)) == -1 && !ended_) {
    Signal(SIGKILL);
    Wait(std::chrono::seconds(3));
  }
}

int Process::Wait(std::chrono::milliseconds timeout) {
  if (ended_) return exitCode_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      // A death by signal maps to 128+N, so SIGKILL (9) gives 137, as a shell reports it.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    // A waitpid error also returns -1, without setting ended_.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Process::Signal(int signal) {
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

// Polls once with a zero time-out, which also reaps the process if it has ended.
bool Process::Running() { return pid_ > 0 && Wait(std::chrono::milliseconds(0)) == -1 && !ended_; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last read after the deadline, so text written during the final sleep still counts.
  return ReadFile(path).find(text) != std::string::npos;
}

}  // namespace qev::rig
