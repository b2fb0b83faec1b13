#include "engine/p2p/port_mapping.h"

#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/p2p/p2p.h"
#include "engine/platform/netif.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <deque>
#include <set>

namespace qev {

namespace {

// Locations already followed, for the life of the process: a second engine
// start in the same process does not fetch a router's description again.
// Only locations that passed the sender check get here, and only so many:
// beyond that the oldest is forgotten (at worst fetched once more).
// Touched only on the I/O thread.
class SeenLocations {
 public:
  bool Insert(const std::string& location) {
    if (!set_.insert(location).second) return false;
    order_.push_back(location);
    if (order_.size() > PortMapping::kMaxRememberedLocations) {
      set_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }
  std::size_t Size() const { return set_.size(); }

 private:
  std::set<std::string> set_;
  std::deque<std::string> order_;
};

SeenLocations& Seen() {
  static SeenLocations seen;
  return seen;
}

}  // namespace

const char* const kRouterSearchTargets[4] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    "upnp:rootdevice",
};

std::string RouterSearchDatagram(const char* target) {
  return Fmt(std::string("M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:%1%\r\n"
                         "Man:\"ssdp:discover\"\r\nMX:3\r\n\r\n"),
             target);
}

std::vector<std::string> RouterAnswerLocations(std::string_view answer) {
  static constexpr std::string_view kName = "Location:";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= answer.size()) {
    std::size_t end = answer.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(start, end - start);
    if (line.size() >= kName.size() && boost::algorithm::iequals(line.substr(0, kName.size()), kName)) {
      // The value follows the colon after optional blanks.
      std::string value(line.substr(kName.size()));
      boost::algorithm::trim(value);
      out.push_back(std::move(value));
    }
    start = end + 1;
  }
  return out;
}

std::optional<RouterLocation> ParseRouterLocation(const std::string& location) {
  static constexpr std::string_view kScheme = "http://";
  if (location.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  std::string_view rest(location);
  rest.remove_prefix(kScheme.size());
  RouterLocation loc;
  std::size_t slash = rest.find('/');
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || (slash != std::string_view::npos && colon > slash)) {
    // A ":" only inside the path is not a port.
    loc.host = std::string(rest.substr(0, slash));
    loc.port = 80;
  } else {
    loc.host = std::string(rest.substr(0, colon));
    std::string_view port = rest.substr(colon + 1, slash == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : slash - colon - 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    loc.port = (ec == std::errc() && end == port.data() + port.size() && value <= 65535)
                   ? static_cast<std::uint16_t>(value)
                   : 0;
  }
  if (loc.host.empty() || slash == std::string_view::npos) return std::nullopt;
  loc.path = std::string(rest.substr(slash));
  return loc;
}

namespace {

constexpr const wchar_t* kWanIpConnection = L"urn:schemas-upnp-org:service:WANIPConnection:1";

std::wstring Trimmed(std::wstring text) {
  boost::algorithm::trim(text);
  return text;
}

}  // namespace

std::wstring BuildAddPortMapping(const std::wstring& internalClient, std::uint16_t port) {
  XmlNode top = XmlNode::CreateTop();
  XmlNode envelope = top.AddChild(L"SOAP-ENV:Envelope");
  envelope.AddAttribute(L"xmlns:SOAP-ENV", std::wstring_view(L"http://schemas.xmlsoap.org/soap/envelope/"));
  envelope.AddAttribute(L"SOAP-ENV:encodingStyle",
                        std::wstring_view(L"http://schemas.xmlsoap.org/soap/encoding/"));
  XmlNode request = envelope.AddChild(L"SOAP-ENV:Body").AddChild(L"m:AddPortMapping");
  request.AddAttribute(L"xmlns:m", std::wstring_view(kWanIpConnection));
  const std::wstring portText = std::to_wstring(port);
  const std::pair<const wchar_t*, std::wstring> arguments[] = {
      // Empty: any remote host. A blank is an address to some routers
      // (miniupnpd makes it 255.255.255.255), and their firewall then lets
      // nothing through the mapping.
      {L"NewRemoteHost", L""},
      {L"NewExternalPort", portText},
      {L"NewProtocol", L"UDP"},
      {L"NewInternalPort", portText},
      {L"NewInternalClient", internalClient},
      {L"NewEnabled", L"1"},
      {L"NewPortMappingDescription", L"Selvo Qev"},
      {L"NewLeaseDuration", L"0"},
  };
  for (const auto& [name, value] : arguments) request.AddChild(name).AddText(value);
  return L"<?xml version=\"1.0\"?>" + envelope.Write(false);
}

PortMapping::PortMapping(_p2p& transport) : transport_(transport) {}

PortMapping::~PortMapping() = default;

void PortMapping::SearchRouters() {
  QEV_TRACE(log::P2p(), "Entering _p2p::SearchRouters()");
  searchAnswersUntil_ = std::chrono::steady_clock::now() + kSearchAnswerWindow;
  for (const char* target : kRouterSearchTargets) {
    std::string datagram = RouterSearchDatagram(target);
    boost::system::error_code ec;
    transport_.SendNow(transport_.DiscoveryTarget(), datagram, ec);
    if (ec) {
      // No route to the group (no default route, no interface up): the
      // engine runs on without port mapping.
      QEV_INFO(log::P2p(), "Router search not sent: " << ec.message());
    }
  }
  QEV_TRACE(log::P2p(), "Exiting _p2p::SearchRouters()");
}

std::size_t PortMapping::RememberedLocations() { return Seen().Size(); }

void PortMapping::HandleRouterAnswer(const _p2ppacket& packet) {
  // Anyone can send datagrams to the peer port: an answer counts only while
  // a search of ours is waiting for one, and only from a neighbour.
  if (std::chrono::steady_clock::now() > searchAnswersUntil_ || !packet.Sender.address().is_v4() ||
      !platform::IsOnAttachedNetwork(packet.Sender.address().to_v4().to_uint()))
    return;
  std::string_view answer(reinterpret_cast<const char*>(packet.Data), packet.Length);
  for (const std::string& location : RouterAnswerLocations(answer)) {
    auto loc = ParseRouterLocation(location);
    // Answers that fail the sender check are not remembered: a stranger must
    // not be able to make the engine ignore the real router's answer.
    if (!loc || !FollowFrom(packet.Sender, *loc)) {
      QEV_DEBUG(log::P2p(), "Router answer from " << packet.Sender << " not followed: " << location);
      continue;
    }
    if (!Seen().Insert(location)) continue;
    FetchDescription(*loc);
  }
}

bool PortMapping::FollowFrom(const boost::asio::ip::udp::endpoint& sender,
                             const RouterLocation& loc) const {
  if (!sender.address().is_v4()) return false;
  boost::system::error_code ec;
  auto host = boost::asio::ip::make_address_v4(loc.host, ec);
  if (ec || host != sender.address().to_v4()) return false;
  return platform::IsOnAttachedNetwork(host.to_uint());
}

void PortMapping::FetchDescription(const RouterLocation& loc) {
  QEV_DEBUG(log::P2p(), "Router description at " << loc.host << ":" << loc.port << loc.path);
  Start(WidenBytes(loc.host), loc.port, WidenBytes(loc.path), L"", L"",
        &PortMapping::OnDeviceDescription);
}

void PortMapping::Start(const std::wstring& address, std::uint16_t port, const std::wstring& url,
                        const std::wstring& data, const std::wstring& headers,
                        void (PortMapping::*done)(httpclient&)) {
  clients_.push_back(std::make_unique<httpclient>(
      address, port, url, data, headers, L"", transport_.IoContext(),
      [this, done](httpclient& client) { (this->*done)(client); }, http_));
}

void PortMapping::Forget(httpclient& client) {
  clients_.remove_if([&client](const std::unique_ptr<httpclient>& c) { return c.get() == &client; });
}

void PortMapping::OnDeviceDescription(httpclient& client) {
  QEV_TRACE(log::P2p(), "Entering _p2p::OnDeviceDescription()");
  if (client.GetStatus() == 200) {
    XmlNode root = XmlNode::Parse(client.GetBody(), nullptr, L"root");
    if (root) {
      // The router is where the description came from; the internal client
      // is this host's address on the connection the router saw.
      ScanDescription(root, client.localAddress(), client.ServerAddress(), client.ServerPort());
    }
  }
  Forget(client);
}

void PortMapping::ScanDescription(const XmlNode& element, const std::wstring& internalClient,
                                  const std::wstring& routerAddress, std::uint16_t routerPort) {
  if (element.Name() == L"service") {
    XmlNode type = element.Child(L"serviceType");
    if (type && Trimmed(type.Text()) == kWanIpConnection) {
      // A service without a control path cannot be asked anything.
      XmlNode control = element.Child(L"controlURL");
      std::wstring path = control ? Trimmed(control.Text()) : std::wstring();
      if (!path.empty()) {
        Start(routerAddress, routerPort, path, BuildAddPortMapping(internalClient, transport_.PortInUse()),
              L"Content-Type: text/xml\r\nSOAPAction: "
              L"\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"",
              &PortMapping::OnPortMappingAnswer);
      }
    }
  }
  for (std::size_t i = 0, n = element.ChildCount(); i < n; ++i)
    ScanDescription(element.Child(i), internalClient, routerAddress, routerPort);
}

void PortMapping::OnPortMappingAnswer(httpclient& client) {
  QEV_DEBUG(log::P2p(), "Port mapping answered " << client.GetStatus());
  // The request maps the same port outside as inside.
  if (client.GetStatus() == 200) transport_.NoteMapped(transport_.PortInUse());
  Forget(client);
}

}  // namespace qev
