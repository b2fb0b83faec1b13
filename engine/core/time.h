#pragma once
// Time as the engine sees it: UTC with microsecond resolution, read from a
// TimeSource so that tests can step it. Production code uses AsioTimeSource
// (the system clock and timers on the engine's io_context); tests use
// ManualTimeSource (manual_time.h), which runs due waits as it is advanced.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qev {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
using Micros = std::chrono::microseconds;
using Millis = std::chrono::milliseconds;

// A time that may be unset (the engine's "not a date time").
using OptionalTime = std::optional<TimePoint>;

// One pending wait at a time. Arming again or cancelling discards the earlier
// wait: its function is never called, even when it was already due.
class Alarm {
 public:
  virtual ~Alarm() = default;
  // Calls `fn` on the I/O thread once `at` has come.
  virtual void Arm(TimePoint at, std::function<void()> fn) = 0;
  virtual void Cancel() = 0;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual TimePoint Now() const = 0;
  virtual std::unique_ptr<Alarm> MakeAlarm() = 0;
};

// The system clock, and waits on a steady timer of `io` so that a change of
// the wall clock does not stretch or shorten a period.
class AsioTimeSource : public TimeSource {
 public:
  explicit AsioTimeSource(boost::asio::io_context& io) : io_(io) {}
  TimePoint Now() const override;
  std::unique_ptr<Alarm> MakeAlarm() override;

 private:
  boost::asio::io_context& io_;
};

}  // namespace qev
