#include "engine/base/httpclient.h"

#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/platform/proxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cctype>
#include <fstream>
#include <optional>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qev {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
namespace ssl = boost::asio::ssl;

// A response head longer than this is not an answer we can use.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMemoryPiece = 4096;
constexpr std::size_t kFilePiece = 2000;

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A non-negative decimal that fits 31 bits, else nothing.
std::optional<std::int32_t> Decimal(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Lower case, without the brackets of an IPv6 address or a final dot.
std::string NormalHost(std::wstring_view host) {
  if (host.size() >= 2 && host.front() == L'[' && host.back() == L']')
    host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == L'.') host.remove_suffix(1);
  std::string out = WideToUtf8(host);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A host as the resolver takes it: an IPv6 address without its brackets.
std::string Unbracketed(std::wstring_view host) {
  if (host.size() >= 2 && host.front() == L'[' && host.back() == L']')
    host = host.substr(1, host.size() - 2);
  return WideToUtf8(host);
}

// This machine, by name or address: no proxy can reach it for us.
bool IsLoopbackHost(std::wstring_view host) {
  const std::string name = NormalHost(host);
  constexpr std::string_view kLocal = "localhost";
  if (name == kLocal) return true;
  if (name.size() > kLocal.size() && name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0 &&
      name[name.size() - kLocal.size() - 1] == '.')
    return true;
  error_code ec;
  auto address = boost::asio::ip::make_address(name, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address.is_loopback();
}

}  // namespace

bool GoesThroughProxy(const HttpClientSettings& settings, std::wstring_view serverAddress,
                      std::uint16_t serverPort) {
  if (settings.qevProxyServer.empty() || IsLoopbackHost(serverAddress)) return false;
  return !platform::ProxyBypassMatches(settings.proxyBypass, WideToUtf8(serverAddress), serverPort);
}

std::wstring ProxyRequestTarget(std::wstring_view serverAddress, std::uint16_t serverPort,
                                std::wstring_view url) {
  std::wstring host(serverAddress);
  if (host.find(L':') != std::wstring::npos && host.front() != L'[') host = L"[" + host + L"]";
  std::wstring path(url);
  if (path.empty() || path.front() != L'/') path.insert(path.begin(), L'/');
  return L"http://" + host + L":" + std::to_wstring(serverPort) + path;
}

HttpResponseHead ParseHttpResponseHead(std::string_view head) {
  HttpResponseHead out;
  bool first = true;
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::string_view line = TrimBlanks(head.substr(0, nl));
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (line.empty()) break;
    if (first) {
      first = false;
      // "HTTP/1.0 404 Not Found": a status line without a reason phrase
      // sets nothing.
      std::size_t a = line.find(' ');
      if (a == std::string_view::npos) continue;
      std::size_t b = line.find(' ', a + 1);
      if (b == std::string_view::npos) continue;
      out.status = Decimal(line.substr(a + 1, b - a - 1)).value_or(0);
      continue;
    }
    constexpr std::string_view kLength = "Content-Length:";
    if (line.substr(0, kLength.size()) == kLength)
      out.contentLength = Decimal(TrimBlanks(line.substr(kLength.size()))).value_or(0);
  }
  return out;
}

std::string BuildConnectRequest(std::wstring_view serverAddress, std::uint16_t serverPort,
                                std::wstring_view versionString) {
  std::string host = NarrowBytes(serverAddress);
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return Fmt(std::string("CONNECT %1%:%2% HTTP/1.0\r\nHost: %1%:%2%\r\nUser-Agent: Selvo Qev Engine "
                         "%3%\r\n\r\n"),
             host, serverPort, NarrowBytes(versionString));
}

std::string BuildHttpRequest(std::wstring_view serverAddress, std::uint16_t serverPort,
                             std::wstring_view url, std::wstring_view data,
                             std::wstring_view headers, std::wstring_view versionString) {
  const std::string u = NarrowBytes(url), host = NarrowBytes(serverAddress),
                    version = NarrowBytes(versionString), extra = NarrowBytes(headers),
                    body = NarrowBytes(data);
  const char* headersEnd = extra.empty() ? "" : "\r\n";
  if (body.empty())
    return Fmt(std::string("GET %1% HTTP/1.0\r\nHost: %2%:%3%\r\nUser-Agent: Selvo Qev Engine "
                           "%4%\r\nConnection: close\r\n%5%%6%\r\n"),
               u, host, serverPort, version, extra, headersEnd);
  return Fmt(std::string("POST %1% HTTP/1.0\r\nHost: %2%:%3%\r\nUser-Agent: Selvo Qev Engine "
                         "%4%\r\nConnection: close\r\nContent-Length: %5%\r\n%6%%7%\r\n%8%"),
             u, host, serverPort, version, body.size(), extra, headersEnd, body);
}

// Everything the asynchronous handlers touch. The handlers keep it alive;
// `owner` is cleared when the client is destroyed, after which no handler
// does anything and no completion is delivered.
struct httpclient::State : std::enable_shared_from_this<State> {
  State(boost::asio::io_context& io, Completion done, std::chrono::milliseconds timeout)
      : io(io), resolver(io), socket(io), timer(io), head(kMaxHead), onComplete(std::move(done)),
        timeout(timeout) {}

  boost::asio::io_context& io;
  tcp::resolver resolver;
  tcp::socket socket;
  boost::asio::steady_timer timer;
  boost::asio::streambuf head;
  std::array<char, kMemoryPiece> piece{};
  httpclient* owner = nullptr;
  Completion onComplete;
  std::chrono::milliseconds timeout;

  // Where the connection goes: the proxy or the server itself.
  std::string connectHost;
  std::uint16_t connectPort = 0;
  bool viaProxy = false;
  // The server's own name and port, which its certificate must hold.
  std::string serverHost;
  std::uint16_t serverPort = 0;
  std::string connectRequest;  // the tunnel's CONNECT, for TLS through a proxy
  std::string request;
  std::string path;  // output file; empty keeps the body in memory
  bool toFile = false;
  std::ofstream file;

  std::int32_t status = kNoStatus;
  std::int32_t contentLength = 0;
  std::int32_t bytesWritten = 0;
  std::string body;
  bool bodyFull = false;  // kMaxBodyInMemory reached
  std::wstring localAddress;
  std::string failureReason;
  bool completed = false;

  // TLS runs over `socket` once the connection (or the tunnel) is up.
  std::unique_ptr<ssl::context> tlsContext;
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;

  bool Gone() const { return completed || owner == nullptr; }

  // The look-up runs off the I/O thread, so a slow name server holds up no
  // other work of the engine.
  void Start() {
    if (Gone()) return;
    resolver.async_resolve(connectHost, std::to_string(connectPort), tcp::resolver::numeric_service,
                           [self = shared_from_this()](const error_code& ec,
                                                       const tcp::resolver::results_type& results) {
                             self->OnResolve(ec, results);
                           });
  }

  // Every address of the name is tried in turn: "localhost" may name ::1
  // first while the service listens on 127.0.0.1 only.
  void OnResolve(const error_code& ec, const tcp::resolver::results_type& results) {
    if (Gone()) return;
    if (ec || results.empty()) {
      QEV_DEBUG(log::Http(), "No address for " << connectHost << ": "
                                               << (ec ? ec.message() : std::string("empty answer")));
      Finish(kConnectFailed);
      return;
    }
    boost::asio::async_connect(socket, results,
                               [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
                                 self->OnConnect(ec);
                               });
  }

  void OnConnect(const error_code& ec) {
    if (Gone()) return;
    if (ec) {
      QEV_DEBUG(log::Http(), "Connection failed: " << ec.message());
      Finish(kConnectFailed);
      return;
    }
    error_code local;
    auto ep = socket.local_endpoint(local);
    if (!local) localAddress = WidenBytes(ep.address().to_string());
    timer.expires_after(timeout);
    timer.async_wait([self = shared_from_this()](const error_code& ec) { self->OnTimeout(ec); });
    if (!tlsContext) {
      SendRequest();
    } else if (viaProxy) {
      OpenTunnel();
    } else {
      StartHandshake();
    }
  }

  // The proxy answers CONNECT with a head of its own and then carries bytes
  // both ways untouched; anything but 200 means there is no tunnel.
  void OpenTunnel() {
    QEV_DEBUG(log::Http(), "Opening a tunnel: " << connectRequest);
    boost::asio::async_write(
        socket, boost::asio::buffer(connectRequest), [self = shared_from_this()](const error_code&, std::size_t) {
          if (self->Gone()) return;
          boost::asio::async_read_until(self->socket, self->head, "\r\n\r\n",
                                        [self](const error_code& ec, std::size_t n) { self->OnTunnel(ec, n); });
        });
  }

  void OnTunnel(const error_code& ec, std::size_t n) {
    if (Gone()) return;
    std::int32_t answer = kNoStatus;
    if (!ec) {
      auto data = head.data();
      std::string bytes(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + n);
      answer = ParseHttpResponseHead(bytes).status;
    }
    head.consume(head.size());
    if (answer != 200) {
      Fail(kConnectFailed, ec ? "the proxy closed the tunnel: " + ec.message()
                              : "the proxy refused the tunnel with status " + std::to_string(answer));
      return;
    }
    StartHandshake();
  }

  void StartHandshake() {
    tls = std::make_unique<ssl::stream<tcp::socket&>>(socket, *tlsContext);
    SSL* handle = tls->native_handle();
    // OpenSSL checks the name itself, so a mismatch is reported as such
    // among the other verification errors.
    error_code notAnAddress;
    boost::asio::ip::make_address(serverHost, notAnAddress);
    if (!notAnAddress) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), serverHost.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, serverHost.c_str());
      SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(handle, serverHost.c_str());
    }
    tls->set_verify_mode(ssl::verify_peer);
    tls->async_handshake(ssl::stream_base::client,
                         [self = shared_from_this()](const error_code& ec) { self->OnHandshake(ec); });
  }

  void OnHandshake(const error_code& ec) {
    if (Gone()) return;
    if (ec) {
      const long verdict = SSL_get_verify_result(tls->native_handle());
      std::string reason = verdict != X509_V_OK
                               ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict)
                               : "TLS handshake failed: " + ec.message();
      Fail(kConnectFailed, reason);
      return;
    }
    SendRequest();
  }

  void SendRequest() {
    QEV_DEBUG(log::Http(), "Sending Request: " << request);
    auto written = [self = shared_from_this()](const error_code&, std::size_t) { self->OnWriteComplete(); };
    if (tls)
      boost::asio::async_write(*tls, boost::asio::buffer(request), written);
    else
      boost::asio::async_write(socket, boost::asio::buffer(request), written);
  }

  void OnWriteComplete() {
    if (Gone()) return;
    // A failed write shows as a failed read of the head.
    auto read = [self = shared_from_this()](const error_code& ec, std::size_t n) { self->OnReadHeaders(ec, n); };
    if (tls)
      boost::asio::async_read_until(*tls, head, "\r\n\r\n", read);
    else
      boost::asio::async_read_until(socket, head, "\r\n\r\n", read);
  }

  void OnReadHeaders(const error_code& ec, std::size_t n) {
    if (Gone()) return;
    if (ec) {
      QEV_DEBUG(log::Http(), "No response head: " << ec.message());
      Finish(kNoStatus);
      return;
    }
    auto data = head.data();
    std::string bytes(boost::asio::buffers_begin(data), boost::asio::buffers_end(data));
    HttpResponseHead h = ParseHttpResponseHead(std::string_view(bytes).substr(0, n));
    status = h.status;
    contentLength = h.contentLength;
    head.consume(head.size());
    std::string_view rest = std::string_view(bytes).substr(n);

    toFile = !path.empty() && status == 200;
    if (toFile) {
      file.open(path, std::ios::binary | std::ios::trunc);
      bytesWritten = 0;
    }
    Take(rest);
    if (BodyDone()) {
      Finish(status);
      return;
    }
    ReadMore();
  }

  // Moves received body bytes to the file or to memory; bytes past a
  // declared length belong to no body and are dropped.
  void Take(std::string_view bytes) {
    std::int64_t have = toFile ? bytesWritten : static_cast<std::int64_t>(body.size());
    if (contentLength > 0 && have + static_cast<std::int64_t>(bytes.size()) > contentLength)
      bytes = bytes.substr(0, static_cast<std::size_t>(contentLength - have));
    if (!toFile) {
      if (body.size() + bytes.size() >= kMaxBodyInMemory) {
        bytes = bytes.substr(0, kMaxBodyInMemory - body.size());
        bodyFull = true;
      }
      body.append(bytes);
      return;
    }
    while (!bytes.empty()) {
      std::size_t n = std::min(bytes.size(), kFilePiece);
      file.write(bytes.data(), static_cast<std::streamsize>(n));
      bytes.remove_prefix(n);
      bytesWritten += static_cast<std::int32_t>(n);
    }
  }

  bool BodyDone() const {
    if (bodyFull) return true;
    if (contentLength <= 0) return false;
    return (toFile ? bytesWritten : static_cast<std::int64_t>(body.size())) >= contentLength;
  }

  void ReadMore() {
    auto read = [self = shared_from_this()](const error_code& ec, std::size_t n) { self->OnReadBody(ec, n); };
    if (tls)
      tls->async_read_some(boost::asio::buffer(piece), read);
    else
      socket.async_read_some(boost::asio::buffer(piece), read);
  }

  // The server closing the connection is the normal end of a body without
  // a length, and any other error ends the body where it stands.
  void OnReadBody(const error_code& ec, std::size_t n) {
    if (Gone()) return;
    Take(std::string_view(piece.data(), n));
    if (ec || BodyDone()) {
      Finish(status);
      return;
    }
    ReadMore();
  }

  void OnTimeout(const error_code& ec) {
    if (ec == boost::asio::error::operation_aborted || Gone()) return;
    QEV_DEBUG(log::Http(), "Request timed out");
    Finish(kTimedOut);
  }

  // A failure the status alone does not explain: one line in the log,
  // naming the server, and the same text for the caller.
  void Fail(std::int32_t result, std::string reason) {
    QEV_ERROR(log::Http(), "HTTPS request to " << serverHost << ":" << serverPort << " failed: " << reason);
    failureReason = std::move(reason);
    Finish(result);
  }

  // Completes the request once: closes the file and the connection and posts
  // the completion. The timer is cancelled too, so that nothing keeps the
  // I/O service busy for a request that is over.
  void Finish(std::int32_t result) {
    if (completed) return;
    completed = true;
    status = result;
    if (file.is_open()) file.close();
    error_code ignored;
    timer.cancel();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    boost::asio::post(io, [self = shared_from_this()] {
      if (!self->owner || !self->onComplete) return;
      Completion done = std::move(self->onComplete);
      self->onComplete = nullptr;
      done(*self->owner);
    });
  }

  void Close() {
    owner = nullptr;
    onComplete = nullptr;
    error_code ignored;
    resolver.cancel();
    timer.cancel();
    socket.close(ignored);
    if (file.is_open()) file.close();
  }
};

httpclient::httpclient(std::wstring ServerAddress, std::uint16_t ServerPort, std::wstring URL,
                       std::wstring Data, std::wstring Headers, std::wstring Filename,
                       boost::asio::io_context& IOService, Completion onComplete,
                       const HttpClientSettings& settings, std::chrono::milliseconds timeout)
    : serverAddress_(std::move(ServerAddress)), serverPort_(ServerPort), url_(std::move(URL)),
      filename_(std::move(Filename)),
      state_(std::make_shared<State>(IOService, std::move(onComplete), timeout)) {
  QEV_TRACE(log::Http(), "Entering httpclient::httpclient()");
  QEV_DEBUG(log::Http(), "Parameters: ServerAddress=" << log::W(serverAddress_)
                                                      << "; ServerPort=" << serverPort_
                                                      << "; URL=" << log::W(url_)
                                                      << "; Data=" << log::W(Data)
                                                      << "; Headers=" << log::W(Headers)
                                                      << "; Filename=" << log::W(filename_) << ";");
  State& s = *state_;
  s.owner = this;
  s.path = WideToUtf8(filename_);
  s.serverHost = Unbracketed(serverAddress_);
  s.serverPort = serverPort_;
  // A proxy needs the absolute URI to know where the request goes, unless it
  // only carries a tunnel; the Host header names the server either way.
  const bool viaProxy = GoesThroughProxy(settings, serverAddress_, serverPort_);
  s.viaProxy = viaProxy;
  if (settings.tls) {
    s.tlsContext = std::make_unique<ssl::context>(ssl::context::tls_client);
    error_code ignored;  // without a store nothing verifies, which fails the handshake clearly
    s.tlsContext->set_default_verify_paths(ignored);
    if (viaProxy) s.connectRequest = BuildConnectRequest(serverAddress_, serverPort_, settings.versionString);
  }
  const std::wstring target =
      viaProxy && !settings.tls ? ProxyRequestTarget(serverAddress_, serverPort_, url_) : url_;
  s.request = BuildHttpRequest(serverAddress_, serverPort_, target, Data, Headers,
                               settings.versionString);
  if (viaProxy) {
    s.connectHost = Unbracketed(settings.qevProxyServer);
    s.connectPort = settings.qevProxyPort;
    QEV_DEBUG(log::Http(), "Connecting to Host: " << log::W(serverAddress_) << ":" << serverPort_
                                                  << " through the proxy " << s.connectHost << ":"
                                                  << s.connectPort);
  } else {
    s.connectHost = Unbracketed(serverAddress_);
    s.connectPort = serverPort_;
    QEV_DEBUG(log::Http(), "Connecting to Host: " << log::W(serverAddress_) << ":" << serverPort_);
  }
  // The connection starts on the I/O thread, which then owns the socket.
  boost::asio::post(IOService, [st = state_] { st->Start(); });
  QEV_TRACE(log::Http(), "Exiting httpclient::httpclient()");
}

httpclient::~httpclient() {
  QEV_TRACE(log::Http(), "Entering httpclient::~httpclient()");
  state_->Close();
}

std::int32_t httpclient::GetStatus() const { return state_->status; }
std::wstring httpclient::GetBody() const { return WidenBytes(state_->body); }
const std::string& httpclient::GetBodyBytes() const { return state_->body; }
std::int32_t httpclient::contentLength() const { return state_->contentLength; }
std::int32_t httpclient::bytesWritten() const { return state_->bytesWritten; }
const std::wstring& httpclient::localAddress() const { return state_->localAddress; }
const std::string& httpclient::FailureReason() const { return state_->failureReason; }

}  // namespace qev
