// The state report that replays the engine's whole state to a UI that has
// just attached, and the chat command with the engine's console ("/engine
// ...", answered by the engine itself; "/orb ...", passed to the orbital
// server). Each handler sends its lines in one go on the I/O thread, so no
// event line falls between the lines of one report.

#include "common/orbital_lines.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/capture/console_family.h"
#include "engine/core/engine.h"
#include "engine/ui/uihandler.h"

#include <cwchar>
#include <cwctype>

namespace qev {

namespace l = ui_lines;

namespace {

// Where users whose console the catalogue does not know are sent.
constexpr const wchar_t* kSupportContact = L"Qev support (Help page of the Qev web UI)";
constexpr const wchar_t* kDivider = L"-------------------------------------------";

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

std::wstring Lower(std::wstring text) {
  for (auto& ch : text) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  return text;
}

std::wstring RoutingText(std::int32_t mode) {
  switch (mode) {
    case 0: return L"I'm using standard Qev routing.";
    case 1: return L"I'm using open Qev routing.";
    case 2: return L"I'm using strict Qev routing.";
    case 3: return L"I'm using dynamic Qev routing.";
    case 4: return L"I'm using dynamic Qev routing plus direct data routing.";
    case 5: return L"I'm using Qev host managed routing.";
    default: return L"";
  }
}

// What to type into a console whose address assignment failed: the address
// the engine would have given it, in the style of that console's menus.
std::wstring ManualSettings(ConsoleFamily family, const std::wstring& name, MacKey key) {
  const MacAddress mac = MacBytesFromKey(key);
  const int m4 = mac[4];
  const int m5 = mac[5];
  const int s = SubnetOf(family);
  const std::wstring macText = FormatMAC(key);
  auto settingsText = [&](const wchar_t* routerLabel) {
    std::wstring text;
    text += Fmt(std::wstring(L"\nManually set the following IP settings on your %1% %2%\n"), name, macText);
    text += Fmt(std::wstring(L"IP Address:  10.%1%.%2%.%3%\n"), s, m4, m5);
    text += L"Subnet Mask: 255.255.0.0\n";
    text += Fmt(std::wstring(routerLabel) + L": 10.%1%.0.1\n", s);
    text += Fmt(std::wstring(L"Primary DNS: 10.%1%.0.1\n"), s);
    text += Fmt(std::wstring(L"Secondary DNS: 10.%1%.0.1 or 0.0.0.0\n\n"), s);
    return text;
  };
  switch (family) {
    case ConsoleFamily::kXbox:
    case ConsoleFamily::kXbox360:
    case ConsoleFamily::kXboxOne:
      return settingsText(L"Gateway");
    case ConsoleFamily::kPs2:
    case ConsoleFamily::kPs3:
    case ConsoleFamily::kPs4:
      return settingsText(L"Default Router");
    case ConsoleFamily::kGamecube:
    case ConsoleFamily::kSwitch:
    case ConsoleFamily::kWii:
    case ConsoleFamily::kWiiU: {
      // These menus take three digits per group.
      std::wstring text;
      text += Fmt(std::wstring(L"\nManually set the following IP settings on your %1% %2%\n"), name, macText);
      text += Fmt(std::wstring(L"IP Address: 010.%1%.%2%.%3%\n"), s, m4, m5);
      text += L"Subnet Mask: 255.255.000.000\n";
      text += Fmt(std::wstring(L"Default Router: 010.%1%.000.1\n"), s);
      text += Fmt(std::wstring(L"Primary DNS: 010.%1%.0.1\n\n"), s);
      return text;
    }
    default: {
      std::wstring text;
      text += Fmt(std::wstring(L"This console (%1%) %2% is not recognised correctly! Please contact "), name, macText);
      text += kSupportContact;
      text += L" with a screenshot\n";
      return text;
    }
  }
}

}  // namespace

void _uihandler::QEV_CLIENT_GETSTATE(const _uicommand&) {
  CQevEngine& e = engine_;
  if (e.loggedIn == 1 && e.orbName != CQevEngine::kUnknownOrbName) {
    Send(std::wstring(l::kLoggedIn));
    Send(Fmt(std::wstring(l::kCodepage), static_cast<unsigned>(settings_.CodePage())));
    Send(Fmt(std::wstring(l::kSessionKey), e.sessionKey));
    SendClientStatus(LanguageText("ID_STATUS_ONLINE"));
    Send(Fmt(std::wstring(l::kUserData), e.userName));
    Send(Fmt(std::wstring(l::kArenaStatus), e.arenaStatus, e.arenaStatusDetail));
    if (!e.currentArena.empty()) {
      if (!e.arenaLine.empty()) Send(e.arenaLine);
      Send(std::wstring(l::kConnectedArena));
    } else {
      Send(std::wstring(l::kConnectedMessenger));
    }
    Send(Fmt(std::wstring(l::kChatMode), e.chatMode));
    for (const auto& member : e.chatMembers) Send(Fmt(std::wstring(l::kJoinsChat), e.chatMode, member));
    if (!e.lastChatLine.empty()) Send(e.lastChatLine);
    Send(Fmt(std::wstring(l::kAdminPrivileges), e.adminPrivileges));
    Send(Fmt(std::wstring(l::kModeratorPrivileges), e.moderatorPrivileges));
    for (const auto& [name, contact] : e.messengerContacts) {
      Send(Fmt(std::wstring(l::kAddContact), name));
      if (contact->online) {
        Send(Fmt(std::wstring(l::kContactOnline), name));
        // Its next ping answer then reports its arena to this UI again.
        contact->statusText = L"_unknown_";
        // The engine tells of a console behind a contact only when it first
        // sees it; a UI attaching later learns of it here.
        for (MacKey mac : contact->devices) Send(Fmt(std::wstring(l::kRemoteDevice), name, FormatMAC(mac)));
      }
    }
    if (!e.currentArena.empty()) {
      for (const auto& entry : e.arenaContacts) Send(Fmt(std::wstring(l::kJoinsVector), entry.first));
      for (const auto& [name, contact] : e.arenaContacts) {
        if (!contact->lastSeenAt) continue;
        Send(Fmt(std::wstring(l::kArenaPing), name, contact->roundTrip, contact->remoteStatus,
                 contact->remoteDetail, contact->remoteText));
      }
      for (const auto& [name, contact] : e.arenaContacts) {
        for (MacKey mac : contact->devices) Send(Fmt(std::wstring(l::kRemoteArenaDevice), name, FormatMAC(mac)));
      }
    }
    // The backlog is replayed once.
    for (const auto& line : e.pendingLines) Send(line);
    e.pendingLines.clear();
  } else if (!settings_.AutoLogin()) {
    Send(std::wstring(l::kNotLoggedIn));
  } else {
    // The stored password never leaves this computer.
    const std::wstring password = AttachedIsLocal() ? Utf8ToWideOrBytes(settings_.Password()) : std::wstring();
    Send(Fmt(std::wstring(l::kNotLoggedInAuto), settings_.UserName(), password));
  }
  for (MacKey mac : e.localDevices) {
    Send(Fmt(std::wstring(l::kLocalDevice), FormatMAC(mac)));
    Send(Fmt(std::wstring(l::kDhcpSuccess), FormatMAC(mac)));
  }
  for (MacKey mac : e.failedAssignments) Send(Fmt(std::wstring(l::kDhcpFailure), FormatMAC(mac)));
}

void _uihandler::QEV_CLIENT_CHAT(const _uicommand& c) {
  if (c.size() < 2) return;
  engine_.lastArenaActivity = engine_.Now();
  const std::wstring& text = c[1];
  const std::wstring lower = Lower(text.substr(0, kMaxTextLength));
  if (lower.find(L"file:") != std::wstring::npos) return;
  if (StartsWith(lower, L"/engine") && lower.size() > 8) {
    EngineConsole(lower.substr(8));
    return;
  }
  if (StartsWith(lower, L"/orb")) {
    if (text.size() > 4) Orbital(orbital_lines::kOrbCommand, text.substr(5));
    return;
  }
  // No echo: the server's chat line shows it.
  Orbital(orbital_lines::kChat, engine_.chatMode, text.substr(0, kMaxTextLength));
}

namespace {

// " Paths: amy direct, bob via server." for the contacts whose engine has an
// address; nothing when none has.
std::wstring PathsText(const CQevEngine& e) {
  std::wstring list;
  auto add = [&](const std::wstring& name, const PeerLink& c) {
    if (c.endpoint.port() == 0) return;
    list += (list.empty() ? L"" : L", ") + name + L" " + e.PathText(c) + L" " + e.SealText(name);
  };
  for (const auto& [name, c] : e.messengerContacts) add(name, *c);
  for (const auto& [name, c] : e.arenaContacts)
    if (!e.GetMessengerContact(name)) add(name, *c);
  return list.empty() ? list : L" Paths: " + list + L".";
}

// What sealed links refused since the engine started; nothing while they
// refused nothing.
std::wstring SealDropsText(const CQevEngine& e) {
  const SealCounters t = e.SealTotals();
  if (t.droppedForged + t.droppedReplay + t.droppedStale + t.droppedPlain == 0) return {};
  return Fmt(std::wstring(L" Refused datagrams: %1% forged, %2% replayed, %3% stale, %4% in the clear."),
             t.droppedForged, t.droppedReplay, t.droppedStale, t.droppedPlain);
}

}  // namespace

void _uihandler::EngineConsole(const std::wstring& command) {
  const std::wstring me = CQevEngine::kLocalEngineName;
  CQevEngine& e = engine_;
  if (StartsWith(command, L"status")) {
    SendChat(me, Fmt(std::wstring(L"I've got %1% messenger contacts, and %2% arena contacts.  I have cached %3% chat "
                                  L"users. %4%"),
                     e.messengerContacts.size(), e.arenaContacts.size(), e.chatMembers.size(),
                     RoutingText(e.routingMode)) +
                     PathsText(e) + SealDropsText(e));
  } else if (StartsWith(command, L"trust")) {
    const std::wstring user = command.size() > 6 ? command.substr(6) : std::wstring();
    SendChat(me, e.TrustPeerKey(user) ? Fmt(std::wstring(L"The new key of %1% is trusted."), user)
                                      : Fmt(std::wstring(L"No changed key of %1% waits to be trusted."), user));
  } else if (StartsWith(command, L"distance")) {
    std::wstring text;
    if (services_.orbitalServers) {
      for (const OrbitalServer* server : services_.orbitalServers()) {
        if (!server) continue;
        text += server->roundTrip > 0 ? Fmt(std::wstring(L"%1%: %2%ms\n"), server->id, server->roundTrip)
                                      : Fmt(std::wstring(L"%1%: No response\n"), server->id);
      }
    }
    SendChat(me, text);
  } else if (StartsWith(command, L"debugkernel")) {
    e.debugMode = true;
    SendChat(me, L"Remote user debugging is active.");
  } else if (StartsWith(command, L"gcncast")) {
    const std::wstring rest = command.size() > 8 ? command.substr(8) : std::wstring();
    e.gcnCast = rest == L"dynamic" ? -1 : static_cast<std::int32_t>(std::wcstol(rest.c_str(), nullptr, 10));
    SendChat(me, L"GCN Cast has been set.");
  } else if (StartsWith(command, L"consoles")) {
    ConsoleReport();
  } else {
    SendChat(me, Fmt(std::wstring(L"Unknown command %1%\n"), command) +
                     L"The following commands are available:\n/engine status\n/engine distance\n/engine consoles\n"
                     L"/engine trust NAME\n");
  }
}

void _uihandler::ConsoleReport() {
  const std::wstring me = CQevEngine::kLocalEngineName;
  CQevEngine& e = engine_;
  auto info = [this](MacKey mac) { return services_.consoleInfo ? services_.consoleInfo(mac) : UiConsoleInfo{}; };

  std::wstring success = L"* Engine Consoles *\n";
  success += Fmt(std::wstring(L"Success: %1%\n"), e.localDevices.size());
  for (MacKey mac : e.localDevices) success += Fmt(std::wstring(L"%1% %2%\n"), info(mac).name, FormatMAC(mac));
  SendChat(me, success);

  std::wstring failure = Fmt(std::wstring(L"Failure: %1%\n"), e.failedAssignments.size());
  for (MacKey mac : e.failedAssignments) failure += Fmt(std::wstring(L"%1% %2%\n"), info(mac).name, FormatMAC(mac));
  SendChat(me, failure);

  // Each line repeats the instructions of the consoles before it, so the
  // last one holds them all.
  std::wstring instructions = kDivider;
  for (MacKey mac : e.failedAssignments) {
    const UiConsoleInfo console = info(mac);
    instructions += ManualSettings(FamilyOfNumber(console.family), console.name, mac);
    SendChat(me, instructions);
  }
}

}  // namespace qev
