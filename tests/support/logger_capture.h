#pragma once
// Collects the messages of one named logger (every level, or only one)
// while it lives, with logging switched on, so tests can check what a
// subsystem writes to the log. Header-only; link qev_base for the loggers.

#include "engine/base/loggers.h"

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qev::testing {

class LoggerCapture {
 public:
  explicit LoggerCapture(std::string loggerName, std::optional<log4cplus::LogLevel> onlyLevel = std::nullopt)
      : appender_(new Sink(std::move(loggerName), onlyLevel)) {
    log::Configure(false, "");
    auto root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    root.addAppender(appender_);
    log::SetEnabled(true);
  }
  ~LoggerCapture() {
    log::SetEnabled(false);
    auto root = log4cplus::Logger::getRoot();
    root.removeAppender(appender_);
    root.setLogLevel(log4cplus::OFF_LOG_LEVEL);
  }
  LoggerCapture(const LoggerCapture&) = delete;
  LoggerCapture& operator=(const LoggerCapture&) = delete;

  const std::vector<std::string>& Lines() const { return static_cast<Sink*>(appender_.get())->lines; }
  bool Has(const std::string& line) const {
    return std::find(Lines().begin(), Lines().end(), line) != Lines().end();
  }
  // The lines so far, which are then forgotten.
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    lines.swap(static_cast<Sink*>(appender_.get())->lines);
    return lines;
  }

 private:
  class Sink : public log4cplus::Appender {
   public:
    Sink(std::string name, std::optional<log4cplus::LogLevel> level) : name_(std::move(name)), level_(level) {}
    ~Sink() override { destructorImpl(); }
    void close() override {}
    std::vector<std::string> lines;

   protected:
    void append(const log4cplus::spi::InternalLoggingEvent& e) override {
      if (e.getLoggerName() == name_ && (!level_ || e.getLogLevel() == *level_)) lines.push_back(e.getMessage());
    }

   private:
    std::string name_;
    std::optional<log4cplus::LogLevel> level_;
  };
  log4cplus::SharedAppenderPtr appender_;
};

}  // namespace qev::testing
