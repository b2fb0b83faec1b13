// The request parser, fed byte by byte and cut at every position.
#include <gtest/gtest.h>

#include "engine/web/http_request.h"

namespace qev {
namespace {

using R = HttpRequestParser::Result;

// Collects each completed request plus the result that ended feeding; last starts as More, so
// input that never completes a request reads as incomplete.
struct Fed {
  std::vector<HttpRequest> requests;
  R last = R::More;
};

// Feeds one byte at a time to a single parser and stops at the first result that is neither More
// nor Request, so last holds the error that ended the input. The default limits are the ones the
// head and body limit tests below count against.
Fed FeedAll(const std::string& bytes, std::size_t maxHead = 8192, std::size_t maxBody = 65536) {
  HttpRequestParser p(maxHead, maxBody);
  Fed f;
  for (char c : bytes) {
    f.last = p.Feed(c);
    // The request is copied as soon as Request is returned, before any further byte is fed.
    if (f.last == R::Request) f.requests.push_back(p.Request());
    if (f.last != R::More && f.last != R::Request) break;
  }
  return f;
}

TEST(HttpRequestParser, ReadsRequestLineHeadersAndBody) {
  const std::string raw =
      "POST /connector/command?x=1 HTTP/1.1\r\n"
      "Host: 127.0.0.1:34522\r\n"
      "Connection: keep-alive\r\n"
      "X-Other: ignored\r\n"
      "Authorization: Basic dTpw\r\n"
      "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Content-Length: 5\r\n"
      "\r\n"
      "a=b&c";
  Fed f = FeedAll(raw);
  ASSERT_EQ(f.requests.size(), 1u);
  const HttpRequest& r = f.requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.uri, "/connector/command?x=1");
  EXPECT_EQ(r.major, 1);
  EXPECT_EQ(r.minor, 1);
  EXPECT_EQ(r.host, "127.0.0.1:34522");
  EXPECT_EQ(r.connection, "keep-alive");
  // Only the token after the Basic scheme word is kept.
  EXPECT_EQ(r.credentials, "dTpw");
  EXPECT_EQ(r.contentLength, 5);
  EXPECT_EQ(r.body, "a=b&c");
  ASSERT_TRUE(r.ifModifiedSince.valid);
  // Fields are zero-based: Sunday is weekday 0 and November, the eleventh month, is 10; the year
  // is stored as 94 for 1994.
  EXPECT_EQ(r.ifModifiedSince.weekday, 0);
  EXPECT_EQ(r.ifModifiedSince.month, 10);
  EXPECT_EQ(r.ifModifiedSince.year, 94);
  // 784111777 is the Unix time of 1994-11-06 08:49:37 UTC.
  EXPECT_EQ(*r.ifModifiedSince.ToUtc(), 784111777);

  // The same request completes exactly at its last byte and nowhere before,
  // however the bytes are cut.
  HttpRequestParser p(8192, 65536);
  // A fresh parser checks every cut: each byte before the last must return More, and only the
  // final body byte returns Request.
  for (std::size_t i = 0; i < raw.size(); ++i)
    EXPECT_EQ(p.Feed(raw[i]), i + 1 == raw.size() ? R::Request : R::More) << "byte " << i;
}

TEST(HttpRequestParser, ContinuationLineExtendsThePreviousHeader) {
  // A line starting with a tab or space continues the previous header, joined by a single space:
  // "first" plus "\t second" gives "first second". The line holding only a space leaves the value
  // as it was.
  Fed f = FeedAll("GET / HTTP/1.0\r\nHost: first\r\n\t second\r\n \r\nConnection: close\r\n\r\n");
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].host, "first second");
  EXPECT_EQ(f.requests[0].connection, "close");
}

TEST(HttpRequestParser, HeaderNamesInAnyCase) {
  Fed f = FeedAll("POST /x HTTP/1.1\r\nhost: h\r\ncontent-length: 3\r\nAUTHORIZATION: Basic YQ==\r\n\r\nabc");
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].host, "h");
  EXPECT_EQ(f.requests[0].body, "abc");
  EXPECT_EQ(f.requests[0].credentials, "YQ==");
}

TEST(HttpRequestParser, PipelinedRequestsComeOutInOrder) {
  // The GETs carry no Content-Length and complete at their blank line with an empty body; the
  // POST's length of 0 completes it the same way.
  Fed f = FeedAll("GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /c HTTP/1.1\r\n\r\n");
  ASSERT_EQ(f.requests.size(), 3u);
  EXPECT_EQ(f.requests[0].uri, "/a");
  EXPECT_EQ(f.requests[1].uri, "/b");
  EXPECT_EQ(f.requests[2].uri, "/c");
  EXPECT_TRUE(f.requests[2].body.empty());
}

TEST(HttpRequestParser, EveryRequestOnAConnectionHasTheWholeHeadLimit) {
  // The first head fills the limit exactly; the second request must not
  // be charged for it.
  const std::string first = "GET /" + std::string(8192 - 18, 'a') + " HTTP/1.1\r\n\r\n";
  // The fixed parts take 18 bytes: "GET /" is 5 and " HTTP/1.1\r\n\r\n" is 13, so 8174 'a's make
  // the head exactly 8192.
  ASSERT_EQ(first.size(), 8192u);
  // Whether the second head is short or also full-size, both requests must come out, so the head
  // count starts again for each request.
  for (const std::string& second : {std::string("GET /b HTTP/1.1\r\n\r\n"), first}) {
    Fed f = FeedAll(first + second);
    EXPECT_EQ(f.last, R::Request);
    EXPECT_EQ(f.requests.size(), 2u) << second.size();
  }
  // One byte more is over the limit, on a later request as on the first.
  const std::string over = "GET /" + std::string(8192 - 17, 'a') + " HTTP/1.1\r\n\r\n";
  // 8175 'a's make an 8193-byte head, one over.
  EXPECT_EQ(FeedAll(over).last, R::TooLarge);
  EXPECT_EQ(FeedAll("GET /b HTTP/1.1\r\n\r\n" + over).last, R::TooLarge);
}

// Several inputs stop before the blank line, so each error must be reported on the byte that
// breaks the rule; otherwise last would still be More.
TEST(HttpRequestParser, ClassifiesBrokenAndOversizedRequests) {
  struct Case {
    const char* name;
    std::string raw;
    R expected;
  } cases[] = {
      {"space before method", " GET / HTTP/1.1\r\n", R::Malformed},
      {"control in uri", "GET /\x01 HTTP/1.1\r\n", R::Malformed},
      {"not HTTP", "GET / HTXP/1.1\r\n", R::Malformed},
      {"version without dot", "GET / HTTP/1\r\n", R::Malformed},
      {"LF without CR", "GET / HTTP/1.1\n", R::Malformed},
      {"header without space", "GET / HTTP/1.1\r\nHost:x\r\n", R::Malformed},
      {"separator in header name", "GET / HTTP/1.1\r\nHo(st: x\r\n", R::Malformed},
      {"continuation first", "GET / HTTP/1.1\r\n x\r\n", R::Malformed},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", R::BadLength},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", R::TooLarge},
      {"head over the limit", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", R::TooLarge},
  };
  for (const Case& c : cases) EXPECT_EQ(FeedAll(c.raw).last, c.expected) << c.name;
  // A GET ignores a broken length: it has no body.
  EXPECT_EQ(FeedAll("GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n").requests.size(), 1u);
}

// Accepted only: a three-letter weekday, a comma, single spaces, a two-digit day, a three-letter
// month, a four-digit year, hours:minutes:seconds and a zone, where either GMT or UTC passes.
TEST(HttpDate, ParsesOnlyTheFixedForm) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sat, 31 Dec 2005 23:59:59 UTC", true},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", false},
      {"Sun, 06 Nov 1994 08:49 GMT", false},
      {"Sun, 06 Nov 1994 08:49:37", false},
      {"Sun,  06 Nov 1994 08:49:37 GMT", false},
      {"Sun, 06 Foo 1994 08:49:37 GMT", false},
      {"Sun, xx Nov 1994 08:49:37 GMT", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHttpDate(c.text).valid, c.valid) << c.text;
  // Formatting the same instant gives back the text from the first case, with GMT as the zone.
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace qev
