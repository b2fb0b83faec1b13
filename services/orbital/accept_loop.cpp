/*
 * Keeps one asynchronous accept outstanding on the listening socket. A success hands the socket to
 * the callback and posts the next accept. An error goes through PauseAfter, whose timer posts the
 * accept again later. The failing_ flag, shared by both paths, reports a spell of errors once at
 * its start and once when accepting recovers. Close stops both the acceptor and the timer.
 */
#include "services/orbital/accept_loop.h"

#include "common/log.h"

#include <iostream>

namespace qev::orbital {

namespace asio = boost::asio;
using asio::ip::tcp;

AcceptLoop::AcceptLoop(asio::io_context& io, const tcp::endpoint& listen, std::string what, OnAccepted onAccepted)
    : acceptor_(io, listen), retry_(io), what_(std::move(what)), onAccepted_(std::move(onAccepted)) {
  Accept();
}

unsigned short AcceptLoop::Port() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void AcceptLoop::Close() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
}

void AcceptLoop::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    // Once the acceptor is closed the loop ends without rearming, so a handler that fires after
    // Close starts nothing new.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      PauseAfter(ec);
      return;
    }
    if (failing_) {
      failing_ = false;
      QEV_INFO(log4cplus::Logger::getInstance("qevOrbitalLog"), what_ << ": accepting connections again");
    }
    onAccepted_(std::move(socket));
    Accept();
  });
}

void AcceptLoop::PauseAfter(const boost::system::error_code& ec) {
  if (!failing_) {
    failing_ = true;
    std::cerr << "qevOrbital: " << what_ << ": cannot accept connections (" << ec.message() << "); trying again every "
              << kRetryPause.count() << " ms" << std::endl;
    QEV_ERROR(log4cplus::Logger::getInstance("qevOrbitalLog"),
              what_ << ": cannot accept connections (" << ec.message() << ")");
  }
  // The timer is rearmed on every failure, but the report above goes out only on the first failure
  // of a spell.
  retry_.expires_after(kRetryPause);
  retry_.async_wait([this](const boost::system::error_code& e) {
    // The retry is skipped when the wait was cancelled by Close or the acceptor has closed
    // meanwhile.
    if (!e && acceptor_.is_open()) Accept();
  });
}

}  // namespace qev::orbital
