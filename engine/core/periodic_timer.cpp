/*
 * Implements the repeating timer with one alarm from the time source. Start and SetPeriod arm it
 * one period from now, and each expiry runs the callback, then re-arms only while the timer is
 * still running.
 */
#include "engine/core/periodic_timer.h"

namespace qev {

PeriodicTimer::PeriodicTimer(TimeSource& time, std::uint32_t periodMs, std::function<void()> callback)
    : time_(time), alarm_(time.MakeAlarm()), periodMs_(periodMs), callback_(std::move(callback)) {}

void PeriodicTimer::Start() {
  running_ = true;
  Arm();
}

void PeriodicTimer::Stop() {
  running_ = false;
  alarm_->Cancel();
}

void PeriodicTimer::SetPeriod(std::uint32_t periodMs) {
  periodMs_ = periodMs;
  if (running_) Arm();
}

void PeriodicTimer::Arm() {
  alarm_->Arm(time_.Now() + Millis(periodMs_), [this] { OnExpiry(); });
}

void PeriodicTimer::OnExpiry() {
  if (callback_) callback_();
  // This check comes after the callback, so a callback that calls Stop ends the series. The next
  // expiry counts from when the callback returned.
  if (running_) Arm();
}

}  // namespace qev
