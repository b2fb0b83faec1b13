#include "ui/content_host.h"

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

}  // namespace

std::optional<std::string> ContentAddress(std::optional<std::string> option, const UiEnvironment& environment) {
  if (option && !option->empty()) return AddressOf(*option);
  if (auto value = environment("QEV_CONTENT_HOST"); value && !value->empty()) return AddressOf(*value);
  return std::nullopt;
}

}  // namespace qev
