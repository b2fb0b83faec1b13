#pragma once
// An engine that answers only what a test tells it to, on a loopback UDP
// port. It shares the client's io_context and turns it while it waits for
// the client's lines, so the client runs exactly as in the program.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace qev::test {

class ScriptedEngine {
 public:
  explicit ScriptedEngine(boost::asio::io_context& io,
                          boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback())
      : io_(io), socket_(io, boost::asio::ip::udp::endpoint(address, 0)) {}
  unsigned short Port() const { return socket_.local_endpoint().port(); }

  // The next line the client sent; empty when none comes in a generous while.
  std::string Next() {
    for (int i = 0; i < 500 && socket_.available() == 0; ++i) Turn();
    return Read();
  }
  // Every line the client has sent so far, after letting it run a moment.
  std::vector<std::string> Drain() {
    Turn();
    std::vector<std::string> lines;
    while (socket_.available() > 0) lines.push_back(Read());
    return lines;
  }
  // Sends to the client and lets it handle the line.
  void Say(const std::string& bytes) {
    socket_.send_to(boost::asio::buffer(bytes), client_);
    for (int i = 0; i < 3; ++i) {
      io_.poll();
      io_.restart();
    }
  }
  // Brings a freshly started client to attached; the lines it sent on the
  // way are consumed.
  bool Attach() {
    std::string line = Next();
    if (line != "QEV_CLIENT_DISCOVER;") return false;
    Say("QEV_CLIENT_ENGINE_HERE;");
    while ((line = Next()) == "QEV_CLIENT_DISCOVER;") {
    }
    if (line != "QEV_CLIENT_ATTACH;") return false;
    Say("QEV_CLIENT_ATTACH;");
    return Next() == "QEV_CLIENT_CAPS;03;" && Next() == "QEV_CLIENT_GETSTATE;";
  }

 private:
  void Turn() {
    io_.run_for(std::chrono::milliseconds(10));
    io_.restart();
  }
  // The client's port never changes: the first datagram names it, and a
  // test's marker from another socket must not move it.
  std::string Read() {
    if (socket_.available() == 0) return {};
    char buffer[20000];
    boost::asio::ip::udp::endpoint from;
    const size_t n = socket_.receive_from(boost::asio::buffer(buffer), from);
    if (client_ == boost::asio::ip::udp::endpoint()) client_ = from;
    return std::string(buffer, n);
  }

  boost::asio::io_context& io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint client_;
};

}  // namespace qev::test
