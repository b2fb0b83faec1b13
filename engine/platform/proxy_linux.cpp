#include "engine/platform/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qev::platform {

namespace {

// Tools disagree on the case of these variables; the lower-case name is the
// older convention and wins when both are set.
std::string Environment(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16]{};
  unsigned Width() const { return family == AF_INET ? 32 : 128; }
};

// An IPv4 address written as an IPv4-mapped IPv6 one is the IPv4 address.
std::optional<IpAddress> ParseIp(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  IpAddress a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes) != 1) return std::nullopt;
  a.family = AF_INET6;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.bytes, kMapped, sizeof kMapped) == 0) {
    std::memmove(a.bytes, a.bytes + 12, 4);
    std::memset(a.bytes + 4, 0, 12);
    a.family = AF_INET;
  }
  return a;
}

bool SamePrefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
  if (a.family != b.family || bits > a.Width()) return false;
  const unsigned whole = bits / 8, rest = bits % 8;
  if (std::memcmp(a.bytes, b.bytes, whole) != 0) return false;
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

std::optional<unsigned> Number(std::string_view s, unsigned max) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// Lower case, without the brackets of an IPv6 address and without the
// final dot of a fully qualified name.
std::string NormalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One entry of the list, split into its host part and its optional port.
struct Entry {
  std::string host;
  std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (more
// than one colon, so never a port). Nothing when the entry is malformed.
std::optional<Entry> ParseEntry(std::string_view text) {
  Entry e;
  std::string_view host = text, port;
  bool hasPort = false;
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    hasPort = true;
  }
  if (hasPort) {
    auto p = Number(port, 65535);
    if (!p) return std::nullopt;
    e.port = static_cast<std::uint16_t>(*p);
  }
  e.host = NormalHost(host);
  if (e.host.empty()) return std::nullopt;
  return e;
}

// An address entry ("10.0.0.1", "10.0.0.0/8", "fd00::/8") against a host
// that is an address.
bool AddressMatches(const std::string& entry, const IpAddress& host) {
  std::size_t slash = entry.find('/');
  auto network = ParseIp(std::string_view(entry).substr(0, slash));
  if (!network) return false;
  unsigned bits = network->Width();
  if (slash != std::string::npos) {
    auto prefix = Number(std::string_view(entry).substr(slash + 1), network->Width());
    if (!prefix) return false;
    bits = *prefix;
  }
  return SamePrefix(*network, host, bits);
}

// A name entry ("example.com", ".example.com", "*.example.com") covers the
// name itself and every name below it.
bool NameMatches(std::string_view entry, std::string_view host) {
  if (entry.substr(0, 2) == "*.") entry.remove_prefix(2);
  while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host == entry) return true;
  return host.size() > entry.size() && host.substr(host.size() - entry.size()) == entry &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::string SystemProxySetting() { return Environment("http_proxy", "HTTP_PROXY"); }

std::string SystemProxyBypass() { return Environment("no_proxy", "NO_PROXY"); }

// The no_proxy notation: entries separated by commas or blanks; "*" covers
// every host; names cover themselves and the names below them; addresses
// match exactly, and address/prefix matches a whole network; an entry with
// ":port" (an IPv6 address then in brackets) covers that port only. Letter
// case and a final dot do not matter. Names are compared as written, never
// looked up: a name and its address are different entries.
bool ProxyBypassMatches(std::string_view bypass, std::string_view host, std::uint16_t port) {
  const std::string name = NormalHost(host);
  const std::optional<IpAddress> address = ParseIp(name);
  auto separator = [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); };
  while (!bypass.empty()) {
    std::size_t end = 0;
    while (end < bypass.size() && !separator(bypass[end])) ++end;
    std::string_view text = bypass.substr(0, end);
    bypass.remove_prefix(std::min(end + 1, bypass.size()));
    if (text.empty()) continue;
    if (text == "*") return true;
    std::optional<Entry> entry = ParseEntry(text);
    if (!entry || (entry->port && *entry->port != port)) continue;
    if (address ? AddressMatches(entry->host, *address) : NameMatches(entry->host, name))
      return true;
  }
  return false;
}

}  // namespace qev::platform
