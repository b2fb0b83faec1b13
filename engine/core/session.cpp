// The engine's life with the orbital servers: registration over UDP (signed,
// once the signed-in server gave a secret), the first answer choosing the
// server, the TCP link, keepalive, status and statistics lines, traffic
// measurement, the loss of the server, the goodbye at exit, and the web UI
// package check after its download. I/O thread only.

#include "common/orbital_lines.h"
#include "common/registration_mac.h"
#include "common/text.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/platform/os_info.h"
#include "engine/platform/paths.h"

#include <cstdlib>

namespace qev {
namespace {

namespace L = orbital_lines;

// Decimal, the whole text; anything else (or out of range) reads as 0.
std::int32_t DecimalOrZero(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<std::int32_t>(v);
}

}  // namespace

void CQevEngine::InstallSessionTimers() {
  onKeepaliveTick = [this] { EngineKeepalive(); };
  onStatsTick = [this] { EngineSendStats(); };
  onRequeryOrbsTick = [this] { RequeryOrbs(); };
}

void CQevEngine::SendClientStatus(const std::string& id) {
  SendUiLine(Fmt(ui_lines::kStatus, sessionHost->LanguageText(id)));
}

void CQevEngine::AddPendingLine(const std::wstring& line) {
  if (pendingLines.size() < kMaxPendingLines) pendingLines.insert(line);
}

void CQevEngine::QueryAllOrbs() {
  QEV_TRACE(log::Engine(), "Entering CQevEngine::QueryAllOrbs()");
  for (OrbitalServer* server : orbitalServers) {
    if (!sessionSettings.orbChoice.empty() && sessionSettings.orbChoice != server->id) continue;
    server->registrationSentAt = Now();
    const std::string datagram = RegistrationDatagram(*server);
    if (peerTransport) peerTransport->Send(server->udpEndpoint, datagram.data(), datagram.size());
  }
  QEV_TRACE(log::Engine(), "Exiting CQevEngine::QueryAllOrbs()");
}

std::string CQevEngine::RegistrationDatagram(const OrbitalServer& to) {
  // A port the home router confirmed it forwards is the one to reach; else,
  // with port address translation, the server must report the port it saw.
  const unsigned port = mappedPort != 0 ? mappedPort : sessionSettings.pat ? 0u : settings.qevPort;
  // Other servers know nothing of this session: they get the plain form.
  if (&to != orbEndpoint || registrationSecret.empty()) return NarrowBytes(Fmt(Wide<L::kRegister>, userName, port));
  return SignedRegistrationDatagram(NarrowBytes(userName), port, ++registrationCounter, registrationSecret);
}

void CQevEngine::UseRegistrationSecret(const std::string& secret) {
  ioThread.Check("CQevEngine::UseRegistrationSecret");
  if (loggedIn != 1 || !orbEndpoint || secret.size() != kRegistrationSecretBytes) return;
  // A new secret starts a new count on the server as well.
  registrationSecret = secret;
  registrationCounter = 0;
  // The server takes this engine's registration as the session's own only
  // from now on: the relay and the endpoint handed to peers wait for it.
  if (!peerTransport) return;
  const std::string registration = RegistrationDatagram(*orbEndpoint);
  peerTransport->Send(orbEndpoint->udpEndpoint, registration.data(), registration.size());
}

void CQevEngine::PortMapped(std::uint16_t port) {
  ioThread.Check("CQevEngine::PortMapped");
  if (port == 0 || port == mappedPort) return;
  QEV_INFO(log::Engine(), "the home router forwards public port " << port << " to this engine");
  mappedPort = port;
  // Registered already: the server learns the port at once, and so do the
  // online contacts.
  if (loggedIn != 1 || !orbEndpoint) return;
  if (peerTransport) {
    const std::string registration = RegistrationDatagram(*orbEndpoint);
    peerTransport->Send(orbEndpoint->udpEndpoint, registration.data(), registration.size());
  }
  reflectedPort = port;
  for (const auto& [name, contact] : messengerContacts)
    if (contact->online == 1) DeliverAddress(name);
}

void CQevEngine::RefreshReflected(const std::vector<std::string>& fields) {
  const std::wstring address = WidenBytes(fields[1]);
  const std::int32_t port = mappedPort != 0        ? mappedPort
                            : settings.qevPort != 0 ? settings.qevPort
                            : fields.size() > 2     ? DecimalOrZero(fields[2])
                                                    : 0;
  if (address == reflectedAddress && port == reflectedPort) return;
  QEV_INFO(log::Engine(), "public endpoint moved to " << WideToUtf8(address) << ":" << port);
  reflectedAddress = address;
  reflectedPort = port;
  for (const auto& [name, contact] : messengerContacts)
    if (contact->online == 1) DeliverAddress(name);
}

void CQevEngine::SignIn(const std::wstring& user, const std::wstring& password) {
  ioThread.Check("CQevEngine::SignIn");
  userName = user;
  loginPassword = password;
  if (orbital.IsConnected()) {
    SendOrbAuth();
    return;
  }
  SendClientStatus("ID_STATUS_QUERYING");
  QueryAllOrbs();
  requeryOrbsTimer.Start();
}

void CQevEngine::EnterChatRoom(const std::wstring& room) {
  ioThread.Check("CQevEngine::EnterChatRoom");
  firstChat = true;
  lastChatLine.clear();
  chatMembers.clear();
  chatMode = room;
  SendUiLine(Fmt(std::wstring(ui_lines::kChatMode), room));
  SendOrbitalLine(Fmt(Wide<L::kChatMode>, room));
}

void CQevEngine::RequeryOrbs() {
  SendClientStatus("ID_STATUS_REQUERYING");
  QueryAllOrbs();
}

void CQevEngine::HandleOrbHello(const std::vector<std::string>& fields, const Endpoint& sender, bool refused) {
  ioThread.Check("CQevEngine::HandleOrbHello");
  QEV_TRACE(log::Engine(), "Entering CQevEngine::HandleOrbHello() from " << sender);
  if (fields.size() < 2) return;
  for (OrbitalServer* server : orbitalServers) {
    if (server->udpEndpoint != sender) continue;
    if (server == orbEndpoint) {
      // The answer to a later registration (the relay's keepalive).
      if (!refused && loggedIn == 1) RefreshReflected(fields);
      continue;
    }
    if (refused) {
      server->helloOrder = -1;
    } else {
      server->helloOrder = orbReplyCount++;
    }
    if (server->registrationSentAt)
      server->roundTrip =
          static_cast<std::int32_t>(std::chrono::duration_cast<Millis>(Now() - *server->registrationSentAt).count());
    if (!refused && !orbEndpoint) {
      orbEndpoint = server;
      reflectedAddress = WidenBytes(fields[1]);
      reflectedPort = mappedPort != 0        ? mappedPort
                      : settings.qevPort != 0 ? settings.qevPort
                      : fields.size() > 2     ? DecimalOrZero(fields[2])
                                              : 0;
      requeryOrbsTimer.Stop();
      OrbCommit();
    }
  }
}

void CQevEngine::OrbCommit() {
  SendClientStatus("ID_STATUS_ATTACHING");
  CreateOrbLink();
}

void CQevEngine::CreateOrbLink() {
  if (orbEndpoint) orbital.Connect(*orbEndpoint);
}

void CQevEngine::SendOrbAuth() { SendStatus(); }

void CQevEngine::SendStatus() {
  std::wstring servers;
  for (const OrbitalServer* server : orbitalServers)
    if (server->roundTrip > 0) servers += Fmt(Wide<L::kStatusServer>, server->name, server->roundTrip);
  SendOrbitalLine(Fmt(Wide<L::kEngineStatus>, platform::OsDescription(), WidenBytes(settings.versionString), servers));
}

void CQevEngine::GetContacts() {
  SendClientStatus("ID_STATUS_DOWNLOADING");
  SendOrbitalLine(Wide<L::kGetContacts>);
}

void CQevEngine::EngineKeepalive() {
  if (loggedIn == 1) SendOrbitalLine(Wide<L::kKeepalive>);
}

void CQevEngine::EngineSendStats() {
  if (loggedIn != 1) return;
  const TrafficCounts& t = trafficLastSecond;
  // Two fields count what nothing in this engine measures.
  const std::uint32_t unmeasured = 0;
  SendOrbitalLine(Fmt(Wide<L::kStats>, reflectedPort, WidenBytes(settings.versionString),
                      WidenBytes(platform::PlatformName()), sessionHost->LanguageText("ID_CONFIG_WINPCAP"),
                      t.bytesSentToPeers, t.bytesFromPeers, unmeasured, t.bytesFromOrbital, unmeasured,
                      t.bytesFromOrbital, t.injectedBroadcast, t.forwardedBroadcast, t.injectedDirected,
                      t.forwardedDirected, injectedBytes, localDevices.size(), WidenBytes(kStatsIdentifier)));
  injectedBytes = 0;
}

void CQevEngine::HandleOrbLoss() {
  QEV_INFO(log::Engine(), "orbital server lost");
  sessionHost->TrayNotification(sessionHost->LanguageText("ID_STATUS_SYNC_LOST"),
                                sessionHost->LanguageText("ID_QEVENGINE"));
  StreamLost();
}

void CQevEngine::StreamLost() {
  QEV_TRACE(log::Engine(), "Entering CQevEngine::StreamLost()");
  SendUiLine(ui_lines::kDetach);
  orbital.Renew();
  sessionHost->DetachUis();
  ResetSessionState();
  QEV_TRACE(log::Engine(), "Exiting CQevEngine::StreamLost()");
}

void CQevEngine::QuietOut() {
  ioThread.Check("CQevEngine::QuietOut");
  QEV_TRACE(log::Engine(), "Entering CQevEngine::QuietOut()");
  for (const auto& [name, contact] : messengerContacts)
    if (contact->online == 1)
      SendOrbitalLine(
          Fmt(Wide<L::kDeliver>, name, Wide<L::kDeliverGone>, userName, reflectedAddress, reflectedPort));
  SendClientStatus("ID_STATUS_SHUTTING_DOWN");
  SendUiLine(ui_lines::kDetach);
}

void CQevEngine::UIDownloadComplete() {
  QEV_TRACE(log::Engine(), "Entering CQevEngine::UIDownloadComplete()");
  if (sessionHost->CheckWebUIPackage()) {
    webUIDownloadFailures = 0;
    sessionHost->ClearWebUIOutdated();
    if (sessionHost->UiAttached()) {
      SendUiLine(ui_lines::kReload);
    } else if (sessionHost->TakeLaunchUIAfterDownload()) {
      sessionHost->LaunchUI();
    }
    return;
  }
  if (++webUIDownloadFailures >= 5) {
    sessionHost->FatalError(sessionHost->LanguageText("ID_ERROR_17"));
    return;
  }
  if (startHooks.downloadWebUI) startHooks.downloadWebUI(*this);
}

}  // namespace qev
