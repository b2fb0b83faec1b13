#pragma once
// An engine object wired to recording fakes and a manual clock: tests see
// every UI line, orbital line and peer datagram the engine sends, and step
// time without sleeping. Header-only; link qev_core.

#include "engine/core/engine.h"
#include "engine/core/manual_time.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qev::testing {

inline boost::asio::ip::udp::endpoint Ep(const char* address, unsigned short port) {
  return boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4(address), port);
}

struct RecordingUi : UiOutput {
  void SendUiLine(const std::wstring& line) override {
    lines.push_back(line);
    if (forward) forward->SendUiLine(line);
  }
  void SendChatLine(const std::wstring& sender, const std::wstring& text) override {
    chats.emplace_back(sender, text);
    if (forward) forward->SendChatLine(sender, text);
  }
  // Also hands every line on, as the engine's relay to the UI server does.
  UiOutput* forward = nullptr;
  std::vector<std::wstring> lines;
  std::vector<std::pair<std::wstring, std::wstring>> chats;
};

struct RecordingOrbital : OrbitalOutput {
  void SendOrbitalLine(const std::wstring& line) override { lines.push_back(line); }
  void Connect(const OrbitalServer& server) override { connects.push_back(&server); }
  bool IsConnected() const override { return connected; }
  void Renew() override { ++renewals; }
  std::vector<std::wstring> lines;
  std::vector<const OrbitalServer*> connects;
  bool connected = false;
  int renewals = 0;
};

struct Datagram {
  boost::asio::ip::udp::endpoint to;
  std::string bytes;
  bool operator==(const Datagram& o) const { return to == o.to && bytes == o.bytes; }
};

struct RecordingPeers {
  std::vector<Datagram> sent;
  int routerSearches = 0;
};

// The engine owns its transport; this one reports into a RecordingPeers the
// test keeps.
class RecordingTransport : public PeerTransport {
 public:
  explicit RecordingTransport(RecordingPeers& peers) : peers_(peers) {}
  void Send(const boost::asio::ip::udp::endpoint& to, const void* data, std::size_t size) override {
    peers_.sent.push_back({to, std::string(static_cast<const char*>(data), size)});
  }
  void StartRouterSearch() override { ++peers_.routerSearches; }

 private:
  RecordingPeers& peers_;
};

inline EngineSettings TestSettings() {
  EngineSettings s;
  s.qevPort = 0;
  s.versionString = "7.4.34";
  s.notYetText = L"Not yet";
  return s;
}

struct EngineHarness {
  explicit EngineHarness(EngineSettings settings = TestSettings(), EngineStartHooks hooks = {})
      : engine(EngineServices{io, time, ui, orbital,
                              [this](CQevEngine&) { return std::make_unique<RecordingTransport>(peers); },
                              std::move(hooks)},
               std::move(settings)) {}

  // Logged in to a synchronised orbital server.
  void LogIn() {
    engine.loggedIn = 1;
    engine.orbName = L"Orbital One";
    engine.userName = L"me";
  }
  void ClearRecords() {
    ui.lines.clear();
    ui.chats.clear();
    orbital.lines.clear();
    peers.sent.clear();
  }

  boost::asio::io_context io;
  ManualTimeSource time;
  RecordingUi ui;
  RecordingOrbital orbital;
  RecordingPeers peers;
  CQevEngine engine;
};

}  // namespace qev::testing
