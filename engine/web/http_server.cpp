/*
 * Runs the web UI's listening socket and route table, along with helpers for matching, content
 * types, comparison and decoding. Start binds, listens and begins an accept loop that re-arms
 * itself after every connection. Each accepted peer is checked against the loopback rule and the
 * connection limit, then wrapped in a session that is registered in sessions_ by weak reference.
 * Sessions call Route to find their handler and Forget when they close. Stop closes the acceptor
 * and each live session.
 */
#include "engine/web/http_server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include "engine/web/http_session.h"

namespace qev {
namespace asio = boost::asio;

bool WildcardMatch(const std::string& pattern, const std::string& text) {
  // Iterative match with one backtrack point for the last '*'.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // On a mismatch after a '*', the star takes one more character and the rest of the pattern
      // is retried. For example, "a*c" against "abbc" retries at each 'b' until the 'c' lines up.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string ContentTypeFor(const std::string& uri) {
  // The last '.' anywhere in the URI counts, so "/a.b/c" gives the extension "b/c" and the type
  // "text/unknown".
  std::size_t dot = uri.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = uri.substr(dot + 1);
  if (ext == "gif") return "image/gif";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "htm" || ext == "html") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "js") return "text/javascript";
  if (ext == "xml") return "text/xml";
  return "text/unknown";
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // Different lengths already make the result false. The loop still runs over the longer text, so
  // the time does not depend on where the bytes differ.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string PercentDecode(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

HttpServer::HttpServer(asio::io_context& io, HttpServerOptions options)
    : io_(io), options_(std::move(options)), acceptor_(io), retryTimer_(io) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::AddRoute(const std::string& key, RouteHandler handler) {
  routes_[key] = std::move(handler);
}

const RouteHandler* HttpServer::Route(const std::string& uri) const {
  for (const auto& [key, handler] : routes_) {
    if (key.size() >= 4 && WildcardMatch(key.substr(4), uri)) return &handler;
  }
  return nullptr;
}

void HttpServer::Start() {
  auto fail = [](const boost::system::error_code& e, const char* step) {
    if (e) throw boost::system::system_error(e, step);
  };
  boost::system::error_code e;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options_.bindAddress, e), options_.port);
  fail(e, "bind");
  acceptor_.open(endpoint.protocol(), e);
  fail(e, "open");
  // reuse_address lets a restarted server bind the port while old connections linger in TIME_WAIT.
  acceptor_.set_option(asio::socket_base::reuse_address(true), e);
  fail(e, "set_option");
  acceptor_.bind(endpoint, e);
  fail(e, "bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, e);
  fail(e, "listen");
  // This is the port actually bound, which differs from options_.port when that is 0.
  boundPort_ = acceptor_.local_endpoint().port();
  Accept();
}

void HttpServer::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retryTimer_.cancel();
  // Close() removes each session from the map.
  while (!sessions_.empty()) {
    auto it = sessions_.begin();
    if (auto s = it->second.lock()) {
      s->Close();
    } else {
      sessions_.erase(it);
    }
  }
}

bool HttpServer::PeerAllowed(const asio::ip::tcp::endpoint& peer, bool acceptRemote, bool passwordSet) {
  if (acceptRemote && passwordSet) return true;
  const asio::ip::address& a = peer.address();
  // Any 127.x.y.z address counts as loopback, not only 127.0.0.1.
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  if (a.is_v6()) {
    auto v6 = a.to_v6();
    if (v6.is_loopback()) return true;
    // An IPv4 peer seen on a dual-stack socket as ::ffff:a.b.c.d gets the same 127 test.
    if (v6.is_v4_mapped())
      return (asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint() >> 24) == 127;
  }
  return false;
}

void HttpServer::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& e, asio::ip::tcp::socket socket) {
    // After Stop() has closed the acceptor, no new accept is queued.
    if (e == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!e) {
      boost::system::error_code pe;
      auto peer = socket.remote_endpoint(pe);
      // The settings functions are called for each connection, so a change applies to the next
      // one.
      const bool remote = options_.acceptRemote && options_.acceptRemote();
      const bool passwordSet = options_.password && !options_.password().empty();
      // Refused peers, and peers arriving once maxConnections sessions are live, are closed
      // without a reply.
      if (pe || !PeerAllowed(peer, remote, passwordSet) || sessions_.size() >= options_.maxConnections) {
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        auto session = std::make_shared<HTTPSession>(std::move(socket), *this);
        // The map holds only a weak reference. The session stays alive through the shared_ptr that
        // its pending read and write handlers capture.
        sessions_[session.get()] = session;
        session->Start();
      }
    }
    if (e) {
      // A failed accept (out of descriptors, say) must not end serving, nor
      // spin: try again a little later.
      retryTimer_.expires_after(std::chrono::milliseconds(200));
      retryTimer_.async_wait([this](const boost::system::error_code& te) {
        if (!te && acceptor_.is_open()) Accept();
      });
      return;
    }
    Accept();
  });
}

}  // namespace qev
