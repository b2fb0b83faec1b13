/*
 * Keeps armed waits in a map ordered by deadline, then by arming sequence; each alarm holds the
 * key of its single wait, and Advance runs the waits in that order with Now moved to each
 * deadline.
 */
#include "engine/core/manual_time.h"

namespace qev {

class ManualAlarm : public Alarm {
 public:
  explicit ManualAlarm(ManualTimeSource& source) : source_(&source) {}
  ~ManualAlarm() override { Cancel(); }

  void Arm(TimePoint at, std::function<void()> fn) override {
    Cancel();
    key_ = source_->Add(this, at, std::move(fn));
  }
  void Cancel() override {
    if (key_) source_->Remove(*key_);
    key_.reset();
  }
  // The source is about to run this alarm's wait.
  void Fired() { key_.reset(); }

 private:
  ManualTimeSource* source_;
  std::optional<ManualTimeSource::Key> key_;
};

ManualTimeSource::ManualTimeSource()
    : now_(TimePoint(std::chrono::seconds(1767225600))) {}  // 2026-01-01 00:00:00 UTC

ManualTimeSource::~ManualTimeSource() = default;

std::unique_ptr<Alarm> ManualTimeSource::MakeAlarm() { return std::make_unique<ManualAlarm>(*this); }

ManualTimeSource::Key ManualTimeSource::Add(ManualAlarm* owner, TimePoint at, std::function<void()> fn) {
  Key key{at, ++sequence_};
  waits_.emplace(key, Wait{owner, std::move(fn)});
  return key;
}

void ManualTimeSource::Advance(Micros d) {
  const TimePoint target = now_ + d;
  while (!waits_.empty() && waits_.begin()->first.first <= target) {
    auto it = waits_.begin();
    // A wait armed in the past runs without moving time backward.
    if (it->first.first > now_) now_ = it->first.first;
    Wait wait = std::move(it->second);
    waits_.erase(it);
    // Clearing the key first lets the function rearm its alarm without Cancel removing the new
    // wait.
    wait.owner->Fired();
    wait.fn();
  }
  now_ = target;
}

}  // namespace qev
