#pragma once
// The engine's repeating timer. After each expiry the callback runs and, if
// the timer is still running, the next expiry is armed one period after the
// callback ended. The callback may Start, Stop or SetPeriod its own timer.
// I/O thread only.

#include "engine/core/time.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qev {

class PeriodicTimer {
 public:
  PeriodicTimer(TimeSource& time, std::uint32_t periodMs, std::function<void()> callback);

  // Arms the first expiry one period from now (re-arms when running).
  void Start();
  // No further callback, even when the expiry is already due.
  void Stop();
  // Stores the period; a running timer is re-armed one new period from now.
  void SetPeriod(std::uint32_t periodMs);

  bool IsRunning() const { return running_; }
  std::uint32_t Period() const { return periodMs_; }

 private:
  void Arm();
  void OnExpiry();

  TimeSource& time_;
  std::unique_ptr<Alarm> alarm_;
  std::uint32_t periodMs_;
  bool running_ = false;
  std::function<void()> callback_;
};

}  // namespace qev
