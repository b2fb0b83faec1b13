#pragma once
// The relay on the server's UDP port, for engines that cannot reach each
// other directly (a symmetric NAT on either side gives every destination a
// new public port, so the endpoints the server reflects never work between
// them). An engine wraps a peer datagram with the name of the user it is
// for; the relay sends it on to that user's registration source (the NAT's
// mapping towards this server, which stays valid because it belongs to the
// server's own address), wrapped with the sender's name.
//
// Safe forms: a relay datagram is taken only from the sender's registration
// source; both users must be signed in from those addresses (or, for
// engines that sign their registrations, have their authenticated
// registrations there), have announced the relay and share an arena or have
// each other as messenger contacts (the lobby decides); every sender has a
// rate cap. Everything dropped is counted.

#include "services/orbital/registrar.h"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qev::orbital {

// What the relay asks of the lobby.
class RelayPolicy {
 public:
  virtual ~RelayPolicy() = default;
  // Whether `senderKey`, whose datagram came from `from` (its registration
  // source), may have it relayed to `recipientKey` now; when it may,
  // `senderName` is the name to carry as the account spells it, and `to`
  // where to send.
  virtual bool MayRelay(const std::string& senderKey, const boost::asio::ip::udp::endpoint& from,
                        const std::string& recipientKey, std::string& senderName,
                        boost::asio::ip::udp::endpoint& to) = 0;
};

struct RelayCounters {
  std::uint64_t relayed = 0;
  std::uint64_t relayedBytes = 0;
  std::uint64_t droppedUnknownSender = 0;  // not from a registration source
  std::uint64_t droppedRefused = 0;        // the lobby said no
  std::uint64_t droppedRate = 0;           // past the sender's cap
};

class Relay {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    double datagramsPerSecond = 5000;
    double bitsPerSecond = 8'000'000;
  };
  struct Out {
    boost::asio::ip::udp::endpoint to;
    std::string bytes;
  };

  Relay(EndpointBook& book, RelayPolicy& policy, Limits limits);

  static bool IsRelayDatagram(std::string_view datagram);
  // One relay datagram from `from`: what to send where, or nothing when it
  // is dropped.
  std::optional<Out> Handle(std::string_view datagram, const boost::asio::ip::udp::endpoint& from,
                            Clock::time_point now = Clock::now());
  const RelayCounters& Counters() const { return counters_; }

 private:
  // A sender's allowance: it refills at the cap's rate and holds at most
  // one second's worth.
  struct Bucket {
    double datagrams;
    double bits;
    Clock::time_point at;
  };
  bool Spend(const std::string& senderKey, std::size_t bytes, Clock::time_point now);

  EndpointBook& book_;
  RelayPolicy& policy_;
  Limits limits_;
  std::map<std::string, Bucket> buckets_;
  RelayCounters counters_;
};

}  // namespace qev::orbital
