#pragma once
// Small formatters every subsystem uses.

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace qev {

// Twelve upper-case hexadecimal digits in wire order.
std::wstring FormatMAC(const std::uint8_t mac[6]);
// "%i.%i.%i.%i" over the bytes in order.
std::wstring FormatIPv4(const std::uint8_t address[4]);

// The "tick" query value of every request to the configuration service:
// sixteen lower-case hex digits from a Mersenne Twister on its standard seed,
// so the sequence repeats from run to run and each request gets the next one.
class TickGenerator {
 public:
  std::wstring MakeTick();

 private:
  // Ticks are drawn on the GUI and the I/O thread alike.
  std::mutex mutex_;
  std::mt19937 generator_;  // default seed 5489
};

}  // namespace qev
