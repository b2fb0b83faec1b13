/*
 * Polls the probe every five seconds; a UI attachment or a changed frame count resets the idle
 * clock, and a full timeout without either calls shutdown once and stops the timer.
 */
#include "engine/core/idle_shutdown.h"

#include <chrono>

namespace qev {

namespace {
constexpr std::uint32_t kCheckPeriodMs = 5000;
}

IdleShutdown::IdleShutdown(TimeSource& time, Probe probe)
    : time_(time), probe_(std::move(probe)), timer_(time, kCheckPeriodMs, [this] { Check(); }) {}

void IdleShutdown::SetTimeoutMinutes(unsigned minutes) {
  if (minutes == minutes_) return;
  minutes_ = minutes;
  lastActive_ = time_.Now();
  // Rebaselining the count keeps earlier frames from counting as activity.
  lastFrames_ = probe_.consoleFrames();
  if (minutes_ == 0)
    timer_.Stop();
  else
    timer_.Start();
}

void IdleShutdown::Check() {
  const std::uint64_t frames = probe_.consoleFrames();
  if (probe_.uiAttached() || frames != lastFrames_) lastActive_ = time_.Now();
  lastFrames_ = frames;
  if (fired_ || time_.Now() - lastActive_ < std::chrono::minutes(minutes_)) return;
  fired_ = true;
  timer_.Stop();
  probe_.shutdown();
}

}  // namespace qev
