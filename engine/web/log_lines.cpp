/*
 * Copies every log4cplus event into a bounded queue for the web log page. An appender on the root
 * logger formats each event with a TTCC layout, trims the line end and pushes it. Push and Lines
 * share one mutex because events come from any logging thread.
 */
#include "engine/web/log_lines.h"

#include <log4cplus/appender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <sstream>

#include "common/text.h"

namespace qev {

void LogLineQueue::Push(std::wstring line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // When the queue is past maxLines_, the oldest line goes. With the default 500, the 501st push
  // drops the first.
  lines_.push_back(std::move(line));
  while (lines_.size() > maxLines_) lines_.pop_front();
}

std::vector<std::wstring> LogLineQueue::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lines are copied while the lock is held, so the caller reads them without holding it.
  return {lines_.begin(), lines_.end()};
}

namespace {

class QueueAppender : public log4cplus::Appender {
 public:
  explicit QueueAppender(LogLineQueue& queue) : queue_(queue) {
    layout.reset(new log4cplus::TTCCLayout());
  }
  ~QueueAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    log4cplus::tostringstream out;
    layout->formatAndAppend(out, event);
    std::string text = out.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    queue_.Push(Utf8ToWideOrBytes(text));
  }

 private:
  LogLineQueue& queue_;
};

}  // namespace

void AttachLogLineQueue(LogLineQueue& queue) {
  log4cplus::SharedAppenderPtr appender(new QueueAppender(queue));
  appender->setName(LOG4CPLUS_TEXT("webLogLines"));
  log4cplus::Logger::getRoot().addAppender(appender);
}

}  // namespace qev
