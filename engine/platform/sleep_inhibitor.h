#pragma once
// Keeps the computer awake while the user asks for it: a systemd-logind
// "sleep" inhibitor lock in "block" mode, taken over the D-Bus system bus.
// logind hands back a file descriptor and the lock lasts exactly as long as
// that descriptor is open, so releasing is a close() and a crashed engine
// never leaves the machine unable to sleep.
//
// Where there is no system bus or no logind (containers, minimal systems)
// the lock is simply not taken: the reason is reported once and the engine
// goes on as before.

#include <functional>
#include <memory>
#include <string>

namespace qev::platform {

class SleepInhibitor {
 public:
  enum class State {
    kOff,          // not wanted, nothing held
    kTaking,       // wanted, the request to logind is on its way
    kHeld,         // wanted and held
    kUnavailable,  // wanted, but no system bus or no logind would give it
  };

  // Receives one line saying why the lock could not be taken. Called on the
  // inhibitor's own thread, so it must be safe to call from any thread (the
  // engine's loggers are); called again only after a lock has been held in
  // between, so a user switching the setting back and forth on a machine
  // without logind sees one line, not one per switch.
  using Report = std::function<void(const std::string& line)>;

  explicit SleepInhibitor(Report report);
  // Releases the lock and cancels a request still on its way. Does not wait
  // on the bus beyond that cancellation.
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Owner's thread only (in the engine: the I/O thread). Never waits on
  // D-Bus: taking the lock runs on the inhibitor's own thread, started on the
  // first call with `on`; releasing closes the descriptor before returning.
  // Repeating the current value does nothing, so the owner may call it on
  // every settings load and save. A lock that could not be taken is tried
  // again only when the setting goes off and on.
  void SetWanted(bool on);

  // Any thread.
  State state() const;
  bool Held() const { return state() == State::kHeld; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qev::platform
