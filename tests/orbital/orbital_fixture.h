#pragma once
// An engine whose orbital lines go through the real OrbitalLink and
// OrbitalConnection to a scripted orbital server on loopback. The engine's
// io_context runs on the test's thread, turned by Pump while the test waits
// for the server or the engine.

#include "common/fields.h"
#include "engine/core/engine.h"
#include "engine/core/manual_time.h"
#include "engine/orbital/orbital_link.h"
#include "tests/support/engine_harness.h"
#include "tests/support/recording_session_host.h"
#include "tests/support/scripted_orbital_server.h"

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qev::testing {

// The engine's peer port, reduced to what the orbital session uses: datagrams
// out, and the orbital servers' answers ("0" accepted, "f" refused, with more
// than one field) handed to HandleOrbHello.
class LoopbackPeerPort : public PeerTransport {
 public:
  LoopbackPeerPort(boost::asio::io_context& io, CQevEngine& engine)
      : engine_(engine), socket_(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
    Receive();
  }
  void Send(const boost::asio::ip::udp::endpoint& to, const void* data, std::size_t size) override {
    boost::system::error_code ignored;
    socket_.send_to(boost::asio::buffer(data, size), to, 0, ignored);
  }

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), sender_,
                               [this](const boost::system::error_code& ec, std::size_t n) {
                                 if (ec) return;
                                 const std::string text(buffer_.data(), n);
                                 auto fields = SplitFields(text);
                                 if (n > 0 && (text[0] == '0' || text[0] == 'f') && fields.size() > 1)
                                   engine_.HandleOrbHello(fields, sender_, text[0] == 'f');
                                 Receive();
                               });
  }
  CQevEngine& engine_;
  boost::asio::ip::udp::socket socket_;
  std::array<char, 1600> buffer_{};
  boost::asio::ip::udp::endpoint sender_;
};

struct OrbitalHarness {
  OrbitalHarness()
      : engine(EngineServices{io, time, ui, link,
                              [this](CQevEngine& e) { return std::make_unique<LoopbackPeerPort>(io, e); }, {}},
               TestSettings()),
        record(L"test", L"Test", L"127.0.0.1", 0) {
    engine.sessionHost = &host;
    link.Create(engine);
    record.tcpEndpoint = server.TcpEndpoint();
    record.udpEndpoint = server.UdpEndpoint();
    engine.orbitalServers.push_back(&record);
  }

  // Turns the engine's io_context until `done()` holds or `timeout` passes.
  template <class Done>
  bool Pump(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io.restart();
      if (io.run_for(std::chrono::milliseconds(2)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Lets the engine handle whatever has arrived for `d`.
  void Settle(std::chrono::milliseconds d = std::chrono::milliseconds(50)) {
    Pump([] { return false; }, d);
  }

  // The next line the engine sent; empty optional after the time-out.
  std::optional<std::string> NextLine() {
    std::optional<std::string> line;
    Pump([&] { return (line = server.TryTakeLine()).has_value(); });
    return line;
  }

  // Connected through the link; the status line the engine sends on connect
  // has been taken.
  void Connect() {
    engine.orbEndpoint = &record;
    engine.CreateOrbLink();
    ASSERT_TRUE(Pump([&] { return link.IsConnected() && server.Connected(); }));
    auto status = NextLine();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->rfind("QEV_ENGINE_STATUS;", 0), 0u) << *status;
  }

  // Server lines arrive and are handled.
  void ServerSends(const std::string& line) {
    server.SendLine(line);
    Settle();
  }

  boost::asio::io_context io;
  ManualTimeSource time;
  RecordingUi ui;
  OrbitalLink link{io};
  test::ScriptedOrbitalServer server;
  CQevEngine engine;
  RecordingSessionHost host;
  OrbitalServer record;
};

}  // namespace qev::testing
