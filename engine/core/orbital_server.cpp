/*
 * Turns configured address text into IPv4 endpoints once, at construction, for both the UDP and
 * the TCP side on the fixed port.
 */
#include "engine/core/orbital_server.h"

#include "common/text.h"

#include <boost/asio/io_context.hpp>

namespace qev {
namespace {

boost::asio::ip::address_v4 Resolve(const std::wstring& text) {
  const std::string narrow = WideToUtf8(text);
  boost::system::error_code ec;
  // A dotted address parses directly; only other text goes through a blocking DNS lookup on a
  // local io_context.
  auto address = boost::asio::ip::make_address_v4(narrow, ec);
  if (!ec) return address;
  boost::asio::io_context io;
  boost::asio::ip::udp::resolver resolver(io);
  auto results = resolver.resolve(boost::asio::ip::udp::v4(), narrow, "", ec);
  if (ec || results.empty()) return {};
  return results.begin()->endpoint().address().to_v4();
}

}  // namespace

OrbitalServer::OrbitalServer(std::wstring serverId, std::wstring serverName, const std::wstring& addressText,
                             std::int32_t serverLoad)
    : name(std::move(serverName)), id(std::move(serverId)), load(serverLoad) {
  const auto address = Resolve(addressText);
  udpEndpoint = {address, kPort};
  tcpEndpoint = {address, kPort};
}

}  // namespace qev
