// The idle rule of qevTimeout on a stepped clock: an attached interface or
// console frames keep the engine alive; a full timeout of neither ends it,
// once.

#include "engine/core/idle_shutdown.h"
#include "engine/core/manual_time.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

struct IdleRig {
  IdleRig()
      : watch(time, {[this] { return attached; }, [this] { return frames; }, [this] { ++shutdowns; }}) {}
  ManualTimeSource time;
  bool attached = false;
  std::uint64_t frames = 0;
  int shutdowns = 0;
  IdleShutdown watch;
};

TEST(IdleShutdown, EndsOnlyAfterAWholeTimeoutWithoutInterfaceOrConsoles) {
  IdleRig rig;
  rig.watch.SetTimeoutMinutes(2);
  rig.time.Advance(minutes(1));
  rig.attached = true;  // a UI visits for a while
  rig.time.Advance(minutes(5));
  rig.attached = false;
  rig.time.Advance(minutes(1));
  EXPECT_EQ(rig.shutdowns, 0);

  // Consoles playing count as use too.
  for (int i = 0; i < 30; ++i) {
    rig.frames += 10;
    rig.time.Advance(seconds(10));
  }
  EXPECT_EQ(rig.shutdowns, 0);

  rig.time.Advance(minutes(2) + seconds(10));
  EXPECT_EQ(rig.shutdowns, 1);
  rig.time.Advance(minutes(10));
  EXPECT_EQ(rig.shutdowns, 1) << "the exit is asked for once";
}

TEST(IdleShutdown, ZeroNeverEndsAndAChangeCountsFromNow) {
  IdleRig rig;
  rig.time.Advance(minutes(30));
  rig.watch.SetTimeoutMinutes(0);
  rig.time.Advance(minutes(30));
  EXPECT_EQ(rig.shutdowns, 0);

  rig.watch.SetTimeoutMinutes(1);
  rig.time.Advance(seconds(50));
  EXPECT_EQ(rig.shutdowns, 0) << "idle time before the setting does not count";
  rig.watch.SetTimeoutMinutes(0);
  rig.time.Advance(minutes(5));
  EXPECT_EQ(rig.shutdowns, 0) << "switched off again";
  rig.watch.SetTimeoutMinutes(1);
  rig.time.Advance(minutes(1) + seconds(5));
  EXPECT_EQ(rig.shutdowns, 1);
}

}  // namespace
}  // namespace qev
