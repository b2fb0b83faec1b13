#include "engine/platform/proxy.h"

#include <cstdlib>

namespace qev::platform {

std::string SystemProxySetting() {
  // Tools disagree on the case; the lower-case name is the older convention
  // and wins when both are set.
  for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace qev::platform
