/*
 * Tracks password failures per remote address, keyed in one map. ReserveChallenge is asked before
 * each challenge and pushes the address's next free slot further out, Failed and Succeeded record
 * answers, and Prune drops records that have gone quiet.
 */
#include "services/orbital/login_guard.h"

#include <algorithm>

namespace qev::orbital {

std::chrono::milliseconds LoginGuard::ReserveChallenge(const boost::asio::ip::address& address,
                                                       Clock::time_point now) {
  auto it = entries_.find(address);
  // An address with no record, even one with a pending slot, is never delayed.
  if (it == entries_.end()) return std::chrono::milliseconds(0);
  Entry& e = it->second;
  if (now - e.lastFailure > kForgetAfter) {
    entries_.erase(it);
    return std::chrono::milliseconds(0);
  }
  if (e.failures < kFreeFailures) return std::chrono::milliseconds(0);
  // The cap of 16 keeps the shift small however many failures pile up. Example: 5 failures gives 2
  // doublings, so a delay of 4000 ms.
  int doublings = std::min(e.failures - kFreeFailures, 16);
  auto delay = std::min<std::chrono::milliseconds>(kFirstDelay * (1 << doublings), kMaxDelay);
  // Slots queue one after another, so parallel requests wait in turn. With nextSlot 3 s ahead and
  // a 4000 ms delay, the new slot ends 7 s from now.
  Clock::time_point slot = std::max(now, e.nextSlot);
  e.nextSlot = slot + delay;
  return std::chrono::duration_cast<std::chrono::milliseconds>(e.nextSlot - now);
}

void LoginGuard::Failed(const boost::asio::ip::address& address, Clock::time_point now) {
  Entry& e = entries_[address];
  // A failure after a long quiet period starts the count again from one.
  if (e.failures > 0 && now - e.lastFailure > kForgetAfter) e = Entry{};
  ++e.failures;
  e.lastFailure = now;
}

void LoginGuard::Succeeded(const boost::asio::ip::address& address) { entries_.erase(address); }

void LoginGuard::Prune(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // A record is kept while a reserved slot is still ahead, even after the quiet period.
    if (now - it->second.lastFailure > kForgetAfter && now >= it->second.nextSlot) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qev::orbital
