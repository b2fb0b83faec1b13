#pragma once
// Network namespaces and the programs tests run in them. Every program or
// socket that captures, injects or answers network traffic lives inside a
// namespace made here, which holds only `lo` and the test's own veth pairs.
// A namespace is deleted, and whatever still runs inside it is ended, when
// its object goes; nothing is ever created in the test's own namespace.
//
//   test::Netns home("qh"), console("qc");
//   test::Link(home, "lan0", "10.1.0.1/24", console, "con0", "10.1.0.2/24");
//   test::Process server(home.Name(), {"python3", ...}, {}, "/tmp/.../server.txt");
//   { test::InNamespace inside(home.Name()); /* sockets made here are home's */ }

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <sys/types.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qev::test {

// Why this process cannot make network namespaces (not root, no iproute2
// namespaces), or empty when it can; for GTEST_SKIP.
std::string NamespacesUnavailable();

// A short random suffix, so parallel or leftover runs never collide.
std::string UniqueSuffix();

// Runs `command` with sh; its exit status, its standard output and error in
// `output`.
int Shell(const std::string& command, std::string* output = nullptr);

class Netns {
 public:
  // Creates "<prefix><suffix>", with `lo` up.
  explicit Netns(const std::string& prefix);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& Name() const { return name_; }
  bool Ok() const { return ok_; }
  // `command` with sh inside the namespace; its exit status, its output and
  // errors in `output`.
  int Run(const std::string& command, std::string* output = nullptr) const;

 private:
  std::string name_;
  bool made_ = false;
  bool ok_ = false;
};

// A veth pair from `a` (end `aIf`, address `aAddr` as "10.1.0.1/24", or none
// when empty) to `b`, both ends up; `a` and `b` may be the same namespace.
// Made inside `a`, so no interface ever appears in the test's own namespace.
bool Link(const Netns& a, const std::string& aIf, const std::string& aAddr, const Netns& b, const std::string& bIf,
          const std::string& bAddr);

// A program started by a test; ended (SIGTERM, then SIGKILL) when destroyed
// unless it has ended already.
class Process {
 public:
  // Runs `argv` inside the namespace `netns` (empty: the test's own, for
  // programs that only use loopback or a display) with extra environment
  // variables; standard output and error go to `logFile`.
  Process(const std::string& netns, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& logFile);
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

// Moves the calling thread into a namespace, and back when it goes. Sockets
// made meanwhile stay in that namespace, so a test can talk to a program
// inside it from its own thread.
class InNamespace {
 public:
  explicit InNamespace(const std::string& netns);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Ok() const { return ok_; }

 private:
  int own_ = -1;
  bool ok_ = false;
};

// An I/O thread living in a namespace: every socket made on it (and every
// interface list read on it) is that namespace's.
class NsThread {
 public:
  explicit NsThread(const Netns& ns);
  ~NsThread();
  NsThread(const NsThread&) = delete;
  NsThread& operator=(const NsThread&) = delete;

  boost::asio::io_context& io() { return io_; }
  bool entered() const { return entered_; }

  // Runs `fn` on the thread and waits for it.
  template <class F>
  auto Call(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  bool entered_ = false;
  std::thread thread_;
};

// A whole file; empty when missing.
std::string ReadFile(const std::string& path);
// Polls `path` until it contains `text` or `timeout` passes.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout);

}  // namespace qev::test
