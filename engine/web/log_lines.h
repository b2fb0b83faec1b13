#pragma once
// The engine's recent log lines for the web UI's log page: a bounded queue
// that a log4cplus appender fills while logging is on. Log statements run on
// every thread, so the queue is the one place here that takes a lock.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qev {

class LogLineQueue {
 public:
  explicit LogLineQueue(std::size_t maxLines = 500) : maxLines_(maxLines) {}
  void Push(std::wstring line);  // any thread
  std::vector<std::wstring> Lines() const;  // oldest first; any thread

 private:
  mutable std::mutex mutex_;
  std::deque<std::wstring> lines_;
  std::size_t maxLines_;
};

// Adds an appender to the root logger that copies every event (as the log
// file shows it) into `queue`, which must outlive logging.
void AttachLogLineQueue(LogLineQueue& queue);

}  // namespace qev
