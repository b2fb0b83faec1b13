#pragma once
// Text as the system carries it: wide strings inside, UTF-8 on the wire.
// Lines from the network may be malformed; none of these functions throws.

#include <boost/format.hpp>
#include <string>
#include <string_view>

namespace qev {

// Decodes UTF-8. Returns false (and leaves `out` empty) on any invalid sequence.
bool TryUtf8ToWide(std::string_view utf8, std::wstring& out);

// Decodes UTF-8, or, when the bytes are not valid UTF-8, widens each byte to
// one character: texts from older peers arrive in a single-byte code page.
std::wstring Utf8ToWideOrBytes(std::string_view bytes);

// Each byte becomes the character of the same number (Latin-1 widening).
std::wstring WidenBytes(std::string_view bytes);

// Encodes as UTF-8; characters outside Unicode become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// Keeps the low 8 bits of every character: the form of protocol texts that
// are ASCII by construction (versions, numbers, MAC digits).
std::string NarrowBytes(std::wstring_view wide);

// boost::format with positional placeholders; too few or too many arguments
// give the text formatted as far as it goes instead of throwing.
namespace detail {
template <class F>
void Feed(F&) {}
template <class F, class A, class... R>
void Feed(F& f, const A& a, const R&... rest) {
  f % a;
  Feed(f, rest...);
}
}  // namespace detail

template <class... A>
std::wstring Fmt(const std::wstring& pattern, const A&... args) {
  boost::wformat f(pattern);
  f.exceptions(boost::io::no_error_bits);
  detail::Feed(f, args...);
  return f.str();
}

template <class... A>
std::string Fmt(const std::string& pattern, const A&... args) {
  boost::format f(pattern);
  f.exceptions(boost::io::no_error_bits);
  detail::Feed(f, args...);
  return f.str();
}

}  // namespace qev
