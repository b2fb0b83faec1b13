#pragma once
// What the lobby's files share and nothing else includes: the log, how a
// line is put together and the limits on what a client may write. Like the
// lobby itself, used only on the server's one I/O thread.

#include "common/text.h"

#include <log4cplus/logger.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qev::orbital::lobby_shared {

inline log4cplus::Logger& Log() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("qevOrbitalLog");
  return logger;
}

// A line from its pattern in common/orbital_lines.h, the fields filling its
// placeholders in order.
template <class... A>
std::string Line(const char* pattern, const A&... fields) {
  return Fmt(pattern, fields...);
}

// A line whose fields are a list: its name, then every item followed by ";".
inline std::string ListLine(std::string_view name, const std::vector<std::string>& items) {
  std::string out(name);
  out.push_back(';');
  for (const auto& item : items) {
    out += item;
    out.push_back(';');
  }
  return out;
}

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
inline std::string Cut(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

inline std::string Joined(const std::vector<std::string>& names, char after) {
  std::string out;
  for (const auto& n : names) {
    out += n;
    out.push_back(after);
  }
  return out;
}

constexpr std::size_t kMaxTextBytes = 4096;
constexpr std::size_t kMaxNameBytes = 256;

}  // namespace qev::orbital::lobby_shared
