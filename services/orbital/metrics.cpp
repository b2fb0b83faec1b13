/*
 * Builds the "/metrics" answer from the lobby's counters, gauges passed in at the moment of
 * asking, and the relay and registration counters. LineCounts keeps a fixed name-to-count map for
 * each direction, and LobbyMetrics keeps those maps plus plain integers. MetricsText writes each
 * family through Exposition, which adds a HELP and TYPE header before its samples. MetricsAccess
 * is parsed once from the --metrics-from entries and then asked for each request's peer address.
 */
#include "services/orbital/metrics.h"

#include "common/orbital_lines.h"

#include <sstream>

namespace qev::orbital {

namespace L = orbital_lines;
namespace ip = boost::asio::ip;

namespace {

// Every line an engine sends, by name.
const std::vector<std::string_view>& EngineLineNames() {
  // Built once on first use. LineCounts keeps views into this list, which lives for the whole
  // program.
  static const std::vector<std::string_view> names = {
      NameOf(L::kAuthSecure),         NameOf(L::kEngineStatus),     NameOf(L::kStats),
      NameOf(L::kKeepalive),          NameOf(L::kGetContacts),      NameOf(L::kAddContact),
      NameOf(L::kRemoveContact),      NameOf(L::kDeliver),          NameOf(L::kLocalConsole),
      NameOf(L::kGetVectors),         NameOf(L::kVector),           NameOf(L::kCreateVector),
      NameOf(L::kSpecificCount),      NameOf(L::kSpecific),         NameOf(L::kChatMode),
      NameOf(L::kChat),               NameOf(L::kPm),               NameOf(L::kInvite),
      NameOf(L::kOrbCommand),         NameOf(L::kArenaKick),        NameOf(L::kArenaBan),
      NameOf(L::kGetProfile),         NameOf(L::kGetAvatar),        NameOf(L::kAddFriendReq),
      NameOf(L::kAcceptFriendReq),    NameOf(L::kCancelFriendReq),  NameOf(L::kIgnoreFriendReq),
      NameOf(L::kRemoveFriend),       NameOf(L::kBlockUser),        NameOf(L::kUnblockUser),
      NameOf(L::kGetPendingFriendReqList), NameOf(L::kGetIgnoredFriendReqList),
      NameOf(L::kGetBlockedUserList), NameOf(L::kRelayCapable),     NameOf(L::kRelayQuery),
      NameOf(L::kRegisterAuthCapable), NameOf(L::kPeerKey),
  };
  return names;
}

// Every line the server sends, by name; deliveries go out under their kind.
const std::vector<std::string_view>& ServerLineNames() {
  static const std::vector<std::string_view> names = {
      NameOf(L::kAdminPrivileges),      NameOf(L::kAppSpecific),        NameOf(L::kAuthFailed),
      NameOf(L::kUserData),             NameOf(L::kAvatar),             NameOf(L::kArenaEntered),
      NameOf(L::kChallenge),            NameOf(L::kChatLine),           NameOf(L::kContactAdded),
      NameOf(L::kContactRemoved),       NameOf(L::kContactList),        NameOf(L::kKeepaliveRequest),
      NameOf(L::kModeratorPrivileges),  NameOf(L::kSynced),             NameOf(L::kSpecificCountAnswer),
      NameOf(L::kSubArena),             NameOf(L::kRemoveSubArena),     NameOf(L::kSubArenaUpdate),
      NameOf(L::kJoinsChat),            NameOf(L::kJoinsArena),         NameOf(L::kLeavesChat),
      NameOf(L::kLeavesArena),          NameOf(L::kProfile),            NameOf(L::kArenaPasswordRefused),
      NameOf(L::kArenaRefused),         NameOf(L::kArenaFull),          NameOf(L::kOrbPm),
      NameOf(L::kOrbInvite),            NameOf(L::kFriendReqSent),      NameOf(L::kFriendReqAccepted),
      NameOf(L::kFriendReqCancelled),   NameOf(L::kFriendReqIgnored),   NameOf(L::kFriendRemoved),
      NameOf(L::kPendingFriendReqList), NameOf(L::kIgnoredFriendReqList), NameOf(L::kUserBlocked),
      NameOf(L::kUserUnblocked),        NameOf(L::kBlockedUserList),    L::kDeliverAddress,
      L::kDeliverAddressAnswer,         L::kDeliverGone,                NameOf(L::kRelayPeer),
      NameOf(L::kRegisterSecret),       NameOf(L::kPeerKeyOf),
  };
  return names;
}

// The label value of every DropReason but None.
constexpr std::array<std::pair<DropReason, std::string_view>, 7> kDropLabels = {{
    {DropReason::Idle, "idle"},
    {DropReason::LoginTimeout, "login_timeout"},
    {DropReason::SlowReader, "slow_reader"},
    {DropReason::OversizedLine, "oversized_line"},
    {DropReason::NotAnEngine, "not_an_engine"},
    {DropReason::Replaced, "replaced"},
    {DropReason::Kicked, "kicked"},
}};
// Ties the table to the enum: the build fails if the label count stops matching Kicked's value.
static_assert(kDropLabels.size() == static_cast<std::size_t>(DropReason::Kicked));

// With no ";" the whole text is the name. "QEV_X;a;b" gives "QEV_X".
std::string_view NameOfLine(std::string_view line) { return line.substr(0, line.find(';')); }

// Writes metric families in the text format.
class Exposition {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  }
  void Sample(std::string_view name, std::uint64_t value) { out_ << name << ' ' << value << '\n'; }
  // Label values are escaped as the text format requires: backslash and quote get a backslash and
  // a newline becomes "\n". For example, a"b is written as a\"b.
  void Sample(std::string_view name, std::string_view label, std::string_view value, std::uint64_t n) {
    out_ << name << '{' << label << "=\"";
    for (char c : value) {
      if (c == '\\' || c == '"') out_ << '\\';
      if (c == '\n') {
        out_ << "\\n";
        continue;
      }
      out_ << c;
    }
    out_ << "\"} " << n << '\n';
  }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace

// Every known name, plus kOther, starts at zero, so each appears in the answer before it is ever
// seen.
LineCounts::LineCounts(const std::vector<std::string_view>& known) {
  for (std::string_view name : known) counts_.emplace(name, 0);
  counts_.emplace(kOther, 0);
}

void LineCounts::Count(std::string_view line) {
  auto it = counts_.find(NameOfLine(line));
  // A name outside the table falls into "other", so client input never adds keys.
  ++(it == counts_.end() ? counts_.find(kOther) : it)->second;
}

std::uint64_t LineCounts::Of(std::string_view name) const {
  auto it = counts_.find(name);
  // An unknown name reads as zero rather than failing.
  return it == counts_.end() ? 0 : it->second;
}

LobbyMetrics::LobbyMetrics() : linesIn_(EngineLineNames()), linesOut_(ServerLineNames()) {}

void LobbyMetrics::ClientDropped(DropReason why) {
  // None is never counted, so Dropped(None) stays zero.
  if (why != DropReason::None) ++dropped_[static_cast<std::size_t>(why)];
}

std::string MetricsText(const LobbyGauges& gauges, const LobbyMetrics& lobby, const RelayCounters& relay,
                        const RegistrationCounters& registrations) {
  Exposition x;
  x.Family("qev_orbital_users_online", "gauge", "Users signed in now.");
  x.Sample("qev_orbital_users_online", gauges.usersOnline);
  x.Family("qev_orbital_sessions", "gauge", "Engine connections open now, signed in or not.");
  x.Sample("qev_orbital_sessions", gauges.sessions);
  x.Family("qev_orbital_arenas_in_use", "gauge", "Arenas with someone inside, user arenas included.");
  x.Sample("qev_orbital_arenas_in_use", gauges.arenasInUse);

  x.Family("qev_orbital_lines_in_total", "counter", "Lines received from engines, by line name.");
  // All() is an ordered map, so kinds come out sorted by name, with "other" among them.
  for (const auto& [kind, n] : lobby.LinesIn().All()) x.Sample("qev_orbital_lines_in_total", "kind", kind, n);
  x.Family("qev_orbital_lines_out_total", "counter", "Lines sent to engines, by line name.");
  for (const auto& [kind, n] : lobby.LinesOut().All()) x.Sample("qev_orbital_lines_out_total", "kind", kind, n);

  x.Family("qev_orbital_deliveries_relayed_total", "counter",
           "Address deliveries passed from one engine to another.");
  x.Sample("qev_orbital_deliveries_relayed_total", lobby.DeliveriesRelayed());
  x.Family("qev_orbital_logins_rejected_total", "counter", "Login answers refused (unknown user or wrong password).");
  x.Sample("qev_orbital_logins_rejected_total", lobby.LoginsRejected());
  x.Family("qev_orbital_clients_dropped_total", "counter", "Connections the server ended itself, by reason.");
  // Each reason in the table is written even at zero. None has no label and is never written.
  for (const auto& [why, label] : kDropLabels)
    x.Sample("qev_orbital_clients_dropped_total", "reason", label, lobby.Dropped(why));
  x.Family("qev_orbital_database_errors_total", "counter", "Database statements that failed.");
  x.Sample("qev_orbital_database_errors_total", lobby.DatabaseErrors());

  x.Family("qev_orbital_relay_datagrams_total", "counter", "Peer datagrams the UDP relay passed on.");
  x.Sample("qev_orbital_relay_datagrams_total", relay.relayed);
  x.Family("qev_orbital_relay_bytes_total", "counter", "Bytes the UDP relay passed on.");
  x.Sample("qev_orbital_relay_bytes_total", relay.relayedBytes);
  x.Family("qev_orbital_relay_dropped_total", "counter", "Relay datagrams dropped, by cause.");
  x.Sample("qev_orbital_relay_dropped_total", "cause", "unregistered", relay.droppedUnknownSender);
  x.Sample("qev_orbital_relay_dropped_total", "cause", "refused", relay.droppedRefused);
  x.Sample("qev_orbital_relay_dropped_total", "cause", "over_cap", relay.droppedRate);
  x.Family("qev_orbital_signed_registrations_total", "counter",
           "Signed UDP registrations, by whether they proved their session.");
  x.Sample("qev_orbital_signed_registrations_total", "result", "accepted", registrations.signedAccepted);
  x.Sample("qev_orbital_signed_registrations_total", "result", "refused", registrations.signedRefused);
  return x.Text();
}

// An empty list yields access for loopback only. "any" may sit among addresses and simply
// overrides them.
std::optional<MetricsAccess> MetricsAccess::Parse(const std::vector<std::string>& entries, std::string* error) {
  MetricsAccess access;
  for (const std::string& entry : entries) {
    if (entry == "any") {
      access.anyone_ = true;
      continue;
    }
    boost::system::error_code ec;
    // A bare address becomes a one-host network: /32 for IPv4, /128 for IPv6.
    if (entry.find('/') == std::string::npos) {
      ip::address a = ip::make_address(entry, ec);
      if (!ec && a.is_v4()) access.v4_.emplace_back(a.to_v4(), 32);
      if (!ec && a.is_v6()) access.v6_.emplace_back(a.to_v6(), 128);
    } else if (auto n4 = ip::make_network_v4(entry, ec); !ec) {
      access.v4_.push_back(n4.canonical());
    } else if (auto n6 = ip::make_network_v6(entry, ec); !ec) {
      access.v6_.push_back(n6.canonical());
    }
    // ec holds the result of the last parse tried for this entry. The first bad entry ends
    // parsing.
    if (ec) {
      if (error) *error = "--metrics-from takes an address, a network (address/prefix) or \"any\": " + entry;
      return std::nullopt;
    }
  }
  return access;
}

bool MetricsAccess::Allows(const ip::address& from) const {
  // With "any", the peer address is not looked at at all.
  if (anyone_) return true;
  ip::address a = from;
  // An IPv6 socket sees IPv4 peers as mapped addresses.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  if (a.is_loopback()) return true;
  if (a.is_v4()) {
    for (const auto& net : v4_) {
      if (ip::network_v4(a.to_v4(), net.prefix_length()).canonical() == net) return true;
    }
  } else {
    for (const auto& net : v6_) {
      // IPv6 peers are compared against the IPv6 networks only, by the same widening.
      if (ip::network_v6(a.to_v6(), net.prefix_length()).canonical() == net) return true;
    }
  }
  // A peer that is in no listed network and is not loopback is refused.
  return false;
}

}  // namespace qev::orbital
