/*
 * Derives the folders from environment variables, treating an empty value as unset for
 * XDG_CONFIG_HOME and HOME.
 */
#include "engine/platform/paths.h"

#include <cstdlib>

namespace qev::platform {

std::string DataFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/Selvo Qev/";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/Selvo Qev/";
  return "/tmp/";
}

std::string LogFolder() {
  const char* temp = std::getenv("TEMP");
  // An empty TEMP is kept as it is, giving the same empty result as an unset one.
  return temp ? std::string(temp) : std::string();
}

std::string PlatformName() { return "Linux"; }

}  // namespace qev::platform
