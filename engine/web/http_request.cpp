/*
 * Parses HTTP requests one byte at a time, and reads and writes the dates used by
 * If-Modified-Since and Last-Modified. Feed walks a numbered state machine through the request
 * line, the header lines and an optional body. Each finished header line goes to StoreHeader,
 * which copies the few headers the server uses into the HttpRequest. The blank line ends in
 * EndOfHead, which decides between a finished request, a body still to read and a length error.
 * request_ and the pending header name and value are reset only when the first byte of the next
 * request arrives.
 */
#include "engine/web/http_request.h"

#include <boost/algorithm/string/predicate.hpp>

#include <array>
#include <cstdlib>
#include <vector>

#include "common/fields.h"

namespace qev {
namespace {

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// Token characters are printable ASCII other than space and the separators listed below; Feed
// requires them in the method and in header names.
bool IsToken(unsigned char c) {
  if (c >= 128 || IsControl(c)) return false;
  switch (c) {
    case ' ': case '"': case '(': case ')': case ',': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '{': case '}':
      return false;
    default:
      return true;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number that is all digits; empty otherwise.
std::optional<long> Decimal(std::string_view s, long limit) {
  // Empty text is refused. The limit is checked after each digit, so with limit 31 "032" reaches
  // 32 and fails, while "031" gives 31.
  if (s.empty()) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  return v;
}

// Only the first n names are compared: kWeekdays fills 7 of its 12 slots, so its callers pass 7.
int IndexOf(const std::array<const char*, 12>& names, std::string_view s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (s == names[i]) return static_cast<int>(i);
  return -1;
}

// The weekday names keep the comma that follows them in a date, so they match the first field as
// it is split; FormatHttpDate cuts it off again.
const std::array<const char*, 12> kWeekdays = {"Sun,", "Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,"};
const std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::optional<std::time_t> HttpDate::ToUtc() const {
  if (!valid) return std::nullopt;
  // The fields are already in struct tm's terms (years since 1900, months from 0), so they are
  // copied unchanged, and timegm reads them as UTC.
  std::tm tm{};
  tm.tm_year = year;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// Worked example: "Sun, 06 Nov 1994 08:49:37 GMT" gives the parts "Sun,", "06", "Nov", "1994",
// "08:49:37" and "GMT", which become weekday 0, day 6, month 10 and year 94. The sixth part is
// never read.
HttpDate ParseHttpDate(std::string_view text) {
  HttpDate d;
  std::vector<std::string> parts = SplitFields(text, ' ');
  if (parts.size() != 6) return {};
  d.weekday = IndexOf(kWeekdays, parts[0], 7);
  d.month = IndexOf(kMonths, parts[2], 12);
  auto day = Decimal(parts[1], 31);
  auto year = Decimal(parts[3], 9999);
  std::vector<std::string> hms = SplitFields(parts[4], ':');
  // Any part that fails leaves the default HttpDate, whose valid is false.
  if (d.weekday < 0 || d.month < 0 || !day || !year || hms.size() != 3) return {};
  auto h = Decimal(hms[0], 99), m = Decimal(hms[1], 99), s = Decimal(hms[2], 99);
  if (!h || !m || !s) return {};
  d.day = static_cast<int>(*day);
  d.year = static_cast<int>(*year) - 1900;
  d.hour = static_cast<int>(*h);
  d.minute = static_cast<int>(*m);
  d.second = static_cast<int>(*s);
  d.valid = true;
  return d;
}

std::string FormatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Fixed English names: strftime would follow the process locale.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                std::string(kWeekdays[tm.tm_wday]).substr(0, 3).c_str(), tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Headers not named here are dropped, and a repeated header overwrites the earlier value. A header
// that a continuation line extends is stored again here with the joined value.
void HttpRequestParser::StoreHeader() {
  // Header names in any letter case, as HTTP defines them: some clients
  // send them all in lower case.
  using boost::algorithm::iequals;
  const std::string& n = headerName_;
  const std::string& v = headerValue_;
  if (iequals(n, "If-Modified-Since")) {
    request_.ifModifiedSince = ParseHttpDate(v);
  } else if (iequals(n, "Connection")) {
    request_.connection = v;
  } else if (iequals(n, "Content-Length")) {
    // A value that is not all digits, or that exceeds 1 << 30, becomes -1. EndOfHead turns this
    // into BadLength unless the method is GET.
    auto len = Decimal(v, 1L << 30);
    request_.contentLength = len ? *len : -1;
  } else if (iequals(n, "Authorization")) {
    // Only the Basic scheme is kept. The text after "Basic " (six characters) is stored still
    // base64-encoded for Authorised to decode.
    if (v.compare(0, 5, "Basic") == 0) request_.credentials = v.size() > 6 ? v.substr(6) : "";
  } else if (iequals(n, "Host")) {
    request_.host = v;
  } else if (iequals(n, "Origin")) {
    request_.origin = v;
    request_.hasOrigin = true;
  } else if (iequals(n, "Sec-Fetch-Site")) {
    request_.secFetchSite = v;
  }
}

HttpRequestParser::Result HttpRequestParser::EndOfHead() {
  // A GET never reads a body, and a request without Content-Length keeps the default 0, so both
  // are complete here. Any other request waits in state 20 for exactly contentLength bytes.
  if (request_.method == "GET" || request_.contentLength == 0) {
    state_ = 0;
    return Result::Request;
  }
  if (request_.contentLength < 0) return Result::BadLength;
  if (static_cast<std::size_t>(request_.contentLength) > maxBodyBytes_) return Result::TooLarge;
  state_ = 20;
  return Result::More;
}

HttpRequestParser::Result HttpRequestParser::Feed(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  // Each request's head has the whole limit: the count starts again at the
  // first byte of the next request on the connection.
  if (state_ == 0) headBytes_ = 0;
  // Body bytes in state 20 are not counted here; EndOfHead bounds them with maxBodyBytes_ before
  // state 20 starts.
  if (state_ != 20 && ++headBytes_ > maxHeaderBytes_) return Result::TooLarge;
  // States: 0-1 method, 2 URI, 3-11 "HTTP/major.minor", 12 the line's '\n', 13 the start of a
  // header line, 14 a continuation, 15 the name, 16 the space after ':', 17 the value, 18 the
  // header's '\n', 19 the end of the head, 20 the body.
  switch (state_) {
    case 0:
      if (!IsToken(c)) return Result::Malformed;
      // The previous request is cleared only now, so Request() stays readable between requests.
      request_ = HttpRequest{};
      headerName_.clear();
      headerValue_.clear();
      request_.method.assign(1, ch);
      state_ = 1;
      return Result::More;
    case 1:
      if (c == ' ') state_ = 2;
      else if (IsToken(c)) request_.method += ch;
      else return Result::Malformed;
      return Result::More;
    case 2:
      if (c == ' ') state_ = 3;
      else if (IsControl(c)) return Result::Malformed;
      else request_.uri += ch;
      return Result::More;
    case 3: case 4: case 5: case 6:
      // State 3 expects 'H', states 4 and 5 expect 'T', and state 6 expects 'P'.
      if (ch != "HTTP"[state_ - 3]) return Result::Malformed;
      ++state_;
      return Result::More;
    case 7:
      if (ch != '/') return Result::Malformed;
      request_.major = request_.minor = 0;
      state_ = 8;
      return Result::More;
    case 8:
      if (!IsDigit(ch)) return Result::Malformed;
      request_.major = ch - '0';
      state_ = 9;
      return Result::More;
    case 9:
      // Digits are added only while the value is below 100000, and 99999 * 10 + 9 still fits an
      // int.
      if (ch == '.') state_ = 10;
      else if (IsDigit(ch) && request_.major < 100000) request_.major = request_.major * 10 + (ch - '0');
      else return Result::Malformed;
      return Result::More;
    case 10:
      if (!IsDigit(ch)) return Result::Malformed;
      request_.minor = ch - '0';
      state_ = 11;
      return Result::More;
    case 11:
      if (ch == '\r') state_ = 12;
      else if (IsDigit(ch) && request_.minor < 100000) request_.minor = request_.minor * 10 + (ch - '0');
      else return Result::Malformed;
      return Result::More;
    case 12:
      if (ch != '\n') return Result::Malformed;
      state_ = 13;
      return Result::More;
    case 13:
      if (ch == '\r') {
        state_ = 19;
      } else if ((ch == ' ' || ch == '\t') && !headerName_.empty()) {
        // A continuation line: its text joins the previous header's value.
        state_ = 14;
      } else if (IsToken(c)) {
        headerName_.assign(1, ch);
        headerValue_.clear();
        state_ = 15;
      } else {
        return Result::Malformed;
      }
      return Result::More;
    case 14:
      // Leading blanks of a continuation are skipped. A continuation made only of blanks goes to
      // state 18 and leaves the stored value as it was.
      if (ch == ' ' || ch == '\t') return Result::More;
      if (ch == '\r') { state_ = 18; return Result::More; }
      if (IsControl(c)) return Result::Malformed;
      // Joined pieces get one space between them: "a" followed by the continuation "  b" yields "a
      // b".
      if (!headerValue_.empty()) headerValue_ += ' ';
      headerValue_ += ch;
      state_ = 17;
      return Result::More;
    case 15:
      if (ch == ':') state_ = 16;
      else if (IsToken(c)) headerName_ += ch;
      else return Result::Malformed;
      return Result::More;
    case 16:
      // Exactly one space must follow ':'. Any further spaces become part of the value.
      if (ch != ' ') return Result::Malformed;
      state_ = 17;
      return Result::More;
    case 17:
      if (ch == '\r') {
        // The name and value stay until the next header starts, so that a
        // continuation line can extend this one.
        StoreHeader();
        state_ = 18;
      } else if (IsControl(c)) {
        return Result::Malformed;
      } else {
        headerValue_ += ch;
      }
      return Result::More;
    case 18:
      if (ch != '\n') return Result::Malformed;
      state_ = 13;
      return Result::More;
    case 19:
      if (ch == '\n') return EndOfHead();
      return Result::More;
    case 20:
      request_.body += ch;
      // contentLength is positive here, because EndOfHead handles 0 and negative lengths itself.
      if (request_.body.size() >= static_cast<std::size_t>(request_.contentLength)) {
        state_ = 0;
        return Result::Request;
      }
      return Result::More;
  }
  // This is reached only for a state value outside 0-20.
  return Result::Malformed;
}

}  // namespace qev
