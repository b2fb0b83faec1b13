#pragma once
// Network namespaces and processes for tests that run real programs. Every
// program that captures, injects or answers network traffic runs inside a
// namespace made here, which holds only `lo` and the test's own veth pairs
// and is deleted when the object goes.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qev::rig {

// True when this process may create network namespaces (root, iproute2).
bool CanMakeNamespaces();

// A short random suffix, so parallel or leftover runs never collide.
std::string UniqueSuffix();

class NetNs {
 public:
  explicit NetNs(const std::string& prefix);  // brings `lo` up
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  const std::string& Name() const { return name_; }
  bool Ok() const { return ok_; }
  // Runs a shell command inside the namespace; its exit status.
  int Run(const std::string& shellCommand) const;
  // Adds an up veth pair with both ends inside the namespace: a LAN the
  // engine can open when the test needs no console behind it.
  bool AddLanPair(const std::string& lanEnd = "lan0", const std::string& otherEnd = "con0") const;

 private:
  std::string name_;
  bool ok_ = false;
};

// A program started by a test; ended (SIGTERM, then SIGKILL) when destroyed
// unless it has ended already.
class Process {
 public:
  // Runs `argv` inside `netns` (empty: the test's own namespace, for programs
  // that only use loopback) with extra environment variables; standard
  // output and error go to `logFile`.
  Process(const std::string& netns, const std::vector<std::string>& argv,
          const std::map<std::string, std::string>& env, const std::string& logFile);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits up to `timeout` for the end; the exit code, or -1 on time-out, or
  // 128+N when killed by signal N.
  int Wait(std::chrono::milliseconds timeout);
  void Signal(int signal);
  bool Running();

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  bool ended_ = false;
};

std::string ReadFile(const std::string& path);
// Polls `path` until it contains `text` or `timeout` passes.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout);

}  // namespace qev::rig
