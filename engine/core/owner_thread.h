#pragma once
// The engine's state belongs to the one I/O thread; other threads reach it
// only by posting. Test and debug builds check that at the engine's entry
// points: a call from any other thread ends the process at once, naming the
// entry point, instead of racing silently. Release builds check nothing.

#include <thread>

#if !defined(NDEBUG) || defined(QEV_CHECK_THREADS)
#define QEV_THREAD_CHECKS 1
#else
#define QEV_THREAD_CHECKS 0
#endif

namespace qev {

class OwnerThread {
 public:
  // The thread that creates the owner is its thread: the engine is built on
  // the I/O thread.
  OwnerThread() : owner_(std::this_thread::get_id()) {}

  void Check(const char* where) const {
#if QEV_THREAD_CHECKS
    if (std::this_thread::get_id() != owner_) Fail(where);
#else
    (void)where;
#endif
  }

 private:
  [[noreturn]] static void Fail(const char* where);
  std::thread::id owner_;
};

}  // namespace qev
