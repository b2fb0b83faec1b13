#pragma once
// The configuration web service: static files of one folder over HTTP, one
// request per connection. Four paths are special: the server configuration
// document gets this server's own "orb" entry filled in, the content page
// qevUI shows beside the chat names the user and arena of its query, the web
// UI package comes from the build, and "/metrics" is the server's counters,
// for loopback and `--metrics-from` only. Other query strings are accepted
// and ignored. A
// request path is decoded, normalised and confined to the folder; anything
// that would leave it is answered 404. Given a TLS identity, the service
// speaks HTTPS on its port instead, each connection with the identity
// current when it was accepted.

#include "services/orbital/accept_loop.h"
#include "services/orbital/metrics.h"
#include "services/orbital/settings.h"
#include "services/orbital/tls_identity.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <optional>
#include <string>

namespace qev::orbital {

// The file below `root` that `target` (the request target, query included)
// names, or nothing when it names none or tries to leave `root`.
std::optional<std::string> ResolveWebPath(const std::string& root, const std::string& target);

// The configuration template with its placeholders filled.
std::string FillConfiguration(const std::string& text, const Settings& settings, const std::string& host,
                              const std::string& webHost);

// The content page's template with "{{USER}}" and "{{ARENA}}" filled from
// the "username" and "arena" fields of `target`'s query (form-decoded,
// control characters dropped, escaped for HTML); "guest" and "General Chat"
// when a field is missing or empty.
std::string FillContentPage(const std::string& text, const std::string& target);

// What "/metrics" answers, and to whom.
struct MetricsEndpoint {
  // Called on the I/O thread the service runs on; empty: no "/metrics".
  std::function<std::string()> text;
  MetricsAccess access;
};

class WebService {
 public:
  // Throws std::invalid_argument when settings.metricsFrom does not parse.
  // `tls`, when given, outlives the service.
  WebService(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& listen, const Settings& settings,
             std::function<std::string()> metrics = {}, const TlsIdentity* tls = nullptr);
  unsigned short Port() const { return listener_.Port(); }
  void Close() { listener_.Close(); }

 private:
  void Serve(boost::asio::ip::tcp::socket socket);
  const Settings& settings_;
  MetricsEndpoint metrics_;
  const TlsIdentity* tls_;
  AcceptLoop listener_;
};

}  // namespace qev::orbital
