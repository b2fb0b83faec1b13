#pragma once
// A listening TCP socket that accepts until it is closed, handing each new
// connection on. Runs on the I/O thread of its io_context.
//
// An accept that fails (most often for want of descriptors: EMFILE when the
// process has used its limit, ENFILE when the system has) is tried again
// after a pause, not at once: the connection that could not be taken stays
// queued in the kernel and keeps the socket readable, so an immediate retry
// would fail again and again and hold the I/O thread at full load. Queued
// connections wait until a descriptor frees. The first failure of a spell
// is reported on standard error, since it usually means the open-files limit
// is too low for the number of users.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace qev::orbital {

class AcceptLoop {
 public:
  using OnAccepted = std::function<void(boost::asio::ip::tcp::socket)>;
  static constexpr std::chrono::milliseconds kRetryPause{100};

  // Binds and listens at once (throws boost::system::system_error when it
  // cannot); accepting starts with the io_context. `what` names the socket
  // in the report ("tcp", "http").
  AcceptLoop(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& listen, std::string what,
             OnAccepted onAccepted);
  unsigned short Port() const;
  void Close();

 private:
  void Accept();
  void PauseAfter(const boost::system::error_code& ec);

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::string what_;
  OnAccepted onAccepted_;
  bool failing_ = false;  // within a spell of failed accepts, reported once
};

}  // namespace qev::orbital
