#pragma once
// Where qevUI keeps its files (the settings file and the picture caches) and
// the HTTP proxy its own downloads go through. Both come from the
// environment. Each function has a form that takes the environment as a
// lookup, so tests hand it values of their own instead of changing the
// process's environment under other threads.
//
// The engine finds the same folder by the same rule on its own; qevUI does
// not reach into the engine's code, so the rule is written here again and
// must stay in step with the engine's.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qev {

// The value of an environment variable, or nothing when it is not set.
using UiEnvironment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> ProcessEnvironment(const char* name);

// Sub-folders of the data folder, each ending in "/".
inline constexpr char kAvatarCacheFolder[] = "avatarcache/";
inline constexpr char kArenaCacheFolder[] = "avatarcache/arenacache/";

// "$XDG_CONFIG_HOME/Selvo Qev/", else "$HOME/.config/Selvo Qev/", else "/tmp/"
// when neither names a folder. Always ends in "/".
std::string UiDataFolder(const UiEnvironment& environment);
std::string UiDataFolder();

// Creates `folder` (with any missing parents) and its picture caches. Folders
// made here are the owner's only (0700); folders that exist already keep
// their mode, since the fallback "/tmp/" is everyone's. True when all three
// are folders afterwards.
bool CreateUiDataFolders(const std::string& folder);
bool CreateUiDataFolders();

struct UiProxy {
  std::string host;
  unsigned short port = 0;
  bool operator==(const UiProxy& other) const { return host == other.host && port == other.port; }
};

// A proxy as the environment names it: "host:port" or "http://host:port/",
// the scheme in any letter case, anything after the first "/" of the host
// part ignored. "http://host/" without a port means port 80, as any web
// address does; a bare "host" without a scheme or port names no usable
// proxy. Credentials ("user:password@") are dropped: our requests carry
// none. An IPv6 address stands in brackets ("[::1]:3128") and is returned
// without them. Nothing for another scheme, an empty host, or a port that is
// not a number from 1 to 65535.
std::optional<UiProxy> ParseUiProxy(std::string_view setting);

// From "http_proxy", else "HTTP_PROXY" (an empty value counts as unset).
std::optional<UiProxy> SystemUiProxy(const UiEnvironment& environment);
std::optional<UiProxy> SystemUiProxy();

}  // namespace qev
