#pragma once
// What the peer transport needs of the engine around it: the session values
// it reads, the contact records its ping answers write, the user interfaces
// it reports to, and the handlers of the datagram kinds that belong to other
// subsystems (frames, orbital server answers). The engine object implements
// it; the transport's tests use a recording fake.

#include "engine/core/time.h"

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qev {

using PeerEndpoint = boost::asio::ip::udp::endpoint;

// The messenger contact a contact ping answer came from, as far as the answer
// needs it.
struct MessengerPingState {
  std::wstring name;
  std::wstring statusText;
  OptionalTime pingSentAt;  // unset when no ping is outstanding
};

// What a contact ping answer writes into that contact. Both ping times are
// unset afterwards.
struct MessengerPingResult {
  TimePoint heardAt;                         // lastHeardAt
  std::optional<std::wstring> statusText;    // only when it changed
  std::optional<std::int32_t> linkQuality;   // only when a ping was outstanding
};

struct ArenaPingState {
  std::wstring name;
  OptionalTime pingSentAt;
  std::int32_t roundTrip = 0;  // the last one measured
};

// What an arena ping answer writes into the arena contact. Both ping times
// are unset afterwards.
struct ArenaPingResult {
  TimePoint seenAt;  // lastSeenAt
  std::int32_t remoteStatus = 0;
  std::int32_t remoteDetail = 0;
  std::wstring remoteText;
  std::optional<std::int32_t> roundTrip;  // only when a ping was outstanding
  std::optional<std::int32_t> pingClass;  // likewise
};

class P2pHost {
 public:
  virtual ~P2pHost() = default;

  virtual TimePoint Now() const = 0;

  // Session values.
  virtual std::wstring CurrentArena() const = 0;  // empty in messenger mode
  virtual bool InArena() const = 0;               // CurrentArena() is not empty
  virtual std::int32_t ArenaStatus() const = 0;
  virtual std::int32_t ArenaStatusDetail() const = 0;
  virtual std::int32_t RoutingMode() const = 0;
  virtual std::int32_t GcnCast() const = 0;
  virtual std::wstring EngineVersion() const = 0;
  virtual void SetReachable() = 0;  // reachability becomes "Yes"
  virtual void CountReceivedBytes(std::size_t bytes) = 0;
  virtual void SetPortInUse(std::uint16_t port) = 0;

  // Contacts, found by the endpoint their engine sends from. An offline
  // messenger contact has no endpoint and is never found.
  virtual bool FindMessengerPing(const PeerEndpoint& sender, MessengerPingState& out) = 0;
  virtual void StoreMessengerPing(const std::wstring& name, const MessengerPingResult& r) = 0;
  virtual bool FindArenaPing(const PeerEndpoint& sender, ArenaPingState& out) = 0;
  virtual void StoreArenaPing(const std::wstring& name, const ArenaPingResult& r) = 0;
  virtual bool IsMessengerContactAt(const PeerEndpoint& sender) const = 0;
  virtual bool IsArenaContactAt(const PeerEndpoint& sender) const = 0;
  // The contact of that name exists and its endpoint is `sender`.
  virtual bool IsMessengerContactNamedAt(const std::wstring& name,
                                         const PeerEndpoint& sender) const = 0;
  virtual bool IsArenaContactNamedAt(const std::wstring& name,
                                     const PeerEndpoint& sender) const = 0;
  // Sets the arena contact's lastDirectedAt.
  virtual void SetArenaDirectedAt(const std::wstring& name, TimePoint at) = 0;

  // The backlog kept while no user interface is attached.
  virtual std::size_t PendingLineCount() const = 0;
  virtual void AddPendingLine(const std::wstring& line) = 0;

  // User interfaces.
  virtual bool UiAttached() const = 0;
  virtual void SendToUis(const std::wstring& line) = 0;

  // Kinds handled by other subsystems.
  virtual void HandleIncomingP2PFrame(const std::uint8_t* data, std::size_t length,
                                      const PeerEndpoint& sender) = 0;
  virtual void HandleOrbHello(const std::vector<std::string>& fields, const PeerEndpoint& sender,
                              bool refused) = 0;

  // The orbital server's relay. Each has a default for hosts without it.
  struct RelayRoute {
    PeerEndpoint server;
    std::string name;
  };
  // Where a datagram for `to` goes instead, when its contact is relayed.
  virtual std::optional<RelayRoute> RelayRouteTo(const PeerEndpoint& to) { return std::nullopt; }
  // A relayed datagram from `from`: the contact endpoint it stands for and
  // the length of the wrapping.
  virtual std::optional<std::pair<PeerEndpoint, std::size_t>> UnwrapRelayed(const std::uint8_t* data,
                                                                             std::size_t n,
                                                                             const PeerEndpoint& from) {
    return std::nullopt;
  }
  // A datagram came straight from `from`.
  virtual void NoteDirect(const PeerEndpoint& from) {}
  // A path token (kind '~') from `from`, unwrapped if it came relayed.
  virtual void PathProof(const std::string& token, const PeerEndpoint& from) {}

  // Sealed links (engine/core/peer_seal.h). The defaults are for hosts
  // without them: everything in the clear.
  enum class SealStep { kPlain, kSealed, kDrop };
  // What goes to `to` for these bytes: themselves, `out`, or nothing.
  virtual SealStep SealFor(const PeerEndpoint& to, const std::uint8_t* data, std::size_t n,
                           std::vector<std::uint8_t>& out) {
    return SealStep::kPlain;
  }
  enum class Opened { kDeliver, kVerified, kDropped };
  // A sealed datagram from `from`, opened in place: kDeliver when
  // [data, data + innerLength) is a datagram to dispatch, kVerified when it
  // was genuine but carries nothing (a hello). `reply` gets what to send
  // back, already sealed.
  virtual Opened OpenFrom(const PeerEndpoint& from, std::uint8_t* data, std::size_t n, std::size_t& innerLength,
                          std::vector<std::uint8_t>& reply) {
    return Opened::kDropped;
  }
  // Plaintext of this kind from `from` is refused: its engine seals.
  virtual bool RefusesPlain(const PeerEndpoint& from, std::uint8_t kind) { return false; }

  // A home router confirmed it forwards `port` of its public address to
  // this engine's peer port.
  virtual void PortMapped(std::uint16_t port) {}
};

}  // namespace qev
