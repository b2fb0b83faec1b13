#pragma once
// The server configuration document: the upgrade decision, the web UI
// package's current version and host, the orbital servers and the console
// catalogue. Read once per process, before the engine object exists.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

// major·2^24 + minor·2^16 + build·2^8 + revision for a dotted text of at least
// three parts (a missing fourth is 0, a part that is not a number is 0);
// empty for fewer than three parts.
std::optional<std::uint32_t> PackVersion(std::wstring_view text);
// major·65536 + minor for the web UI package's "major.minor"; empty without ".".
std::optional<std::uint32_t> PackWebUIVersion(std::wstring_view text);

// The engine's own version, packed: 7.4.34.
constexpr std::uint32_t kOwnVersion = (7u << 24) | (4u << 16) | (34u << 8);

// The family of a catalogue console, by exact comparison of both texts: 1 to
// 12 for the known consoles, 255 "Broadcast", 254 "Multicast", else 0.
int ConsoleFamilyFromNames(const std::wstring& manufacturer, const std::wstring& model);

struct OrbitalServerEntry {
  std::wstring id, name, ip;
  int load = 0;  // 0 when absent
};

struct CatalogueConsole {
  std::wstring manufacturer, model;
  int consoleFamily = 0;
  std::vector<std::uint32_t> prefixes;  // 24-bit manufacturer prefixes
  std::vector<std::uint64_t> addresses;  // complete addresses (custom consoles)
};

struct UpgradeQuestion {
  bool required = false;       // the minimum is newer than this engine
  std::wstring downloadAddress;  // without "http://"; empty: no download
};

struct ServerConfig {
  bool configAccepted = false;  // false: no "config" element
  bool hasConsolePrefixes = false;
  std::vector<OrbitalServerEntry> orbitalServers;
  // Broadcast and Multicast first, then the document's consoles in order,
  // then its custom consoles. Earlier entries of a prefix or address win.
  std::vector<CatalogueConsole> consoles;
  bool webUIOutdated = false;
  std::optional<std::wstring> webUIHost;
};

// Real server configurations are a few kilobytes; a larger body is refused
// (not accepted) rather than parsed on the I/O thread.
inline constexpr std::size_t kMaxServerConfigBytes = 512 * 1024;

// Reads the configuration body (its bytes, undecoded). Not accepted when it
// is larger than kMaxServerConfigBytes. `localWebUIVersion`
// gives the version of the package on disk (0 when there is none);
// `askUpgrade` is asked once for every engine "version" element that
// announces a newer version and returns whether to go on (true) or not.
// `upgradeContinue` ends false when any answer was false.
ServerConfig ParseServerConfig(std::string_view body,
                               const std::function<std::uint32_t()>& localWebUIVersion,
                               const std::function<bool(const UpgradeQuestion&)>& askUpgrade,
                               bool& upgradeContinue);

}  // namespace qev
