#pragma once
// The UI protocol server on loopback in front of an engine object wired to
// recording fakes, for the UI fuzz targets: one rig per input, so no state
// passes from one input to the next. The engine's I/O runs on the fuzzer's
// thread; Pump runs what is ready.

#include "common/text.h"
#include "tests/support/fixed_ui_settings.h"
#include "engine/core/engine.h"
#include "engine/orbital/orbital_connection.h"
#include "engine/ui/uihandler.h"
#include "fuzz/engine/fuzz_check.h"
#include "tests/support/engine_harness.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qev::fuzz {

// Settings and engine state picked by one byte of the input:
//   1 qevUIClose, 2 qevAutoLogin, 4 the orbital link is connected,
//   8 logged in, in an arena, with contacts, consoles and a backlog,
//  16 qevAcceptRemote.
class UiRig {
 public:
  explicit UiRig(std::uint8_t mode) {
    config_.qevUIClose = (mode & 1) != 0;
    config_.qevAutoLogin = (mode & 2) != 0;
    config_.qevAcceptRemote = (mode & 16) != 0;
    config_.qevCodepage = 1252;
    config_.qevUsername = L"player";
    config_.qevPassword = "s\xc3\xa9" "cret";
    h_.orbital.connected = (mode & 4) != 0;
    servers_.push_back(std::make_unique<OrbitalServer>(L"orb1", L"First Orbital", L"127.0.0.1", 0));
    servers_.push_back(std::make_unique<OrbitalServer>(L"orb2", L"Second Orbital", L"127.0.0.1", 0));
    servers_[0]->roundTrip = 42;
    if (mode & 8) FillEngine();

    UiServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.udpPort = 0;
    options.tcpPort = 0;
    server_ = std::make_unique<_uihandler>(h_.io, h_.engine, config_, Services(), options);
  }

  _uihandler& Server() { return *server_; }
  testing::EngineHarness& Harness() { return h_; }
  boost::asio::io_context& Io() { return h_.io; }

  void Pump() {
    for (int i = 0; i < 4; ++i) {
      h_.io.restart();
      while (h_.io.poll() > 0) {
      }
    }
  }

  // What the commands did besides their replies: orbital lines checked and
  // counted, the backlog's limit checked.
  std::size_t TakeEffects() {
    auto& h = h_;
    for (const auto& line : h.orbital.lines) {
      Require(StartsWith(line, L"QEV_"), "orbital lines begin QEV_");
      const std::string framed = FrameOrbitalLine(line);
      Require(std::count(framed.begin(), framed.end(), OrbitalConnection::kTerminator) == 1,
              "an orbital line frames as one line");
    }
    Require(h.engine.pendingLines.size() <= CQevEngine::kMaxPendingLines, "the backlog keeps its limit");
    const std::size_t effects = h.orbital.lines.size() + h.ui.lines.size() + notices_ + closes_ + restarts_ +
                                fetches_ + downloads_ + h_.peers.sent.size();
    h.ClearRecords();
    notices_ = closes_ = restarts_ = fetches_ = downloads_ = 0;
    return effects;
  }

 private:
  UiServerServices Services() {
    UiServerServices s;
    s.languageText = [](const std::string& id) { return L"<" + WidenBytes(id) + L">"; };
    s.trayNotification = [this](const std::wstring&, const std::wstring&) { ++notices_; };
    s.closeApplication = [this] { ++closes_; };
    s.restart = [this](const std::wstring&) { ++restarts_; };
    s.orbitalServers = [this] {
      std::vector<const OrbitalServer*> out;
      for (auto& server : servers_) out.push_back(server.get());
      return out;
    };
    s.makeTick = [] { return std::wstring(L"0123456789abcdef"); };
    s.versionString = [] { return std::wstring(L"7.4.34"); };
    s.consoleInfo = [](MacKey mac) {
      // A family per console from its last byte, so that every kind of
      // instructions comes up.
      const int family = static_cast<int>(mac & 0xFF) % 14;
      return UiConsoleInfo{family, L"Console " + std::to_wstring(family)};
    };
    s.metrics = [] { return UiMetrics{L"eth0", 1, L"PSP_AULUS"}; };
    // Answered from the I/O loop, as the HTTP client answers.
    s.httpGet = [this](const std::wstring&, std::uint16_t, const std::wstring&, UiServerServices::HttpDone done) {
      ++fetches_;
      boost::asio::post(h_.io, [done] { done(200, std::string("<p>\x01;\t\xff</p>", 11)); });
    };
    s.downloadWebUI = [this] { ++downloads_; };
    s.applyLanguage = [](const std::string&) { return true; };
    return s;
  }

  void FillEngine() {
    CQevEngine& e = h_.engine;
    h_.LogIn();
    e.sessionKey = L"c2Vzc2lvbmtleQ==";
    e.currentArena = L"Lobby/Halo";
    e.arenaLine = L"QEV_CLIENT_VECTOR;Lobby/Halo;Halo;";
    e.chatMode = L"General Chat";
    e.chatMembers = {L"ann", L"bob"};
    e.lastChatLine = L"QEV_CLIENT_CHAT;General Chat;Qev Orbital Mesh;Welcome;";
    auto ann = e.AddMessengerContact(L"ann");
    ann->online = 1;
    ann->devices = {0x0200030A0B0C};
    e.AddMessengerContact(L"cid");
    if (auto bob = e.AddArenaContact(L"bob", L"10.1.2.3", 4000)) {
      bob->lastSeenAt = e.Now();
      bob->roundTrip = 12;
      bob->remoteText = L"ready";
      bob->devices = {0x020001000001};
    }
    for (int i = 0; i < 3; ++i) e.pendingLines.insert(L"QEV_CLIENT_PM_BACKLOG;ann;m" + std::to_wstring(i) + L";");
    e.localDevices = {0x020002000102, 0x00041F123456};
    for (MacKey mac = 0x020009000000; mac < 0x02000900000E; ++mac) e.failedAssignments.insert(mac);
  }

  testing::EngineHarness h_;
  FixedUiSettings config_;
  std::vector<std::unique_ptr<OrbitalServer>> servers_;
  std::size_t notices_ = 0, closes_ = 0, restarts_ = 0, fetches_ = 0, downloads_ = 0;
  std::unique_ptr<_uihandler> server_;
};

}  // namespace qev::fuzz
