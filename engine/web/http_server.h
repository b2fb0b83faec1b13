#pragma once
// The web UI's HTTP server: the listening socket, the route table and the
// live sessions. The UI server owns one; the endpoints (web_endpoints.h) add
// their routes before Start.
//
// Beyond serving the routes, the server keeps the web UI to the person at
// this computer: while remote access is off or no web password is set, only
// loopback peers are served;
// a request must name this server by an address of its own (against DNS
// rebinding); browser requests from other sites never reach /connector/ or
// /api/; and the size of requests, the number of connections and idle time
// are bounded.
//
// Thread: the I/O thread only.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <ctime>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace qev {

class HTTPSession;

// Returns whether the session goes on reading (false: it answers later).
using RouteHandler = std::function<bool(HTTPSession&)>;

// One file of the web UI package, as the static-file handler gets it.
enum class StaticLookup { NotFound, NotModified, Found };
struct StaticEntry {
  std::string data;
  std::time_t modified = 0;
};
// Looks `name` up in the package; NotModified when its time equals
// `ifModifiedSince`.
using PackageLookupFn = std::function<StaticLookup(const std::string& name,
                                                   std::optional<std::time_t> ifModifiedSince,
                                                   StaticEntry& out)>;

struct HttpServerOptions {
  std::string bindAddress = "0.0.0.0";
  unsigned short port = 34522;
  std::wstring version;  // for the Server line
  // "--dev": static files come first from `devRoot`.
  bool devMode = false;
  std::string devRoot = "./htdocs";
  // "--dev-cross-origin": pages served by the development server may call
  // the endpoints.
  bool devCrossOrigin = false;
  // Read at every use, so that a change of the settings applies at once.
  PackageLookupFn package;                       // webui.zip
  std::function<std::wstring()> password;       // qevHTTPPassword
  std::function<bool()> webUIOutdated;
  std::function<bool()> acceptRemote;            // qevAcceptRemote
  std::size_t maxHeaderBytes = 8 * 1024;
  std::size_t maxBodyBytes = 64 * 1024;
  std::size_t maxConnections = 64;
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
};

// The origin of the development server allowed by "--dev-cross-origin".
constexpr const char* kDevCrossOrigin = "http://127.0.0.1:1337";

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, HttpServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Key "NN: PATTERN"; entries are tried in ascending key order.
  void AddRoute(const std::string& key, RouteHandler handler);
  // Opens, binds and listens; throws boost::system::system_error naming the
  // step that failed.
  void Start();
  void Stop();
  unsigned short Port() const { return boundPort_; }

  const HttpServerOptions& Options() const { return options_; }
  boost::asio::io_context& Io() { return io_; }
  std::size_t LiveSessions() const { return sessions_.size(); }

  // Routing: the handler of the first matching entry, or null.
  const RouteHandler* Route(const std::string& uri) const;
  void Forget(HTTPSession* session) { sessions_.erase(session); }

  // Loopback peers always; others only with remote access on and a web
  // password set: without one, anyone on the network could drive the engine.
  static bool PeerAllowed(const boost::asio::ip::tcp::endpoint& peer, bool acceptRemote, bool passwordSet);

 private:
  void Accept();

  boost::asio::io_context& io_;
  HttpServerOptions options_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  unsigned short boundPort_ = 0;
  std::map<std::string, RouteHandler> routes_;
  std::map<HTTPSession*, std::weak_ptr<HTTPSession>> sessions_;
};

// The handler of "99: /*": the web UI's files, from `devRoot` first in
// development mode, else from the package.
bool ServeStaticFile(HTTPSession& session, const HttpServerOptions& options);

// Lookups in the package file named by `path()` (read at every request, so
// that a package downloaded later is served at once).
PackageLookupFn PackageFileLookup(std::function<std::string()> path);

// '*' any run of characters, '?' exactly one.
bool WildcardMatch(const std::string& pattern, const std::string& text);
// Content type by the text after the last '.'; empty when there is none.
std::string ContentTypeFor(const std::string& uri);
// Equal texts, in a time that depends only on their lengths.
bool ConstantTimeEquals(const std::string& a, const std::string& b);
// "%XX" to its byte and '+' to a space (form and query values).
std::string PercentDecode(const std::string& text);

}  // namespace qev
