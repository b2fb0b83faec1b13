/*
 * Builds the server's parts on one io_context and keeps them running. Members are built in
 * declaration order, and the wiring relies on it: the book comes before the lobby that uses it.
 * The lobby comes before the relay and the registrar, which take it as policy and authority. The
 * relay comes before the registrar that hands it relay datagrams. The tick and the SIGHUP handler
 * re-arm themselves until Stop sets stopped_ and cancels what they wait on.
 */
#include "services/orbital/server.h"

#include "common/log.h"

#include <log4cplus/logger.h>

#include <csignal>
#include <iostream>

namespace qev::orbital {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

Server::Server(asio::io_context& io, const Settings& settings, const ArenaTree& arenas)
    : io_(io),
      settings_(settings),
      store_(settings_.DatabasePath()),
      lobby_(settings_, store_, arenas, book_),
      relay_(book_, lobby_, {static_cast<double>(settings_.relayDatagramsPerSecond),
                             static_cast<double>(settings_.relayBitsPerSecond)}),
      registrar_(io, udp::endpoint(asio::ip::make_address(settings_.listenAddress), settings_.udpPort), book_,
                 &relay_, &lobby_),
      engines_(io, tcp::endpoint(asio::ip::make_address(settings_.listenAddress), settings_.tcpPort), "tcp",
               [this](tcp::socket socket) {
                 // Each accepted connection becomes a Session with the next id (1, 2, 3 and so on)
                 // and is handed to the lobby.
                 lobby_.Accept(std::make_shared<Session>(std::move(socket), lobby_, nextId_++));
               }),
      tick_(io) {
  if (settings_.httpEnabled) {
    // HTTPS and the SIGHUP reload come only with a certificate file; without one, tls_ stays null
    // and the web service gets null.
    if (!settings_.tlsCertFile.empty()) {
      tls_ = std::make_unique<TlsIdentity>(settings_.tlsCertFile, settings_.tlsKeyFile);
      ReloadTlsOnHangup();
    }
    web_ = std::make_unique<WebService>(
        io, tcp::endpoint(asio::ip::make_address(settings_.httpAddress), settings_.httpPort), settings_,
        [this] { return MetricsText(); }, tls_.get());
    // Addresses handed out (avatars, the configuration) need the real port.
    settings_.httpPort = web_->Port();
  }
  // Started last, so the first tick finds every member built.
  Tick();
}

Server::~Server() {
  // Sessions hold the lobby as their owner: close them before it goes.
  Stop();
}

void Server::Stop() {
  // Stop may run twice, once explicitly and again from the destructor. The cancelled signal wait
  // and timer see an error or stopped_ and do not re-arm. The lobby's sessions are closed last.
  if (stopped_) return;
  stopped_ = true;
  engines_.Close();
  registrar_.Close();
  if (web_) web_->Close();
  if (hangup_) hangup_->cancel();
  tick_.cancel();
  lobby_.CloseAll();
}

std::string Server::MetricsText() const {
  const LobbyGauges gauges{lobby_.OnlineCount(), lobby_.SessionCount(), lobby_.ArenasInUse()};
  return qev::orbital::MetricsText(gauges, lobby_.Metrics(), relay_.Counters(), registrar_.Counters());
}

void Server::ReloadTlsOnHangup() {
  // One signal_set is made on the first call. Each handler calls this method again, so every
  // SIGHUP reloads, not only the first.
  if (!hangup_) hangup_ = std::make_unique<asio::signal_set>(io_, SIGHUP);
  hangup_->async_wait([this](const boost::system::error_code& ec, int) {
    if (ec || stopped_) return;
    std::string error;
    auto log = log4cplus::Logger::getInstance("qevOrbitalLog");
    if (tls_->Reload(error)) {
      QEV_INFO(log, "TLS certificate and key read again from " << settings_.tlsCertFile << " and "
                                                               << settings_.tlsKeyFile);
      std::cout << "qevOrbital: TLS certificate and key read again" << std::endl;
    } else {
      // A half-renewed pair must not take the service down: it goes on with
      // the identity it has.
      QEV_ERROR(log, "TLS reload failed, keeping the current certificate: " << error);
      std::cerr << "qevOrbital: TLS reload failed, keeping the current certificate: " << error << std::endl;
    }
    ReloadTlsOnHangup();
  });
}

void Server::Tick() {
  // Each one-second wait is measured from when the previous handler ran.
  tick_.expires_after(std::chrono::seconds(1));
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopped_) return;
    lobby_.Tick();
    // With kRelayLogSeconds at 5, LogRelay runs on ticks 5, 10, 15 and so on.
    if (++ticks_ % kRelayLogSeconds == 0) LogRelay();
    Tick();
  });
}

void Server::LogRelay() {
  const RelayCounters& c = relay_.Counters();
  // relayedBytes is not compared because it only grows together with relayed.
  if (c.relayed == logged_.relayed && c.droppedUnknownSender == logged_.droppedUnknownSender &&
      c.droppedRefused == logged_.droppedRefused && c.droppedRate == logged_.droppedRate)
    return;
  logged_ = c;
  QEV_INFO(log4cplus::Logger::getInstance("qevOrbitalLog"),
           "relay: " << c.relayed << " datagrams (" << c.relayedBytes << " bytes) relayed; dropped: "
                     << c.droppedUnknownSender << " from unregistered sockets, " << c.droppedRefused
                     << " refused, " << c.droppedRate << " over the cap");
}

}  // namespace qev::orbital
