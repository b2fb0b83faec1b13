/*
 * Serves one folder's files over HTTP or HTTPS, one request per connection, and fills in the
 * configuration and content page templates on the way out. WebService's listener hands each
 * accepted socket to a new HttpSession, together with the TLS context current at that moment. The
 * session runs optional handshake, then reads the request head, then Answer picks a body by path,
 * then Reply writes it and closes. A single 15-second timer bounds the whole exchange. Every path
 * that reaches the disk goes through ResolveWebPath, so nothing outside the web root is read.
 */
#include "services/orbital/web_service.h"

#include "common/package_reader.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace qev::orbital {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

// Caps the request streambuf: a head that has not ended in a blank line within this many bytes
// makes async_read_until fail, and the session stops.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
// Larger files are refused; ReadFile then yields nothing, which the session answers with 404.
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024 * 1024;
constexpr const char* kConfigPath = "/connector/clientgetconfig2.php";
constexpr const char* kPackagePath = "/binary/webui.zip";
constexpr const char* kContentPagePath = "/legacyqevui/content.php";
constexpr const char* kMetricsPath = "/metrics";
constexpr const char* kMetricsType = "text/plain; version=0.0.4";

// Returns -1 for any character that is not a hex digit, which callers test to reject or keep a
// "%".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path part of a request target, or nothing when it is malformed.
std::optional<std::string> DecodedPath(const std::string& target) {
  // Query and fragment are cut off before decoding, so an encoded "%3F" stays part of the path.
  std::string path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // A "%" needs two characters after it: "/a%4" is refused, "/a%41" becomes "/aA".
      if (i + 2 >= path.size()) return std::nullopt;
      int hi = HexDigit(path[i + 1]), lo = HexDigit(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A decoded NUL or backslash is refused, whether it came encoded or not.
    if (c == '\0' || c == '\\') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// A query field's value: "+" a blank, "%XX" its byte; a "%" that starts no
// such pair stays as it is.
std::string FormDecoded(const std::string& text) {
  std::string out;
  // Unlike DecodedPath this never fails: "a+b%2" gives "a b%2", the short escape kept as written.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The first value of `name` in the target's query, decoded.
std::string QueryValue(const std::string& target, const std::string& name) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return {};
  // When there is no "#", find returns npos and the huge length makes substr take the rest of the
  // target.
  const std::string query = target.substr(question + 1, target.find('#', question) - question - 1);
  std::istringstream fields(query);
  std::string field;
  while (std::getline(fields, field, '&')) {
    const std::size_t eq = field.find('=');
    // A field without "=" matches by its name alone and yields an empty value; only the first
    // match counts.
    if (FormDecoded(field.substr(0, eq)) == name)
      return eq == std::string::npos ? std::string() : FormDecoded(field.substr(eq + 1));
  }
  return {};
}

// All five XML special characters are replaced, so the result is safe inside text and in either
// kind of quoted attribute.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ContentType(const std::string& file) {
  // The extension is lower-cased first, so "INDEX.HTML" is served as HTML; a ".php" file is sent
  // as HTML, not run.
  std::string ext = boost::algorithm::to_lower_copy(fs::path(file).extension().string());
  if (ext == ".xml") return "text/xml; charset=utf-8";
  if (ext == ".htm" || ext == ".html" || ext == ".php") return "text/html; charset=utf-8";
  if (ext == ".js") return "application/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".zip") return "application/zip";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> ReadFile(const std::string& file) {
  std::error_code ec;
  // On error file_size reports the largest uintmax_t, which exceeds the cap, so an unreadable size
  // is refused as well.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A host header value fit to be written into a document.
bool PlainHost(const std::string& host) {
  // Only letters, digits and ". : - [ ]" pass, which covers names, IPv4 and bracketed IPv6 with a
  // port, and leaves nothing that could become markup.
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' || c == '[' ||
          c == ']')) {
      return false;
    }
  }
  return true;
}

// One request on one connection; with a TLS context the connection's
// bytes go through a TLS stream set up before the request is read.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, const Settings& settings, const MetricsEndpoint& metrics,
              std::shared_ptr<asio::ssl::context> tlsContext)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), settings_(settings), metrics_(metrics),
        request_(kMaxRequestBytes), tlsContext_(std::move(tlsContext)) {
    // The TLS stream wraps a reference to socket_; tlsContext_ is kept so the context outlives the
    // stream even after TlsIdentity::Reload replaces its own.
    if (tlsContext_) tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tlsContext_);
  }

  void Start() {
    // The deadline covers the handshake too: a client that never finishes
    // one holds the connection no longer than a silent one.
    timer_.expires_after(std::chrono::seconds(15));
    // Each handler holds a shared_ptr to the session, which keeps it alive until the last pending
    // operation completes.
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->Stop();
    });
    // Without TLS the request is read straight away; with TLS only after a successful handshake,
    // and a failed one just closes.
    if (!tls_) return ReadRequest();
    tls_->async_handshake(asio::ssl::stream_base::server,
                          [self = shared_from_this()](const boost::system::error_code& ec) {
                            if (ec) return self->Stop();
                            self->ReadRequest();
                          });
  }

 private:
  void ReadRequest() {
    auto read = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
      if (ec) return self->Stop();
      self->Answer();
    };
    // Reading stops at the blank line ending the head; any body bytes that arrive with it are
    // ignored.
    if (tls_)
      asio::async_read_until(*tls_, request_, "\r\n\r\n", read);
    else
      asio::async_read_until(socket_, request_, "\r\n\r\n", read);
  }

  void Stop() {
    boost::system::error_code ec;
    // Cancelling the timer lets its handler drop its reference; closing the socket makes any
    // pending read or write finish with an error.
    timer_.cancel();
    socket_.close(ec);
  }

  void Answer() {
    std::istream in(&request_);
    std::string method, target, version;
    in >> method >> target >> version;
    std::string host, line;
    // Consumes the remainder of the request line, so the loop below starts at the first header.
    std::getline(in, line);
    // Header lines keep their trailing "\r", so a line of just "\r" is the blank line that ends
    // the head.
    while (std::getline(in, line) && line != "\r") {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      if (boost::algorithm::to_lower_copy(line.substr(0, colon)) == "host") {
        host = line.substr(colon + 1);
        host.erase(0, host.find_first_not_of(" \t"));
        // Surrounding blanks and the "\r" are trimmed: "Host:  h:80\r" gives "h:80".
        host.erase(host.find_last_not_of(" \t\r") + 1);
      }
    }
    bool head = method == "HEAD";
    if (method != "GET" && !head) return Reply(405, "Method Not Allowed", "text/plain", "405 Method Not Allowed", head);

    auto path = DecodedPath(target);
    std::optional<std::string> body;
    std::string type;
    // "/metrics" is only special when a metrics callback was supplied; otherwise it is treated
    // like any other file path.
    if (path && *path == kMetricsPath && metrics_.text) {
      boost::system::error_code ec;
      if (!metrics_.access.Allows(socket_.remote_endpoint(ec).address())) {
        return Reply(403, "Forbidden", "text/plain", "403 Forbidden", head);
      }
      body = metrics_.text();
      type = kMetricsType;
    } else if (path && *path == kConfigPath) {
      // When the template is missing or unreadable, body stays empty and the answer is 404; it
      // does not fall back to the generic lookup.
      if (auto file = ResolveWebPath(settings_.webRoot, kConfigPath)) {
        if (auto text = ReadFile(*file)) {
          boost::system::error_code ec;
          std::string local = socket_.local_endpoint(ec).address().to_string();
          std::string orbHost = settings_.publicAddress.empty() ? local : settings_.publicAddress;
          std::string webHost = PlainHost(host) ? host : orbHost + ":" + std::to_string(settings_.httpPort);
          body = FillConfiguration(*text, settings_, orbHost, webHost);
          type = "text/xml; charset=utf-8";
        }
      }
    } else if (path && *path == kContentPagePath) {
      if (auto file = ResolveWebPath(settings_.webRoot, kContentPagePath)) {
        if (auto text = ReadFile(*file)) {
          body = FillContentPage(*text, target);
          type = "text/html; charset=utf-8";
        }
      }
    } else if (path && *path == kPackagePath && !settings_.webUiPackage.empty() &&
               (body = ReadFile(settings_.webUiPackage))) {
      type = "application/zip";
    } else if (auto file = ResolveWebPath(settings_.webRoot, target)) {
      body = ReadFile(*file);
      type = ContentType(*file);
    }
    if (!body) return Reply(404, "Not Found", "text/plain", "404 Not Found", head);
    Reply(200, "OK", type, std::move(*body), head);
  }

  // Content-Length is taken from the body before HEAD drops it, so HEAD reports the size a GET
  // would send.
  void Reply(int code, const char* reason, const std::string& type, std::string body, bool head) {
    std::ostringstream h;
    h << "HTTP/1.0 " << code << " " << reason << "\r\n"
      << "Content-Type: " << type << "\r\n"
      << "Content-Length: " << body.size() << "\r\n"
      << "Cache-Control: no-cache\r\n"
      << "Connection: close\r\n\r\n";
    // The header and body are kept in members because the async write only references their
    // buffers.
    header_ = h.str();
    body_ = head ? std::string() : std::move(body);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(header_), asio::buffer(body_)};
    if (!tls_) {
      // The write's outcome is ignored here: the socket is shut down and closed either way.
      asio::async_write(socket_, buffers, [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
        boost::system::error_code ec;
        self->socket_.shutdown(tcp::socket::shutdown_both, ec);
        self->Stop();
      });
      return;
    }
    // The close_notify tells the client the body is complete; the timer
    // ends a client that never answers it.
    asio::async_write(*tls_, buffers, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
      if (ec) return self->Stop();
      // The shutdown's result is ignored, and a client that never answers is ended by the timer.
      self->tls_->async_shutdown([self](const boost::system::error_code&) { self->Stop(); });
    });
  }

  // socket_ is declared before tls_, so the stream that refers to it is destroyed first.
  tcp::socket socket_;
  asio::steady_timer timer_;
  // The session holds references to these, so the WebService must outlive its sessions.
  const Settings& settings_;
  const MetricsEndpoint& metrics_;
  asio::streambuf request_;
  std::string header_;
  std::string body_;
  std::shared_ptr<asio::ssl::context> tlsContext_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
};

// `--metrics-from`, or std::invalid_argument when it does not parse.
MetricsAccess ParseMetricsAccess(const std::vector<std::string>& from) {
  std::string error;
  auto access = MetricsAccess::Parse(from, &error);
  if (!access) throw std::invalid_argument(error);
  return std::move(*access);
}

}  // namespace

// Segments are examined after decoding, so an encoded "%2e%2e" is refused like "..", while empty
// and "." segments are simply dropped.
std::optional<std::string> ResolveWebPath(const std::string& root, const std::string& target) {
  auto path = DecodedPath(target);
  if (!path) return std::nullopt;
  fs::path rel;
  std::istringstream parts(*path);
  std::string segment;
  while (std::getline(parts, segment, '/')) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    rel /= segment;
  }
  std::error_code ec;
  // The root is canonicalised on each call, so a root that does not exist answers every request
  // with nothing.
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path full = base / rel;
  // A directory resolves to its index.html.
  if (fs::is_directory(full, ec)) full /= "index.html";
  // Links inside the folder must not lead out of it either.
  fs::path real = fs::weakly_canonical(full, ec);
  if (ec) return std::nullopt;
  std::string b = base.string(), r = real.string();
  // The resolved file must lie strictly below the root: the root itself is refused, and the "/"
  // check stops "/srv/web2" from passing as inside "/srv/web".
  if (r.size() <= b.size() || r.compare(0, b.size(), b) != 0 || r[b.size()] != '/') return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return r;
}

std::string FillConfiguration(const std::string& text, const Settings& settings, const std::string& host,
                              const std::string& webHost) {
  std::string out = text;
  boost::algorithm::replace_all(out, "{{ORB_IP}}", XmlEscaped(host));
  boost::algorithm::replace_all(out, "{{ORB_ID}}", XmlEscaped(settings.serverId));
  boost::algorithm::replace_all(out, "{{ORB_NAME}}", XmlEscaped(settings.serverName));
  boost::algorithm::replace_all(out, "{{WEB_HOST}}", XmlEscaped(webHost));
  // The package versions are read only when the template asks for one.
  if (out.find("{{WEBUI_VERSION}}") != std::string::npos) {
    // Engines download the package when theirs is older than this, so it
    // names the version of the package this service hands out.
    std::uint32_t v = settings.webUiPackage.empty() ? 0 : PackageWebUIVersion(settings.webUiPackage);
    if (v == 0) v = PackageWebUIVersion(settings.webRoot + "/binary/webui.zip");
    // The high 16 bits are the major number and the low 16 the minor, so 0x00020003 is written
    // "2.3"; no readable package gives "1.0".
    std::string text = v == 0 ? "1.0" : std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
    boost::algorithm::replace_all(out, "{{WEBUI_VERSION}}", text);
  }
  return out;
}

std::string FillContentPage(const std::string& text, const std::string& target) {
  // Names come from anyone's query: as text they can never become markup.
  auto shown = [](std::string value, const char* otherwise) {
    // Control characters and DEL are removed before the empty test, so a value of only such
    // characters also falls back to the default.
    value.erase(std::remove_if(value.begin(), value.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                value.end());
    return XmlEscaped(value.empty() ? std::string(otherwise) : value);
  };
  std::string out = text;
  boost::algorithm::replace_all(out, "{{USER}}", shown(QueryValue(target, "username"), "guest"));
  boost::algorithm::replace_all(out, "{{ARENA}}", shown(QueryValue(target, "arena"), "General Chat"));
  return out;
}

WebService::WebService(asio::io_context& io, const tcp::endpoint& listen, const Settings& settings,
                       std::function<std::string()> metrics, const TlsIdentity* tls)
    : settings_(settings),
      metrics_{std::move(metrics), ParseMetricsAccess(settings.metricsFrom)},
      tls_(tls),
      listener_(io, listen, "http", [this](tcp::socket socket) { Serve(std::move(socket)); }) {}

void WebService::Serve(tcp::socket socket) {
  // The identity's context is fetched per connection, so one accepted after a reload uses the new
  // certificate.
  std::make_shared<HttpSession>(std::move(socket), settings_, metrics_, tls_ ? tls_->Context() : nullptr)->Start();
}

}  // namespace qev::orbital
