#pragma once
// The configuration web service: static files of one folder over HTTP, one
// request per connection. Two paths are special: the server configuration
// document gets this server's own "orb" entry filled in, and the web UI
// package comes from the build. Query strings are accepted and ignored. A
// request path is decoded, normalised and confined to the folder; anything
// that would leave it is answered 404. Given a TLS identity, the service
// speaks HTTPS on its port instead, each connection with the identity
// current when it was accepted.

#include "services/orbital/settings.h"
#include "services/orbital/tls_identity.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>

namespace qev::orbital {

// The file below `root` that `target` (the request target, query included)
// names, or nothing when it names none or tries to leave `root`.
std::optional<std::string> ResolveWebPath(const std::string& root, const std::string& target);

// The configuration template with its placeholders filled.
std::string FillConfiguration(const std::string& text, const Settings& settings, const std::string& host,
                              const std::string& webHost);

class WebService {
 public:
  // `tls`, when given, outlives the service.
  WebService(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& listen, const Settings& settings,
             const TlsIdentity* tls = nullptr);
  unsigned short Port() const;
  void Close();

 private:
  void Accept();
  boost::asio::ip::tcp::acceptor acceptor_;
  const Settings& settings_;
  const TlsIdentity* tls_;
};

}  // namespace qev::orbital
