#include "engine/app/command_line.h"

#include <boost/algorithm/string/trim.hpp>

#include <cstdlib>

namespace qev {

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = boost::algorithm::trim_copy(args[i]);
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help") {
      o.helpRequested = true;
    } else if (arg == "--config") {
      o.openConfigUI = true;
    } else if (arg == "--configfile") {
      if (hasValue) o.configFile = args[++i];
    } else if (arg == "--mesh") {
      if (hasValue) {
        const std::string& v = args[++i];
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        o.mesh = (end != v.c_str() && n >= INT32_MIN && n <= INT32_MAX) ? static_cast<int>(n) : 0;
      }
    } else if (arg == "--orb") {
      if (hasValue) o.orbOverride = args[++i];
    } else if (arg == "--dev") {
      o.devMode = true;
    } else if (arg == "--dev-cross-origin") {
      o.devMode = true;
      o.devCrossOrigin = true;
    } else if (arg == "--log") {
      o.log = true;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--confighost") {
      if (hasValue) o.configHost = args[++i];
    }
  }
  return o;
}

std::optional<std::string> ConfigHostFromEnvironment() {
  const char* env = std::getenv("QEV_CONFIG_HOST");
  if (env && *env) return std::string(env);
  return std::nullopt;
}

bool SplitHostPort(const std::string& text, std::string& host, unsigned short& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    host = text;
    port = 80;
    return !host.empty();
  }
  host = text.substr(0, colon);
  const std::string p = text.substr(colon + 1);
  if (host.empty() || p.empty() || p.size() > 5 ||
      p.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long n = std::stoul(p);
  if (n == 0 || n > 65535) return false;
  port = static_cast<unsigned short>(n);
  return true;
}

const char* UsageText() {
  return "Usage: qevEngine [options]\n"
         "\n"
         "  --config               open the web configuration page instead of the UI\n"
         "  --configfile PATH      read and write the settings in PATH\n"
         "  --confighost HOST[:P]  fetch language, server configuration and web UI from\n"
         "                         HOST, port P (80 when absent); also QEV_CONFIG_HOST\n"
         "  --mesh N               ask the configuration service for mesh N\n"
         "  --orb ID               sign in only through the orbital server ID\n"
         "  --headless             run without windows even when a display is available\n"
         "  --log                  write qevengine.log into $TEMP (or the working folder)\n"
         "  --dev                  serve the web UI from ./htdocs\n"
         "  --dev-cross-origin     as --dev, and allow cross-origin requests\n"
         "  --help                 print this text and exit\n";
}

}  // namespace qev
