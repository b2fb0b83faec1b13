#pragma once
// The user's HTTP proxy as the system states it.

#include <string>

namespace qev::platform {

// The raw proxy setting ("http://host:port/", "host:port", ...), or empty
// when the system names none.
std::string SystemProxySetting();

}  // namespace qev::platform
