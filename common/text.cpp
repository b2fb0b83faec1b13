/*
 * Converts between UTF-8 and wide strings, falling back to byte-for-character widening when input
 * is not valid UTF-8.
 */
#include "common/text.h"

#include <utf8.h>

namespace qev {

bool TryUtf8ToWide(std::string_view utf8, std::wstring& out) {
  out.clear();
  // Validation runs before any decoding, so a failure leaves `out` empty.
  if (!utf8::is_valid(utf8.begin(), utf8.end())) return false;
  out.reserve(utf8.size());
  utf8::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(out));
  return true;
}

std::wstring Utf8ToWideOrBytes(std::string_view bytes) {
  std::wstring out;
  if (TryUtf8ToWide(bytes, out)) return out;
  return WidenBytes(bytes);
}

std::wstring WidenBytes(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    auto cp = static_cast<std::uint32_t>(wc);
    // Surrogates and values above U+10FFFF become U+FFFD, since utf8::append throws on invalid
    // code points.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    utf8::append(cp, std::back_inserter(out));
  }
  return out;
}

std::string NarrowBytes(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  // Higher bits are dropped: 0x141 becomes 0x41, "A".
  for (wchar_t wc : wide) out.push_back(static_cast<char>(wc & 0xFF));
  return out;
}

}  // namespace qev
