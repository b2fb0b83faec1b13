#pragma once
// One orbital server of the server configuration. The application keeps the
// records in configuration order for the life of the process; the engine
// points at the one that answered its registration first.

#include "engine/core/time.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>

namespace qev {

struct OrbitalServer {
  static constexpr std::uint16_t kPort = 34525;

  // The address text is resolved here, once (IPv4 only); a name that does not
  // resolve leaves both endpoints at 0.0.0.0, where nothing answers.
  OrbitalServer(std::wstring id, std::wstring name, const std::wstring& addressText, std::int32_t load);

  boost::asio::ip::udp::endpoint udpEndpoint;  // registration and hello
  boost::asio::ip::tcp::endpoint tcpEndpoint;  // the orbital connection
  std::wstring name;
  std::wstring id;
  std::int32_t helloOrder = -1;
  std::int32_t load = 0;
  OptionalTime registrationSentAt;
  std::int32_t roundTrip = 0;  // ms
};

}  // namespace qev
