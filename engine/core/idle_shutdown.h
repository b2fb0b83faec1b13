#pragma once
// The `qevTimeout` rule: an engine that nobody uses ends by itself. "Nobody
// uses it" means no interface has been attached and no console frame has
// crossed to or from a peer for the whole timeout. The watch looks every
// few seconds; the engine's exit path does the rest.
//
// Thread: the I/O thread (its timer runs on the engine's time source).

#include <cstdint>
#include <functional>

#include "engine/core/periodic_timer.h"
#include "engine/core/time.h"

namespace qev {

class IdleShutdown {
 public:
  struct Probe {
    std::function<bool()> uiAttached;
    // Any count that grows while consoles play (frames forwarded and
    // injected); only its changes matter.
    std::function<std::uint64_t()> consoleFrames;
    std::function<void()> shutdown;
  };

  IdleShutdown(TimeSource& time, Probe probe);

  // 0 switches the watch off; a new value counts from now.
  void SetTimeoutMinutes(unsigned minutes);

 private:
  void Check();

  TimeSource& time_;
  Probe probe_;
  PeriodicTimer timer_;
  unsigned minutes_ = 0;
  TimePoint lastActive_{};
  std::uint64_t lastFrames_ = 0;
  bool fired_ = false;
};

}  // namespace qev
