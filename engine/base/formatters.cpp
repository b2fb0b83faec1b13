/*
 * Formats MAC and IPv4 bytes as text and draws request ticks.
 */
#include "engine/base/formatters.h"

#include "common/text.h"

namespace qev {

std::wstring FormatMAC(const std::uint8_t mac[6]) {
  return Fmt(std::wstring(L"%02X%02X%02X%02X%02X%02X"), int(mac[0]), int(mac[1]), int(mac[2]),
             int(mac[3]), int(mac[4]), int(mac[5]));
}

std::wstring FormatIPv4(const std::uint8_t a[4]) {
  return Fmt(std::wstring(L"%i.%i.%i.%i"), int(a[0]), int(a[1]), int(a[2]), int(a[3]));
}

std::wstring TickGenerator::MakeTick() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uniform_int_distribution<int> byte(0, 255);
  std::wstring tick;
  // Eight draws under the lock, two hex digits each: a byte of 10 adds "0a", giving sixteen
  // characters.
  for (int i = 0; i < 8; ++i) tick += Fmt(std::wstring(L"%02x"), byte(generator_));
  return tick;
}

}  // namespace qev
