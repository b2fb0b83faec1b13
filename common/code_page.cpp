/*
 * Converts between the engine's wide text and a numbered narrow code page by going through UTF-8
 * and the system iconv. Converter owns one iconv descriptor, opened in its constructor and closed
 * in its destructor. Run feeds input through a 256-byte buffer and, at a sequence that cannot be
 * converted, drops bytes chosen by the caller's skip function and writes a replacement instead.
 * Code page 0, or a code page iconv cannot open, leaves the text as UTF-8.
 */
#include "common/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "common/text.h"

namespace qev {
namespace {

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure by returning (iconv_t)-1, so that value marks a converter that must
  // not be used or closed.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; at a sequence the target cannot take, `skip`
  // says how many input bytes to drop and `replacement` is written instead.
  template <class Skip>
  std::string Run(std::string_view in, const std::string& replacement, Skip skip) {
    std::string out;
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
      char* dst = buffer;
      size_t room = sizeof buffer;
      // iconv advances src and dst and shrinks left and room, so the bytes it produced are dst -
      // buffer even when it stops with an error.
      size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      // A result other than -1 means all input was converted.
      if (r != static_cast<size_t>(-1)) break;
      // E2BIG only means the buffer was full; its contents are already appended, so converting
      // resumes with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a sequence cut off at the end): replace and go on.
      size_t n = skip(src, left);
      src += n;
      left -= n;
      out += replacement;
      // Resets the conversion state after a skip so the next sequence starts clean.
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t room = sizeof buffer;
    // A call with no input writes whatever sequence returns a stateful target to its initial
    // state, so the output ends in that state.
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

// Classifies by the lead byte alone. A stray continuation byte counts as one, and the length is
// cut to what remains, so lead 0xE3 with two bytes left gives 2.
size_t Utf8SequenceLength(const char* p, size_t left) {
  auto lead = static_cast<unsigned char>(p[0]);
  size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return n > left ? left : n;
}

std::string CodePageName(int codePage) { return "CP" + std::to_string(codePage); }

}  // namespace

std::string WideToCodePage(std::wstring_view wide, int codePage) {
  std::string utf8 = WideToUtf8(wide);
  if (codePage == 0) return utf8;
  Converter c(CodePageName(codePage), "UTF-8");
  if (!c.ok()) return utf8;
  return c.Run(utf8, "?", Utf8SequenceLength);
}

std::wstring CodePageToWide(std::string_view narrow, int codePage) {
  if (codePage != 0) {
    Converter c("UTF-8", CodePageName(codePage));
    if (c.ok()) {
      // One byte is dropped per invalid sequence, and the replacement is written as UTF-8 because
      // UTF-8 is the target here.
      std::string utf8 = c.Run(narrow, "\xEF\xBF\xBD", [](const char*, size_t) { return size_t{1}; });
      return Utf8ToWideOrBytes(utf8);
    }
  }
  // Used both for code page 0 and for a code page iconv cannot open.
  return Utf8ToWideOrBytes(narrow);
}

}  // namespace qev
