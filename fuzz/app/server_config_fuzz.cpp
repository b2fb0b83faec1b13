// The server configuration document from the configuration host: the
// upgrade question, the web UI package's version and host, the orbital
// servers and the console catalogue.
//
// Properties: the document is accepted exactly when it is within the size
// limit and has a "config" element; every orbital server has an id, a name
// and an address; the catalogue starts with Broadcast and Multicast, every
// console has a manufacturer, a model and a known family, every prefix fits 24 bits and every address 48; the upgrade question is
// asked at most once per "version" element and the answer "no" is kept;
// the results are bounded by the size of the document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "engine/app/server_config.h"
#include "engine/base/xml.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte: the package version on disk and how upgrade questions
  // are answered.
  const std::uint32_t localWebUI = (data[0] & 0x0F) << 16;
  const bool answerNo = data[0] & 0x10;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::size_t questions = 0;
  bool anyNo = false;
  bool goOn = false;
  qev::ServerConfig c = qev::ParseServerConfig(
      body, [&] { return localWebUI; },
      [&](const qev::UpgradeQuestion& q) {
        ++questions;
        const bool yes = q.required ? !answerNo : true;
        anyNo = anyNo || !yes;
        return yes;
      },
      goOn);

  const bool hasConfig =
      body.size() <= qev::kMaxServerConfigBytes &&
      !qev::XmlNode::Parse(qev::WidenBytes(body), nullptr, L"config").IsEmpty();
  Check(c.configAccepted == hasConfig);
  Check(goOn == !anyNo);
  // Element names ignore letter case; "<" starts every element.
  const std::size_t elements = Count(body, "<");
  Check(questions <= elements);
  if (!c.configAccepted) {
    Check(c.orbitalServers.empty() && c.consoles.empty() && !c.webUIOutdated && !c.webUIHost);
    return 0;
  }
  Check(c.orbitalServers.size() <= elements);
  for (const qev::OrbitalServerEntry& o : c.orbitalServers)
    Check(!o.id.empty() && !o.name.empty() && !o.ip.empty() && o.load >= 0);

  Check(c.consoles.size() >= 2 && c.consoles.size() <= elements + 2);
  Check(c.consoles[0].consoleFamily == 255 && c.consoles[0].prefixes.size() == 1 &&
        c.consoles[0].prefixes[0] == 0xFFFFFF);
  Check(c.consoles[1].consoleFamily == 254 && c.consoles[1].prefixes.size() == 1 &&
        c.consoles[1].prefixes[0] == 0x01005E);
  std::size_t prefixes = 0;
  for (std::size_t i = 2; i < c.consoles.size(); ++i) {
    const qev::CatalogueConsole& k = c.consoles[i];
    Check(!k.manufacturer.empty() && !k.model.empty());
    Check((k.consoleFamily >= 0 && k.consoleFamily <= 12) || k.consoleFamily >= 254);
    // A console has prefixes or addresses, never both kinds.
    Check(k.prefixes.empty() || k.addresses.empty());
    for (std::uint32_t p : k.prefixes) Check(p <= 0xFFFFFF);
    for (std::uint64_t a : k.addresses) Check(a <= 0xFFFFFFFFFFFFull);
    prefixes += k.prefixes.size();
  }
  Check(c.hasConsolePrefixes == (prefixes > 0));
  return 0;
}
