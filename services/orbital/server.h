#pragma once
// qevOrbital's server object: the UDP registration socket, the TCP acceptor
// of engine sessions, the lobby, the configuration web service and the
// once-a-second housekeeping, all on one io_context run by one thread.
// With a certificate and key the web service speaks HTTPS, and SIGHUP reads
// both files again (a renewed certificate without a restart).
// Construct, then run the io_context; Stop() (posted from anywhere) closes
// every socket so that run() returns.

#include "services/orbital/accept_loop.h"
#include "services/orbital/arena_tree.h"
#include "services/orbital/lobby.h"
#include "services/orbital/registrar.h"
#include "services/orbital/relay.h"
#include "services/orbital/settings.h"
#include "services/orbital/store.h"
#include "services/orbital/tls_identity.h"
#include "services/orbital/web_service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace qev::orbital {

class Server {
 public:
  // Opens the database, reads the TLS files and binds every socket; throws
  // on failure.
  Server(boost::asio::io_context& io, const Settings& settings, const ArenaTree& arenas);
  ~Server();

  unsigned short UdpPort() const { return registrar_.Port(); }
  unsigned short TcpPort() const { return engines_.Port(); }
  unsigned short HttpPort() const { return web_ ? web_->Port() : 0; }
  void Stop();

  const Lobby& lobby() const { return lobby_; }
  const EndpointBook& book() const { return book_; }
  const RelayCounters& relayCounters() const { return relay_.Counters(); }
  const RegistrationCounters& registrationCounters() const { return registrar_.Counters(); }
  // The "/metrics" document; on the I/O thread.
  std::string MetricsText() const;

 private:
  void Tick();
  void ReloadTlsOnHangup();
  // The relay's counters into the log, when they changed.
  void LogRelay();
  static constexpr unsigned kRelayLogSeconds = 5;

  boost::asio::io_context& io_;
  Settings settings_;
  Store store_;
  EndpointBook book_;
  Lobby lobby_;
  Relay relay_;
  Registrar registrar_;
  AcceptLoop engines_;
  std::unique_ptr<TlsIdentity> tls_;
  std::unique_ptr<boost::asio::signal_set> hangup_;
  std::unique_ptr<WebService> web_;
  boost::asio::steady_timer tick_;
  std::uint64_t nextId_ = 1;
  bool stopped_ = false;
  unsigned ticks_ = 0;
  RelayCounters logged_;
};

}  // namespace qev::orbital
