#include "engine/web/http_session.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/fields.h"
#include "common/login_hash.h"
#include "common/text.h"
#include "engine/web/http_server.h"

namespace qev {
namespace asio = boost::asio;

namespace {

const char* StatusText(unsigned code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

const char kUnauthorizedPage[] =
    "<html><head><title>Error</title></head><body><h1>401 Unauthorized</h1></body>";

// Splits "a=b&c=d" into the map; pieces without '=' are skipped.
void SplitPairs(const std::string& text, bool decode, std::map<std::wstring, std::wstring>& out) {
  for (const std::string& piece : SplitFields(text, '&')) {
    std::vector<std::string> kv = SplitFields(piece, '=');
    if (kv.size() < 2) continue;
    out[WidenBytes(kv[0])] = decode ? Utf8ToWideOrBytes(PercentDecode(kv[1])) : WidenBytes(kv[1]);
  }
}

// "host" or "host:port" split; the port text is empty when absent.
void SplitHost(const std::string& value, std::string& host, std::string& port) {
  std::size_t colon = value.rfind(':');
  if (colon == std::string::npos) {
    host = value;
    port.clear();
  } else {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
}

}  // namespace

HTTPSession::HTTPSession(asio::ip::tcp::socket socket, HttpServer& server)
    : socket_(std::move(socket)),
      server_(&server),
      idleTimer_(server.Io()),
      parser_(server.Options().maxHeaderBytes, server.Options().maxBodyBytes) {
  boost::system::error_code e;
  auto local = socket_.local_endpoint(e);
  if (!e) {
    localPort_ = local.port();
    localAddress_ = local.address().to_string();
  }
}

HTTPSession::~HTTPSession() { Close(); }

void HTTPSession::Start() { StartRead(); }

void HTTPSession::Close() {
  if (!alive_) return;
  alive_ = false;
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  idleTimer_.cancel();
  if (server_) server_->Forget(this);
  server_ = nullptr;
}

void HTTPSession::ArmIdleTimer() {
  idleTimer_.expires_after(server_->Options().idleTimeout);
  idleTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& e) {
    auto self = weak.lock();
    if (e || !self || !self->alive_) return;
    // Only a connection that waits for the browser is idle, not one that
    // holds a deferred answer or is still writing.
    if (self->waitingForReply_ || self->writing_) {
      self->ArmIdleTimer();
    } else {
      self->Close();
    }
  });
}

void HTTPSession::StartRead() {
  if (!alive_ || reading_ || closeAfterWrite_) return;
  // Bytes read ahead while an answer is deferred wait here; a client that
  // sends more than one request's worth meanwhile is not read further.
  const HttpServerOptions& o = server_->Options();
  if (input_.size() - inputPos_ > o.maxHeaderBytes + o.maxBodyBytes) return;
  reading_ = true;
  ArmIdleTimer();
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const boost::system::error_code& e, std::size_t n) {
                            self->OnRead(e, n);
                          });
}

void HTTPSession::OnRead(const boost::system::error_code& e, std::size_t n) {
  reading_ = false;
  if (!alive_) return;
  if (e || n == 0) {
    // Also while an answer is deferred: the browser went away, and what the
    // answer would have carried stays queued for the next request.
    Close();
    return;
  }
  input_.append(buffer_, n);
  ProcessInput();
  StartRead();
}

void HTTPSession::ProcessInput() {
  while (alive_ && !waitingForReply_ && !closeAfterWrite_ && inputPos_ < input_.size()) {
    switch (parser_.Feed(input_[inputPos_++])) {
      case HttpRequestParser::Result::More:
        break;
      case HttpRequestParser::Result::Request:
        if (!HandleRequest()) waitingForReply_ = true;
        break;
      case HttpRequestParser::Result::Malformed:
        Close();
        return;
      case HttpRequestParser::Result::TooLarge:
      case HttpRequestParser::Result::BadLength:
        // Nothing more of this connection can be read in step; say why once.
        closeAfterWrite_ = true;
        Reply(400, "text/html", "400 Bad Request");
        return;
    }
  }
  if (inputPos_ == input_.size()) {
    input_.clear();
    inputPos_ = 0;
  }
}

void HTTPSession::Reply(unsigned code, const std::string& contentType, std::string body,
                        std::optional<std::time_t> lastModified, const std::string& extraHeaders) {
  if (!alive_) return;
  const HttpServerOptions& o = server_->Options();
  std::string out = BuildHeader(code, contentType, lastModified, body.size(), o.version,
                                o.devCrossOrigin, extraHeaders);
  out += body;
  writes_.push_back(std::move(out));
  if (!writing_) WriteNext();
}

void HTTPSession::ReplyNotFound() { Reply(404, "text/html", "404 Page Not Found"); }

void HTTPSession::WriteNext() {
  writing_ = true;
  asio::async_write(socket_, asio::buffer(writes_.front()),
                    [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
                      self->OnWrite(e);
                    });
}

void HTTPSession::OnWrite(const boost::system::error_code& e) {
  writing_ = false;
  if (!alive_) return;
  writes_.pop_front();
  if (e) {
    Close();
    return;
  }
  if (!writes_.empty()) {
    WriteNext();
    return;
  }
  if (closeAfterWrite_) {
    Close();
    return;
  }
  if (waitingForReply_) {
    // The deferred answer has gone out: go on with what is already read.
    waitingForReply_ = false;
    ProcessInput();
    StartRead();
  }
}

std::string HTTPSession::BuildHeader(unsigned code, const std::string& contentType,
                                     std::optional<std::time_t> lastModified, std::size_t length,
                                     const std::wstring& version, bool crossOrigin,
                                     const std::string& extraHeaders) {
  std::string h = Fmt(std::string("HTTP/1.1 %u %s\r\nServer: Selvo Qev Engine/%s\r\n"), code,
                      StatusText(code), WideToUtf8(version));
  if (!contentType.empty()) h += "Content-type: " + contentType + "\r\n";
  if (lastModified) h += "Last-Modified: " + FormatHttpDate(*lastModified) + "\r\n";
  h += Fmt(std::string("Content-length: %u\r\nConnection: Keep-Alive\r\n"), length);
  if (crossOrigin) h += std::string("Access-Control-Allow-Origin: ") + kDevCrossOrigin + "\r\n";
  h += "Cache-Control: no-cache, no-store, must-revalidate\r\n";
  h += "Pragma: no-cache\r\n";
  h += "Expires: 0\r\n" + extraHeaders + "\r\n";
  return h;
}

bool HTTPSession::HostAllowed() const {
  const HttpRequest& r = Request();
  // A request without Host comes from no browser, so it cannot carry a
  // rebound name.
  if (r.host.empty()) return true;
  std::string host, port;
  SplitHost(r.host, host, port);
  if (!port.empty() && port != std::to_string(localPort_)) return false;
  host = boost::algorithm::to_lower_copy(host);
  return host == "localhost" || host == "127.0.0.1" || host == localAddress_;
}

bool HTTPSession::CrossSite() const {
  const HttpRequest& r = Request();
  if (boost::algorithm::iequals(r.secFetchSite, "cross-site")) return true;
  if (!r.hasOrigin) return false;
  if (r.origin == "http://" + r.host) return false;
  if (server_->Options().devCrossOrigin && r.origin == kDevCrossOrigin) return false;
  return true;
}

bool HTTPSession::Authorised() const {
  std::wstring password = server_->Options().password ? server_->Options().password() : L"";
  if (password.empty()) return true;
  std::optional<std::string> decoded = Base64Decode(Request().credentials);
  if (!decoded) return false;
  // "user:password": a user name holds no ':', a password may hold any
  // number of them, so only the first one divides the two. The user name
  // is not checked.
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  std::string given = decoded->substr(colon + 1);
  // Browsers send UTF-8 (the challenge asks for it); a client that sends
  // Latin-1 gives bytes that are no UTF-8, read here as the characters
  // they stand for.
  std::wstring wide;
  if (!TryUtf8ToWide(given, wide)) given = WideToUtf8(WidenBytes(given));
  return ConstantTimeEquals(given, WideToUtf8(password));
}

void HTTPSession::ParseParameters() {
  query_.clear();
  form_.clear();
  uri_ = Request().uri;
  std::size_t q = uri_.find('?');
  if (q != std::string::npos) {
    SplitPairs(uri_.substr(q + 1), false, query_);
    uri_.erase(q);
  }
  if (!Request().body.empty()) SplitPairs(Request().body, true, form_);
}

bool HTTPSession::HandleRequest() {
  const HttpServerOptions& o = server_->Options();
  if (!HostAllowed()) {
    Reply(403, "text/html", "403 Forbidden");
    return true;
  }
  if (o.webUIOutdated && o.webUIOutdated()) {
    Reply(200, "text/html", "Please wait, updating...");
    return true;
  }
  ParseParameters();
  bool endpoint = uri_.compare(0, 11, "/connector/") == 0 || uri_.compare(0, 5, "/api/") == 0;
  if (endpoint && CrossSite()) {
    Reply(403, "text/html", "403 Forbidden");
    return true;
  }
  if (!Authorised()) {
    Reply(401, "text/html", kUnauthorizedPage, std::nullopt,
          "WWW-Authenticate: Basic realm=\"Qev Orbital\", charset=\"UTF-8\"\r\n");
    return true;
  }
  if (const RouteHandler* handler = server_->Route(uri_)) return (*handler)(*this);
  ReplyNotFound();
  return true;
}

}  // namespace qev
