#pragma once
// Moves the calling thread into a network namespace made by the test, and
// back when it goes. Sockets made meanwhile stay in that namespace, so a
// test can talk to a program inside it from its own thread.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

namespace qev::testing {

class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = own_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~InNamespace() {
    if (own_ >= 0) {
      ::setns(own_, CLONE_NEWNET);
      ::close(own_);
    }
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Ok() const { return ok_; }

 private:
  int own_ = -1;
  bool ok_ = false;
};

}  // namespace qev::testing
