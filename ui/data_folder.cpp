#include "ui/data_folder.h"

#include "ui/plain_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "ui/port_number.h"

namespace qev {

namespace {

std::optional<std::string> NonEmpty(const UiEnvironment& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One folder of the path; an existing one is left as it is.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask could have taken bits away; the owner needs all three.
    return ::chmod(path.c_str(), 0700) == 0;
  }
  return errno == EEXIST && IsFolder(path);
}

// Every missing folder along `path`, from the top down.
bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;  // "a//b"
    if (!MakeFolder(path.substr(0, slash))) return false;
  }
  if (path.empty() || path.back() == '/') return !path.empty();
  return MakeFolder(path);
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string UiDataFolder(const UiEnvironment& environment) {
  if (auto xdg = NonEmpty(environment, "XDG_CONFIG_HOME")) return *xdg + "/Selvo Qev/";
  if (auto home = NonEmpty(environment, "HOME")) return *home + "/.config/Selvo Qev/";
  return "/tmp/";
}

std::string UiDataFolder() { return UiDataFolder(ProcessEnvironment); }

bool CreateUiDataFolders(const std::string& folder) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  return MakeFolders(base) && MakeFolders(base + kAvatarCacheFolder) && MakeFolders(base + kArenaCacheFolder);
}

bool CreateUiDataFolders() { return CreateUiDataFolders(UiDataFolder()); }

std::optional<UiProxy> ParseUiProxy(std::string_view setting) {
  std::string_view text = TrimBlanks(setting);
  bool webAddress = StartsWithNoCase(text, "http://");
  if (webAddress) {
    text.remove_prefix(7);
  } else if (text.find("://") != std::string_view::npos) {
    return std::nullopt;  // a proxy spoken to by another protocol than ours
  }
  text = text.substr(0, text.find('/'));
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);

  std::string_view host = text, port;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty()) return std::nullopt;

  UiProxy proxy{std::string(host), 80};
  if (hasPort) {
    auto number = PortNumber(port);
    if (!number) return std::nullopt;
    proxy.port = *number;
  } else if (!webAddress) {
    return std::nullopt;  // no scheme to imply a port, and any guess could be wrong
  }
  return proxy;
}

// The lower-case name is the older convention and wins when both are set.
std::optional<UiProxy> SystemUiProxy(const UiEnvironment& environment) {
  for (const char* name : {"http_proxy", "HTTP_PROXY"})
    if (auto value = NonEmpty(environment, name)) return ParseUiProxy(*value);
  return std::nullopt;
}

std::optional<UiProxy> SystemUiProxy() { return SystemUiProxy(ProcessEnvironment); }

}  // namespace qev
