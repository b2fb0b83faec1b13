// The HTTP client's reading of a response head (the bytes up to and
// including the empty line), as any server or proxy the engine asks may
// send it.
//
// Properties: the numbers are never negative; what follows the empty line
// never changes the result; bare LF line ends read as CR LF do; and a head
// written from the result reads back to it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/httpclient.h"

namespace {

using qev::HttpResponseHead;
using qev::ParseHttpResponseHead;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Same(const HttpResponseHead& a, const HttpResponseHead& b) {
  return a.status == b.status && a.contentLength == b.contentLength;
}

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string head(reinterpret_cast<const char*>(data), size);
  const HttpResponseHead h = ParseHttpResponseHead(head);
  Check(h.status >= 0 && h.contentLength >= 0);

  Check(Same(h, ParseHttpResponseHead(head + "\r\n\r\nContent-Length: 77\r\n\r\n")));
  Check(Same(h, ParseHttpResponseHead(Replace(head, "\r\n", "\n"))));

  if (h.status > 0) {
    const std::string again = "HTTP/1.0 " + std::to_string(h.status) + " X\r\nContent-Length: " +
                              std::to_string(h.contentLength) + "\r\n\r\n";
    Check(Same(h, ParseHttpResponseHead(again)));
  }
  return 0;
}
