#pragma once
// One HTTP request as the web UI server reads it, and the byte-at-a-time
// parser that fills it. The parser never buffers more than the request it is
// on: each byte moves it through a fixed set of states (request line,
// headers with continuation lines, body), so a request may arrive split at
// any byte, and several requests may share one read.
//
// Requests come from any program that can reach the port: the parser keeps
// the head within `maxHeaderBytes` and refuses bodies over `maxBodyBytes`
// instead of collecting them.

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qev {

// A date from "If-Modified-Since"; `valid` false when absent or unparsable.
struct HttpDate {
  bool valid = false;
  int weekday = 0;  // 0 = Sunday
  int day = 0;
  int month = 0;    // 0 = January
  int year = 0;     // years since 1900
  int hour = 0;
  int minute = 0;
  int second = 0;

  // The date as UTC seconds; empty when not valid.
  std::optional<std::time_t> ToUtc() const;
};

// "Sun, 06 Nov 1994 08:49:37 GMT": six parts split at single spaces; the
// last is not examined.
HttpDate ParseHttpDate(std::string_view text);
// `t` in the form of Last-Modified.
std::string FormatHttpDate(std::time_t t);

struct HttpRequest {
  std::string method;
  std::string uri;
  int major = 0;
  int minor = 0;
  HttpDate ifModifiedSince;
  std::string host;
  std::string connection;
  long contentLength = 0;  // -1 when the header is not a number
  std::string credentials;  // base64 text after "Basic "
  // Browser request metadata, read for the cross-site checks.
  std::string origin;
  bool hasOrigin = false;
  std::string secFetchSite;
  std::string body;
};

class HttpRequestParser {
 public:
  enum class Result {
    More,          // keep feeding
    Request,       // a whole request is in Request()
    Malformed,     // close without an answer
    TooLarge,      // head or body over the limits
    BadLength,     // a body is announced with a Content-Length that is not a number
  };

  HttpRequestParser(std::size_t maxHeaderBytes, std::size_t maxBodyBytes)
      : maxHeaderBytes_(maxHeaderBytes), maxBodyBytes_(maxBodyBytes) {}

  Result Feed(char c);
  const HttpRequest& Request() const { return request_; }
  HttpRequest& Request() { return request_; }
  int State() const { return state_; }
  // True while the parser is between requests (nothing of a next one read).
  bool Idle() const { return state_ == 0; }

 private:
  Result EndOfHead();
  void StoreHeader();

  std::size_t maxHeaderBytes_;
  std::size_t maxBodyBytes_;
  int state_ = 0;
  std::size_t headBytes_ = 0;
  std::string headerName_;
  std::string headerValue_;
  HttpRequest request_;
};

}  // namespace qev
