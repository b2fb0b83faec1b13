#pragma once
// A peer transport on loopback with real peer sockets beside it.

#include "engine/p2p/p2p.h"
#include "tests/p2p/fake_host.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qev::test {

class TransportFixture {
 public:
  using udp = boost::asio::ip::udp;

  TransportFixture() {
    p2p = std::make_unique<_p2p>(io, host, "127.0.0.1", 0);
    target = udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), p2p->PortInUse());
    for (udp::socket* s : {&peer, &peer2, &stranger}) {
      s->open(udp::v4());
      s->bind(udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    }
  }

  // Runs the I/O loop until `done` holds; false if it never does.
  bool RunUntil(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < give_up)
      io.run_for(std::chrono::milliseconds(5));
    return done();
  }

  // Sends `datagram` from `from` and runs the loop until the transport has
  // taken it in and dispatched it (and so has sent any answer: loopback
  // delivers a sent datagram before the send returns).
  void Deliver(udp::socket& from, const std::string& datagram) {
    std::size_t before = host.receptions;
    from.send_to(boost::asio::buffer(datagram), target);
    ASSERT_TRUE(RunUntil([&] { return host.receptions > before; })) << "not received";
    io.poll();
  }

  // The datagram waiting at `at`, or nothing.
  std::optional<std::string> Waiting(udp::socket& at) {
    io.poll();
    if (at.available() == 0) return std::nullopt;
    std::string buf(2048, '\0');
    udp::endpoint from;
    buf.resize(at.receive_from(boost::asio::buffer(buf), from));
    return buf;
  }

  // The next datagram to reach `at`, waiting while the loop runs.
  std::optional<std::string> Next(udp::socket& at) {
    RunUntil([&] { return at.available() > 0; });
    return Waiting(at);
  }

  boost::asio::io_context io;
  FakeHost host;
  std::unique_ptr<_p2p> p2p;
  udp::endpoint target;
  udp::socket peer{io}, peer2{io}, stranger{io};
};

}  // namespace qev::test
