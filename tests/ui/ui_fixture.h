#pragma once
// A UI server on real loopback sockets in front of an engine object wired to
// recording fakes and a stepped clock. UI clients are plain UDP and TCP
// sockets; the test pumps the engine's io_context itself, so every command
// has been handled when Pump returns, and replies already sit in the
// client's receive queue.

#include "common/text.h"
#include "tests/support/fixed_ui_settings.h"
#include "engine/ui/uihandler.h"
#include "tests/support/engine_harness.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include <memory>
#include <string>
#include <vector>

namespace qev::testing {

using Lines = std::vector<std::wstring>;

// A receive that finds nothing within this long has failed; no test waits
// for it on success.
inline void SetReceiveTimeout(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Waits as long as the receive time-out for something to read. Asio's
// blocking reads wait on after the socket's own time-out, so a test that
// expects a line that never comes calls this first to fail, not hang.
inline bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 5000);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

class UdpUi {
 public:
  UdpUi(boost::asio::io_context& io, const char* address = "127.0.0.1")
      : socket_(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4(address), 0)) {
    SetReceiveTimeout(socket_.native_handle());
  }
  void Send(const std::string& bytes, const boost::asio::ip::udp::endpoint& to) {
    socket_.send_to(boost::asio::buffer(bytes), to);
  }
  // Every datagram waiting now, decoded.
  Lines Take() {
    Lines out;
    boost::system::error_code ec;
    while (socket_.available(ec) > 0) {
      std::string buffer(70000, '\0');
      const std::size_t n = socket_.receive(boost::asio::buffer(buffer), 0, ec);
      if (ec) break;
      out.push_back(Utf8ToWideOrBytes(std::string_view(buffer.data(), n)));
    }
    return out;
  }
  // Waits for one datagram (empty after the receive time-out).
  std::wstring Receive() {
    if (!WaitReadable(socket_.native_handle())) return {};
    std::string buffer(70000, '\0');
    boost::system::error_code ec;
    const std::size_t n = socket_.receive(boost::asio::buffer(buffer), 0, ec);
    return ec ? std::wstring() : Utf8ToWideOrBytes(std::string_view(buffer.data(), n));
  }
  boost::asio::ip::udp::endpoint Endpoint() const { return socket_.local_endpoint(); }

 private:
  boost::asio::ip::udp::socket socket_;
};

class TcpUi {
 public:
  TcpUi(boost::asio::io_context& io, std::uint16_t port, const char* from = "127.0.0.1",
        const char* to = "127.0.0.1")
      : socket_(io) {
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4(from), 0));
    socket_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4(to), port));
    SetReceiveTimeout(socket_.native_handle());
  }
  void Send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // One length-prefixed line; empty with `ok` false at the end of the
  // stream or after the receive time-out.
  std::wstring Read(bool* ok = nullptr) {
    std::uint8_t head[2];
    const bool headOk = ReadExactly(head, sizeof head);
    if (ok) *ok = headOk;
    if (!headOk) return {};
    std::string body((head[0] << 8) | head[1], '\0');
    const bool bodyOk = ReadExactly(body.data(), body.size());
    if (ok) *ok = bodyOk;
    return Utf8ToWideOrBytes(body);
  }
  std::size_t Available() {
    boost::system::error_code ec;
    return socket_.available(ec);
  }
  void Close() { socket_.close(); }

 private:
  bool ReadExactly(void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      if (!WaitReadable(socket_.native_handle())) return false;
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(at, size), ec);
      if (ec) return false;
      at += n;
      size -= n;
    }
    return true;
  }

  boost::asio::ip::tcp::socket socket_;
};

struct Recorded {
  std::vector<std::pair<std::wstring, std::wstring>> notices;  // text, title
  std::vector<std::wstring> restarts;                          // orb ids
  int closes = 0;
  int downloads = 0;
  std::vector<std::pair<std::wstring, std::wstring>> fetches;  // host, url
  UiServerServices::HttpDone lastFetchDone;
  std::vector<std::string> languages;
};

class UiServerFixture : public ::testing::Test {
 protected:
  UiServerFixture() {
    servers.push_back(std::make_unique<OrbitalServer>(L"orb1", L"First Orbital", L"127.0.0.1", 0));
    servers.push_back(std::make_unique<OrbitalServer>(L"orb2", L"Second Orbital", L"127.0.0.1", 0));
  }

  // Builds the server; tests change settings and services before.
  void Start(const char* bindAddress = "127.0.0.1") {
    UiServerServices s;
    s.languageText = [](const std::string& id) { return L"<" + WidenBytes(id) + L">"; };
    s.trayNotification = [this](const std::wstring& t, const std::wstring& title) {
      rec.notices.emplace_back(t, title);
    };
    s.closeApplication = [this] { ++rec.closes; };
    s.restart = [this](const std::wstring& orb) { rec.restarts.push_back(orb); };
    s.orbitalServers = [this] {
      std::vector<const OrbitalServer*> out;
      for (auto& server : servers) out.push_back(server.get());
      return out;
    };
    s.makeTick = [this] { return L"tick" + std::to_wstring(++ticks); };
    s.versionString = [] { return std::wstring(L"7.4.34"); };
    s.consoleInfo = [this](MacKey mac) {
      auto it = consoles.find(mac);
      return it == consoles.end() ? UiConsoleInfo{} : it->second;
    };
    s.httpGet = [this](const std::wstring& host, std::uint16_t port, const std::wstring& url,
                       UiServerServices::HttpDone done) {
      EXPECT_EQ(port, 80);
      rec.fetches.emplace_back(host, url);
      rec.lastFetchDone = std::move(done);
    };
    s.downloadWebUI = [this] { ++rec.downloads; };
    s.applyLanguage = [this](const std::string& body) {
      rec.languages.push_back(body);
      return true;
    };
    if (customize) customize(s);
    UiServerOptions options;
    options.bindAddress = bindAddress;
    options.udpPort = 0;
    options.tcpPort = 0;
    server = std::make_unique<_uihandler>(h.io, h.engine, config, std::move(s), options);
    // What the engine object says to the UIs reaches them through the
    // server, as in the engine.
    h.ui.forward = server.get();
    h.engine.sessionHost = &languageHost;
  }

  // Registration datagrams the engine sent to the orbital servers.
  int Registrations() const {
    int n = 0;
    for (const auto& d : h.peers.sent) n += d.bytes.rfind("QEV_ORBITAL_REGISTER;", 0) == 0;
    return n;
  }

  boost::asio::ip::udp::endpoint ServerUdp(const char* address = "127.0.0.1") const {
    return {boost::asio::ip::make_address_v4(address), server->UdpPort()};
  }

  // Runs every handler that is ready, including those the first ones made
  // ready.
  void Pump() {
    for (int i = 0; i < 4; ++i) {
      h.io.restart();
      while (h.io.poll() > 0) {
      }
    }
  }
  // Runs handlers until `done` holds (a TCP segment may take a moment).
  template <class P>
  bool PumpUntil(P done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      h.io.restart();
      h.io.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Sends one datagram from `ui` and lets the server handle it.
  void Say(UdpUi& ui, const std::string& text) {
    ui.Send(text, ServerUdp());
    Pump();
  }
  // Attaches `ui` and clears what that produced.
  void AttachUdp(UdpUi& ui) {
    Say(ui, "QEV_CLIENT_ATTACH;");
    ASSERT_EQ(ui.Take(), Lines{L"QEV_CLIENT_ATTACH;"});
    h.ClearRecords();
  }

  // Language texts as "<ID>", for the engine object as for the UI server.
  struct BracketedLanguage : SessionHost {
    std::wstring LanguageText(const std::string& id) const override { return L"<" + WidenBytes(id) + L">"; }
  } languageHost;
  EngineHarness h;
  FixedUiSettings config;
  std::vector<std::unique_ptr<OrbitalServer>> servers;
  std::map<MacKey, UiConsoleInfo> consoles;
  std::function<void(UiServerServices&)> customize;
  Recorded rec;
  int ticks = 0;
  std::unique_ptr<_uihandler> server;
};

}  // namespace qev::testing
