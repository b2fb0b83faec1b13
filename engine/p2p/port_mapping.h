#pragma once
// Router port mapping: at every engine start, ask the home routers on the
// LAN to forward the peer UDP port to this host.
//
// The searches go out from the peer socket, so the routers' answers come
// back to it as datagrams beginning with "HTTP". Each new location is
// fetched once per process; every WAN IP connection service its description
// lists gets one AddPortMapping request. The exchange is fire-and-forget:
// nothing waits for it, nothing is retried, renewed or removed.
//
// Thread: the engine's I/O thread.

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

class _p2p;
class _p2ppacket;

// The four search targets, in the order they are sent.
extern const char* const kRouterSearchTargets[4];

// The SSDP search datagram for one target.
std::string RouterSearchDatagram(const char* target);

// The values of every location header of a router answer, trimmed. Header
// names carry no letter case in HTTP: "LOCATION:" counts as "Location:".
std::vector<std::string> RouterAnswerLocations(std::string_view answer);

struct RouterLocation {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // from the first "/" after host and port on
};

// "http://host[:port]/path"; nothing for another scheme, an empty host or a
// location without a path.
std::optional<RouterLocation> ParseRouterLocation(const std::string& location);

class PortMapping {
 public:
  explicit PortMapping(_p2p& transport);

  void SearchRouters();
  void HandleRouterAnswer(const _p2ppacket& packet);

 private:
  // A location is followed only when the answer came from a neighbour on a
  // network this host is attached to and names that neighbour itself:
  // otherwise any host on the internet could make the engine fetch from and
  // post to an address of its choosing.
  bool FollowFrom(const boost::asio::ip::udp::endpoint& sender, const RouterLocation& loc) const;
  void FetchDescription(const RouterLocation& loc);

  _p2p& transport_;
};

}  // namespace qev
