#pragma once
// The IPv4 networks this host is attached to, as its interfaces say.

#include <cstdint>

namespace qev::platform {

// True when `address` (host byte order) lies in the subnet of an IPv4
// address of an interface that is up: a neighbour one can reach without a
// router. Loopback counts.
bool IsOnAttachedNetwork(std::uint32_t address);

}  // namespace qev::platform
