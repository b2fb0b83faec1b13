#pragma once
// The user's HTTP proxy as the system states it, and the hosts the system
// reaches without it.

#include <cstdint>
#include <string>
#include <string_view>

namespace qev::platform {

// The raw proxy setting ("http://host:port/", "host:port", ...), or empty
// when the system names none.
std::string SystemProxySetting();

// The system's list of hosts that are reached directly, in the system's own
// notation, or empty when it names none.
std::string SystemProxyBypass();

// Whether a request to `host` (a name or an IP address, as the request
// names its server) on `port` skips the proxy according to `bypass`, a list
// in the notation SystemProxyBypass returns.
bool ProxyBypassMatches(std::string_view bypass, std::string_view host, std::uint16_t port);

}  // namespace qev::platform
