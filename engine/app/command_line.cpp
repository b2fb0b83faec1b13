/*
 * Turns the argument list into CommandLineOptions, decides whether the process prints and exits
 * instead of starting, and reads and writes configuration host addresses. ParseCommandLine tries
 * each trimmed argument as a stand-alone flag, then as an option with a value. The first fault is
 * kept in `error` and stops the walk. EarlyExitFor turns that fault, or a help or version request,
 * into output texts and an exit code. ParseHostAddress strips an optional scheme and a final
 * slash, then leaves host and port to SplitHostPort.
 */
#include "engine/app/command_line.h"

#include "common/version.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cstdlib>

namespace qev {

namespace {

// Options that stand alone; each sets its flags.
bool ApplyFlag(const std::string& arg, CommandLineOptions& o) {
  // Comparison is exact, so "--Help" is no flag here and ends up as an unknown option.
  if (arg == "--help") {
    o.helpRequested = true;
  } else if (arg == "--version") {
    o.versionRequested = true;
  } else if (arg == "--config") {
    o.openConfigUI = true;
  } else if (arg == "--dev") {
    o.devMode = true;
  } else if (arg == "--dev-cross-origin") {
    // The cross-origin mode implies the development mode, so both flags are set.
    o.devMode = true;
    o.devCrossOrigin = true;
  } else if (arg == "--log") {
    o.log = true;
  } else if (arg == "--headless") {
    o.headless = true;
  } else {
    // False lets ParseCommandLine try the argument as an option that takes a value.
    return false;
  }
  return true;
}

int MeshNumber(const std::string& v) {
  char* end = nullptr;
  // strtol reads leading digits and skips leading blanks: "12abc" gives 12, " -3" gives -3, and
  // "abc" leaves `end` at the start, giving 0.
  long n = std::strtol(v.c_str(), &end, 10);
  // The range check keeps the narrowing from long safe where long is wider than int; anything
  // outside int becomes 0.
  return (end != v.c_str() && n >= INT32_MIN && n <= INT32_MAX) ? static_cast<int>(n) : 0;
}

bool ValidConfigHost(const std::string& v) { return ParseHostAddress(v).has_value(); }

bool TakesValue(const std::string& arg) {
  return arg == "--configfile" || arg == "--mesh" || arg == "--orb" || arg == "--confighost";
}

// The value may fault the line: a configuration host that is no HOST[:PORT]
// would otherwise send the engine to the built-in host.
void ApplyValue(const std::string& arg, const std::string& value, CommandLineOptions& o) {
  if (arg == "--configfile") {
    o.configFile = value;
  } else if (arg == "--mesh") {
    o.mesh = MeshNumber(value);
  } else if (arg == "--orb") {
    o.orbOverride = value;
  } else if (arg == "--confighost") {
    o.configHost = value;
    // The bad value is still stored; the set error ends the parse after this argument.
    if (!ValidConfigHost(value)) o.error = "--confighost needs HOST[:PORT] or https://HOST[:PORT], not '" + value + "'";
  }
}

}  // namespace

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineOptions o;
  // The loop stops at the first error, so later arguments are never examined.
  for (std::size_t i = 0; i < args.size() && o.error.empty(); ++i) {
    const std::string arg = boost::algorithm::trim_copy(args[i]);
    if (arg.empty() || ApplyFlag(arg, o)) continue;
    if (!TakesValue(arg)) {
      o.error = "unknown option '" + arg + "'";
    } else if (i + 1 == args.size()) {
      o.error = "option '" + arg + "' needs a value";
    } else {
      // The pre-increment consumes the value, so a value such as "--help" is taken as data and not
      // as a flag.
      ApplyValue(arg, args[++i], o);
    }
  }
  return o;
}

std::optional<EarlyExit> EarlyExitFor(const CommandLineOptions& options) {
  // A fault gives exit code 2, with the fault and the usage text on standard error.
  if (!options.error.empty())
    return EarlyExit{2, "", "qevEngine: " + options.error + "\n\n" + UsageText()};
  if (options.helpRequested) return EarlyExit{0, UsageText(), ""};
  if (options.versionRequested) return EarlyExit{0, std::string("qevEngine ") + VersionText() + "\n", ""};
  return std::nullopt;
}

std::optional<std::string> ConfigHostFromEnvironment() {
  const char* env = std::getenv("QEV_CONFIG_HOST");
  // A variable that is set but empty counts as unset.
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
  // Capping PORT at five digits before stoul means stoul never throws. "99999" passes this test
  // and is then refused as above 65535.
  if (host.empty() || p.empty() || p.size() > 5 ||
      p.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long n = std::stoul(p);
  if (n == 0 || n > 65535) return false;
  port = static_cast<unsigned short>(n);
  return true;
}

std::optional<HostAddress> ParseHostAddress(const std::string& text) {
  HostAddress out;
  std::string rest = text;
  auto startsWith = [&rest](const char* scheme) {
    const std::string s = scheme;
    if (rest.size() < s.size() || !boost::algorithm::iequals(rest.substr(0, s.size()), s)) return false;
    rest.erase(0, s.size());
    return true;
  };
  if (startsWith("https://")) {
    out.secure = true;
  } else {
    startsWith("http://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // Any slash left after the scheme and the final one means a path, so "host/x" is refused.
  if (rest.find('/') != std::string::npos || !SplitHostPort(rest, out.host, out.port)) return std::nullopt;
  // SplitHostPort took no port from a text without a colon.
  if (out.secure && rest.find(':') == std::string::npos) out.port = 443;
  return out;
}

std::string HostAddressText(const HostAddress& address) {
  const unsigned short own = address.secure ? 443 : 80;
  std::string text = (address.secure ? "https://" : "") + address.host;
  if (address.port != own) text += ":" + std::to_string(address.port);
  return text;
}

const char* UsageText() {
  return "Usage: qevEngine [options]\n"
         "\n"
         "  --config               open the web configuration page instead of the UI\n"
         "  --configfile PATH      read and write the settings in PATH\n"
         "  --confighost HOST[:P]  fetch language, server configuration and web UI from\n"
         "                         HOST, port P (80 when absent); https://HOST[:P] for\n"
         "                         HTTPS (port 443 when absent); also QEV_CONFIG_HOST\n"
         "  --mesh N               ask the configuration service for mesh N\n"
         "  --orb ID               sign in only through the orbital server ID\n"
         "  --headless             run without windows even when a display is available\n"
         "  --log                  write qevengine.log into $TEMP (or the working folder)\n"
         "  --dev                  serve the web UI from ./htdocs\n"
         "  --dev-cross-origin     as --dev, and allow cross-origin requests\n"
         "  --help                 print this text and exit\n"
         "  --version              print the engine's version and exit\n";
}

}  // namespace qev
