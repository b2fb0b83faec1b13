#pragma once
// Everything qevOrbital is told on its command line, with the defaults that
// let it start on an empty data folder.

#include "common/login_hash.h"

#include <chrono>
#include <string>
#include <vector>

namespace qev::orbital {

struct Settings {
  std::string listenAddress = "0.0.0.0";
  unsigned short udpPort = 34525;  // 0: any free port (tests)
  unsigned short tcpPort = 34525;
  std::string httpAddress = "0.0.0.0";
  unsigned short httpPort = 8080;
  bool httpEnabled = true;
  // Who besides loopback may read "/metrics": addresses, networks
  // (address/prefix) or "any".
  std::vector<std::string> metricsFrom;
  // PEM files; with both the web service speaks HTTPS on its port.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  std::string serverName = "Qev Orbital";
  std::string serverId = "qev";
  // The address engines are told to reach this server at (the "orb" entry,
  // avatar addresses); empty: the local address each request arrived on.
  std::string publicAddress;
  std::string dataFolder;
  std::string arenaFile;
  std::string webRoot;
  std::string webUiPackage;
  Sha1Digest clientKey{};
  std::chrono::seconds keepaliveInterval{60};
  std::chrono::seconds idleTimeout{300};
  std::chrono::seconds loginTimeout{30};
  bool log = false;
  // The relay's cap per sending user.
  unsigned relayDatagramsPerSecond = 5000;
  unsigned relayBitsPerSecond = 8'000'000;

  std::string DatabasePath() const { return dataFolder + "/orbital.db"; }
};

// The command line: options, then optionally "user" and its arguments.
struct CommandLine {
  Settings settings;
  bool help = false;
  bool version = false;
  std::vector<std::string> command;  // e.g. {"user", "add", "alice"}
  std::string error;                 // non-empty when the line is unusable
};

CommandLine ParseCommandLine(int argc, const char* const argv[]);
std::string UsageText();
// The arena tree shipped with the program.
std::string DefaultArenaFile();

}  // namespace qev::orbital
