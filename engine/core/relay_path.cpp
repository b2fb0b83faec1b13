// The path to each contact: direct, or through the orbital server's relay.
// I/O thread only.

#include "common/line_format.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/core/peer_lines.h"

#include <cstring>
#include <ostream>
#include <random>

namespace qev {

namespace L = orbital_lines;

namespace {

constexpr std::string_view kRelayedName = NameOf(L::kRelayed);

// Both maps' items for one user share the path: they are the same engine.
template <class Map, class F>
void ForEachAt(const Map& contacts, const CQevEngine::Endpoint& at, F f) {
  for (const auto& [name, c] : contacts)
    if (c->endpoint == at) f(*c, name);
}

}  // namespace

void CQevEngine::NewEndpoint(PeerLink& contact, const std::wstring& name) {
  contact.endpointSince = Now();
  contact.lastDirectAt.reset();
  contact.relayAskedAt.reset();
  if (contact.relayed) SetRelayed(contact, name, false);
}

void CQevEngine::SetRelayed(PeerLink& contact, const std::wstring& name, bool relayed) {
  if (contact.relayed == relayed) return;
  contact.relayed = relayed;
  contact.probedAt.reset();
  SendUiLine(Fmt(std::wstring(ui_lines::kLinkPath), name, relayed ? L"1" : L"0"));
}

std::optional<CQevEngine::RelayRoute> CQevEngine::RelayRouteTo(const Endpoint& to) const {
  if (!orbEndpoint || loggedIn != 1) return std::nullopt;
  for (const auto& [name, c] : messengerContacts)
    if (c->relayed && c->endpoint == to) return RelayRoute{orbEndpoint->udpEndpoint, NarrowBytes(name)};
  for (const auto& [name, c] : arenaContacts)
    if (c->relayed && c->endpoint == to) return RelayRoute{orbEndpoint->udpEndpoint, NarrowBytes(name)};
  return std::nullopt;
}

std::optional<std::pair<CQevEngine::Endpoint, std::size_t>> CQevEngine::UnwrapRelayed(const std::uint8_t* data,
                                                                                     std::size_t n,
                                                                                     const Endpoint& from) {
  if (!orbEndpoint || from != orbEndpoint->udpEndpoint) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data), n);
  if (text.size() <= kRelayedName.size() || text.substr(0, kRelayedName.size()) != kRelayedName ||
      text[kRelayedName.size()] != ';')
    return std::nullopt;
  const std::size_t nameStart = kRelayedName.size() + 1;
  const std::size_t nameEnd = text.find(';', nameStart);
  if (nameEnd == std::string_view::npos) return std::nullopt;
  const std::wstring name = WidenBytes(text.substr(nameStart, nameEnd - nameStart));
  // Only a contact's engine: its endpoint stands in for the server's, so the
  // datagram meets every rule a direct one from there would.
  Endpoint at;
  if (auto c = GetArenaContact(name); c && c->endpoint.port() != 0) {
    at = c->endpoint;
  } else if (auto m = GetMessengerContact(name); m && m->endpoint.port() != 0) {
    at = m->endpoint;
  } else {
    return std::nullopt;
  }
  ++traffic.relayedIn;
  return std::make_pair(at, nameEnd + 1);
}

void CQevEngine::NoteDirect(const Endpoint& from) {
  const TimePoint now = Now();
  auto note = [&](PeerLink& c, const std::wstring& name) {
    c.lastDirectAt = now;
    SetRelayed(c, name, false);
  };
  ForEachAt(messengerContacts, from, note);
  ForEachAt(arenaContacts, from, note);
}

void CQevEngine::ChoosePaths() {
  if (loggedIn != 1 || !orbEndpoint) return;
  const TimePoint now = Now();
  auto choose = [&](PeerLink& c, const std::wstring& name, const std::string& ping, const std::string& token) {
    if (c.endpoint.port() == 0) return;
    if (!c.endpointSince) c.endpointSince = now;
    auto probe = [&] {
      if (!peerTransport) return;
      peerTransport->SendDirect(c.endpoint, ping.data(), ping.size());
      // Behind a symmetric NAT this leaves from a port the contact does not
      // know; the token it gave says whose it is.
      if (!token.empty()) {
        const std::string proof = Fmt(peer_lines::kPathProof, token);
        peerTransport->SendDirect(c.endpoint, proof.data(), proof.size());
      }
    };
    if (c.relayed) {
      if (!c.probedAt || now - *c.probedAt >= kProbeEvery) {
        c.probedAt = now;
        probe();
      }
      return;
    }
    if (c.lastDirectAt) return;
    if (now - *c.endpointSince < kDirectGrace) {
      // Within the grace time, a ping a second of its own: the round-robin
      // pings may not come to this contact in time, and what it answers
      // decides the path.
      probe();
      return;
    }
    if (c.relayAskedAt && now - *c.relayAskedAt < kProbeEvery) return;
    c.relayAskedAt = now;
    SendOrbitalLine(Fmt(Wide<L::kRelayQuery>, name));
  };
  const std::string contactPing = Fmt(peer_lines::kContactPing, settings.versionString);
  const std::string arenaPing = Fmt(peer_lines::kArenaPing, settings.versionString);
  const std::string noToken;
  for (const auto& [name, c] : messengerContacts)
    if (c->online == 1) choose(*c, name, contactPing, c->tokenTaken);
  for (const auto& [name, c] : arenaContacts) choose(*c, name, arenaPing, noToken);
}

void CQevEngine::RelayAnswer(const std::wstring& name, bool possible) {
  auto apply = [&](PeerLink& c) {
    // A direct answer that came meanwhile wins.
    if (!possible || c.lastDirectAt || c.endpoint.port() == 0) return;
    SetRelayed(c, name, true);
  };
  if (auto m = GetMessengerContact(name)) apply(*m);
  if (auto a = GetArenaContact(name)) apply(*a);
}

bool CQevEngine::AnyRelayed() const {
  for (const auto& [name, c] : messengerContacts)
    if (c->relayed) return true;
  for (const auto& [name, c] : arenaContacts)
    if (c->relayed) return true;
  return false;
}

bool CQevEngine::IsPathToken(const std::wstring& text) {
  return text.size() == kPathTokenDigits && text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
}

const std::string& CQevEngine::PathTokenFor(const std::wstring& contact) {
  static const std::string none;
  auto c = GetMessengerContact(contact);
  if (!c) return none;
  if (c->tokenGiven.empty()) {
    // Unguessable, so that no one but the contact (and the server that
    // carried it) can speak for the contact from another port.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uniform_int_distribution<int> digit(0, 15);
    for (std::size_t i = 0; i < kPathTokenDigits; ++i) c->tokenGiven += kDigits[digit(tokenSource_)];
  }
  return c->tokenGiven;
}

void CQevEngine::PathProof(const std::string& token, const Endpoint& from) {
  ioThread.Check("CQevEngine::PathProof");
  if (token.size() != kPathTokenDigits) return;
  for (const auto& [name, c] : messengerContacts) {
    if (c->online != 1 || c->tokenGiven != token) continue;
    if (c->endpoint != from) {
      QEV_INFO(log::Engine(), "contact " << WideToUtf8(name) << " speaks from " << from << " (announced "
                                         << c->endpoint << ")");
      // The arena item of the same user is the same engine.
      if (auto a = GetArenaContact(name); a && a->endpoint == c->endpoint) a->endpoint = from;
      c->endpoint = from;
    }
    NoteDirect(from);
    return;
  }
}

std::wstring CQevEngine::PathText(const PeerLink& contact) const {
  return contact.relayed ? L"via server" : L"direct";
}

}  // namespace qev
