#pragma once
// A TimeSource that stands still until it is told to move: tests step the
// engine through minutes of timers without sleeping. Waits run inside
// Advance, in deadline order (arming order between equal deadlines), with
// Now() equal to their deadline while they run. Single-threaded; the source
// must outlive its alarms.

#include "engine/core/time.h"

#include <map>
#include <utility>

namespace qev {

class ManualAlarm;

class ManualTimeSource : public TimeSource {
 public:
  // Starts at an arbitrary fixed UTC time, never at the epoch, so that code
  // subtracting periods from "now" sees ordinary values.
  ManualTimeSource();
  explicit ManualTimeSource(TimePoint start) : now_(start) {}
  ~ManualTimeSource() override;

  TimePoint Now() const override { return now_; }
  std::unique_ptr<Alarm> MakeAlarm() override;

  // Moves time forward by `d`, running every wait that falls due on the way,
  // including waits armed by the functions it runs. Advance(0) runs the
  // waits already due.
  void Advance(Micros d);
  // Number of waits armed and not yet run or cancelled.
  std::size_t Pending() const { return waits_.size(); }

 private:
  friend class ManualAlarm;
  using Key = std::pair<TimePoint, std::uint64_t>;
  struct Wait {
    ManualAlarm* owner;
    std::function<void()> fn;
  };
  Key Add(ManualAlarm* owner, TimePoint at, std::function<void()> fn);
  void Remove(const Key& key) { waits_.erase(key); }

  TimePoint now_;
  std::uint64_t sequence_ = 0;
  std::map<Key, Wait> waits_;
};

}  // namespace qev
