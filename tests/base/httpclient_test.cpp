/*
 * Tests the asynchronous HTTP/1.0 client against an in-process loopback server that replays
 * scripted responses and records each request it receives. The fixture's Fetch builds one client
 * on a shared io_context, runs the context until the completion has fired, and copies everything
 * the completion could read into an Outcome. The tests check the exact request bytes for direct,
 * proxied and tunnelled requests, how each response shape maps to a status and body, and how
 * failures and time-outs turn into the client's special status codes. They also check the
 * proxy-or-direct decision and file-mode downloads. Other tests destroy clients at awkward moments
 * to show that a completion runs at most once.
 */
#include "engine/base/httpclient.h"

#include "common/text.h"
#include "engine/platform/proxy.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

namespace qev {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedResponse;
using namespace std::chrono_literals;

// Direct settings: an empty proxy host and port 0 mean no proxy, which the last check in
// LoopbackAndTheBypassListGoDirect confirms.
const HttpClientSettings kDirect{L"7.4.34", L"", 0};

// Opens in binary mode so file-mode downloads can be compared byte for byte with the payload that
// was served.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each test gets a fresh io_context and loopback server; temporary files handed out by TempPath
// are removed in TearDown.
class HttpClientTest : public ::testing::Test {
 protected:
  // One request against the loopback server; returns after its completion
  // ran (or the I/O service ran out of work).
  struct Outcome {
    // Number of times the completion ran; every test expects exactly 1 or, for a destroyed client,
    // 0.
    int calls = 0;
    // Stays -1 when the completion never ran, which sets it apart from every status the client
    // reports.
    std::int32_t status = -1;
    std::string body;
    std::wstring wideBody;
    std::wstring localAddress;
    std::int32_t bytesWritten = 0;
    std::string failureReason;
  };

  // Runs one request to completion. A port of 0 means the fixture server's own port. The
  // completion lambda captures out and client by reference, so it can check that it was given this
  // client, copy the results and then destroy the client. Defaults give a direct GET with no body,
  // no headers, no output file and a 20 s time-out.
  Outcome Fetch(std::wstring url, std::wstring data = L"", std::wstring headers = L"",
                std::wstring file = L"", const HttpClientSettings& settings = kDirect,
                std::chrono::milliseconds timeout = 20s, std::wstring host = L"127.0.0.1",
                std::uint16_t port = 0) {
    Outcome out;
    // Declared before it is assigned so the completion can compare &c with client.get() and reset
    // it.
    std::unique_ptr<httpclient> client;
    client = std::make_unique<httpclient>(
        host, port ? port : server.Port(), std::move(url), std::move(data), std::move(headers),
        std::move(file), io,
        [&](httpclient& c) {
          ++out.calls;
          EXPECT_EQ(&c, client.get());
          out.status = c.GetStatus();
          out.body = c.GetBodyBytes();
          out.wideBody = c.GetBody();
          out.localAddress = c.localAddress();
          out.bytesWritten = c.bytesWritten();
          out.failureReason = c.FailureReason();
          client.reset();  // callers delete the client in its completion
        },
        settings, timeout);
    EXPECT_EQ(out.calls, 0) << "the completion must be posted, not called";
    // run_for returns early once the io_context has no work left, which happens after the
    // completion has deleted the client; the 30 s cap bounds a hung request.
    io.run_for(30s);
    // Once run_for has returned, the io_context counts as stopped; without restart() the next
    // Fetch in the same test would run nothing.
    io.restart();
    return out;
  }

  // The process id keeps parallel test runs apart. A leftover file is removed first, so a test can
  // rely on the path not existing yet. Each path is recorded so TearDown removes it even after a
  // failed assertion.
  std::string TempPath(const char* name) {
    std::string p = (std::filesystem::temp_directory_path() /
                     ("qev_http_" + std::to_string(::getpid()) + "_" + name))
                        .string();
    std::remove(p.c_str());
    cleanup.push_back(p);
    return p;
  }

  void TearDown() override {
    for (const auto& p : cleanup) std::remove(p.c_str());
  }

  boost::asio::io_context io;
  LoopbackHttpServer server;
  std::vector<std::string> cleanup;
};

// With empty data the client sends GET; otherwise it sends POST with Content-Length equal to the
// body's byte count, for example 13 for "<s:Envelope/>". Extra headers go after the fixed ones,
// and a final CRLF is added even when the header string lacks one.
TEST_F(HttpClientTest, SendsExactlyTheGetAndPostRequestTexts) {
  struct Case {
    std::wstring data, headers;
    std::string want;
  } cases[] = {
      {L"", L"",
       "GET /connector/locales/en.xml?tick=00000000000000ff HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\n"
       "User-Agent: Selvo Qev Engine 7.4.34\r\nConnection: close\r\n\r\n"},
      {L"", L"X-One: 1\r\nX-Two: 2",
       "GET /connector/locales/en.xml?tick=00000000000000ff HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\n"
       "User-Agent: Selvo Qev Engine 7.4.34\r\nConnection: close\r\nX-One: 1\r\nX-Two: 2\r\n\r\n"},
      {L"<s:Envelope/>", L"Content-Type: text/xml",
       "POST /connector/locales/en.xml?tick=00000000000000ff HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\n"
       "User-Agent: Selvo Qev Engine 7.4.34\r\nConnection: close\r\nContent-Length: 13\r\n"
       "Content-Type: text/xml\r\n\r\n<s:Envelope/>"},
      {L"a=1", L"",
       "POST /connector/locales/en.xml?tick=00000000000000ff HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\n"
       "User-Agent: Selvo Qev Engine 7.4.34\r\nConnection: close\r\nContent-Length: 3\r\n\r\na=1"},
  };
  // The server's request count is cumulative across the loop, so each pass waits for one more
  // request than the last.
  std::size_t n = 0;
  for (auto& c : cases) {
    server.Enqueue(ScriptedResponse::Http(200, "OK", "fine"));
    Outcome out = Fetch(L"/connector/locales/en.xml?tick=00000000000000ff", c.data, c.headers);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "fine");
    EXPECT_EQ(out.localAddress, L"127.0.0.1");
    ASSERT_TRUE(server.WaitForRequests(++n));
    std::string want = c.want;
    // The server's port is only known at run time; 6 is the length of "%PORT%".
    want.replace(want.find("%PORT%"), 6, std::to_string(server.Port()));
    EXPECT_EQ(server.Requests().back(), want);
  }
}

// A host name that fails in the resolver itself (a label longer than 63
// characters), so no test ever asks a name server.
const std::wstring kUnresolvable = std::wstring(70, L'x') + L".invalid";

// Builds proxy settings with an explicit bypass list, which replaces the list a default-built
// settings object takes from the environment (see TheLowerCaseBypassVariableWins).
HttpClientSettings Proxy(std::wstring host, std::uint16_t port, std::string bypass = "") {
  HttpClientSettings s{L"7.4.34", std::move(host), port};
  s.proxyBypass = std::move(bypass);  // never the bypass list of the machine running the test
  return s;
}

TEST(ProxyDecision, LoopbackAndTheBypassListGoDirect) {
  struct Case {
    const char* bypass;
    const wchar_t* host;
    std::uint16_t port;
    bool viaProxy;
  } cases[] = {
      // This machine never goes through a proxy, whatever the list says.
      {"", L"config.example.net", 80, true},
      {"", L"127.0.0.1", 8080, false},
      {"", L"127.45.6.7", 80, false},
      {"", L"::1", 80, false},
      {"", L"[::1]", 80, false},
      {"", L"::ffff:127.0.0.1", 80, false},
      {"", L"localhost", 80, false},
      {"", L"LocalHost.", 80, false},
      {"", L"web.localhost", 80, false},
      {"", L"notlocalhost", 80, true},
      {"", L"localhost.example.net", 80, true},
      {"", L"128.0.0.1", 80, true},
      // "*" covers everything.
      {"*", L"config.example.net", 80, false},
      {"other.example, *", L"192.0.2.7", 80, false},
      // A name covers itself and the names below it, with or without a
      // leading dot or "*.", in any letter case.
      {"example.net", L"example.net", 80, false},
      {"example.net", L"config.example.net", 80, false},
      {"example.net", L"a.b.example.net.", 80, false},
      {"example.net", L"badexample.net", 80, true},
      {"example.net", L"example.net.evil.org", 80, true},
      {".example.net", L"example.net", 80, false},
      {".example.net", L"config.example.net", 80, false},
      {"*.example.net", L"config.example.net", 80, false},
      {"Config.Example.NET", L"config.example.net", 80, false},
      {"config.example.net", L"example.net", 80, true},
      {"net", L"config.example.net", 80, false},
      // Addresses match exactly, networks by prefix; names and addresses
      // are never confused.
      {"192.168.1.10", L"192.168.1.10", 80, false},
      {"192.168.1.10", L"192.168.1.100", 80, true},
      {"192.168.1.10", L"lan.example", 80, true},
      {"1.10", L"192.168.1.10", 80, true},
      {"192.168.0.0/16", L"192.168.44.5", 80, false},
      {"192.168.0.0/16", L"192.169.0.1", 80, true},
      {"10.0.0.0/33", L"10.0.0.1", 80, true},
      {"fd00::/8", L"fd12::1", 80, false},
      {"fd00::/8", L"[fd12::1]", 80, false},
      {"fd00::/8", L"fe80::1", 80, true},
      {"FD00:0::1", L"fd00::1", 80, false},
      {"192.0.2.7", L"::ffff:192.0.2.7", 80, false},
      // A port narrows an entry to that port.
      {"config.example.net:8080", L"config.example.net", 8080, false},
      {"config.example.net:8080", L"config.example.net", 80, true},
      {"192.0.2.7:80", L"192.0.2.7", 80, false},
      {"[fd00::1]:80", L"fd00::1", 80, false},
      {"[fd00::1]:80", L"fd00::1", 81, true},
      // Commas and blanks separate; empty and malformed entries are skipped.
      {"a.example, b.example  c.example", L"c.example", 80, false},
      {" ,, ", L"c.example", 80, true},
      {"config.example.net:port", L"config.example.net", 80, true},
      {"[fd00::1", L"fd00::1", 80, true},
      {"., :80, config.example.net:99999", L"config.example.net", 80, true},
      {"bad:port,config.example.net", L"config.example.net", 80, false},
  };
  // Every case uses the same proxy, so only the bypass list, host and port decide the result; the
  // failure message prints all three.
  for (const auto& c : cases) {
    EXPECT_EQ(GoesThroughProxy(Proxy(L"proxy.example.net", 3128, c.bypass), c.host, c.port), c.viaProxy)
        << "no_proxy=\"" << c.bypass << "\" host=" << NarrowBytes(c.host) << " port=" << c.port;
  }
  // Without a proxy everything goes direct.
  EXPECT_FALSE(GoesThroughProxy(Proxy(L"", 0), L"config.example.net", 80));
}

// When both variables are set, no_proxy wins; when neither is set, the list is empty. A
// default-built HttpClientSettings must pick up the same value as SystemProxyBypass.
TEST(ProxyDecision, TheLowerCaseBypassVariableWins) {
  struct Case {
    const char *lower, *upper, *want;
  } cases[] = {
      {nullptr, nullptr, ""},
      {nullptr, ".lan", ".lan"},
      {"example.net", nullptr, "example.net"},
      {"example.net", ".lan", "example.net"},
  };
  // Both variables are cleared before each case so an earlier case cannot leak into the next; they
  // are cleared again after the loop so later tests see neither.
  for (const auto& c : cases) {
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    if (c.lower) ::setenv("no_proxy", c.lower, 1);
    if (c.upper) ::setenv("NO_PROXY", c.upper, 1);
    EXPECT_EQ(platform::SystemProxyBypass(), c.want);
    EXPECT_EQ(HttpClientSettings{}.proxyBypass, c.want);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
}

// Through a proxy, the request line carries an absolute http URI with the target's host and port,
// while the TCP connection goes to the proxy.
TEST_F(HttpClientTest, ProxyGetsTheConnectionAndTheAbsoluteURIAndTheHostHeaderNamesTheServer) {
  // The proxy stand-in is the loopback server, by address and by a name the
  // resolver finds in the hosts file.
  std::size_t n = 0;
  // The proxy is reached once by address and once by name, so both the direct-address path and the
  // proxy-name lookup are covered.
  for (const wchar_t* proxyHost : {L"127.0.0.1", L"localhost"}) {
    server.Enqueue(ScriptedResponse::Http(200, "OK", "<config/>"));
    // The server's name is never looked up when the proxy is used.
    Outcome out = Fetch(L"/connector/clientgetconfig2.php?tick=0123456789abcdef&mesh=1", L"", L"",
                        L"", Proxy(proxyHost, server.Port()), 20s, L"config.example.net", 8080);
    EXPECT_EQ(out.status, 200) << NarrowBytes(proxyHost);
    EXPECT_EQ(out.body, "<config/>");
    ASSERT_TRUE(server.WaitForRequests(++n));
    EXPECT_EQ(server.Requests().back(),
              "GET http://config.example.net:8080/connector/clientgetconfig2.php?tick=0123456789abcdef&mesh=1 "
              "HTTP/1.0\r\nHost: config.example.net:8080\r\nUser-Agent: Selvo Qev Engine 7.4.34\r\n"
              "Connection: close\r\n\r\n");
  }
  // A POST keeps its headers and body; an IPv6 server is bracketed in the URI.
  server.Enqueue(ScriptedResponse::Http(200, "OK", "ok"));
  // The target is an IPv6 literal. The URI brackets it, but the expected Host header carries it
  // unbracketed, followed by the port.
  Outcome post = Fetch(L"/ctl", L"<s/>", L"Content-Type: text/xml", L"", Proxy(L"localhost", server.Port()),
                       20s, L"fd00::1", 49152);
  EXPECT_EQ(post.status, 200);
  ASSERT_TRUE(server.WaitForRequests(++n));
  EXPECT_EQ(server.Requests().back(),
            "POST http://[fd00::1]:49152/ctl HTTP/1.0\r\nHost: fd00::1:49152\r\n"
            "User-Agent: Selvo Qev Engine 7.4.34\r\nConnection: close\r\nContent-Length: 4\r\n"
            "Content-Type: text/xml\r\n\r\n<s/>");
}

// Through a proxy an https request asks only for a tunnel: nothing of the
// request itself travels in the clear, and without a tunnel, or without
// TLS at its end, the request fails as an unreachable host does.
TEST_F(HttpClientTest, HttpsThroughAProxyOpensATunnelFirst) {
  // The exact CONNECT text expected in every case. It has no request path and no Connection
  // header; the path and headers of the real request never reach the proxy.
  const std::string connect = "CONNECT config.example.net:443 HTTP/1.0\r\nHost: config.example.net:443\r\n"
                              "User-Agent: Selvo Qev Engine 7.4.34\r\n\r\n";
  struct Case {
    ScriptedResponse proxyAnswer;
    // Checked as a prefix at the start of FailureReason, because the text that follows varies.
    std::string reason;  // its start
  } cases[] = {
      {ScriptedResponse::Http(403, "Forbidden", "no tunnels here"), "the proxy refused the tunnel with status 403"},
      {ScriptedResponse::Raw(""), "the proxy closed the tunnel: "},
      // A tunnel whose far end closes instead of answering the handshake.
      {ScriptedResponse::Raw("HTTP/1.0 200 Connection established\r\n\r\n"), "TLS handshake failed: "},
  };
  std::size_t n = 0;
  // The three cases are a refusal status, a proxy that closes without answering, and a tunnel that
  // is granted but whose far end closes during the TLS handshake.
  for (const Case& c : cases) {
    server.Enqueue(c.proxyAnswer);
    HttpClientSettings settings = Proxy(L"127.0.0.1", server.Port());
    settings.tls = true;
    Outcome out = Fetch(L"/connector/clientgetconfig2.php?tick=1", L"", L"", L"", settings, 20s,
                        L"config.example.net", 443);
    EXPECT_EQ(out.calls, 1) << c.reason;
    EXPECT_EQ(out.status, httpclient::kConnectFailed) << c.reason;
    EXPECT_EQ(out.body, "") << c.reason;
    // rfind with a start position of 0 can only match at position 0, so this is a starts-with
    // test.
    EXPECT_EQ(out.failureReason.rfind(c.reason, 0), 0u) << out.failureReason;
    ASSERT_TRUE(server.WaitForRequests(++n));
    EXPECT_EQ(server.Requests().back(), connect);
  }
  // One connection per case shows the client neither retries nor opens a second connection after a
  // tunnel fails.
  EXPECT_EQ(server.Connections(), n);
}

// A second loopback server acts as the proxy. It answers every request, so any request routed
// through it would show up in its counters and in the body.
TEST_F(HttpClientTest, LoopbackAndBypassedHostsSkipTheProxy) {
  // The proxy stand-in answers everything and must see nothing.
  LoopbackHttpServer proxy;
  proxy.SetDefault(ScriptedResponse::Http(200, "OK", "from the proxy"));
  const std::string direct = "GET /x HTTP/1.0\r\nHost: %HOST%\r\nUser-Agent: Selvo Qev Engine "
                             "7.4.34\r\nConnection: close\r\n\r\n";
  std::size_t n = 0;
  for (const wchar_t* host : {L"127.0.0.1", L"localhost"}) {
    // Loopback hosts must go direct both with an empty bypass list and with one that names them.
    for (const char* bypass : {"", "localhost,127.0.0.1"}) {
      server.Enqueue(ScriptedResponse::Http(200, "OK", "direct"));
      Outcome out = Fetch(L"/x", L"", L"", L"", Proxy(L"localhost", proxy.Port(), bypass), 20s, host);
      EXPECT_EQ(out.status, 200) << NarrowBytes(host);
      EXPECT_EQ(out.body, "direct") << NarrowBytes(host);
      ASSERT_TRUE(server.WaitForRequests(++n));
      std::string want = direct;
      // The Host header carries the host as it was given (address or name) plus the server's port.
      want.replace(want.find("%HOST%"), 6, NarrowBytes(host) + ":" + std::to_string(server.Port()));
      EXPECT_EQ(server.Requests().back(), want);
    }
  }
  // A host on the bypass list is looked up itself: this one cannot be
  // resolved, so it fails as a connection, where through the proxy it
  // would have been answered.
  EXPECT_EQ(Fetch(L"/x", L"", L"", L"", Proxy(L"localhost", proxy.Port(), "example.org,.invalid"), 20s,
                  kUnresolvable, 80)
                .status,
            httpclient::kConnectFailed);
  // The bypassed unresolvable host, which matches the ".invalid" entry, failed in its own lookup;
  // the proxy saw no connection at all.
  EXPECT_EQ(proxy.Connections(), 0u);
  // Without the ".invalid" entry the same host goes through the proxy, which answers without the
  // name ever being resolved.
  Outcome proxied =
      Fetch(L"/x", L"", L"", L"", Proxy(L"localhost", proxy.Port(), "example.org"), 20s, kUnresolvable, 80);
  EXPECT_EQ(proxied.status, 200);
  EXPECT_EQ(proxied.body, "from the proxy");
  ASSERT_TRUE(proxy.WaitForRequests(1));
  // Only the request line is checked, as a prefix: the absolute URI must carry the unresolvable
  // name and port 80.
  EXPECT_EQ(proxy.Requests()[0].rfind("GET http://" + NarrowBytes(kUnresolvable) + ":80/x HTTP/1.0\r\n", 0), 0u);
}

TEST_F(HttpClientTest, ConnectionFailuresCompleteAs502) {
  // Binding port 0 lets the system choose a free port. Closing the acceptor again leaves that port
  // with nothing listening, so a connection to it is refused.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t refusedPort = closed.local_endpoint().port();
  closed.close();
  struct Case {
    const char* what;
    std::wstring host;
    std::uint16_t port;
    HttpClientSettings settings;
  } cases[] = {
      {"refused", L"127.0.0.1", refusedPort, kDirect},
      {"name does not resolve", kUnresolvable, 80, kDirect},
      {"proxy name does not resolve", L"config.example.net", 80, Proxy(kUnresolvable, 3128)},
      {"proxy refuses", L"config.example.net", 80, Proxy(L"127.0.0.1", refusedPort)},
      {"proxy by name refuses", L"config.example.net", 80, Proxy(L"localhost", refusedPort)},
  };
  // Refused connections and failed name lookups, whether for the target or for the proxy, all
  // complete once with kConnectFailed and an empty body.
  for (const auto& c : cases) {
    Outcome out = Fetch(L"/", L"", L"", L"", c.settings, 20s, c.host, c.port);
    EXPECT_EQ(out.calls, 1) << c.what;
    EXPECT_EQ(out.status, httpclient::kConnectFailed) << c.what;
    EXPECT_EQ(out.body, "") << c.what;
  }
  // None of these cases may reach the fixture's server.
  EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(HttpClientTest, ReadsStatusLengthAndBodyOfEachResponseShape) {
  using After = ScriptedResponse::After;
  struct Case {
    const char* what;
    ScriptedResponse response;
    std::int32_t status;
    std::string body;
  } cases[] = {
      {"404 with reason", ScriptedResponse::Raw("HTTP/1.0 404 Not Found\r\n\r\nno such page"), 404,
       "no such page"},
      {"status without reason", ScriptedResponse::Raw("HTTP/1.0 200\r\n\r\nbody"),
       httpclient::kNoStatus, "body"},
      {"status not a number", ScriptedResponse::Raw("HTTP/1.0 2x0 OK\r\n\r\nb"),
       httpclient::kNoStatus, "b"},
      {"no head at all", ScriptedResponse::Raw("HTTP/1.0 200 OK\r\n"), httpclient::kNoStatus, ""},
      {"silent close", ScriptedResponse::Raw(""), httpclient::kNoStatus, ""},
      {"close-delimited", ScriptedResponse::Http(200, "OK", std::string(100000, 'z'), false), 200,
       std::string(100000, 'z')},
      {"bytes past the length are no body",
       ScriptedResponse::Raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA"), 200, "body"},
      {"length header only as written",
       ScriptedResponse::Raw("HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nabcd"), 200, "abcd"},
      {"connection ends before the length",
       ScriptedResponse::Raw("HTTP/1.0 500 Oops\r\nContent-Length: 50\r\n\r\nshort"), 500, "short"},
      {"length completes with the connection open",
       ScriptedResponse::Http(200, "OK", "0123456789", true, {"Server: test"}, After::KeepOpen),
       200, "0123456789"},
  };
  // Status parsing needs a numeric code followed by a reason phrase; otherwise the result is
  // kNoStatus, though the body is still kept. Content-Length is honoured only as spelled
  // "Content-Length", so "content-length: 2" reads to the close and gives "abcd". The length cuts
  // off extra bytes, and a connection that ends early yields what arrived. When the length is
  // reached, the request completes even though the connection stays open.
  for (auto& c : cases) {
    server.Enqueue(c.response);
    Outcome out = Fetch(L"/x");
    EXPECT_EQ(out.calls, 1) << c.what;
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(out.body, c.body) << c.what;
  }
  // A body in memory stops at its limit, without waiting for the end.
  server.Enqueue(ScriptedResponse::Http(200, "OK", std::string(httpclient::kMaxBodyInMemory + 5000, 'm'),
                                        false, {}, After::KeepOpen));
  // The response has no length and the connection stays open. The client stops at kMaxBodyInMemory
  // bytes and reports 200 instead of waiting for a close that never comes.
  Outcome endless = Fetch(L"/");
  EXPECT_EQ(endless.status, 200);
  EXPECT_EQ(endless.body.size(), httpclient::kMaxBodyInMemory);

  // Body bytes are widened one to one, not decoded.
  server.Enqueue(ScriptedResponse::Http(200, "OK", "\xC3\xA9"));
  // Each body byte becomes one wide character of the same value, so these two bytes yield two
  // characters.
  EXPECT_EQ(Fetch(L"/").wideBody, std::wstring(L"\u00C3\u00A9"));
}

TEST_F(HttpClientTest, SilentServerTimesOutWith408KeepingWhatArrived) {
  using After = ScriptedResponse::After;
  server.Enqueue(ScriptedResponse::Silence());
  // A 200 ms time-out with a server that sends nothing: the request completes once with kTimedOut
  // and an empty body.
  Outcome silent = Fetch(L"/", L"", L"", L"", kDirect, 200ms);
  EXPECT_EQ(silent.calls, 1);
  EXPECT_EQ(silent.status, httpclient::kTimedOut);
  EXPECT_EQ(silent.body, "");

  server.Enqueue(ScriptedResponse::Raw("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npart",
                                       After::KeepOpen));
  // Four of the promised 100 body bytes arrive. The time-out still reports kTimedOut, and the four
  // bytes are kept in the body.
  Outcome partial = Fetch(L"/", L"", L"", L"", kDirect, 200ms);
  EXPECT_EQ(partial.calls, 1);
  EXPECT_EQ(partial.status, httpclient::kTimedOut);
  EXPECT_EQ(partial.body, "part");
}

TEST_F(HttpClientTest, FileModeWritesOnly200Bodies) {
  std::string payload;
  // Byte i is i*7 mod 256. Since 7 is odd, each run of 256 bytes covers every byte value, so any
  // text-mode translation would change the file.
  for (int i = 0; i < 70000; ++i) payload += static_cast<char>(i * 7);
  const std::string zip = TempPath("webui.zip");
  server.Enqueue(ScriptedResponse::Http(200, "OK", payload));
  Outcome ok = Fetch(L"/binary/webui.zip?tick=1", L"", L"", WidenBytes(zip));
  EXPECT_EQ(ok.status, 200);
  // In file mode bytesWritten counts the body bytes stored, and the in-memory body stays empty.
  EXPECT_EQ(ok.bytesWritten, static_cast<std::int32_t>(payload.size()));
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(ReadFile(zip), payload);

  // A close-delimited body with no Content-Length must also be written to the file in full.
  server.Enqueue(ScriptedResponse::Http(200, "OK", payload, false));
  const std::string closeDelimited = TempPath("close.zip");
  EXPECT_EQ(Fetch(L"/", L"", L"", WidenBytes(closeDelimited)).status, 200);
  EXPECT_EQ(ReadFile(closeDelimited), payload);

  // A 404 neither creates nor touches the file; the error page is in memory.
  const std::string missing = TempPath("missing.zip");
  server.Enqueue(ScriptedResponse::Http(404, "Not Found", "<h1>gone</h1>"));
  Outcome notFound = Fetch(L"/binary/webui.zip?tick=2", L"", L"", WidenBytes(missing));
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "<h1>gone</h1>");
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The zip path still holds the earlier payload; a 404 to the same path must leave that content
  // unchanged.
  server.Enqueue(ScriptedResponse::Http(404, "Not Found", "<h1>gone</h1>"));
  EXPECT_EQ(Fetch(L"/", L"", L"", WidenBytes(zip)).status, 404);
  EXPECT_EQ(ReadFile(zip), payload);
}

// Three clients are destroyed at different stages, and none of them may call its completion
// afterwards; a fourth checks that a time-out firing after success adds no second call.
TEST_F(HttpClientTest, CompletionIsDeliveredOnceAndNeverToADestroyedOwner) {
  int calls = 0;
  auto count = [&](httpclient&) { ++calls; };

  // Destroyed before its posted start ran.
  auto early = std::make_unique<httpclient>(L"127.0.0.1", server.Port(), L"/", L"", L"", L"", io,
                                            count, kDirect);
  // Destroyed before the io_context ran at all, so its posted start must do nothing.
  early.reset();
  // Destroyed while its 502 completion waits in the queue: one handler at a
  // time until the failure is known, which is when the completion is posted.
  auto failed = std::make_unique<httpclient>(L"config.example.net", 80, L"/", L"", L"", L"", io,
                                             count, Proxy(kUnresolvable, 3128));
  // Runs one handler at a time, at most 500 times. The loop stops as soon as the status becomes
  // kConnectFailed, which is when the completion is posted but has not yet run.
  for (int i = 0; i < 500 && failed->GetStatus() != httpclient::kConnectFailed; ++i)
    io.run_one_for(20ms);
  ASSERT_EQ(failed->GetStatus(), httpclient::kConnectFailed);
  failed.reset();
  // Destroyed while waiting for a silent server, its time-out armed.
  server.Enqueue(ScriptedResponse::Silence());
  auto waiting = std::make_unique<httpclient>(L"127.0.0.1", server.Port(), L"/", L"", L"", L"",
                                              io, count, kDirect, 2s);
  // Runs until the silent server has the request, so the client is blocked on its read with the 2
  // s timer armed.
  for (int i = 0; i < 250 && server.Requests().empty(); ++i) io.run_for(20ms);
  ASSERT_EQ(server.Requests().size(), 1u);
  waiting.reset();
  // Runs past the 2 s time-out, so any timer or completion left behind by the three destroyed
  // clients would have fired by now.
  io.run_for(3s);
  io.restart();
  EXPECT_EQ(calls, 0);

  // A complete answer, then long enough for the time-out to have fired too.
  server.Enqueue(ScriptedResponse::Http(200, "OK", "0123456789", true, {},
                                        ScriptedResponse::After::KeepOpen));
  // A stack object, because this completion does not delete its client; the 50 ms time-out is far
  // shorter than the 400 ms run.
  httpclient kept(L"127.0.0.1", server.Port(), L"/", L"", L"", L"", io, count, kDirect, 50ms);
  io.run_for(400ms);
  EXPECT_EQ(calls, 1);
  // The late timer changed neither the count nor the status: 200, not kTimedOut.
  EXPECT_EQ(kept.GetStatus(), 200);
}

// Random response heads must parse to sane numbers, and mutated responses
// over a real connection must each complete exactly once.
TEST_F(HttpClientTest, RandomAndMutatedResponsesAreReadSafely) {
  // A fixed seed makes every generated input, and so any failure, reproducible.
  std::mt19937 rng(7434);
  // Returns a uniform index in [0, n-1]; n must not be 0.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string pieces[] = {"HTTP/1.0", " ",  "200", "404", "OK", "\r\n", "\n", "\r",
                                "Content-Length:", "Content-Length: ", "-1", "99999999999",
                                "2147483647", "10", "0", "\t", "abc", ":", "\0", "\xff"};
  // Each head joins 0 to 29 random pieces. Negative numbers and numbers that overflow 32 bits must
  // never turn into a negative status or length.
  for (int i = 0; i < 5000; ++i) {
    std::string head;
    std::size_t n = pick(30);
    for (std::size_t k = 0; k < n; ++k) head += pieces[pick(std::size(pieces))];
    HttpResponseHead h = ParseHttpResponseHead(head);
    ASSERT_GE(h.status, 0) << head;
    ASSERT_GE(h.contentLength, 0) << head;
  }

  // The Content-Length of 12 matches the body exactly: "<a>body</a>" is 11 bytes plus the newline.
  const std::string sample =
      "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 12\r\n\r\n<a>body</a>\n";
  for (int i = 0; i < 300; ++i) {
    std::string bytes = sample;
    // One to three edits per copy, each erasing 1 to 6 bytes, inserting a piece or overwriting one
    // byte with any value.
    for (std::size_t e = 1 + pick(3); e > 0 && !bytes.empty(); --e) {
      std::size_t at = pick(bytes.size());
      switch (pick(3)) {
        case 0: bytes.erase(at, 1 + pick(6)); break;
        case 1: bytes.insert(at, pieces[pick(std::size(pieces))]); break;
        case 2: bytes[at] = static_cast<char>(pick(256)); break;
      }
    }
    server.Enqueue(ScriptedResponse::Raw(bytes));
    Outcome out = Fetch(L"/", L"", L"", L"", kDirect, 5s);
    ASSERT_EQ(out.calls, 1) << bytes;
    // Every mutated response must complete on its own before the 5 s timer, and exactly once.
    ASSERT_NE(out.status, httpclient::kTimedOut) << bytes;
  }
}

}  // namespace
}  // namespace qev
