// The relay's side of the lobby: which engines announced it, and whether two
// users may have datagrams relayed between them; and what makes a
// registration trustworthy enough for it: the secret of each session whose
// engine signs its registrations, the check of a signed registration
// against it, and the peer keys engines announce. On the server's one I/O
// thread.

#include "common/orbital_lines.h"
#include "common/registration_mac.h"
#include "services/orbital/lobby.h"
#include "services/orbital/lobby_shared.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>

namespace qev::orbital {

namespace L = orbital_lines;
using namespace lobby_shared;
using boost::asio::ip::udp;

namespace {

// How long an answer of the store about two users' contact lists is used.
constexpr std::chrono::seconds kContactAnswerLife{5};

bool Lists(const std::vector<std::string>& contacts, const std::string& key) {
  return std::any_of(contacts.begin(), contacts.end(), [&](const std::string& c) { return NameKey(c) == key; });
}

constexpr std::size_t kPeerKeyDigits = 64;

bool IsPeerKey(const std::string& text) {
  return text.size() == kPeerKeyDigits && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

void Lobby::OnRelayCapable(Session& s, const Fields& f) { s.client.relay = true; }

void Lobby::OnRegisterAuth(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1] != "1") return;
  // A fresh secret each time the engine asks: it starts counting again.
  ClientState& c = s.client;
  c.signsRegistrations = true;
  c.registrationSecret = NewRegistrationSecret();
  c.registrationCounter = 0;
  Send(s, Line(L::kRegisterSecret, RegistrationSecretHex(c.registrationSecret)));
}

bool Lobby::VerifyRegistration(const std::string& key, const RegistrationSignature& signature) {
  auto it = online_.find(key);
  if (it == online_.end()) return false;
  ClientState& c = it->second->client;
  // An old counter is a replay, whatever its MAC.
  if (c.registrationSecret.empty() || signature.counter <= c.registrationCounter) return false;
  if (!VerifyRegistrationSignature(c.registrationSecret, signature)) return false;
  c.registrationCounter = signature.counter;
  return true;
}

void Lobby::OnPeerKey(Session& s, const Fields& f) {
  if (f.size() < 2 || !IsPeerKey(f[1])) return;
  s.client.peerKey = boost::algorithm::to_lower_copy(f[1]);
}

void Lobby::OnRelayQuery(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].empty() || f[1].size() > kMaxNameBytes) return;
  const bool possible = RelayTarget(s, NameKey(f[1])).has_value();
  Send(s, Line(L::kRelayPeer, f[1], possible ? "1" : "0"));
}

bool Lobby::MayRelay(const std::string& senderKey, const udp::endpoint& from, const std::string& recipientKey,
                     std::string& senderName, udp::endpoint& to) {
  auto it = online_.find(senderKey);
  if (it == online_.end()) return false;
  Session& sender = *it->second;
  if (sender.client.signsRegistrations) {
    // Only the socket that proved the session speaks for it.
    if (!book_.Authenticated(senderKey) || book_.SourceOf(senderKey) != from) return false;
  } else if (sender.RemoteAddress() != from.address()) {
    // The registration came from `from`; it counts only from the address the
    // user signed in from, as for address delivery.
    return false;
  }
  std::optional<udp::endpoint> target;
  try {
    target = RelayTarget(sender, recipientKey);
  } catch (const StoreError& e) {
    // Asked from the UDP socket's handler, where nothing else would catch it.
    DatabaseFailed(e);
  }
  if (!target) return false;
  senderName = sender.client.name;
  to = *target;
  return true;
}

std::optional<udp::endpoint> Lobby::RelayTarget(Session& sender, const std::string& recipientKey) {
  if (!sender.client.relay || recipientKey == sender.client.key) return std::nullopt;
  auto it = online_.find(recipientKey);
  if (it == online_.end()) return std::nullopt;
  Session& recipient = *it->second;
  if (!recipient.client.relay) return std::nullopt;
  auto source = book_.SourceOf(recipientKey);
  if (!source) return std::nullopt;
  if (recipient.client.signsRegistrations ? !book_.Authenticated(recipientKey)
                                          : source->address() != recipient.RemoteAddress())
    return std::nullopt;
  if (Blocks(recipient, sender.client.key) || !Related(sender, recipient)) return std::nullopt;
  return source;
}

void Lobby::ForgetContactAnswer(const std::string& a, const std::string& b) {
  auto pair = std::minmax(a, b);
  contactPairs_.erase({pair.first, pair.second});
}

bool Lobby::Related(Session& a, Session& b) {
  if (!a.client.arena.empty() && a.client.arena == b.client.arena) return true;
  auto pair = std::minmax(a.client.key, b.client.key);
  const auto now = Session::Clock::now();
  auto it = contactPairs_.find({pair.first, pair.second});
  if (it == contactPairs_.end() || it->second.until < now) {
    const bool mutual = Lists(store_.Contacts(a.client.name), b.client.key) &&
                        Lists(store_.Contacts(b.client.name), a.client.key);
    it = contactPairs_.insert_or_assign({pair.first, pair.second}, ContactAnswer{mutual, now + kContactAnswerLife})
             .first;
  }
  return it->second.mutual;
}

}  // namespace qev::orbital
