#pragma once
// Collects the INFO lines of the "qevAppLog" logger while it lives, with
// logging switched on, so tests can check what the engine writes to its log.

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <string>
#include <vector>

#include "engine/base/loggers.h"

namespace qev::test {

class LogCapture {
 public:
  LogCapture() : appender_(new Sink) {
    log::Configure(false, "");
    auto root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    root.addAppender(appender_);
    log::SetEnabled(true);
  }
  ~LogCapture() {
    log::SetEnabled(false);
    auto root = log4cplus::Logger::getRoot();
    root.removeAppender(appender_);
    root.setLogLevel(log4cplus::OFF_LOG_LEVEL);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The INFO lines of "qevAppLog" so far; Take also forgets them.
  std::vector<std::string> Take() {
    auto* sink = static_cast<Sink*>(appender_.get());
    std::vector<std::string> lines;
    lines.swap(sink->lines);
    return lines;
  }

 private:
  class Sink : public log4cplus::Appender {
   public:
    ~Sink() override { destructorImpl(); }
    void close() override {}
    std::vector<std::string> lines;

   protected:
    void append(const log4cplus::spi::InternalLoggingEvent& e) override {
      if (e.getLoggerName() == "qevAppLog" && e.getLogLevel() == log4cplus::INFO_LOG_LEVEL)
        lines.push_back(e.getMessage());
    }
  };
  log4cplus::SharedAppenderPtr appender_;
};

}  // namespace qev::test
