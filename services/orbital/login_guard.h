#pragma once
// Slows password guessing down per remote address. The first few wrong
// answers cost nothing (typing mistakes); after that every new challenge for
// that address is scheduled one delay after the previous one, the delay
// doubling per failure up to a ceiling, so parallel connections from one
// address cannot guess faster than one connection. Failures are forgotten
// after a quiet period and by a successful login from the address.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <map>

namespace qev::orbital {

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 3;
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kMaxDelay{30000};
  static constexpr std::chrono::minutes kForgetAfter{15};

  // How long to wait before issuing a challenge to `address`; reserves that slot.
  std::chrono::milliseconds ReserveChallenge(const boost::asio::ip::address& address,
                                             Clock::time_point now = Clock::now());
  void Failed(const boost::asio::ip::address& address, Clock::time_point now = Clock::now());
  void Succeeded(const boost::asio::ip::address& address);
  // Drops the records of addresses that have been quiet long enough.
  void Prune(Clock::time_point now = Clock::now());
  std::size_t Tracked() const { return entries_.size(); }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point lastFailure;
    Clock::time_point nextSlot;
  };
  std::map<boost::asio::ip::address, Entry> entries_;
};

}  // namespace qev::orbital
