#pragma once
// One HTTP/1.0 request on the engine's I/O service: language files, the
// server configuration, the web UI package, URLs fetched for UI clients and
// routers' port-mapping descriptions and controls all go through here.
//
// With `HttpClientSettings::tls` the request goes over TLS: the server's
// certificate must chain to an authority of the system's store (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR replace it) and name the
// host asked for; otherwise the request fails as an unreachable host does,
// and `FailureReason` says why. Through a proxy such a request first opens
// a tunnel with CONNECT, and TLS runs inside it.
//
// Threads: construct on any thread; the connection, every handler and the
// completion run on the I/O thread. The completion is always posted (never
// called from inside a method of the client), is delivered at most once, and
// never after the client was destroyed: the handlers hold only the shared
// request state, which forgets its owner in the destructor. Destroy the
// client on the I/O thread (normally in its completion) or while the I/O
// service is not running.

#include "engine/platform/proxy.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qev {

// What the client takes from the application's settings.
struct HttpClientSettings {
  std::wstring versionString;  // the engine version for the User-Agent line
  std::wstring qevProxyServer;  // name or IP address of the proxy; empty: connect directly
  std::uint16_t qevProxyPort = 0;
  // The hosts reached without the proxy, in the system's notation; the
  // system's own list unless told otherwise. It applies to any proxy, also
  // one set by hand in the settings file: it names the hosts a proxy of
  // this machine cannot serve.
  std::string proxyBypass = platform::SystemProxyBypass();
  // Speak TLS (an https:// address). What the engine downloads from its
  // configuration host runs in the user's browser or decides whom the
  // engine talks to: over https it cannot be replaced on the way.
  bool tls = false;
};

// Whether a request to `serverAddress` on `serverPort` goes through the
// proxy: only when one is set, never to a loopback host (127.0.0.0/8, ::1,
// "localhost" and the names below it), and not to a host on the bypass list.
bool GoesThroughProxy(const HttpClientSettings& settings, std::wstring_view serverAddress,
                      std::uint16_t serverPort);

// The request target a proxy needs: the absolute URI "http://host:port/path".
// (A TLS request goes through a tunnel and sends the plain path.)
std::wstring ProxyRequestTarget(std::wstring_view serverAddress, std::uint16_t serverPort,
                                std::wstring_view url);

// The parsed head of a response. `status` stays 0 when the status line has
// fewer than three parts.
struct HttpResponseHead {
  std::int32_t status = 0;
  std::int32_t contentLength = 0;
};
// Reads the header lines (up to and including the empty line).
HttpResponseHead ParseHttpResponseHead(std::string_view head);

// The request that opens a tunnel through a proxy to `serverAddress`:`serverPort`.
std::string BuildConnectRequest(std::wstring_view serverAddress, std::uint16_t serverPort,
                                std::wstring_view versionString);

// The complete request text as it goes on the wire; `url` is the request
// target (a path with query, or the absolute URI for a proxy).
std::string BuildHttpRequest(std::wstring_view serverAddress, std::uint16_t serverPort,
                             std::wstring_view url, std::wstring_view data,
                             std::wstring_view headers, std::wstring_view versionString);

class httpclient {
 public:
  using Completion = std::function<void(httpclient&)>;
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

  // Result codes besides the server's own.
  static constexpr std::int32_t kTimedOut = 408;
  static constexpr std::int32_t kConnectFailed = 502;
  // No response head could be read.
  static constexpr std::int32_t kNoStatus = 0;
  // A body kept in memory ends here, as if the server had closed the
  // connection: the documents fetched into memory are small, and a server
  // that never stops sending must not exhaust the engine's memory.
  static constexpr std::size_t kMaxBodyInMemory = 16u * 1024 * 1024;

  // Starts the request at once. Empty `Data` sends a GET, otherwise a POST;
  // empty `Filename` keeps the body in memory, otherwise the body of a 200
  // answer goes to that file. `timeout` runs from the moment the connection
  // is up. The server's (or the proxy's) name is looked up on the I/O
  // service, never on the constructing thread; a name that does not
  // resolve completes as a failed connection.
  httpclient(std::wstring ServerAddress, std::uint16_t ServerPort, std::wstring URL,
             std::wstring Data, std::wstring Headers, std::wstring Filename,
             boost::asio::io_context& IOService, Completion onComplete,
             const HttpClientSettings& settings,
             std::chrono::milliseconds timeout = kDefaultTimeout);
  ~httpclient();
  httpclient(const httpclient&) = delete;
  httpclient& operator=(const httpclient&) = delete;

  // Valid in the completion: the HTTP status, 408, 502 or kNoStatus.
  std::int32_t GetStatus() const;
  // The body kept in memory, each byte one character.
  std::wstring GetBody() const;
  // The same bytes undecoded (UTF-8 documents are decoded by their readers).
  const std::string& GetBodyBytes() const;

  std::int32_t contentLength() const;
  std::int32_t bytesWritten() const;
  // The local IP address of the connection, once connected.
  const std::wstring& localAddress() const;
  // Why a request that reached no server failed, in one line ("certificate
  // verify failed: hostname mismatch"); empty when the reason is no more
  // than the status says.
  const std::string& FailureReason() const;
  const std::wstring& ServerAddress() const { return serverAddress_; }
  std::uint16_t ServerPort() const { return serverPort_; }
  const std::wstring& URL() const { return url_; }
  const std::wstring& Filename() const { return filename_; }

  struct State;

 private:
  std::wstring serverAddress_;
  std::uint16_t serverPort_;
  std::wstring url_;
  std::wstring filename_;
  std::shared_ptr<State> state_;
};

}  // namespace qev
