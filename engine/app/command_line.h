#pragma once
// The engine's command line. Each argument is trimmed of white space before it
// is compared and matches only whole and in its exact letter case; an option
// that takes a value consumes the next argument (taken as given, untrimmed)
// and is ignored when there is none. Anything else is ignored.

#include <optional>
#include <string>
#include <vector>

namespace qev {

struct CommandLineOptions {
  bool helpRequested = false;
  bool openConfigUI = false;            // "--config"
  std::optional<std::string> configFile;  // "--configfile PATH"
  int mesh = 8;                         // "--mesh N"; 0 when N is not a number
  std::string orbOverride;              // "--orb ID"
  bool devMode = false;                 // "--dev", "--dev-cross-origin"
  bool devCrossOrigin = false;          // "--dev-cross-origin"
  bool log = false;                     // "--log"
  bool headless = false;                // "--headless"
  std::optional<std::string> configHost;  // "--confighost HOST[:PORT]"
};

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);

// "--confighost" wins over QEV_CONFIG_HOST.
std::optional<std::string> ConfigHostFromEnvironment();

// HOST or HOST:PORT; the port is 80 when absent. False when PORT is not a
// number from 1 to 65535 or HOST is empty.
bool SplitHostPort(const std::string& text, std::string& host, unsigned short& port);

const char* UsageText();

}  // namespace qev
