#pragma once
// The UDP side: engines register with "QEV_ORBITAL_REGISTER;user;port;;0;"
// and learn their public address from the "0;address;port;" answer; "K;"
// datagrams keep the entry fresh. The book remembers, per user name, the
// endpoint other engines should use: the registered port when it is not 0,
// otherwise the port the datagram came from.
//
// Registrations are unauthenticated, so the lobby trusts an entry only when
// its address is the one the user's logged-in TCP connection comes from.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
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
  // default the two are the same.
  void Register(const std::string& key, const boost::asio::ip::udp::endpoint& endpoint,
                Clock::time_point now = Clock::now(),
                std::optional<boost::asio::ip::udp::endpoint> source = std::nullopt);
  // A "K;" from `from`: refreshes the entry that points there, if any.
  void Refresh(const boost::asio::ip::udp::endpoint& from, Clock::time_point now = Clock::now());
  std::optional<boost::asio::ip::udp::endpoint> Find(const std::string& key) const;
  std::optional<boost::asio::ip::udp::endpoint> SourceOf(const std::string& key) const;
  // The key whose registration came from `source`; empty when none.
  std::string KeyAtSource(const boost::asio::ip::udp::endpoint& source) const;
  void Prune(Clock::time_point now = Clock::now());
  std::size_t size() const { return byKey_.size(); }

 private:
  struct Entry {
    boost::asio::ip::udp::endpoint endpoint;
    boost::asio::ip::udp::endpoint source;
    Clock::time_point seen;
  };
  // By value: callers pass names held by the maps it erases from.
  void Forget(std::string key);
  void ForgetSource(const boost::asio::ip::udp::endpoint& source, const std::string& key);

  std::size_t maxEntries_;
  std::map<std::string, Entry> byKey_;
  std::map<boost::asio::ip::udp::endpoint, std::string> byEndpoint_;
  std::map<boost::asio::ip::udp::endpoint, std::string> bySource_;
};

// One datagram that arrived from `sender`: a well-formed registration goes
// into the book and is answered with the address and port it came from; a
// "K;" refreshes the sender's entry and is not answered. Returns the answer
// to send back, if any.
std::optional<std::string> AnswerDatagram(EndpointBook& book, std::string_view datagram,
                                          const boost::asio::ip::udp::endpoint& sender,
                                          EndpointBook::Clock::time_point now = EndpointBook::Clock::now());

class Relay;

class Registrar {
 public:
  // `relay` (may be null) takes the relay datagrams; without it they are
  // ignored like any unknown datagram.
  Registrar(boost::asio::io_context& io, const boost::asio::ip::udp::endpoint& listen, EndpointBook& book,
            Relay* relay = nullptr);
  unsigned short Port() const;
  void Close();

 private:
  void Receive();
  void Handle(std::size_t n);

  boost::asio::ip::udp::socket socket_;
  EndpointBook& book_;
  Relay* relay_;
  char buffer_[2048];
  boost::asio::ip::udp::endpoint sender_;
};

// Lookup key of a user name: names are unique regardless of ASCII case.
std::string NameKey(const std::string& name);

}  // namespace qev::orbital
