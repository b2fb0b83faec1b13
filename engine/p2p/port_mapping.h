#pragma once
// Router port mapping: at every engine start, ask the home routers on the
// LAN to forward the peer UDP port to this host.
//
// The searches go out from the peer socket, so the routers' answers come
// back to it as datagrams beginning with "HTTP". Each new location is
// fetched once per process; every WAN IP connection service its description
// lists gets one AddPortMapping request. Nothing waits for the exchange and
// nothing is retried, renewed or removed; a mapping the router confirms is
// the port the engine then registers and announces.
//
// Thread: the engine's I/O thread.

#include "engine/base/httpclient.h"
#include "engine/base/xml.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <chrono>
#include <list>
#include <memory>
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

// The SOAP body of the request that maps UDP `port` on the router to
// `internalClient` (this host's address as the router sees it) and the same
// port, without expiry.
std::wstring BuildAddPortMapping(const std::wstring& internalClient, std::uint16_t port);

class PortMapping {
 public:
  // Routers answer a search within its MX (3) seconds; later answers are
  // not waited for.
  static constexpr std::chrono::seconds kSearchAnswerWindow{10};
  static constexpr std::size_t kMaxRememberedLocations = 32;

  explicit PortMapping(_p2p& transport);
  ~PortMapping();

  // The HTTP client's settings (engine version for the User-Agent, proxy).
  void SetHttpSettings(const HttpClientSettings& settings) { http_ = settings; }

  void SearchRouters();
  // Follows the locations of a router's answer to a search still waiting
  // (see kSearchAnswerWindow) from a neighbour; anything else is dropped.
  void HandleRouterAnswer(const _p2ppacket& packet);
  // Locations remembered as followed, by every engine of this process.
  static std::size_t RememberedLocations();

  // A description fetch completed.
  void OnDeviceDescription(httpclient& client);
  // Depth first over `element` and its descendants: one AddPortMapping
  // request to every WAN IP connection service.
  void ScanDescription(const XmlNode& element, const std::wstring& internalClient,
                       const std::wstring& routerAddress, std::uint16_t routerPort);
  // A mapping request completed; a confirmed one is told to the transport.
  void OnPortMappingAnswer(httpclient& client);

  // Requests still under way.
  std::size_t Pending() const { return clients_.size(); }

 private:
  // A location is followed only when the answer came from a neighbour on a
  // network this host is attached to and names that neighbour itself:
  // otherwise any host on the internet could make the engine fetch from and
  // post to an address of its choosing.
  bool FollowFrom(const boost::asio::ip::udp::endpoint& sender, const RouterLocation& loc) const;
  void FetchDescription(const RouterLocation& loc);

  void Start(const std::wstring& address, std::uint16_t port, const std::wstring& url,
             const std::wstring& data, const std::wstring& headers,
             void (PortMapping::*done)(httpclient&));
  void Forget(httpclient& client);

  _p2p& transport_;
  HttpClientSettings http_;
  std::chrono::steady_clock::time_point searchAnswersUntil_{};
  // Each request lives from its start until its completion has run.
  std::list<std::unique_ptr<httpclient>> clients_;
};

}  // namespace qev
