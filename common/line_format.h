#pragma once
// How the protocol headers (common/ui_lines.h, common/orbital_lines.h) write
// a line: once, as its pattern. A pattern is the line's name followed by its
// fields, each field a placeholder "%1%", "%2%", ... (filled in order with Fmt,
// common/text.h) or a fixed value, each followed by ";" unless a comment says
// otherwise. A line whose fields vary in number is written as its name alone.
// The name used to dispatch a line is read from the pattern, so the two can
// never disagree.

#include <cstddef>
#include <string_view>

namespace qev {

// The name of the line a pattern makes: its text up to the first ";".
template <class Char>
constexpr std::basic_string_view<Char> NameOf(const Char* pattern) {
  const std::basic_string_view<Char> text(pattern);
  return text.substr(0, text.find(Char(';')));
}

namespace detail {
template <std::size_t N>
struct WideText {
  wchar_t text[N];
};

template <std::size_t N>
constexpr WideText<N> Widened(const char (&ascii)[N]) {
  WideText<N> wide{};
  for (std::size_t i = 0; i < N; ++i) wide.text[i] = static_cast<wchar_t>(ascii[i]);
  return wide;
}

template <const auto& kAscii>
inline constexpr auto kWidened = Widened(kAscii);
}  // namespace detail

// The wide form of an ASCII pattern, made by the compiler: qevOrbital formats
// the narrow text, the engine (whose texts are wide) this one.
template <const auto& kAscii>
inline constexpr const wchar_t* Wide = detail::kWidened<kAscii>.text;

}  // namespace qev
