#pragma once
// Remote users known to the engine: messenger contacts (the user's contact
// list) and arena contacts (other users in the current arena). The engine's
// maps own them through shared pointers; a lookup hands out another shared
// pointer, so an item stays usable by its caller after it left its map.
// I/O thread only.

#include "engine/core/mac.h"
#include "engine/core/time.h"

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace qev {

class PeerTransport;

// Sends to one remote engine. The transport pointer is the engine's and stays
// valid while the engine lives; null sends nothing.
class PeerLink {
 public:
  explicit PeerLink(PeerTransport* transport) : transport_(transport) {}
  // Hands `size` bytes to the peer transport addressed to `endpoint`.
  void Send(const void* data, std::size_t size) const;
  // The text's characters, without a terminator.
  void Send(const std::string& text) const { Send(text.data(), text.size()); }

  boost::asio::ip::udp::endpoint endpoint;  // 0.0.0.0:0 while unknown

  // The path to that engine: direct, or through the orbital server's relay
  // when no datagram has come straight from it since its endpoint became
  // known (a symmetric NAT on either side). The engine chooses
  // (relay_path.cpp); the peer transport sends and receives accordingly.
  OptionalTime endpointSince;  // when the endpoint was given
  OptionalTime lastDirectAt;   // the last datagram straight from it
  OptionalTime relayAskedAt;   // the last question to the server about it
  OptionalTime probedAt;       // the last direct ping while relayed
  bool relayed = false;

 private:
  PeerTransport* transport_;
};

class CQevMessengerItem : public PeerLink {
 public:
  CQevMessengerItem(std::wstring contactName, PeerTransport* transport)
      : PeerLink(transport), name(std::move(contactName)) {}
  virtual ~CQevMessengerItem() = default;

  std::int32_t online = 0;
  std::int32_t linkQuality = 0;  // from the contact's ping answer
  std::wstring name;             // equal to the map key
  std::wstring statusText = L"_unknown_";
  std::set<MacKey> devices;      // consoles seen behind this contact
  OptionalTime lastHeardAt;      // came online or last answered a ping
  OptionalTime pingAnsweredAt;   // unset while a ping is outstanding
  OptionalTime pingSentAt;
  // Path tokens (relay_path.cpp). `tokenGiven` goes out in this engine's
  // address deliveries to the contact; a datagram that carries it comes from
  // the contact, from whatever port its router chose. `tokenTaken` is the
  // one the contact gave, sent straight to it for the same purpose.
  std::string tokenGiven;
  std::string tokenTaken;
};

class CQevArenaItem : public PeerLink {
 public:
  CQevArenaItem(std::wstring userName, PeerTransport* transport)
      : PeerLink(transport), name(std::move(userName)) {}
  virtual ~CQevArenaItem() = default;

  std::wstring name;  // equal to the map key
  OptionalTime lastBroadcastAt;
  OptionalTime lastDirectedAt;
  OptionalTime breakStreamAt;
  std::set<MacKey> devices;
  std::int32_t roundTrip = 0;     // ms
  std::int32_t remoteStatus = 0;  // that engine's arena status, from its ping answer
  std::int32_t remoteDetail = 0;
  std::int32_t pingClass = 0;     // round trip / 10, or -1 while gcnCast is -1
  std::wstring remoteText;
  OptionalTime lastSeenAt;
  OptionalTime pingAnsweredAt;
  OptionalTime pingSentAt;
};

}  // namespace qev
