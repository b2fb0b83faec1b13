#pragma once
// The engine's command line. Each argument is trimmed of white space before it
// is compared and matches only whole and in its exact letter case; an option
// that takes a value consumes the next argument (taken as given, untrimmed).
// An unknown argument or a missing value makes the line unusable: the engine
// then prints its usage and ends before anything starts, since a mistyped
// option must never start an engine that captures and answers on the LAN.
// Blank arguments are skipped.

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
  std::optional<std::string> configHost;  // "--confighost [https://]HOST[:PORT]"
  bool versionRequested = false;        // "--version"
  std::string error;                    // the first fault; empty when the line is usable
};

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);

// What the process does instead of starting the engine: the texts for
// standard output and error and the exit code. A fault wins over "--help",
// which wins over "--version"; nothing when the engine should start.
struct EarlyExit {
  int code = 0;
  std::string out;
  std::string err;
};
std::optional<EarlyExit> EarlyExitFor(const CommandLineOptions& options);

// "--confighost" wins over QEV_CONFIG_HOST.
std::optional<std::string> ConfigHostFromEnvironment();

// HOST or HOST:PORT; the port is 80 when absent. False when PORT is not a
// number from 1 to 65535 or HOST is empty.
bool SplitHostPort(const std::string& text, std::string& host, unsigned short& port);

// A host the engine downloads from. Bare and http:// hosts are for LAN
// parties and stay plain HTTP; https:// ones must prove who they are.
struct HostAddress {
  std::string host;
  unsigned short port = 80;
  bool secure = false;  // https
};
// "HOST[:PORT]", "http://HOST[:PORT]" or "https://HOST[:PORT]" (a final "/"
// allowed); the port defaults to the scheme's own (80, 443).
std::optional<HostAddress> ParseHostAddress(const std::string& text);
// The shortest text ParseHostAddress reads back as `address`.
std::string HostAddressText(const HostAddress& address);

const char* UsageText();

}  // namespace qev
