// The command table: each UI command by name, with its handler or its
// forwarding row (command_table.h), and the handlers that forward requests
// to the orbital server, change engine state, answer the UI or start an HTTP
// request. A command with fewer elements than its handler or row reads does
// nothing.

#include "common/orbital_lines.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/platform/paths.h"
#include "engine/ui/command_table.h"
#include "engine/ui/uihandler.h"

#include <cwchar>

namespace qev {

namespace l = ui_lines;
namespace o = orbital_lines;

namespace {

// Parses base 10 with no check of where parsing stopped, so text without leading digits gives 0.
// The cast keeps only the low 32 bits of a larger value.
std::uint32_t Unsigned(const std::wstring& text) {
  return static_cast<std::uint32_t>(std::wcstoul(text.c_str(), nullptr, 10));
}

// Keeps the first kMaxTextLength characters; shorter text is returned unchanged.
std::wstring Cut(const std::wstring& text) { return text.substr(0, _uihandler::kMaxTextLength); }

}  // namespace

// Handler rows are assigned first, which replaces any earlier table. Forwarding rows are added
// afterwards with a null handler; because emplace does not overwrite, a name present in both keeps
// its handler. Row pointers refer to the static kOrbitalForwards array, so they stay valid.
void _uihandler::FillCommandTable() {
  namespace cmd = ui_lines::command;
  commands_ = {
      {NameOf(cmd::kArenaBreakStream), {&_uihandler::QEV_CLIENT_ARENA_BREAK_STREAM}},
      {NameOf(l::kArenaPm), {&_uihandler::QEV_CLIENT_ARENA_PM}},
      {NameOf(l::kArenaStatus), {&_uihandler::QEV_CLIENT_ARENA_STATUS}},
      {NameOf(l::kAttach), {&_uihandler::QEV_CLIENT_ATTACH}},
      {NameOf(cmd::kCaps), {&_uihandler::QEV_CLIENT_CAPS}},
      {NameOf(cmd::kChat), {&_uihandler::QEV_CLIENT_CHAT}},
      {NameOf(l::kChatMode), {&_uihandler::QEV_CLIENT_CHATMODE}},
      {NameOf(cmd::kCreateVector), {&_uihandler::QEV_CLIENT_CREATE_VECTOR}},
      {NameOf(l::kDetach), {&_uihandler::QEV_CLIENT_DETACH}},
      {NameOf(cmd::kDiscover), {&_uihandler::QEV_CLIENT_DISCOVER}},
      {NameOf(l::kGameChannel), {&_uihandler::QEV_CLIENT_GAMECHANNEL}},
      {NameOf(cmd::kGetState), {&_uihandler::QEV_CLIENT_GETSTATE}},
      {NameOf(cmd::kGetMetrics), {&_uihandler::QEV_CLIENT_GET_METRICS}},
      {NameOf(cmd::kGetUrl), {&_uihandler::QEV_CLIENT_GET_URL}},
      {NameOf(cmd::kLogin), {&_uihandler::QEV_CLIENT_LOGIN}},
      {NameOf(cmd::kLogout), {&_uihandler::QEV_CLIENT_LOGOUT}},
      {NameOf(cmd::kOrbsAvailable), {&_uihandler::QEV_CLIENT_ORBS_AVAILABLE}},
      {NameOf(l::kPm), {&_uihandler::QEV_CLIENT_PM}},
      {NameOf(cmd::kSelectOrb), {&_uihandler::QEV_CLIENT_SELECT_ORB}},
      {NameOf(cmd::kTakeover), {&_uihandler::QEV_CLIENT_TAKEOVER}},
      {NameOf(cmd::kUpgrade), {&_uihandler::QEV_CLIENT_UPGRADE}},
      {NameOf(l::kVector), {&_uihandler::QEV_CLIENT_VECTOR}},
  };
  for (const OrbitalForward& row : kOrbitalForwards) commands_.emplace(row.command, CommandEntry{nullptr, &row});
}

void _uihandler::Forward(const OrbitalForward& row, const _uicommand& c) {
  // Element 0 is the command name, so a row needs minFields + 1 elements. For example, the invite
  // row (3) needs 4 elements and sends c[1], c[2] and c[3].
  if (c.size() < row.minFields + 1) return;
  boost::wformat line(WidenBytes(row.orbitalFormat));
  // Turning off boost::format's error bits stops str() from throwing when the pattern has fewer
  // placeholders than the fields fed (the list rows) or more.
  line.exceptions(boost::io::no_error_bits);
  for (std::size_t i = 1; i <= row.minFields; ++i) line % c[i];
  OrbitalLine(line.str());
}

// ---- Messages ---------------------------------------------------------------

void _uihandler::QEV_CLIENT_PM(const _uicommand& c) {
  // Needs a recipient and a text; the text is cut to kMaxTextLength before it is sent.
  if (c.size() >= 3) Orbital(o::kPm, c[1], Cut(c[2]));
}

void _uihandler::QEV_CLIENT_ARENA_PM(const _uicommand& c) {
  if (c.size() >= 3) Orbital(o::kPm, c[1], Cut(c[2]));
}

void _uihandler::QEV_CLIENT_GAMECHANNEL(const _uicommand& c) {
  if (c.size() < 3) return;
  // c[1] is the recipient and c[2] the payload; the engine's own user name goes with it as the
  // sender.
  Orbital(o::kDeliverGameChannel, c[1], Wide<o::kDeliverAddressAnswer>, Wide<o::kGameChannel>,
          engine_.userName, c[2]);
}

// ---- Arenas and chat rooms --------------------------------------------------

void _uihandler::QEV_CLIENT_ARENA_BREAK_STREAM(const _uicommand& c) {
  if (c.size() < 2) return;
  // Records the current time on the arena contact named by c[1]; an unknown name changes nothing.
  if (auto contact = engine_.GetArenaContact(c[1])) contact->breakStreamAt = engine_.Now();
}

void _uihandler::QEV_CLIENT_ARENA_STATUS(const _uicommand& c) {
  if (c.size() < 3) return;
  const std::uint32_t status = Unsigned(c[1]);
  const std::uint32_t detail = Unsigned(c[2]);
  engine_.arenaStatus = static_cast<std::int32_t>(status);
  engine_.arenaStatusDetail = static_cast<std::int32_t>(detail);
  // Echoes the parsed numbers back to the UI in the same line that GETSTATE replays from the
  // stored values.
  Send(Fmt(std::wstring(l::kArenaStatus), status, detail));
}

void _uihandler::QEV_CLIENT_CHATMODE(const _uicommand& c) {
  // Asking for the room the engine is already in does nothing.
  if (c.size() < 2 || c[1] == engine_.chatMode) return;
  engine_.EnterChatRoom(c[1]);
}

void _uihandler::QEV_CLIENT_CREATE_VECTOR(const _uicommand& c) {
  // The first field is parsed as a signed base-10 number; text without digits sends 0.
  if (c.size() >= 4) Orbital(o::kCreateVector, std::wcstol(c[1].c_str(), nullptr, 10), c[2], c[3]);
}

void _uihandler::QEV_CLIENT_VECTOR(const _uicommand& c) {
  if (c.size() < 3) return;
  // Any vector command counts as arena activity before it is forwarded.
  engine_.lastArenaActivity = engine_.Now();
  Orbital(o::kVector, c[1], c[2]);
}

// ---- Session ----------------------------------------------------------------

void _uihandler::QEV_CLIENT_LOGIN(const _uicommand& c) {
  if (c.size() < 2) return;
  // An empty user name is answered locally with a failure status and line, and the server is not
  // contacted. With a name but no password field, nothing happens.
  if (c[1].empty()) {
    SendClientStatus(LanguageText("ID_STATUS_AUTH_FAILED"));
    Send(std::wstring(l::kAuthenticationFailed));
    return;
  }
  if (c.size() >= 3) engine_.SignIn(c[1], c[2]);
}

void _uihandler::QEV_CLIENT_ORBS_AVAILABLE(const _uicommand&) {
  std::wstring list;
  if (services_.orbitalServers) {
    for (const OrbitalServer* server : services_.orbitalServers()) {
      // Each non-null server adds "name;id;". For example, servers A/1 and B/2 give "A;1;B;2;";
      // without the callback the list is empty.
      if (server) list += server->name + L";" + server->id + L";";
    }
  }
  Send(Fmt(std::wstring(l::kOrbsAvailable), list));
}

void _uihandler::QEV_CLIENT_GET_METRICS(const _uicommand&) {
  // Missing callbacks give default metrics and an empty version. The reply is three lines: general
  // metrics, relay counts, then seal counts.
  const UiMetrics m = services_.metrics ? services_.metrics() : UiMetrics{};
  const CQevEngine::TrafficCounts& t = engine_.trafficLastSecond;
  const std::wstring captureText = LanguageText("ID_CONFIG_WINPCAP");
  const std::wstring version = services_.versionString ? services_.versionString() : std::wstring();
  Send(Fmt(std::wstring(l::kMetrics), engine_.orbName, engine_.ReachabilityText(), engine_.reflectedAddress,
           engine_.reflectedPort, version, WidenBytes(platform::PlatformName()), captureText,
           m.activeAdapterName, m.openAdapters == 1 ? L"1" : L"0", t.bytesSentToPeers, t.bytesFromPeers, 0,
           t.chatBytesFromOrbital, 0, t.bytesFromOrbital, captureText, 0, t.injectedBroadcast, t.forwardedBroadcast,
           t.injectedDirected, t.forwardedDirected, m.wirelessNetwork));
  Send(Fmt(std::wstring(l::kRelayMetrics), t.relayedOut, t.relayedIn));
  std::size_t sealed = 0, plain = 0;
  auto count = [&](const std::wstring& name) {
    const CQevEngine::LinkSeal seal = engine_.SealOf(name);
    if (seal == CQevEngine::LinkSeal::kSealed) ++sealed;
    if (seal == CQevEngine::LinkSeal::kPlain) ++plain;
  };
  // Only online messenger contacts are counted, plus arena contacts that are not also messenger
  // contacts, so a name is counted once. A link whose seal is neither kSealed nor kPlain counts in
  // neither total.
  for (const auto& [name, c] : engine_.messengerContacts)
    if (c->online == 1) count(name);
  for (const auto& [name, c] : engine_.arenaContacts)
    if (!engine_.GetMessengerContact(name)) count(name);
  const SealCounters s = engine_.SealTotals();
  Send(Fmt(std::wstring(l::kSealMetrics), sealed, plain, s.droppedForged, s.droppedReplay, s.droppedStale,
           s.droppedPlain));
}

// ---- HTTP -------------------------------------------------------------------

void _uihandler::QEV_CLIENT_GET_URL(const _uicommand& c) {
  if (c.size() < 3 || !services_.httpGet) return;
  // The tick is added as one more query parameter: "/a" becomes "/a?tick=T" and "/a?b=1" becomes
  // "/a&tick=T" with "?b=1" kept before it.
  const std::wstring separator = c[2].find(L'?') == std::wstring::npos ? L"?" : L"&";
  const std::wstring tick = services_.makeTick ? services_.makeTick() : std::wstring();
  const std::wstring url = Fmt(std::wstring(L"%1%%2%tick=%3%"), c[2], separator, tick);
  const std::wstring host = c[1];
  // The request may finish after this handler is gone; an expired weak pointer makes the callback
  // return before touching `this`.
  std::weak_ptr<bool> alive = alive_;
  services_.httpGet(host, 80, url, [this, alive, host, url](std::int32_t status, const std::string& body) {
    if (alive.expired()) return;
    URLGetComplete(host, url, status, body);
  });
}

void _uihandler::URLGetComplete(const std::wstring& host, const std::wstring& url, std::int32_t status,
                                const std::string& body) {
  // An 8-bit line: the body's bytes go to the UI as they came.
  Send(Fmt(std::string(l::kHttpResponse), WideToUtf8(host), WideToUtf8(url), status, body));
}

void _uihandler::QEV_CLIENT_UPGRADE(const _uicommand&) {
  // Does nothing when no download callback is set.
  if (services_.downloadWebUI) services_.downloadWebUI();
}

void _uihandler::LanguageDownloadComplete(std::int32_t status, const std::string& body) {
  // Any status other than 200 is ignored. The reload line is sent even when no applyLanguage
  // callback is set.
  if (status != 200) return;
  if (services_.applyLanguage) services_.applyLanguage(body);
  Send(std::wstring(l::kReload));
}

}  // namespace qev
