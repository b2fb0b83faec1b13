/*
 * Turns the server's XML configuration into a ServerConfig. Version entries may ask the person
 * about upgrading and may mark the web UI outdated. Orbital server entries become a list, and
 * console entries become a catalogue of address prefixes or whole addresses. configAccepted is set
 * only when the body is small enough and parses.
 */
#include "engine/app/server_config.h"

#include "common/fields.h"
#include "common/text.h"
#include "engine/base/xml.h"

#include <cwchar>
#include <algorithm>
#include <limits>

namespace qev {
namespace {

// Leading decimal digits of `text`; a number too large for 32 bits reads as
// the largest one (it wrapped around before, so that a huge load came out
// as a small or, as an int, a negative one).
std::uint32_t LeadingDecimal(std::wstring_view text) {
  // A 64-bit accumulator clamped at each step. For "4294967296x" the last digit gives 4294967296,
  // which is clamped to 4294967295. An empty text gives 0.
  std::uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - L'0'), 0xFFFFFFFFull);
  }
  return static_cast<std::uint32_t>(v);
}

// Leading hexadecimal digits of `text`, at most `maxDigits` of them.
std::uint64_t LeadingHex(std::wstring_view text, std::size_t maxDigits) {
  std::uint64_t v = 0;
  std::size_t n = 0;
  for (wchar_t c : text) {
    int d = (c >= L'0' && c <= L'9')   ? c - L'0'
            : (c >= L'a' && c <= L'f') ? c - L'a' + 10
            : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                       : -1;
    // Stops at the first non-hex character or after maxDigits digits. For example, "0050F2A1" with
    // 6 digits reads 0x0050F2.
    if (d < 0 || n == maxDigits) break;
    v = v * 16 + static_cast<std::uint64_t>(d);
    ++n;
  }
  return v;
}

std::wstring AttributeOr(const XmlNode& node, const wchar_t* name) {
  auto v = node.Attribute(name);
  return v ? *v : std::wstring();
}

}  // namespace

std::optional<std::uint32_t> PackVersion(std::wstring_view text) {
  auto parts = SplitFields(text, L'.');
  // Fewer than three fields are refused, a missing fourth field counts as 0, and fields past the
  // fourth are ignored. Each field keeps its low 8 bits, so "1.2.3" packs to 0x01020300 and
  // "1.256.3" to 0x01000300.
  if (parts.size() < 3) return std::nullopt;
  std::uint32_t packed = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint32_t part = i < parts.size() ? LeadingDecimal(parts[i]) : 0;
    packed = (packed << 8) | (part & 0xFF);
  }
  return packed;
}

std::optional<std::uint32_t> PackWebUIVersion(std::wstring_view text) {
  auto dot = text.find(L'.');
  if (dot == std::wstring_view::npos) return std::nullopt;
  // The major goes in the high 16 bits and the minor is added, so "2.5" gives 0x00020005.
  return (LeadingDecimal(text.substr(0, dot)) << 16) + LeadingDecimal(text.substr(dot + 1));
}

int ConsoleFamilyFromNames(const std::wstring& manufacturer, const std::wstring& model) {
  struct Row {
    const wchar_t* manufacturer;
    const wchar_t* model;
    int family;
  };
  static const Row rows[] = {
      {L"Microsoft", L"Xbox", 1},       {L"Microsoft", L"Xbox 360", 2},
      {L"Microsoft", L"Xbox One", 3},   {L"Sony", L"PSP", 4},
      {L"Sony", L"PS Vita", 5},         {L"Sony", L"Playstation 2", 6},
      {L"Sony", L"Playstation 3", 7},   {L"Sony", L"Playstation 4", 8},
      {L"Nintendo", L"Gamecube", 9},    {L"Nintendo", L"Switch", 10},
      {L"Nintendo", L"Wii", 11},        {L"Nintendo", L"Wii U", 12},
  };
  // Broadcast and multicast match on manufacturer alone. Other names must match a row exactly,
  // including case, and unknown pairs give 0.
  if (manufacturer == L"Broadcast") return 255;
  if (manufacturer == L"Multicast") return 254;
  for (const Row& r : rows)
    if (manufacturer == r.manufacturer && model == r.model) return r.family;
  return 0;
}

ServerConfig ParseServerConfig(std::string_view body,
                               const std::function<std::uint32_t()>& localWebUIVersion,
                               const std::function<bool(const UpgradeQuestion&)>& askUpgrade,
                               bool& upgradeContinue) {
  ServerConfig out;
  // Starts true, so an early return for an oversized or unparsable body lets the program go on.
  upgradeContinue = true;
  if (body.size() > kMaxServerConfigBytes) return out;
  XmlNode config = XmlNode::Parse(WidenBytes(body), nullptr, L"config");
  if (!config) return out;

  // Both start at the largest value and persist across qev entries. A qev entry without a packable
  // current or min therefore counts as newer than kOwnVersion, and a missing min makes the upgrade
  // required.
  std::uint32_t current = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t minimum = std::numeric_limits<std::uint32_t>::max();
  for (const XmlNode& v : config.Children(L"version")) {
    auto module = v.Attribute(L"module");
    if (!module) continue;
    if (*module == L"qev") {
      if (auto c = v.Attribute(L"current"))
        if (auto p = PackVersion(*c)) current = *p;
      if (auto m = v.Attribute(L"min"))
        if (auto p = PackVersion(*m)) minimum = *p;
      if (minimum > kOwnVersion || current > kOwnVersion) {
        UpgradeQuestion q;
        q.required = minimum > kOwnVersion;
        q.downloadAddress = AttributeOr(v, L"url");
        // One declined question stops the program; later entries cannot set the flag back to true.
        if (!askUpgrade(q)) upgradeContinue = false;
      }
    } else if (*module == L"webui") {
      if (auto c = v.Attribute(L"current")) {
        if (auto serverVersion = PackWebUIVersion(*c)) {
          if (localWebUIVersion() < *serverVersion) out.webUIOutdated = true;
        }
      }
      if (auto server = v.Attribute(L"server")) out.webUIHost = *server;
    }
  }

  for (const XmlNode& o : config.Children(L"orb")) {
    // A load too large for int is clamped to its maximum. An entry missing its id, name or address
    // is dropped.
    OrbitalServerEntry e{AttributeOr(o, L"id"), AttributeOr(o, L"name"), AttributeOr(o, L"ip"),
                         static_cast<int>(std::min<std::uint32_t>(LeadingDecimal(AttributeOr(o, L"load")),
                                                                  std::numeric_limits<int>::max()))};
    if (!e.ip.empty() && !e.id.empty() && !e.name.empty()) out.orbitalServers.push_back(e);
  }

  // These two entries precede every console read from the server.
  out.consoles.push_back({L"Broadcast", L"Broadcast", 255, {0xFFFFFF}, {}});
  out.consoles.push_back({L"Multicast", L"Multicast", 254, {0x01005E}, {}});
  for (const XmlNode& c : config.Children(L"console")) {
    CatalogueConsole console{AttributeOr(c, L"manufacturer"), AttributeOr(c, L"id"), 0, {}, {}};
    if (console.manufacturer.empty() || console.model.empty()) continue;
    console.consoleFamily = ConsoleFamilyFromNames(console.manufacturer, console.model);
    for (const XmlNode& mac : c.Children(L"mac")) {
      auto text = mac.TextPiece(0);
      if (!text) continue;
      // Keeps up to six hex digits, the first three bytes of a hardware address.
      console.prefixes.push_back(static_cast<std::uint32_t>(LeadingHex(*text, 6)));
      out.hasConsolePrefixes = true;
    }
    out.consoles.push_back(console);
  }
  for (const XmlNode& c : config.Children(L"customconsole")) {
    CatalogueConsole console{AttributeOr(c, L"manufacturer"), AttributeOr(c, L"id"), 0, {}, {}};
    if (console.manufacturer.empty() || console.model.empty()) continue;
    console.consoleFamily = ConsoleFamilyFromNames(console.manufacturer, console.model);
    for (const XmlNode& mac : c.Children(L"mac")) {
      auto text = mac.TextPiece(0);
      // Custom consoles keep whole addresses of up to twelve hex digits and leave
      // hasConsolePrefixes unchanged.
      if (text) console.addresses.push_back(LeadingHex(*text, 12));
    }
    out.consoles.push_back(console);
  }
  out.configAccepted = true;
  return out;
}

}  // namespace qev
