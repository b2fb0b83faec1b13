// What the engine does with each line the orbital server sends: the login,
// the user's arena and chat room, the messenger contacts and their
// addresses, and the events passed on to the attached UIs. A line with fewer
// elements than its handler reads is ignored. I/O thread only, one line at a
// time in arrival order.

#include "common/fields.h"
#include "common/login_hash.h"
#include "common/orbital_lines.h"
#include "common/registration_mac.h"
#include "common/text.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/orbital/orbital_connection.h"

#include <cwchar>

namespace qev {
namespace {

using Command = std::shared_ptr<_orbcommand>;
namespace L = orbital_lines;

// Decimal, the whole field; anything else (or out of range) reads as 0.
long Number(const std::wstring& field) {
  if (field.empty() || field.size() > 10) return 0;
  wchar_t* end = nullptr;
  errno = 0;
  const long long v = std::wcstoll(field.c_str(), &end, 10);
  if (*end != L'\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<long>(v);
}

std::uint16_t Port(const std::wstring& field) {
  const long v = Number(field);
  return v >= 0 && v <= 65535 ? static_cast<std::uint16_t>(v) : 0;
}

// Sends one UI line, the positional placeholders filled in order.
template <class... A>
void Ui(CQevEngine& e, const wchar_t* pattern, const A&... args) {
  e.SendUiLine(Fmt(std::wstring(pattern), args...));
}

// Sends one orbital line made from a pattern of common/orbital_lines.h.
template <class... A>
void Orb(CQevEngine& e, const char* pattern, const A&... args) {
  e.SendOrbitalLine(Fmt(WidenBytes(pattern), args...));
}

// Handlers that pass their first field(s) on as one UI line.
template <std::size_t kNeeds>
bool Has(const Command& c) {
  return c->size() >= kNeeds;
}

// ---- Login -----------------------------------------------------------------

void AdminPrivileges(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  CQevEngine& e = conn.Engine();
  e.adminPrivileges = (*c)[1];
  Ui(e, ui_lines::kAdminPrivileges, (*c)[1]);
}

void AuthFailed(OrbitalConnection& conn, const Command&) {
  CQevEngine& e = conn.Engine();
  e.SendClientStatus("ID_STATUS_AUTH_FAILED");
  Ui(e, ui_lines::kAuthenticationFailed);
}

void Challenge(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  CQevEngine& e = conn.Engine();
  // A challenge that is not base64, or decodes short, is completed with
  // zero bytes: the server then refuses the answer in its usual way.
  std::string nonce = Base64Decode(NarrowBytes((*c)[1])).value_or(std::string());
  nonce.resize(15, '\0');
  const Sha1Digest verifier = PasswordVerifier(NarrowBytes(e.loginPassword), ClientKey());
  e.sessionKey = WidenBytes(LoginAnswer(verifier, nonce));
  Orb(e, L::kAuthSecure, e.userName, e.sessionKey, e.sessionHost->AdapterId());
}

void UserData(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  CQevEngine& e = conn.Engine();
  e.userName = (*c)[1];
  e.loggedIn = 1;
  Ui(e, ui_lines::kUserData, e.userName);
  Ui(e, ui_lines::kCodepage, e.sessionSettings.codePage);
  Ui(e, ui_lines::kSessionKey, e.sessionKey);
  e.EnginePersist(e.userName, L"HASH", (*c)[2]);
  // Servers without sealed links, the relay or signed registrations ignore
  // these lines. The key goes first, so that the server has it before it
  // hands this engine's endpoint to anyone.
  if (e.settings.peerKey) Orb(e, L::kPeerKey, WidenBytes(PeerKeyToHex(e.settings.peerKey->publicKey)));
  Orb(e, L::kRelayCapable);
  Orb(e, L::kRegisterAuthCapable);
  e.GetContacts();
  for (MacKey mac : e.localDevices) Orb(e, L::kLocalConsole, FormatMAC(mac));
  if (e.sessionSettings.autoOpenChat) e.EnterChatRoom(Wide<L::kGeneralChat>);
}

void ModeratorPrivileges(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  CQevEngine& e = conn.Engine();
  e.moderatorPrivileges = (*c)[1] + L";" + (*c)[2];
  Ui(e, ui_lines::kModeratorPrivileges, e.moderatorPrivileges);
}

void Synced(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  CQevEngine& e = conn.Engine();
  e.orbName = (*c)[1];
  e.sessionHost->TrayNotification(e.sessionHost->LanguageText("ID_STATUS_SYNCED"), (*c)[1]);
}

void KeepaliveRequest(OrbitalConnection& conn, const Command&) { Orb(conn.Engine(), L::kKeepalive); }

// The session's registration secret; a malformed one is ignored, and the
// registrations stay plain.
void RegisterSecret(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  if (auto secret = ParseRegistrationSecret(NarrowBytes((*c)[1]))) conn.Engine().UseRegistrationSecret(*secret);
}

// ---- Messenger contacts ----------------------------------------------------

void ContactAdded(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c) || (*c)[1].empty()) return;
  CQevEngine& e = conn.Engine();
  e.AddMessengerContact((*c)[1]);
  e.SaveMessengerContacts();
}

void ContactRemoved(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c) || (*c)[1].empty()) return;
  CQevEngine& e = conn.Engine();
  Orb(e, L::kDeliver, (*c)[1], Wide<L::kDeliverGone>, e.userName, e.reflectedAddress, e.reflectedPort);
  e.RemoveMessengerContact((*c)[1]);
  e.SaveMessengerContacts();
}

void ContactList(OrbitalConnection& conn, const Command& c) {
  CQevEngine& e = conn.Engine();
  e.ClearMessengerContacts();
  for (std::size_t i = 1; i < c->size(); ++i)
    if (!(*c)[i].empty()) e.AddMessengerContact((*c)[i]);
  // An empty list from the server stands for "unknown", not "none": the
  // list stored at the last change comes back.
  if (e.messengerContacts.empty()) {
    for (const auto& name : SplitFields(e.EngineGetPersist(e.userName, L"CONTACTS")))
      if (!name.empty()) e.AddMessengerContact(name);
  }
  e.SaveMessengerContacts();
  Ui(e, ui_lines::kConnectedMessenger);
  e.SendClientStatus("ID_STATUS_ONLINE");
}

void ContactGone(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  CQevEngine& e = conn.Engine();
  if (e.GetMessengerContact((*c)[1])) e.SetOfflineContact((*c)[1]);
}

// The path token after the port of an address delivery; engines without
// the relay leave the field empty.
std::wstring PathToken(const Command& c) { return c->size() > 4 ? (*c)[4] : std::wstring(); }

void ContactAddress(OrbitalConnection& conn, const Command& c) {
  if (!Has<4>(c)) return;
  CQevEngine& e = conn.Engine();
  if (!e.GetMessengerContact((*c)[1])) return;
  e.DeliverAddress((*c)[1], /*answer=*/true);
  e.SetOnlineContact((*c)[1], (*c)[2], Port((*c)[3]), PathToken(c));
}

void ContactAddressAnswer(OrbitalConnection& conn, const Command& c) {
  if (!Has<4>(c)) return;
  CQevEngine& e = conn.Engine();
  if ((*c)[1] == Wide<L::kGameChannel>) {
    Ui(e, ui_lines::kGameChannel, (*c)[2], (*c)[3]);
  } else if (e.GetMessengerContact((*c)[1])) {
    e.SetOnlineContact((*c)[1], (*c)[2], Port((*c)[3]), PathToken(c));
  }
}

// ---- Arenas ----------------------------------------------------------------

void ArenaEntered(OrbitalConnection& conn, const Command& c) {
  if (!Has<5>(c)) return;
  CQevEngine& e = conn.Engine();
  const std::wstring& path = (*c)[1];
  e.ClearArenaContacts();
  e.arenaEnteredAt = e.Now();
  e.currentArena = path;
  e.arenaLine = Fmt(std::wstring(ui_lines::kVector), path, (*c)[2]);
  e.SendUiLine(e.arenaLine);
  e.routingMode = static_cast<std::int32_t>(Number((*c)[3]));
  // The user's own arena is the one whose last segment is exactly the name.
  const std::wstring own = L"/" + e.userName;
  const bool mine = path.size() > e.userName.size() && path.size() >= own.size() &&
                    path.compare(path.size() - own.size(), own.size(), own) == 0;
  e.arenaStatus = mine ? 2 : 1;
  Ui(e, ui_lines::kArenaStatus, e.arenaStatus, e.arenaStatusDetail);
}

void SubArena(OrbitalConnection& conn, const Command& c) {
  if (!Has<7>(c)) return;
  CQevEngine& e = conn.Engine();
  const auto& f = *c;
  if (f[2] != L"1") {
    Ui(e, ui_lines::kSubVector, f[1], f[3], f[4], f[5], f[6]);
    return;
  }
  if (!Has<8>(c)) return;
  Ui(e, ui_lines::kUserSubVector, f[1], Number(f[3]), Number(f[4]), f[5] == L"1" ? L"1" : L"0", Number(f[6]), f[7]);
}

void RemoveSubArena(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  CQevEngine& e = conn.Engine();
  const std::wstring& path = (*c)[1];
  const auto slash = path.rfind(L'/');
  const std::wstring parent = slash == std::wstring::npos ? path : path.substr(0, slash);
  if (parent == e.currentArena) Ui(e, ui_lines::kRemoveSubVector, path);
}

void UserJoinsArena(OrbitalConnection& conn, const Command& c) {
  if (!Has<5>(c)) return;
  CQevEngine& e = conn.Engine();
  const auto& f = *c;
  if (f[1] != e.currentArena || f[2] == e.userName) return;
  Ui(e, ui_lines::kJoinsVector, f[2]);
  e.arenaHasPeers = true;
  if (e.debugMode) {
    std::wstring text = L"DEBUG: ";
    for (const auto& element : f.elements) text += element + L"-";
    e.ui.SendChatLine(CQevEngine::kLocalEngineName, text);
  }
  e.AddArenaContact(f[2], f[3], Port(f[4]));
}

void UserLeavesArena(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  CQevEngine& e = conn.Engine();
  if ((*c)[1] != e.currentArena) return;
  Ui(e, ui_lines::kLeavesVector, (*c)[2]);
  e.arenaContacts.erase((*c)[2]);
  if (e.arenaContacts.empty()) e.arenaHasPeers = false;
}

void ArenaPasswordRefused(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  CQevEngine& e = conn.Engine();
  Ui(e, ui_lines::kVectorDisallowed, (*c)[1], e.sessionHost->LanguageText("ID_ERROR_ARENA_PASSWORD"));
}

void ArenaRefused(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  Ui(conn.Engine(), ui_lines::kVectorDisallowed, (*c)[1], (*c)[2]);
}

void ArenaFull(OrbitalConnection& conn, const Command& c) {
  if (!Has<2>(c)) return;
  CQevEngine& e = conn.Engine();
  Ui(e, ui_lines::kVectorDisallowed, (*c)[1], e.sessionHost->LanguageText("ID_ERROR_ARENA_FULL"));
}

// ---- Chat ------------------------------------------------------------------

constexpr std::size_t kMaxChatPiece = 1200;

void ChatLine(OrbitalConnection& conn, const Command& c) {
  if (!Has<4>(c)) return;
  CQevEngine& e = conn.Engine();
  const auto& f = *c;
  if (e.firstChat && f[2] == Wide<L::kMeshSender>) e.lastChatLine = Fmt(ui_lines::kChat, f[1], f[2], f[3]);
  e.firstChat = false;
  if (f[3].size() <= kMaxChatPiece) {
    e.ui.SendChatLine(f[2], f[3]);
    return;
  }
  // Long texts go in pieces of whole lines; "later" is 0 on the first piece
  // only, "more" is 1 on every piece but the last.
  const std::wstring head = Fmt(std::wstring(ui_lines::kChat2Head), f[1], f[2]);
  int later = 0;
  std::wstring piece;
  for (const auto& line : SplitFields(f[3], L'\n')) {
    // A line longer than a piece goes alone, never after an empty piece.
    if (!piece.empty() && line.size() + piece.size() > kMaxChatPiece) {
      Ui(e, ui_lines::kChat2Piece, head, piece, later, 1);
      later = 1;
      piece.clear();
    }
    piece += line + L"\n";
  }
  Ui(e, ui_lines::kChat2Piece, head, piece, later, 0);
}

void UserJoinsChat(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  CQevEngine& e = conn.Engine();
  if ((*c)[1] == e.chatMode) e.chatMembers.insert((*c)[2]);
  Ui(e, ui_lines::kJoinsChat, (*c)[1], (*c)[2]);
}

void UserLeavesChat(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  CQevEngine& e = conn.Engine();
  e.chatMembers.erase((*c)[2]);
  Ui(e, ui_lines::kLeavesChat, (*c)[1], (*c)[2]);
}

// ---- Messages and friends --------------------------------------------------

void PrivateMessage(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  CQevEngine& e = conn.Engine();
  if (e.sessionHost->UiAttached()) {
    Ui(e, ui_lines::kPm, (*c)[1], (*c)[2]);
  } else {
    e.AddPendingLine(Fmt(std::wstring(ui_lines::kPmBacklog), (*c)[1], (*c)[2]));
  }
}

void Invitation(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  CQevEngine& e = conn.Engine();
  const auto& f = *c;
  const std::wstring text = f.size() >= 4 ? f[3] : std::wstring();
  if (!e.sessionHost->UiAttached()) {
    e.AddPendingLine(Fmt(std::wstring(ui_lines::kInviteBacklog), f[1], f[2], text));
  } else if (f.size() < 5) {
    Ui(e, ui_lines::kInvite, f[1], f[2], text);
  } else {
    Ui(e, ui_lines::kInviteLong, f[1], f[2], text, f[3]);
  }
}

// A UI line with the first field, for the lines that need three elements.
template <const wchar_t* const* kPattern>
void PassUser(OrbitalConnection& conn, const Command& c) {
  if (!Has<3>(c)) return;
  Ui(conn.Engine(), *kPattern, (*c)[1]);
}

// ---- Lines passed on to the UIs --------------------------------------------

void AppSpecific(OrbitalConnection& conn, const Command& c) {
  if (Has<3>(c)) Ui(conn.Engine(), ui_lines::kAppSpecific, (*c)[1], (*c)[2]);
}
void Avatar(OrbitalConnection& conn, const Command& c) {
  if (Has<3>(c)) Ui(conn.Engine(), ui_lines::kAvatar, (*c)[1], (*c)[2]);
}
void SpecificCount(OrbitalConnection& conn, const Command& c) {
  if (Has<4>(c)) Ui(conn.Engine(), ui_lines::kSpecificCount, (*c)[1], (*c)[2], (*c)[3]);
}
void SubArenaUpdate(OrbitalConnection& conn, const Command& c) {
  if (Has<4>(c)) Ui(conn.Engine(), ui_lines::kSubVectorUpdate, (*c)[1], (*c)[2], (*c)[3]);
}
void UserProfile(OrbitalConnection& conn, const Command& c) {
  const auto& f = *c;
  if (Has<9>(c)) Ui(conn.Engine(), ui_lines::kUserProfile, f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
}
void Ignore(OrbitalConnection&, const Command&) {}

// The server's answer to a relay question: "1" when it relays for that user.
void RelayPeer(OrbitalConnection& conn, const Command& c) {
  if (Has<3>(c)) conn.Engine().RelayAnswer((*c)[1], (*c)[2] == L"1");
}

// Another user's key, sent before the line that hands out its endpoint.
void PeerKeyOf(OrbitalConnection& conn, const Command& c) {
  if (Has<3>(c)) conn.Engine().PeerKeyOf((*c)[1], (*c)[2]);
}

}  // namespace

const OrbitalConnection::HandlerTable& OrbitalConnection::Handlers() {
  static const HandlerTable table = {
      {NameOf(L::kAdminPrivileges), AdminPrivileges},
      {NameOf(L::kAppSpecific), AppSpecific},
      {NameOf(L::kAuthFailed), AuthFailed},
      {NameOf(L::kUserData), UserData},
      {NameOf(L::kAvatar), Avatar},
      {NameOf(L::kArenaEntered), ArenaEntered},
      {NameOf(L::kChallenge), Challenge},
      {NameOf(L::kChatLine), ChatLine},
      {NameOf(L::kContactAdded), ContactAdded},
      {NameOf(L::kContactRemoved), ContactRemoved},
      {NameOf(L::kContactList), ContactList},
      {NameOf(L::kDeliverGone), ContactGone},
      {NameOf(L::kDeliverAddress), ContactAddress},
      {NameOf(L::kDeliverAddressAnswer), ContactAddressAnswer},
      {NameOf(L::kKeepaliveRequest), KeepaliveRequest},
      {NameOf(L::kModeratorPrivileges), ModeratorPrivileges},
      {NameOf(L::kSynced), Synced},
      {NameOf(L::kSpecificCountAnswer), SpecificCount},
      {NameOf(L::kSubArena), SubArena},
      {NameOf(L::kRemoveSubArena), RemoveSubArena},
      {NameOf(L::kSubArenaUpdate), SubArenaUpdate},
      {NameOf(L::kJoinsChat), UserJoinsChat},
      {NameOf(L::kJoinsArena), UserJoinsArena},
      {NameOf(L::kLeavesChat), UserLeavesChat},
      {NameOf(L::kLeavesArena), UserLeavesArena},
      {NameOf(L::kProfile), UserProfile},
      {NameOf(L::kArenaPasswordRefused), ArenaPasswordRefused},
      {NameOf(L::kArenaRefused), ArenaRefused},
      {NameOf(L::kArenaFull), ArenaFull},
      {NameOf(L::kOrbPm), PrivateMessage},
      {NameOf(L::kOrbInvite), Invitation},
      {NameOf(L::kFriendReqSent), PassUser<&ui_lines::kFriendReqSent>},
      {NameOf(L::kFriendReqAccepted), PassUser<&ui_lines::kFriendReqAccepted>},
      {NameOf(L::kFriendReqCancelled), PassUser<&ui_lines::kFriendReqCancelled>},
      {NameOf(L::kFriendReqIgnored), PassUser<&ui_lines::kFriendReqIgnored>},
      {NameOf(L::kFriendRemoved), PassUser<&ui_lines::kFriendRemoved>},
      {NameOf(L::kPendingFriendReqList), Ignore},
      {NameOf(L::kIgnoredFriendReqList), Ignore},
      {NameOf(L::kUserBlocked), PassUser<&ui_lines::kUserBlocked>},
      {NameOf(L::kUserUnblocked), PassUser<&ui_lines::kUserUnblocked>},
      {NameOf(L::kBlockedUserList), Ignore},
      {NameOf(L::kRelayPeer), RelayPeer},
      {NameOf(L::kPeerKeyOf), PeerKeyOf},
      {NameOf(L::kRegisterSecret), RegisterSecret},
  };
  return table;
}

}  // namespace qev
