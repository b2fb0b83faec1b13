#pragma once
// Network namespaces for the peer transport's rig tests. Each namespace gets
// a random suffix and holds only lo and the veth ends the test puts there;
// every namespace is deleted, and every process started here is ended, when
// the Netns objects go away. Nothing is ever created in the test's own
// network namespace.

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <sys/types.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qev::test {

// Why the rig cannot stand here (not root, no namespaces), or empty.
std::string RigUnavailable();

// Runs `command` with sh; its exit status, output and errors in `output`.
int Shell(const std::string& command, std::string* output = nullptr);

class Netns {
 public:
  // Creates "<prefix><random>", with lo up.
  explicit Netns(const std::string& prefix);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }
  bool ok() const { return ok_; }

  // `command` with sh inside the namespace.
  int Run(const std::string& command, std::string* output = nullptr) const;
  // Starts `argv` inside the namespace, its output to `logFile`.
  pid_t Start(const std::vector<std::string>& argv, const std::string& logFile);
  // Ends a process started here: SIGTERM, then SIGKILL after 2 s.
  void Stop(pid_t pid);

 private:
  std::string name_;
  bool ok_ = false;
  std::vector<pid_t> started_;
};

// A veth pair from namespace `a` (end `aIf`, `aAddr` as "10.1.0.1/24") to
// namespace `b`, both ends up. Created inside `a`, so no interface ever
// appears in the test's own namespace.
bool Link(Netns& a, const std::string& aIf, const std::string& aAddr, Netns& b,
          const std::string& bIf, const std::string& bAddr);

// An I/O thread living in a namespace: every socket made on it (and every
// interface list read on it) is that namespace's.
class NsThread {
 public:
  explicit NsThread(const Netns& ns);
  ~NsThread();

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

}  // namespace qev::test
