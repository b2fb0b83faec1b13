#pragma once
// A scripted orbital server for tests: a TCP listener and a UDP socket on one
// address, driven by the test line by line. It records every line an engine
// sends over TCP (0x01-framed) and every datagram it sends over UDP, and
// sends exactly what the test tells it to. It runs on its own thread; every
// method may be called from any thread. Header-only.
//
//   test::ScriptedOrbitalServer server;              // 127.0.0.1, ports chosen
//   ... engine registers ...
//   auto reg = server.WaitForDatagram();             // "QEV_ORBITAL_REGISTER;..."
//   server.SendDatagram(reg->from, "0;127.0.0.1;4000;");
//   auto status = server.WaitForLine();              // "QEV_ENGINE_STATUS;..."
//   server.SendLine("!;" + challenge + ";");
//
// In-process tests whose engine runs on the test's own thread poll the Try
// forms between turns of the engine's io_context; tests whose engine runs
// elsewhere (another thread, a process in a namespace) use the Wait forms.
// One engine connection at a time: a new connection replaces the old one.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qev::test {

class ScriptedOrbitalServer {
 public:
  using tcp = boost::asio::ip::tcp;
  using udp = boost::asio::ip::udp;
  using Clock = std::chrono::steady_clock;

  struct Datagram {
    udp::endpoint from;
    std::string bytes;
  };

  static constexpr char kTerminator = '\x01';

  // Listens on `address`; port 0 lets the system choose (the UDP socket then
  // takes the TCP port when it is free, another one otherwise).
  explicit ScriptedOrbitalServer(const std::string& address = "127.0.0.1", std::uint16_t port = 0)
      : acceptor_(io_), udp_(io_) {
    const auto ip = boost::asio::ip::make_address(address);
    acceptor_.open(ip.is_v4() ? tcp::v4() : tcp::v6());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(ip, port));
    acceptor_.listen();
    tcpPort_ = acceptor_.local_endpoint().port();
    udp_.open(ip.is_v4() ? udp::v4() : udp::v6());
    boost::system::error_code ec;
    udp_.bind(udp::endpoint(ip, port != 0 ? port : tcpPort_), ec);
    if (ec && port == 0) udp_.bind(udp::endpoint(ip, 0), ec);
    if (ec) throw boost::system::system_error(ec, "udp bind");
    udpPort_ = udp_.local_endpoint().port();
    address_ = ip;
    Accept();
    ReceiveDatagram();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~ScriptedOrbitalServer() {
    boost::asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      udp_.close(ignored);
      if (conn_) conn_->socket.close(ignored);
      conn_.reset();
    });
    // With every socket closed the last handlers run and the thread's run()
    // returns by itself.
    thread_.join();
  }
  ScriptedOrbitalServer(const ScriptedOrbitalServer&) = delete;
  ScriptedOrbitalServer& operator=(const ScriptedOrbitalServer&) = delete;

  boost::asio::ip::address Address() const { return address_; }
  std::uint16_t TcpPort() const { return tcpPort_; }
  std::uint16_t UdpPort() const { return udpPort_; }
  tcp::endpoint TcpEndpoint() const { return {address_, tcpPort_}; }
  udp::endpoint UdpEndpoint() const { return {address_, udpPort_}; }

  // ---- TCP -----------------------------------------------------------------
  bool Connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }
  // Connections accepted so far.
  int Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  // The engine closed its end of the current connection.
  bool PeerClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peerClosed_;
  }
  bool WaitForConnection(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return connected_; });
  }
  bool WaitForPeerClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return peerClosed_; });
  }

  // The next complete line the engine sent, without its terminator.
  std::optional<std::string> TryTakeLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeFront(lines_);
  }
  std::optional<std::string> WaitForLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !lines_.empty(); });
    return TakeFront(lines_);
  }

  // One line and its terminator.
  void SendLine(const std::string& line) { SendRaw(line + kTerminator); }
  // Exactly these bytes, in one write.
  void SendRaw(const std::string& bytes) {
    boost::asio::post(io_, [this, bytes] {
      if (!conn_) return;
      boost::system::error_code ignored;
      boost::asio::write(conn_->socket, boost::asio::buffer(bytes), ignored);
    });
    Sync();
  }
  // Ends the current connection from the server's side.
  void CloseConnection() {
    boost::asio::post(io_, [this] {
      if (!conn_) return;
      boost::system::error_code ignored;
      conn_->socket.shutdown(tcp::socket::shutdown_both, ignored);
      conn_->socket.close(ignored);
      conn_.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = false;
    });
    Sync();
  }

  // ---- UDP -----------------------------------------------------------------
  std::optional<Datagram> TryTakeDatagram() {
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeFront(datagrams_);
  }
  std::optional<Datagram> WaitForDatagram(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !datagrams_.empty(); });
    return TakeFront(datagrams_);
  }
  void SendDatagram(const udp::endpoint& to, const std::string& bytes) {
    boost::asio::post(io_, [this, to, bytes] {
      boost::system::error_code ignored;
      udp_.send_to(boost::asio::buffer(bytes), to, 0, ignored);
    });
    Sync();
  }

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::array<char, 4096> buffer{};
    std::string partial;
  };

  template <class T>
  static std::optional<T> TakeFront(std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
  }

  // Returns once everything posted before has run on the server's thread.
  void Sync() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    boost::asio::post(io_, [&] {
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  }

  void Accept() {
    auto next = std::make_shared<Connection>(io_);
    acceptor_.async_accept(next->socket, [this, next](const boost::system::error_code& ec) {
      if (ec) return;
      if (conn_) {
        boost::system::error_code ignored;
        conn_->socket.close(ignored);
      }
      conn_ = next;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        peerClosed_ = false;
        ++connections_;
      }
      changed_.notify_all();
      Read(next);
      Accept();
    });
  }

  void Read(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(boost::asio::buffer(c->buffer), [this, c](const boost::system::error_code& ec,
                                                                       std::size_t n) {
      if (ec) {
        if (conn_ == c) {
          std::lock_guard<std::mutex> lock(mutex_);
          peerClosed_ = true;
          connected_ = false;
        }
        changed_.notify_all();
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < n; ++i) {
          if (c->buffer[i] == kTerminator) {
            lines_.push_back(std::move(c->partial));
            c->partial.clear();
          } else {
            c->partial.push_back(c->buffer[i]);
          }
        }
      }
      changed_.notify_all();
      Read(c);
    });
  }

  void ReceiveDatagram() {
    udp_.async_receive_from(boost::asio::buffer(udpBuffer_), udpSender_,
                            [this](const boost::system::error_code& ec, std::size_t n) {
                              if (ec == boost::asio::error::operation_aborted) return;
                              if (!ec) {
                                std::lock_guard<std::mutex> lock(mutex_);
                                datagrams_.push_back({udpSender_, std::string(udpBuffer_.data(), n)});
                              }
                              changed_.notify_all();
                              ReceiveDatagram();
                            });
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  udp::socket udp_;
  boost::asio::ip::address address_;
  std::uint16_t tcpPort_ = 0;
  std::uint16_t udpPort_ = 0;
  std::shared_ptr<Connection> conn_;  // server thread only
  std::array<char, 2048> udpBuffer_{};
  udp::endpoint udpSender_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool connected_ = false;
  bool peerClosed_ = false;
  int connections_ = 0;
  std::deque<std::string> lines_;
  std::deque<Datagram> datagrams_;

  std::thread thread_;
};

}  // namespace qev::test
