#include "engine/core/time.h"

#include <boost/asio/steady_timer.hpp>

namespace qev {
namespace {

// The wait's completion may already sit in the io_context's queue when the
// alarm is re-armed, cancelled or destroyed; a cancel cannot recall it. The
// generation number tells a stale completion from the current one, and the
// weak pointer keeps a completion from touching a destroyed alarm.
class AsioAlarm : public Alarm {
 public:
  AsioAlarm(boost::asio::io_context& io, const TimeSource& time)
      : state_(std::make_shared<State>(io)), time_(time) {}
  ~AsioAlarm() override { state_->timer.cancel(); }

  void Arm(TimePoint at, std::function<void()> fn) override {
    State& s = *state_;
    const std::uint64_t generation = ++s.generation;
    s.fn = std::move(fn);
    const auto wait = at - time_.Now();
    s.timer.expires_after(wait.count() > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait)
                                           : std::chrono::steady_clock::duration::zero());
    std::weak_ptr<State> weak = state_;
    s.timer.async_wait([weak, generation](const boost::system::error_code& ec) {
      if (ec) return;
      auto locked = weak.lock();
      if (!locked || locked->generation != generation || !locked->fn) return;
      auto fn = std::move(locked->fn);
      locked->fn = nullptr;
      fn();
    });
  }

  void Cancel() override {
    ++state_->generation;
    state_->fn = nullptr;
    state_->timer.cancel();
  }

 private:
  struct State {
    explicit State(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    std::uint64_t generation = 0;
    std::function<void()> fn;
  };
  std::shared_ptr<State> state_;
  const TimeSource& time_;
};

}  // namespace

TimePoint AsioTimeSource::Now() const {
  return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

std::unique_ptr<Alarm> AsioTimeSource::MakeAlarm() { return std::make_unique<AsioAlarm>(io_, *this); }

}  // namespace qev
