#include "engine/platform/locale.h"

#include <cstdlib>

namespace qev::platform {

std::string UserLocaleName() {
  // The order in which the C library itself resolves LC_MESSAGES.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace qev::platform
