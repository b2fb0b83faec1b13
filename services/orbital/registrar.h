#pragma once
// The UDP side: engines register with "QEV_ORBITAL_REGISTER;user;port;;0;"
// and learn their public address from the "0;address;port;" answer; "K;"
// datagrams keep the entry fresh. The book remembers, per user name, the
// endpoint other engines should use: the registered port when it is not 0,
// otherwise the port the datagram came from.
//
// A plain registration proves nothing, so the lobby trusts its entry only
// when its address is the one the user's logged-in TCP connection comes
// from. An engine whose session has a registration secret signs its
// registrations (common/registration_mac.h); one that the lobby verifies
// against the user's online session makes an authenticated entry, which no
// plain or failed registration replaces or removes, nor takes its endpoint
// or source from. Plain ones are still answered: the first registration
// comes before login, and older engines never sign.

#include "common/registration_mac.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qev::orbital {

class EndpointBook {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kForgetAfter{10};
  static constexpr std::size_t kMaxEntries = 200000;

  explicit EndpointBook(std::size_t maxEntries = kMaxEntries) : maxEntries_(maxEntries) {}
  // `endpoint` is where other engines should send to, `source` where the
  // registration came from (the NAT's mapping towards this server; the
  // relay sends there and takes relay datagrams only from there). By
  // default the two are the same. An `authenticated` registration proved
  // the user's session. Returns whether the book took it: not when it is
  // full, nor when a plain registration would replace or remove an
  // authenticated entry or take its endpoint or source.
  bool Register(const std::string& key, const boost::asio::ip::udp::endpoint& endpoint,
                Clock::time_point now = Clock::now(),
                std::optional<boost::asio::ip::udp::endpoint> source = std::nullopt, bool authenticated = false);
  // The session that proved `key`'s entry is gone, or another session of
  // the user took its place: the entry stays, as a plain one.
  void Deauthenticate(const std::string& key);
  // A "K;" from `from`: refreshes the entry that points there, if any.
  void Refresh(const boost::asio::ip::udp::endpoint& from, Clock::time_point now = Clock::now());
  std::optional<boost::asio::ip::udp::endpoint> Find(const std::string& key) const;
  std::optional<boost::asio::ip::udp::endpoint> SourceOf(const std::string& key) const;
  bool Authenticated(const std::string& key) const;
  // The key whose registration came from `source`; empty when none.
  std::string KeyAtSource(const boost::asio::ip::udp::endpoint& source) const;
  void Prune(Clock::time_point now = Clock::now());
  std::size_t size() const { return byKey_.size(); }

 private:
  struct Entry {
    boost::asio::ip::udp::endpoint endpoint;
    boost::asio::ip::udp::endpoint source;
    Clock::time_point seen;
    bool authenticated = false;
  };
  // By value: callers pass names held by the maps it erases from.
  void Forget(std::string key);
  void ForgetEndpoint(const boost::asio::ip::udp::endpoint& endpoint, const std::string& key);
  void ForgetSource(const boost::asio::ip::udp::endpoint& source, const std::string& key);
  // Whether an authenticated entry of a name other than `key` has
  // `endpoint`, or has `source` as the socket it relays from.
  bool AuthenticatedOtherAt(const boost::asio::ip::udp::endpoint& endpoint, const std::string& key) const;
  bool AuthenticatedSource(const boost::asio::ip::udp::endpoint& source, const std::string& key) const;
  // Whether a registration of `key` at `endpoint` would take the place of
  // another name's entry there (a plain one: authenticated ones stay).
  bool ReplacesAnother(const boost::asio::ip::udp::endpoint& endpoint, const std::string& key) const;

  std::size_t maxEntries_;
  std::map<std::string, Entry> byKey_;
  // One name per endpoint, but for authenticated entries, which may share
  // one (two homes behind one carrier-grade NAT that give the same port).
  std::multimap<boost::asio::ip::udp::endpoint, std::string> byEndpoint_;
  std::map<boost::asio::ip::udp::endpoint, std::string> bySource_;
};

// What the registrar asks of the lobby about a signed registration.
class RegistrationAuthority {
 public:
  virtual ~RegistrationAuthority() = default;
  // Whether `signature`, on a registration under `key`, proves the online
  // session of that name: its MAC verifies under that session's secret and
  // its counter is above the last one the session had accepted, which it
  // then becomes.
  virtual bool VerifyRegistration(const std::string& key, const RegistrationSignature& signature) = 0;
};

// Signed registrations since the server started.
struct RegistrationCounters {
  std::uint64_t signedAccepted = 0;
  std::uint64_t signedRefused = 0;  // malformed, not verified, replayed, or no such session
};

// One datagram that arrived from `sender`: a well-formed registration goes
// into the book and is answered with the address and port it came from; a
// "K;" refreshes the sender's entry and is not answered. A signed
// registration is authenticated when `authority` verifies it; without an
// authority, or when it fails, it counts as a plain one. Returns the
// answer to send back, if any.
std::optional<std::string> AnswerDatagram(EndpointBook& book, std::string_view datagram,
                                          const boost::asio::ip::udp::endpoint& sender,
                                          EndpointBook::Clock::time_point now = EndpointBook::Clock::now(),
                                          RegistrationAuthority* authority = nullptr,
                                          RegistrationCounters* counters = nullptr);

class Relay;

class Registrar {
 public:
  // `relay` (may be null) takes the relay datagrams; without it they are
  // ignored like any unknown datagram. `authority` (may be null) verifies
  // signed registrations; without it they count as plain ones.
  Registrar(boost::asio::io_context& io, const boost::asio::ip::udp::endpoint& listen, EndpointBook& book,
            Relay* relay = nullptr, RegistrationAuthority* authority = nullptr);
  unsigned short Port() const;
  void Close();
  const RegistrationCounters& Counters() const { return counters_; }

 private:
  void Receive();
  void Handle(std::size_t n);

  boost::asio::ip::udp::socket socket_;
  EndpointBook& book_;
  Relay* relay_;
  RegistrationAuthority* authority_;
  RegistrationCounters counters_;
  char buffer_[2048];
  boost::asio::ip::udp::endpoint sender_;
};

// Lookup key of a user name: names are unique regardless of ASCII case.
std::string NameKey(const std::string& name);

}  // namespace qev::orbital
