#pragma once
// What qevOrbital counts for its operator, and the text its web service
// answers "/metrics" with (the Prometheus text format, version 0.0.4).
//
// The counters are plain integers: the lobby counts on the server's one I/O
// thread, and the web service, which runs on that same thread, reads them
// when it answers. Labels come only from fixed tables here, never from what
// a client writes, so no client can make the answer grow.

#include "services/orbital/relay.h"
#include "services/orbital/session.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev::orbital {

// Counts per line name, over a fixed set of names; any other name counts as
// "other".
class LineCounts {
 public:
  static constexpr std::string_view kOther = "other";

  explicit LineCounts(const std::vector<std::string_view>& known);
  // `line` is a whole line or just its name: everything before the first ";".
  void Count(std::string_view line);
  std::uint64_t Of(std::string_view name) const;
  const std::map<std::string_view, std::uint64_t, std::less<>>& All() const { return counts_; }

 private:
  std::map<std::string_view, std::uint64_t, std::less<>> counts_;
};

// The lobby's counters since the server started.
class LobbyMetrics {
 public:
  LobbyMetrics();

  void LineIn(std::string_view line) { linesIn_.Count(line); }
  void LineOut(std::string_view line) { linesOut_.Count(line); }
  void DeliveryRelayed() { ++deliveriesRelayed_; }
  void LoginRejected() { ++loginsRejected_; }
  void ClientDropped(DropReason why);
  void DatabaseError() { ++databaseErrors_; }

  const LineCounts& LinesIn() const { return linesIn_; }
  const LineCounts& LinesOut() const { return linesOut_; }
  std::uint64_t DeliveriesRelayed() const { return deliveriesRelayed_; }
  std::uint64_t LoginsRejected() const { return loginsRejected_; }
  std::uint64_t Dropped(DropReason why) const { return dropped_[static_cast<std::size_t>(why)]; }
  std::uint64_t DatabaseErrors() const { return databaseErrors_; }

 private:
  LineCounts linesIn_;
  LineCounts linesOut_;
  std::uint64_t deliveriesRelayed_ = 0;
  std::uint64_t loginsRejected_ = 0;
  std::array<std::uint64_t, static_cast<std::size_t>(DropReason::Kicked) + 1> dropped_{};
  std::uint64_t databaseErrors_ = 0;
};

// How things stand at the moment of asking.
struct LobbyGauges {
  std::size_t usersOnline = 0;
  std::size_t sessions = 0;  // open engine connections, signed in or not
  std::size_t arenasInUse = 0;
};

// The "/metrics" document.
std::string MetricsText(const LobbyGauges& gauges, const LobbyMetrics& lobby, const RelayCounters& relay,
                        const RegistrationCounters& registrations);

// Who may read "/metrics": loopback always; besides it the addresses and
// networks of `--metrics-from` ("192.0.2.7", "10.0.0.0/8", "fd00::/8"), or
// anyone when one of them is "any".
class MetricsAccess {
 public:
  // Nothing when an entry is none of these; `error` then says which.
  static std::optional<MetricsAccess> Parse(const std::vector<std::string>& entries, std::string* error = nullptr);
  bool Allows(const boost::asio::ip::address& from) const;

 private:
  bool anyone_ = false;
  std::vector<boost::asio::ip::network_v4> v4_;
  std::vector<boost::asio::ip::network_v6> v6_;
};

}  // namespace qev::orbital
