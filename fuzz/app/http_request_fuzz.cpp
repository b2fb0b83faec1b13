// The web UI's request parser. The first two bytes choose small head and
// body limits, so that the limits themselves are reached often; the rest is
// what a browser (or anyone who reaches the port) sends on one connection.
//
// Properties:
// - a parser that has read earlier requests on the connection reads each
//   request exactly as a fresh parser reads that request's bytes alone, and
//   a fresh parser announces it at its last byte and not before;
// - every request read, written out again as a request, reads back to the
//   same fields;
// - an If-Modified-Since date, once normalised, survives the Last-Modified
//   form the server writes (that is how "304 Not Modified" is decided).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "engine/web/http_request.h"

namespace {

using qev::HttpDate;
using qev::HttpRequest;
using qev::HttpRequestParser;
using R = HttpRequestParser::Result;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameDate(const HttpDate& a, const HttpDate& b) {
  return a.valid == b.valid && a.weekday == b.weekday && a.day == b.day && a.month == b.month &&
         a.year == b.year && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

bool SameRequest(const HttpRequest& a, const HttpRequest& b) {
  return a.method == b.method && a.uri == b.uri && a.major == b.major && a.minor == b.minor &&
         SameDate(a.ifModifiedSince, b.ifModifiedSince) && a.host == b.host &&
         a.connection == b.connection && a.contentLength == b.contentLength &&
         a.credentials == b.credentials && a.origin == b.origin && a.hasOrigin == b.hasOrigin &&
         a.secFetchSite == b.secFetchSite && a.body == b.body;
}

// Reads `bytes` with a fresh parser; the request must complete exactly at
// the last byte.
HttpRequest ReadAlone(const std::string& bytes, std::size_t maxHead, std::size_t maxBody) {
  HttpRequestParser p(maxHead, maxBody);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    R r = p.Feed(bytes[i]);
    Check(i + 1 == bytes.size() ? r == R::Request : r == R::More);
  }
  return p.Request();
}

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string DateText(const HttpDate& d) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[d.weekday], d.day,
                kMonths[d.month], d.year + 1900, d.hour, d.minute, d.second);
  return buf;
}

// The request as a client would send it: only the headers the parser keeps.
std::string Write(const HttpRequest& r) {
  std::string out = r.method + " " + r.uri + " HTTP/" + std::to_string(r.major) + "." +
                    std::to_string(r.minor) + "\r\n";
  if (!r.host.empty()) out += "Host: " + r.host + "\r\n";
  if (!r.connection.empty()) out += "Connection: " + r.connection + "\r\n";
  if (r.hasOrigin) out += "Origin: " + r.origin + "\r\n";
  if (!r.secFetchSite.empty()) out += "Sec-Fetch-Site: " + r.secFetchSite + "\r\n";
  if (!r.credentials.empty()) out += "Authorization: Basic " + r.credentials + "\r\n";
  if (r.ifModifiedSince.valid) out += "If-Modified-Since: " + DateText(r.ifModifiedSince) + "\r\n";
  if (r.contentLength != 0)
    out += "Content-Length: " + (r.contentLength < 0 ? std::string("x") : std::to_string(r.contentLength)) + "\r\n";
  return out + "\r\n" + r.body;
}

void CheckDate(const HttpDate& d) {
  if (!d.valid) return;
  std::optional<std::time_t> t = d.ToUtc();
  Check(t.has_value());
  std::tm tm{};
  if (!gmtime_r(&*t, &tm) || tm.tm_year < 0 || tm.tm_year + 1900 > 9999) return;
  HttpDate back = qev::ParseHttpDate(qev::FormatHttpDate(*t));
  Check(back.valid && back.ToUtc() == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t maxHead = 16 + data[0] * 4;
  const std::size_t maxBody = data[1];
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  HttpRequestParser parser(maxHead, maxBody);
  HttpRequestParser alone(maxHead, maxBody);  // fresh at every request's first byte
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    R r = parser.Feed(bytes[i]);
    Check(alone.Feed(bytes[i]) == r);
    if (r == R::More) continue;
    if (r != R::Request) break;
    const HttpRequest& got = parser.Request();
    Check(SameRequest(got, alone.Request()));
    // Written out again (the limits are not what is tested here).
    Check(SameRequest(got, ReadAlone(Write(got), 1 << 20, 1 << 20)));
    CheckDate(got.ifModifiedSince);
    Check(parser.Idle());
    alone = HttpRequestParser(maxHead, maxBody);
  }
  return 0;
}
