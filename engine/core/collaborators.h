#pragma once
// How the engine object reaches the world. The engine decides; these objects
// act: the UI server sends UI lines, the orbital connection sends orbital
// lines, the peer transport sends datagrams, the capture manager captures and
// injects. The application wires the real ones; tests pass recording fakes.
// Every call arrives on the I/O thread.

#include "engine/core/peer_seal.h"

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qev {

class CQevEngine;
class SelvoAdapter;
struct OrbitalServer;

// The attached user interfaces.
class UiOutput {
 public:
  virtual ~UiOutput() = default;
  // One UI protocol line to every attached UI.
  virtual void SendUiLine(const std::wstring& line) = 0;
  // A chat line from `sender` (e.g. "Local Qev Engine") to every attached UI.
  virtual void SendChatLine(const std::wstring& sender, const std::wstring& text) = 0;
};

// The current orbital connection; it drops lines while not connected.
class OrbitalOutput {
 public:
  virtual ~OrbitalOutput() = default;
  virtual void SendOrbitalLine(const std::wstring& line) = 0;
  // Connects to `server`'s TCP endpoint unless connected already.
  virtual void Connect(const OrbitalServer& server) {}
  virtual bool IsConnected() const { return false; }
  // Closes the current connection (silently) and puts a fresh, unconnected
  // one in its place.
  virtual void Renew() {}
};

// The engine's UDP peer transport. Sends report nothing back: a datagram that
// cannot go is lost like any other.
class PeerTransport {
 public:
  virtual ~PeerTransport() = default;
  virtual void Send(const boost::asio::ip::udp::endpoint& to, const void* data, std::size_t size) = 0;
  // The same, never through the relay: the probe of a relayed contact's
  // direct path.
  virtual void SendDirect(const boost::asio::ip::udp::endpoint& to, const void* data, std::size_t size) {
    Send(to, data, size);
  }
  // The home router's discovery search, sent once at start.
  virtual void StartRouterSearch() {}
};

// The capture manager: adapters, capture threads, injection.
class CaptureManager {
 public:
  virtual ~CaptureManager() = default;
  // PSP mode only: the timer that watches the wireless network name.
  virtual void StartWirelessNameTimer() {}
  virtual void ActivateAdapters(bool pspMode) = 0;
  // Puts one Ethernet frame on every open adapter.
  virtual void InjectFrame(const std::uint8_t* frame, std::size_t size) = 0;
  // Keeps `adapter`, the one console traffic was forwarded from, as the
  // only open adapter (the frame switch says which).
  virtual void SelectAdapter(SelvoAdapter& adapter) {}
};

// What the engine needs of the settings, copied in by the application.
struct EngineSettings {
  std::uint16_t qevPort = 0;     // peer port; 0 lets the system choose
  std::size_t peerSocketBufferBytes = 0;  // 0: the system's default
  bool pspMode = false;          // qevPSPMode
  bool webUIOutdated = false;    // the web UI package must be fetched at start
  std::string versionString;     // carried in pings
  std::wstring notYetText;       // language text of "ID_NOTYET"
  // The engine's long-term key pair for sealed links; unset: it announces
  // no key and seals nothing.
  std::optional<PeerKeyPair> peerKey;
};

// Steps of Start() that other subsystems own. Each may be empty.
struct EngineStartHooks {
  std::function<std::unique_ptr<CaptureManager>(CQevEngine&)> createCapture;
  std::function<void(CQevEngine&)> createOrbitalConnection;
  std::function<void(CQevEngine&)> downloadWebUI;
};

// Makes the peer transport, bound to 0.0.0.0 and `engine.settings.qevPort`,
// when the engine is constructed. Empty: datagrams go nowhere.
using PeerTransportFactory = std::function<std::unique_ptr<PeerTransport>(CQevEngine&)>;

}  // namespace qev
