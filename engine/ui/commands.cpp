// The command table: each UI command by name, and the handlers that forward
// requests to the orbital server, change engine state, answer the UI or
// start an HTTP request. A handler does nothing when the command has fewer
// elements than it reads.

#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/platform/paths.h"
#include "engine/ui/ui_lines.h"
#include "engine/ui/uihandler.h"

#include <cwchar>

namespace qev {

namespace l = uilines;
namespace o = uilines::orb;

namespace {

std::uint32_t Unsigned(const std::wstring& text) {
  return static_cast<std::uint32_t>(std::wcstoul(text.c_str(), nullptr, 10));
}

std::wstring Cut(const std::wstring& text) { return text.substr(0, _uihandler::kMaxTextLength); }

}  // namespace

void _uihandler::FillCommandTable() {
  commands_ = {
      {L"QEV_CLIENT_ACCEPT_FRIEND_REQ", &_uihandler::QEV_CLIENT_ACCEPT_FRIEND_REQ},
      {L"QEV_CLIENT_ADD_CONTACT", &_uihandler::QEV_CLIENT_ADD_CONTACT},
      {L"QEV_CLIENT_ADD_FRIEND_REQ", &_uihandler::QEV_CLIENT_ADD_FRIEND_REQ},
      {L"QEV_CLIENT_APP_SPECIFIC", &_uihandler::QEV_CLIENT_APP_SPECIFIC},
      {L"QEV_CLIENT_ARENA_BAN", &_uihandler::QEV_CLIENT_ARENA_BAN},
      {L"QEV_CLIENT_ARENA_BREAK_STREAM", &_uihandler::QEV_CLIENT_ARENA_BREAK_STREAM},
      {L"QEV_CLIENT_ARENA_KICK", &_uihandler::QEV_CLIENT_ARENA_KICK},
      {L"QEV_CLIENT_ARENA_PM", &_uihandler::QEV_CLIENT_ARENA_PM},
      {L"QEV_CLIENT_ARENA_STATUS", &_uihandler::QEV_CLIENT_ARENA_STATUS},
      {L"QEV_CLIENT_ATTACH", &_uihandler::QEV_CLIENT_ATTACH},
      {L"QEV_CLIENT_AVATAR", &_uihandler::QEV_CLIENT_AVATAR},
      {L"QEV_CLIENT_BLOCK_USER", &_uihandler::QEV_CLIENT_BLOCK_USER},
      {L"QEV_CLIENT_CANCEL_FRIEND_REQ", &_uihandler::QEV_CLIENT_CANCEL_FRIEND_REQ},
      {L"QEV_CLIENT_CAPS", &_uihandler::QEV_CLIENT_CAPS},
      {L"QEV_CLIENT_CHAT", &_uihandler::QEV_CLIENT_CHAT},
      {L"QEV_CLIENT_CHATMODE", &_uihandler::QEV_CLIENT_CHATMODE},
      {L"QEV_CLIENT_CREATE_VECTOR", &_uihandler::QEV_CLIENT_CREATE_VECTOR},
      {L"QEV_CLIENT_DETACH", &_uihandler::QEV_CLIENT_DETACH},
      {L"QEV_CLIENT_DISCOVER", &_uihandler::QEV_CLIENT_DISCOVER},
      {L"QEV_CLIENT_GAMECHANNEL", &_uihandler::QEV_CLIENT_GAMECHANNEL},
      {L"QEV_CLIENT_GETSTATE", &_uihandler::QEV_CLIENT_GETSTATE},
      {L"QEV_CLIENT_GET_BLOCKED_USER_LIST", &_uihandler::QEV_CLIENT_GET_BLOCKED_USER_LIST},
      {L"QEV_CLIENT_GET_IGNORED_FRIEND_REQ_LIST", &_uihandler::QEV_CLIENT_GET_IGNORED_FRIEND_REQ_LIST},
      {L"QEV_CLIENT_GET_METRICS", &_uihandler::QEV_CLIENT_GET_METRICS},
      {L"QEV_CLIENT_GET_PENDING_FRIEND_REQ_LIST", &_uihandler::QEV_CLIENT_GET_PENDING_FRIEND_REQ_LIST},
      {L"QEV_CLIENT_GET_PROFILE", &_uihandler::QEV_CLIENT_GET_PROFILE},
      {L"QEV_CLIENT_GET_URL", &_uihandler::QEV_CLIENT_GET_URL},
      {L"QEV_CLIENT_GET_VECTORS", &_uihandler::QEV_CLIENT_GET_VECTORS},
      {L"QEV_CLIENT_IGNORE_FRIEND_REQ", &_uihandler::QEV_CLIENT_IGNORE_FRIEND_REQ},
      {L"QEV_CLIENT_INVITE", &_uihandler::QEV_CLIENT_INVITE},
      {L"QEV_CLIENT_LOGIN", &_uihandler::QEV_CLIENT_LOGIN},
      {L"QEV_CLIENT_LOGOUT", &_uihandler::QEV_CLIENT_LOGOUT},
      {L"QEV_CLIENT_ORBS_AVAILABLE", &_uihandler::QEV_CLIENT_ORBS_AVAILABLE},
      {L"QEV_CLIENT_PM", &_uihandler::QEV_CLIENT_PM},
      {L"QEV_CLIENT_REMOVE_CONTACT", &_uihandler::QEV_CLIENT_REMOVE_CONTACT},
      {L"QEV_CLIENT_REMOVE_FRIEND", &_uihandler::QEV_CLIENT_REMOVE_FRIEND},
      {L"QEV_CLIENT_SELECT_ORB", &_uihandler::QEV_CLIENT_SELECT_ORB},
      {L"QEV_CLIENT_SPECIFIC_COUNT", &_uihandler::QEV_CLIENT_SPECIFIC_COUNT},
      {L"QEV_CLIENT_TAKEOVER", &_uihandler::QEV_CLIENT_TAKEOVER},
      {L"QEV_CLIENT_UNBLOCK_USER", &_uihandler::QEV_CLIENT_UNBLOCK_USER},
      {L"QEV_CLIENT_UPGRADE", &_uihandler::QEV_CLIENT_UPGRADE},
      {L"QEV_CLIENT_VECTOR", &_uihandler::QEV_CLIENT_VECTOR},
  };
}

// ---- Requests that name one user or item --------------------------------------

#define QEV_FORWARD_ONE_FIELD(name, pattern) \
  void _uihandler::name(const _uicommand& c) { \
    if (c.size() >= 2) Orbital(pattern, c[1]); \
  }

QEV_FORWARD_ONE_FIELD(QEV_CLIENT_ACCEPT_FRIEND_REQ, o::kAcceptFriendReq)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_ADD_CONTACT, o::kAddContact)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_ADD_FRIEND_REQ, o::kAddFriendReq)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_APP_SPECIFIC, o::kSpecific)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_ARENA_BAN, o::kArenaBan)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_ARENA_KICK, o::kArenaKick)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_AVATAR, o::kGetAvatar)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_BLOCK_USER, o::kBlockUser)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_CANCEL_FRIEND_REQ, o::kCancelFriendReq)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_GET_PROFILE, o::kGetProfile)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_GET_VECTORS, o::kGetVectors)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_IGNORE_FRIEND_REQ, o::kIgnoreFriendReq)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_REMOVE_CONTACT, o::kRemoveContact)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_REMOVE_FRIEND, o::kRemoveFriend)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_SPECIFIC_COUNT, o::kSpecificCount)
QEV_FORWARD_ONE_FIELD(QEV_CLIENT_UNBLOCK_USER, o::kUnblockUser)

#undef QEV_FORWARD_ONE_FIELD

// The list requests carry no field to the server, yet the UI must send one:
// the command's shape is shared with the requests above.
void _uihandler::QEV_CLIENT_GET_BLOCKED_USER_LIST(const _uicommand& c) {
  if (c.size() >= 2) Orbital(o::kGetBlockedUserList);
}

void _uihandler::QEV_CLIENT_GET_IGNORED_FRIEND_REQ_LIST(const _uicommand& c) {
  if (c.size() >= 2) Orbital(o::kGetIgnoredFriendReqList);
}

void _uihandler::QEV_CLIENT_GET_PENDING_FRIEND_REQ_LIST(const _uicommand& c) {
  if (c.size() >= 2) Orbital(o::kGetPendingFriendReqList);
}

// ---- Messages ---------------------------------------------------------------

void _uihandler::QEV_CLIENT_PM(const _uicommand& c) {
  if (c.size() >= 3) Orbital(o::kPm, c[1], Cut(c[2]));
}

void _uihandler::QEV_CLIENT_ARENA_PM(const _uicommand& c) {
  if (c.size() >= 3) Orbital(o::kPm, c[1], Cut(c[2]));
}

void _uihandler::QEV_CLIENT_INVITE(const _uicommand& c) {
  if (c.size() >= 4) Orbital(o::kInvite, c[1], c[2], c[3]);
}

void _uihandler::QEV_CLIENT_GAMECHANNEL(const _uicommand& c) {
  if (c.size() >= 3) Orbital(o::kDeliver, c[1], o::kGameChannelKind, o::kGameChannelTag, engine_.userName, c[2]);
}

// ---- Arenas and chat rooms --------------------------------------------------

void _uihandler::QEV_CLIENT_ARENA_BREAK_STREAM(const _uicommand& c) {
  if (c.size() < 2) return;
  if (auto contact = engine_.GetArenaContact(c[1])) contact->breakStreamAt = engine_.Now();
}

void _uihandler::QEV_CLIENT_ARENA_STATUS(const _uicommand& c) {
  if (c.size() < 3) return;
  const std::uint32_t status = Unsigned(c[1]);
  const std::uint32_t detail = Unsigned(c[2]);
  engine_.arenaStatus = static_cast<std::int32_t>(status);
  engine_.arenaStatusDetail = static_cast<std::int32_t>(detail);
  Send(Fmt(std::wstring(l::kArenaStatus), status, detail));
}

void _uihandler::QEV_CLIENT_CHATMODE(const _uicommand& c) {
  if (c.size() < 2 || c[1] == engine_.chatMode) return;
  engine_.EnterChatRoom(c[1]);
}

void _uihandler::QEV_CLIENT_CREATE_VECTOR(const _uicommand& c) {
  if (c.size() >= 4) Orbital(o::kCreateVector, std::wcstol(c[1].c_str(), nullptr, 10), c[2], c[3]);
}

void _uihandler::QEV_CLIENT_VECTOR(const _uicommand& c) {
  if (c.size() < 3) return;
  engine_.lastArenaActivity = engine_.Now();
  Orbital(o::kVector, c[1], c[2]);
}

// ---- Session ----------------------------------------------------------------

void _uihandler::QEV_CLIENT_LOGIN(const _uicommand& c) {
  if (c.size() < 2) return;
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
      if (server) list += server->name + L";" + server->id + L";";
    }
  }
  Send(Fmt(std::wstring(l::kOrbsAvailable), list));
}

void _uihandler::QEV_CLIENT_GET_METRICS(const _uicommand&) {
  const UiMetrics m = services_.metrics ? services_.metrics() : UiMetrics{};
  const CQevEngine::TrafficCounts& t = engine_.trafficLastSecond;
  const std::wstring captureText = LanguageText("ID_CONFIG_WINPCAP");
  const std::wstring version = services_.versionString ? services_.versionString() : std::wstring();
  Send(Fmt(std::wstring(l::kMetrics), engine_.orbName, engine_.ReachabilityText(), engine_.reflectedAddress,
           engine_.reflectedPort, version, WidenBytes(platform::PlatformName()), captureText,
           m.activeAdapterName, m.openAdapters == 1 ? L"1" : L"0", t.bytesSentToPeers, t.bytesFromPeers, 0,
           t.chatBytesFromOrbital, 0, t.bytesFromOrbital, captureText, 0, t.injectedBroadcast, t.forwardedBroadcast,
           t.injectedDirected, t.forwardedDirected, m.wirelessNetwork));
}

// ---- HTTP -------------------------------------------------------------------

void _uihandler::QEV_CLIENT_GET_URL(const _uicommand& c) {
  if (c.size() < 3 || !services_.httpGet) return;
  const std::wstring separator = c[2].find(L'?') == std::wstring::npos ? L"?" : L"&";
  const std::wstring tick = services_.makeTick ? services_.makeTick() : std::wstring();
  const std::wstring url = Fmt(std::wstring(L"%1%%2%tick=%3%"), c[2], separator, tick);
  const std::wstring host = c[1];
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
  if (services_.downloadWebUI) services_.downloadWebUI();
}

void _uihandler::LanguageDownloadComplete(std::int32_t status, const std::string& body) {
  if (status != 200) return;
  if (services_.applyLanguage) services_.applyLanguage(body);
  Send(std::wstring(l::kReload));
}

}  // namespace qev
