#pragma once
// The real peer transport as the engine object's PeerTransport: a _p2p bound
// to 0.0.0.0 and the configured peer port, whose datagram handlers read and
// write the engine's session state and contact records.

#include "engine/base/httpclient.h"
#include "engine/core/collaborators.h"
#include "engine/p2p/p2p.h"
#include "engine/p2p/p2p_host.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qev {

class CQevEngine;

// What the transport reports to subsystems beyond the engine object. Each
// may be empty.
struct PeerWiring {
  // Whether a user interface is attached (the UI server's IsAttached).
  // Empty: taken as attached, so messages go to the UI output at once.
  std::function<bool()> uiAttached;
  // The port the socket bound (the settings' portInUse).
  std::function<void(std::uint16_t port)> portInUse;
  // Where the router searches go. Empty: the SSDP group. Only tests inside
  // their own network namespace or with a loopback router set it.
  std::optional<PeerEndpoint> discoveryTarget;
  // For the router's description and mapping requests: the proxy settings.
  // The engine's version is filled in from the engine's settings.
  HttpClientSettings http;
  // The address the socket binds; "0.0.0.0" outside tests.
  std::string bindAddress = "0.0.0.0";
};

// P2pHost over a CQevEngine.
class EngineP2pHost : public P2pHost {
 public:
  EngineP2pHost(CQevEngine& engine, PeerWiring wiring);

  TimePoint Now() const override;
  std::wstring CurrentArena() const override;
  bool InArena() const override;
  std::int32_t ArenaStatus() const override;
  std::int32_t ArenaStatusDetail() const override;
  std::int32_t RoutingMode() const override;
  std::int32_t GcnCast() const override;
  std::wstring EngineVersion() const override;
  void SetReachable() override;
  void CountReceivedBytes(std::size_t bytes) override;
  void SetPortInUse(std::uint16_t port) override;
  bool FindMessengerPing(const PeerEndpoint& sender, MessengerPingState& out) override;
  void StoreMessengerPing(const std::wstring& name, const MessengerPingResult& r) override;
  bool FindArenaPing(const PeerEndpoint& sender, ArenaPingState& out) override;
  void StoreArenaPing(const std::wstring& name, const ArenaPingResult& r) override;
  bool IsMessengerContactAt(const PeerEndpoint& sender) const override;
  bool IsArenaContactAt(const PeerEndpoint& sender) const override;
  bool IsMessengerContactNamedAt(const std::wstring& name, const PeerEndpoint& sender) const override;
  bool IsArenaContactNamedAt(const std::wstring& name, const PeerEndpoint& sender) const override;
  void SetArenaDirectedAt(const std::wstring& name, TimePoint at) override;
  std::size_t PendingLineCount() const override;
  void AddPendingLine(const std::wstring& line) override;
  bool UiAttached() const override;
  void SendToUis(const std::wstring& line) override;
  void HandleIncomingP2PFrame(const std::uint8_t* data, std::size_t length,
                              const PeerEndpoint& sender) override;
  void HandleOrbHello(const std::vector<std::string>& fields, const PeerEndpoint& sender,
                      bool refused) override;
  std::optional<RelayRoute> RelayRouteTo(const PeerEndpoint& to) override;
  std::optional<std::pair<PeerEndpoint, std::size_t>> UnwrapRelayed(const std::uint8_t* data, std::size_t n,
                                                                    const PeerEndpoint& from) override;
  void NoteDirect(const PeerEndpoint& from) override;
  void PathProof(const std::string& token, const PeerEndpoint& from) override;
  void PortMapped(std::uint16_t port) override;
  SealStep SealFor(const PeerEndpoint& to, const std::uint8_t* data, std::size_t n,
                   std::vector<std::uint8_t>& out) override;
  Opened OpenFrom(const PeerEndpoint& from, std::uint8_t* data, std::size_t n, std::size_t& innerLength,
                  std::vector<std::uint8_t>& reply) override;
  bool RefusesPlain(const PeerEndpoint& from, std::uint8_t kind) override;

 private:
  CQevEngine& engine_;
  PeerWiring wiring_;
};

class EnginePeerTransport : public PeerTransport {
 public:
  // Throws as _p2p does when the socket cannot be opened or bound.
  EnginePeerTransport(CQevEngine& engine, PeerWiring wiring);

  void Send(const PeerEndpoint& to, const void* data, std::size_t size) override;
  void SendDirect(const PeerEndpoint& to, const void* data, std::size_t size) override;
  void StartRouterSearch() override;

  _p2p& Transport() { return transport_; }

 private:
  EngineP2pHost host_;
  _p2p transport_;
};

// The factory the application hands the engine object.
PeerTransportFactory MakeEnginePeerTransport(PeerWiring wiring);

}  // namespace qev
