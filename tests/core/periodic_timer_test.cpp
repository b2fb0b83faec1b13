#include "engine/core/manual_time.h"
#include "engine/core/periodic_timer.h"
#include "engine/core/time.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qev {
namespace {

using std::chrono::milliseconds;

// A timer on a manual clock that records the clock's time (ms since its
// start) at every callback; `onTick` may act on the timer itself.
struct TimerRig {
  explicit TimerRig(std::uint32_t period) : timer(time, period, [this] { Tick(); }) {}
  void Tick() {
    ticks.push_back(std::chrono::duration_cast<milliseconds>(time.Now() - start).count());
    if (onTick) onTick();
  }
  ManualTimeSource time;
  TimePoint start = time.Now();
  std::vector<long long> ticks;
  std::function<void()> onTick;
  PeriodicTimer timer;
};

TEST(PeriodicTimer, RepeatsEveryPeriodOnlyWhileRunning) {
  TimerRig rig(1000);
  rig.time.Advance(milliseconds(5000));
  EXPECT_TRUE(rig.ticks.empty()) << "a constructed timer is not running";
  EXPECT_FALSE(rig.timer.IsRunning());

  rig.start = rig.time.Now();
  rig.timer.Start();
  rig.time.Advance(milliseconds(999));
  EXPECT_TRUE(rig.ticks.empty());
  rig.time.Advance(milliseconds(2001));
  EXPECT_EQ(rig.ticks, (std::vector<long long>{1000, 2000, 3000}));

  rig.timer.Stop();
  rig.time.Advance(milliseconds(10000));
  EXPECT_EQ(rig.ticks.size(), 3u);
  EXPECT_EQ(rig.time.Pending(), 0u);
}

TEST(PeriodicTimer, StartAndSetPeriodRearmFromNow) {
  struct Case {
    const char* what;
    std::function<void(PeriodicTimer&)> at400;  // acts 400 ms after Start
    std::vector<long long> want;                // ticks within 2500 ms of Start
  } cases[] = {
      {"Start again restarts the period", [](PeriodicTimer& t) { t.Start(); }, {1400, 2400}},
      {"SetPeriod while running re-arms at once", [](PeriodicTimer& t) { t.SetPeriod(300); },
       {700, 1000, 1300, 1600, 1900, 2200, 2500}},
      {"SetPeriod after Stop only stores", [](PeriodicTimer& t) { t.Stop(); t.SetPeriod(300); }, {}},
  };
  for (const auto& c : cases) {
    TimerRig rig(1000);
    rig.timer.Start();
    rig.time.Advance(milliseconds(400));
    c.at400(rig.timer);
    rig.time.Advance(milliseconds(2100));
    EXPECT_EQ(rig.ticks, c.want) << c.what;
  }
  TimerRig stopped(1000);
  stopped.timer.SetPeriod(250);
  EXPECT_EQ(stopped.timer.Period(), 250u);
  EXPECT_EQ(stopped.time.Pending(), 0u) << "SetPeriod must not start a stopped timer";
}

TEST(PeriodicTimer, CallbackMayChangeItsOwnTimer) {
  {
    TimerRig rig(1000);  // shortens itself on the first tick
    rig.onTick = [&] { rig.timer.SetPeriod(200); };
    rig.timer.Start();
    rig.time.Advance(milliseconds(1600));
    EXPECT_EQ(rig.ticks, (std::vector<long long>{1000, 1200, 1400, 1600}));
    EXPECT_EQ(rig.time.Pending(), 1u) << "one wait, not one per re-arm";
  }
  {
    TimerRig rig(500);  // stops itself on the second tick
    rig.onTick = [&] {
      if (rig.ticks.size() == 2) rig.timer.Stop();
    };
    rig.timer.Start();
    rig.time.Advance(milliseconds(5000));
    EXPECT_EQ(rig.ticks, (std::vector<long long>{500, 1000}));
    EXPECT_FALSE(rig.timer.IsRunning());
  }
  {
    TimerRig rig(500);  // stops and starts itself: keeps going, once per period
    rig.onTick = [&] {
      rig.timer.Stop();
      rig.timer.Start();
    };
    rig.timer.Start();
    rig.time.Advance(milliseconds(1500));
    EXPECT_EQ(rig.ticks, (std::vector<long long>{500, 1000, 1500}));
  }
}

// On the real io_context: two timers due at once have both completions
// queued by the same pass before either runs. Whichever runs first acts on
// the other (and stops itself); the other's queued completion must then not
// run its callback: after Stop never, after SetPeriod only a period later.
TEST(PeriodicTimer, RealIoContextDropsAnExpiryQueuedBeforeStopOrSetPeriod) {
  struct Case {
    const char* what;
    std::function<void(PeriodicTimer&)> act;
  } cases[] = {
      {"Stop", [](PeriodicTimer& t) { t.Stop(); }},
      {"SetPeriod", [](PeriodicTimer& t) { t.SetPeriod(60000); }},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    AsioTimeSource time(io);
    int runs = 0;
    PeriodicTimer* timers[2] = {};
    auto tick = [&](int self) {
      ++runs;
      timers[self]->Stop();
      c.act(*timers[1 - self]);
    };
    PeriodicTimer a(time, 0, [&] { tick(0); }), b(time, 0, [&] { tick(1); });
    timers[0] = &a;
    timers[1] = &b;
    a.Start();
    b.Start();
    io.run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(runs, 1) << c.what;
  }
}

TEST(PeriodicTimer, RealClockRepeatsUntilStoppedFromItsCallback) {
  boost::asio::io_context io;
  AsioTimeSource time(io);
  int runs = 0;
  PeriodicTimer* self = nullptr;
  PeriodicTimer timer(time, 1, [&] {
    if (++runs == 3) self->Stop();
  });
  self = &timer;
  const TimePoint before = time.Now();
  timer.Start();
  io.run();  // returns once nothing is armed
  EXPECT_EQ(runs, 3);
  EXPECT_GE(time.Now() - before, milliseconds(3));
}

TEST(ManualTimeSource, RunsWaitsInDeadlineOrderWithNowAtTheirDeadline) {
  ManualTimeSource time;
  const TimePoint t0 = time.Now();
  std::vector<std::pair<int, long long>> runs;
  auto a = time.MakeAlarm(), b = time.MakeAlarm(), c = time.MakeAlarm();
  auto at = [&](int id) {
    return [&, id] { runs.emplace_back(id, std::chrono::duration_cast<milliseconds>(time.Now() - t0).count()); };
  };
  a->Arm(t0 + milliseconds(30), at(1));
  b->Arm(t0 + milliseconds(10), at(2));
  c->Arm(t0 + milliseconds(10), at(3));
  c->Arm(t0 + milliseconds(20), at(3));  // re-arming replaces the earlier wait
  time.Advance(milliseconds(25));
  a->Cancel();
  time.Advance(milliseconds(25));
  EXPECT_EQ(runs, (std::vector<std::pair<int, long long>>{{2, 10}, {3, 20}}));
  EXPECT_EQ(time.Now() - t0, milliseconds(50));
  b->Arm(t0, at(4));  // already due: runs on the next step, even a zero one
  time.Advance(milliseconds(0));
  EXPECT_EQ(runs.back(), (std::pair<int, long long>{4, 50}));
}

}  // namespace
}  // namespace qev
