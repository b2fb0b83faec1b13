#include "ui/content_host.h"

#include "ui/plain_text.h"

#include <fstream>
#include <string_view>

#include "ui/port_number.h"

namespace qev {

namespace {

// Labels of letters, digits and dashes between single dots; no label starts
// or ends with a dash.
bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t labelStart = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      std::string_view label = host.substr(labelStart, i - labelStart);
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
      labelStart = i + 1;
      continue;
    }
    char c = host[i];
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-') return false;
  }
  return true;
}

std::optional<std::string> AddressOf(std::string_view setting) {
  // A web service behind a certificate speaks only TLS on its port.
  constexpr std::string_view kSecure = "https://";
  const bool secure = setting.substr(0, kSecure.size()) == kSecure;
  if (secure) setting.remove_prefix(kSecure.size());
  std::string_view host = setting;
  unsigned port = secure ? 443 : 80;
  if (std::size_t colon = setting.find(':'); colon != std::string_view::npos) {
    host = setting.substr(0, colon);
    auto number = PortNumber(setting.substr(colon + 1));
    if (!number) return std::nullopt;
    port = *number;
  }
  if (!ValidHostName(host)) return std::nullopt;
  return (secure ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port);
}

// The engine takes a few more spellings of a host than the option does:
// "http://" (plain, as a bare host), a scheme in any letter case and a final
// "/". They are brought to the option's form here.
std::string OptionForm(std::string_view host) {
  std::string scheme;
  if (StartsWithNoCase(host, "https://")) {
    host.remove_prefix(8);
    scheme = "https://";
  } else if (StartsWithNoCase(host, "http://")) {
    host.remove_prefix(7);
  }
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return scheme + std::string(host);
}

}  // namespace

std::optional<std::string> ConfigHostSetting(const std::string& settingsFile) {
  std::ifstream in(settingsFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string section, line;
  while (std::getline(in, line)) {
    const std::string_view text = TrimBlanks(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      section = std::string(TrimBlanks(text.substr(1, text.size() - 2)));
      continue;
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || section != "QevUserConfig" || TrimBlanks(text.substr(0, eq)) != "qevConfigHost")
      continue;
    // The engine reads the first of repeated keys, "!" as unset, and a
    // value in quotes without them.
    std::string_view value = TrimBlanks(text.substr(eq + 1));
    if (value == "!" || value.empty()) return std::nullopt;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::string EngineContentAddress(const UiEnvironment& environment) {
  std::optional<std::string> host = environment("QEV_CONFIG_HOST");
  if (!host || host->empty()) host = ConfigHostSetting(UiDataFolder(environment) + kEngineSettingsFile);
  if (host)
    if (auto address = AddressOf(OptionForm(*host))) return *address;
  // As the engine does, a host it cannot read counts as none given.
  return *AddressOf(kBuiltInConfigHost);
}

std::optional<std::string> ChosenContentAddress(std::optional<std::string> option, const UiEnvironment& environment) {
  const bool named = (option && !option->empty()) || !environment("QEV_CONTENT_HOST").value_or("").empty();
  if (named) return ContentAddress(std::move(option), environment);
  return EngineContentAddress(environment);
}

std::optional<std::string> ContentAddress(std::optional<std::string> option, const UiEnvironment& environment) {
  if (option && !option->empty()) return AddressOf(*option);
  if (auto value = environment("QEV_CONTENT_HOST"); value && !value->empty()) return AddressOf(*value);
  return std::nullopt;
}

}  // namespace qev
