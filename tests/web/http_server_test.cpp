// HTTPSession and HttpServer over real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "common/login_hash.h"
#include "common/text.h"
#include "tests/web/web_fixture.h"

namespace qev {
namespace {

using test::Get;
using test::HttpReply;
using test::LoopbackOptions;
using test::Post;
using test::RawClient;
using test::WebServerFixture;

// Answers with the parameters it received, so tests see the parsing.
bool Echo(HTTPSession& s) {
  std::wstring out;
  for (const auto& [k, v] : s.QueryParameters()) out += L"q:" + k + L"=" + v + L"\n";
  for (const auto& [k, v] : s.FormParameters()) out += L"f:" + k + L"=" + v + L"\n";
  // The text is converted from wide to UTF-8 here, so decoded non-ASCII form values reach the
  // client as UTF-8 bytes. Lines follow the containers' own order: ParametersFromQueryAndForm
  // expects form keys sorted (empty, name, text), not in the order they were sent.
  s.Reply(200, "text/plain", WideToUtf8(out));
  return true;
}

// Each test gets a loopback server from WebServerFixture with an /echo route added to it, so
// parsing can be checked through real sockets.
class HttpServerTest : public ::testing::Test {
 protected:
  // Subclasses such as PasswordTest pass other options through this parameter; the server is built
  // with them before any route is added.
  explicit HttpServerTest(HttpServerOptions o = LoopbackOptions()) : web(std::move(o)) {
    // Routes are added through OnIo, which hands back the lambda's result (IdleConnectionIsClosed
    // reads LiveSessions this way), so setup lambdas return a throwaway 0.
    web.OnIo([this] {
      // The trailing star lets any path that begins with /echo reach Echo.
      web.server->AddRoute("50: /echo*", Echo);
      return 0;
    });
  }
  WebServerFixture web;
};

TEST_F(HttpServerTest, ResponseHeadIsInItsFixedOrder) {
  // The Fetch goes through the server's own isalive endpoint, whose body is "OK\n", which is where
  // Content-length 3 comes from.
  HttpReply r = web.Fetch(Get("/api/v1/isalive", web.Port()));
  ASSERT_TRUE(r.ok);
  // The head is compared whole, so adding, dropping or reordering any header line fails this test;
  // the closing blank line is not part of r.head.
  EXPECT_EQ(r.head,
            "HTTP/1.1 200 OK\r\n"
            "Server: Selvo Qev Engine/7.4.34\r\n"
            "Content-type: text/html\r\n"
            "Content-length: 3\r\n"
            "Connection: Keep-Alive\r\n"
            "Cache-Control: no-cache, no-store, must-revalidate\r\n"
            "Pragma: no-cache\r\n"
            "Expires: 0\r\n");
  EXPECT_EQ(r.body, "OK\n");
}

TEST(HttpHead, StatusTextsAndOptionalLines) {
  // Arguments in order: code 299, an empty content type (no Content-type line appears), a time
  // that becomes Last-Modified, length 0, the version for the Server line, the flag that adds the
  // Access-Control-Allow-Origin line, and extra lines appended just before the blank line. 299 is
  // not a known code, so its text falls back to "Internal Server Error".
  std::string h = HTTPSession::BuildHeader(299, "", 784111777, 0, L"1.2", true, "X-A: b\r\n");
  EXPECT_EQ(h,
            "HTTP/1.1 299 Internal Server Error\r\n"
            "Server: Selvo Qev Engine/1.2\r\n"
            "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Content-length: 0\r\n"
            "Connection: Keep-Alive\r\n"
            "Access-Control-Allow-Origin: http://127.0.0.1:1337\r\n"
            "Cache-Control: no-cache, no-store, must-revalidate\r\n"
            "Pragma: no-cache\r\n"
            "Expires: 0\r\n"
            "X-A: b\r\n"
            "\r\n");
  // rfind(prefix, 0) == 0 is a starts-with check, so only each status line is tested, not the rest
  // of the head.
  for (auto [code, text] : std::vector<std::pair<unsigned, std::string>>{
           {301, "Moved Permanently"}, {302, "Moved Temporarily"}, {304, "Not Modified"},
           {400, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"}, {500, "Internal Server Error"}})
    EXPECT_EQ(HTTPSession::BuildHeader(code, "", {}, 0, L"", false, "")
                  .rfind("HTTP/1.1 " + std::to_string(code) + " " + text + "\r\n", 0),
              0u);
}

TEST_F(HttpServerTest, ParametersFromQueryAndForm) {
  // Query: "1%20" is kept undecoded, "b=x=y" keeps only "x", and "flag" has no '=' and is dropped.
  // Form: '+' becomes a space, %C3%BC and %3B are decoded, "empty=" keeps an empty value, and
  // "bad" is dropped.
  HttpReply r = web.Fetch(Post("/echo?a=1%20&b=x=y&flag", web.Port(),
                               "name=J%C3%BCrgen+K&text=a%3Bb&empty=&bad"));
  ASSERT_TRUE(r.ok);
  // Query values stay as sent; form values are decoded and read as UTF-8.
  EXPECT_EQ(r.body,
            "q:a=1%20\nq:b=x\n"
            "f:empty=\nf:name=J\xC3\xBCrgen K\nf:text=a;b\n");
}

TEST_F(HttpServerTest, PipelinedRequestsInOneSegmentAreAnsweredInOrder) {
  RawClient c(web.Port());
  // All three requests go out in one send, so the server must use the POST's Content-length to
  // find where the third request starts, then answer each in turn on the same connection.
  c.Send(Get("/echo?n=1", web.Port()) + Post("/echo", web.Port(), "n=2") + Get("/echo?n=3", web.Port()));
  EXPECT_EQ(c.Read().body, "q:n=1\n");
  EXPECT_EQ(c.Read().body, "f:n=2\n");
  EXPECT_EQ(c.Read().body, "q:n=3\n");
}

TEST_F(HttpServerTest, BodyIsHandledWhenItsLastByteArrives) {
  RawClient c(web.Port());
  std::string req = Post("/echo", web.Port(), "ab=cd");
  // Everything but the last body byte is sent first; the handler must not run until Content-length
  // bytes have arrived, so the single reply carries the whole "ab=cd".
  c.Send(req.substr(0, req.size() - 1));
  c.Send(req.substr(req.size() - 1));
  EXPECT_EQ(c.Read().body, "f:ab=cd\n");
  // A POST with a zero length is handled at once.
  c.Send(Post("/echo?z=0", web.Port(), ""));
  EXPECT_EQ(c.Read().body, "q:z=0\n");
}

TEST_F(HttpServerTest, UnknownPathIs404AndConnectionStaysOpen) {
  // This route is added after the fixture's /echo route, so both are live while the test runs.
  web.OnIo([this] {
    web.server->AddRoute("99: /static/*", [](HTTPSession& s) {
      s.Reply(200, "text/plain", "static");
      return true;
    });
    return 0;
  });
  RawClient c(web.Port());
  c.Send(Get("/nowhere", web.Port()));
  HttpReply r = c.Read();
  EXPECT_EQ(r.code, 404u);
  EXPECT_EQ(r.body, "404 Page Not Found");
  c.Send(Get("/static/x", web.Port()));
  EXPECT_EQ(c.Read().body, "static");
}

TEST_F(HttpServerTest, MalformedRequestClosesWithoutAnswer) {
  RawClient c(web.Port());
  // A header line without a colon makes the server drop the connection without sending any status
  // at all.
  c.Send("GET / HTTP/1.1\r\nBad Header\r\n\r\n");
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(HttpServerTest, OversizedOrUnmeasurableRequestsGet400ThenClose) {
  // Three requests: a head with a header of over 9000 bytes, a declared body of 70000 bytes that
  // is never sent, and a Content-Length that is not a number. The second one is refused from its
  // head alone, before any body arrives.
  const std::string cases[] = {
      Get("/echo", web.Port(), "X-Fill: " + std::string(9000, 'x') + "\r\n"),
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 70000\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: five\r\n\r\nabcde",
  };
  for (const std::string& req : cases) {
    RawClient c(web.Port());
    c.Send(req);
    // Only the first 60 bytes label a failure, so the 9000-byte filler stays out of the test
    // output.
    EXPECT_EQ(c.Read().code, 400u) << req.substr(0, 60);
    EXPECT_TRUE(c.ClosedByServer());
  }
}

TEST_F(HttpServerTest, WhileThePackageIsOutdatedEveryRequestWaits) {
  web.OnIo([this] {
    // Options() hands out a const reference, so the cast is needed to swap the callback; the swap
    // runs on the server's I/O thread through OnIo. While it returns true, /echo answers the wait
    // text with 200 instead of running Echo.
    const_cast<HttpServerOptions&>(web.server->Options()).webUIOutdated = [] { return true; };
    return 0;
  });
  HttpReply r = web.Fetch(Get("/echo", web.Port()));
  EXPECT_EQ(r.code, 200u);
  EXPECT_EQ(r.body, "Please wait, updating...");
}

HttpServerOptions WithPassword() {
  HttpServerOptions o = LoopbackOptions();
  // The password contains é, so a client must send it in UTF-8 (or Latin-1, as the cases show) for
  // it to match.
  o.password = [] { return std::wstring(L"s\u00e9cret"); };
  return o;
}

class PasswordTest : public HttpServerTest {
 protected:
  PasswordTest() : HttpServerTest(WithPassword()) {}
};

TEST_F(PasswordTest, AnyUserWithThePasswordIsLetIn) {
  // Literals such as "s\xC3\xA9" "cret" are split so the 'c' is not read as another hex digit of
  // the escape.
  struct Case {
    const char* name;
    std::string header;
    unsigned code;
  } cases[] = {
      {"no credentials", "", 401},
      {"any user, right password", "Authorization: Basic " + Base64Encode("anyone:s\xC3\xA9" "cret") + "\r\n", 200},
      {"empty user", "Authorization: Basic " + Base64Encode(":s\xC3\xA9" "cret") + "\r\n", 200},
      {"wrong password", "Authorization: Basic " + Base64Encode("anyone:secret") + "\r\n", 401},
      {"password prefix", "Authorization: Basic " + Base64Encode("a:s\xC3\xA9") + "\r\n", 401},
      {"extra colon", "Authorization: Basic " + Base64Encode("a:s\xC3\xA9" "cret:") + "\r\n", 401},
      {"colon in the user name", "Authorization: Basic " + Base64Encode("a:b:s\xC3\xA9" "cret") + "\r\n", 401},
      {"no colon", "Authorization: Basic " + Base64Encode("s\xC3\xA9" "cret") + "\r\n", 401},
      {"Latin-1 password", "Authorization: Basic " + Base64Encode("a:s\xE9" "cret") + "\r\n", 200},
      {"not base64", "Authorization: Basic !!!!\r\n", 401},
      {"other scheme", "Authorization: Bearer " + Base64Encode("a:s\xC3\xA9" "cret") + "\r\n", 401},
  };
  // One connection serves every case, so a 401 must not close it. The user name is ignored, and
  // everything after the first colon must equal the password exactly, which is why a prefix, a
  // trailing colon or a colon in the user name all fail.
  RawClient c(web.Port());
  for (const Case& k : cases) {
    c.Send(Get("/echo", web.Port(), k.header));
    HttpReply r = c.Read();
    EXPECT_EQ(r.code, k.code) << k.name;
    if (k.code == 401) {
      // Every 401 carries a Basic challenge that asks for UTF-8, plus the fixed HTML error body.
      EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Qev Orbital\", charset=\"UTF-8\"") << k.name;
      EXPECT_EQ(r.body, "<html><head><title>Error</title></head><body><h1>401 Unauthorized</h1></body>");
    }
  }
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
  // Lengths must match and every byte counts, so "" and a single NUL byte differ.
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEquals("", std::string(1, '\0')));
}

TEST(WildcardMatch, StarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"/*", "/", true},          {"/*", "/js/qevUI.js", true},   {"/api/*", "/api/v1/x", true},
      {"/api/*", "/apix", false}, {"/a?c", "/abc", true},         {"/a?c", "/ac", false},
      {"/a*b*c", "/aXbYbc", true}, {"/connector/poll", "/connector/poll2", false},
      {"*.js", "/x.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(ContentTypeFor, ByLastExtension) {
  // Only the part after the last dot counts, and the comparison keeps case: "JPEG" gives
  // text/unknown, while no extension at all gives an empty type.
  EXPECT_EQ(ContentTypeFor("/client.htm"), "text/html");
  EXPECT_EQ(ContentTypeFor("/a.b/x.JPEG"), "text/unknown");
  EXPECT_EQ(ContentTypeFor("/img/p.jpeg"), "image/jpeg");
  EXPECT_EQ(ContentTypeFor("/js/qevUI.js"), "text/javascript");
  EXPECT_EQ(ContentTypeFor("/style.css"), "text/css");
  EXPECT_EQ(ContentTypeFor("/noext"), "");
}

// --- Keeping the web UI to this computer ---

TEST_F(HttpServerTest, HostMustNameThisServer) {
  // Allowed hosts are the loopback address or localhost (in any case), with no port or this
  // server's own port. A different port, or a name that only begins with localhost, gets 403.
  const std::string port = std::to_string(web.Port());
  struct Case {
    std::string host;
    unsigned code;
  } cases[] = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LocalHost", 200}, {"127.0.0.1", 200},
      {"attacker.example:" + port, 403}, {"attacker.example", 403}, {"127.0.0.1:1", 403},
      {"localhost.attacker.example:" + port, 403},
  };
  // The 403 replies leave the connection open; every case is sent over the same client.
  RawClient c(web.Port());
  for (const Case& k : cases) {
    c.Send("GET /echo HTTP/1.1\r\nHost: " + k.host + "\r\n\r\n");
    EXPECT_EQ(c.Read().code, k.code) << k.host;
  }
}

TEST_F(HttpServerTest, OtherSitesCannotReachTheEndpoints) {
  // Only this server's own origin passes. "null", another loopback port and Sec-Fetch-Site:
  // cross-site are refused, and header names match in any case. /echo is left open.
  const std::string self = "http://127.0.0.1:" + std::to_string(web.Port());
  struct Case {
    const char* path;
    std::string headers;
    unsigned code;
  } cases[] = {
      {"/api/v1/isalive", "", 200},
      {"/api/v1/isalive", "Origin: " + self + "\r\n", 200},
      {"/api/v1/isalive", "Sec-Fetch-Site: same-origin\r\n", 200},
      {"/api/v1/isalive", "Sec-Fetch-Site: none\r\n", 200},
      {"/api/v1/isalive", "Origin: http://attacker.example\r\n", 403},
      {"/api/v1/isalive", "Origin: null\r\n", 403},
      {"/api/v1/isalive", "Origin: http://127.0.0.1:1337\r\n", 403},
      {"/api/v1/isalive", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"/connector/attach", "Origin: http://attacker.example\r\n", 403},
      {"/connector/attach", "sec-fetch-site: cross-site\r\n", 403},
      // Pages and pictures may be linked from anywhere.
      {"/echo", "Origin: http://attacker.example\r\nSec-Fetch-Site: cross-site\r\n", 200},
  };
  for (const Case& k : cases) {
    HttpReply r = web.Fetch(Get(k.path, web.Port(), k.headers));
    EXPECT_EQ(r.code, k.code) << k.path << " " << k.headers;
    // Without the development options, no reply ever carries Access-Control-Allow-Origin.
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "");
  }
  // The refused attach requests never reached the engine, so the origin check runs before the
  // handler.
  EXPECT_FALSE(web.engine.IsAttached());
}

HttpServerOptions DevCrossOrigin() {
  HttpServerOptions o = LoopbackOptions();
  o.devMode = o.devCrossOrigin = true;
  return o;
}

TEST(DevCrossOrigin, TheDevelopmentServerMayCall) {
  WebServerFixture web(DevCrossOrigin());
  HttpReply r = web.Fetch(Get("/api/v1/isalive", web.Port(), "Origin: http://127.0.0.1:1337\r\n"));
  EXPECT_EQ(r.code, 200u);
  // The allowed development origin is echoed back, while any other origin still gets 403.
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "http://127.0.0.1:1337");
  EXPECT_EQ(web.Fetch(Get("/api/v1/isalive", web.Port(), "Origin: http://attacker.example\r\n")).code, 403u);
}

TEST(ConnectionLimits, ExtraConnectionsAreClosed) {
  HttpServerOptions o = LoopbackOptions();
  o.maxConnections = 2;
  WebServerFixture web(o);
  RawClient a(web.Port()), b(web.Port());
  a.Send(Get("/api/v1/isalive", web.Port()));
  b.Send(Get("/api/v1/isalive", web.Port()));
  // Both replies are read before the third client connects, so the two live connections are
  // counted first.
  ASSERT_TRUE(a.Read().ok);
  ASSERT_TRUE(b.Read().ok);
  RawClient third(web.Port());
  // The third connection is accepted and then closed, while the first two keep being served.
  EXPECT_TRUE(third.ClosedByServer());
  // The live ones are still served.
  a.Send(Get("/api/v1/isalive", web.Port()));
  EXPECT_TRUE(a.Read().ok);
}

TEST(ConnectionLimits, IdleConnectionIsClosed) {
  HttpServerOptions o = LoopbackOptions();
  // After 100 ms with no request, the server closes the connection and drops its session.
  o.idleTimeout = std::chrono::milliseconds(100);
  WebServerFixture web(o);
  RawClient c(web.Port());
  c.Send(Get("/api/v1/isalive", web.Port()));
  ASSERT_TRUE(c.Read().ok);
  EXPECT_TRUE(c.ClosedByServer());
  // LiveSessions is read on the I/O thread; a count of 0 shows that the closed session was
  // released, not just its socket.
  EXPECT_EQ(web.OnIo([&] { return web.server->LiveSessions(); }), 0u);
}

TEST(PeerCheck, OthersOnlyWithRemoteAccessAndAPassword) {
  namespace ip = boost::asio::ip;
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true}, {"127.9.8.7", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
      {"10.0.0.2", false}, {"192.168.1.5", false}, {"::ffff:10.0.0.2", false}, {"fe80::1", false},
      {"0.0.0.0", false},
  };
  for (const Case& c : cases) {
    ip::tcp::endpoint peer(ip::make_address(c.address), 5000);
    // The second argument allows remote access and the third says a password is set. Loopback
    // peers (127/8, ::1 and IPv4-mapped loopback) always pass; any other peer passes only when
    // both are true.
    EXPECT_EQ(HttpServer::PeerAllowed(peer, false, false), c.local) << c.address;
    EXPECT_EQ(HttpServer::PeerAllowed(peer, false, true), c.local) << c.address;
    EXPECT_EQ(HttpServer::PeerAllowed(peer, true, false), c.local) << c.address << " without a password";
    EXPECT_TRUE(HttpServer::PeerAllowed(peer, true, true)) << c.address;
  }
}

}  // namespace
}  // namespace qev
