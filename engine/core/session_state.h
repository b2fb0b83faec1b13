#pragma once
// The state of one session with an orbital server: who is signed in, where,
// in which arena and chat room, and the contacts and consoles learnt in it.
// When the session ends it all goes back to these initial values at once
// (CQevEngine::ResetSessionState assigns a fresh one), so a field added here
// can never be forgotten by the reset.

#include "engine/core/contacts.h"
#include "engine/core/mac.h"
#include "engine/core/peer_seal.h"
#include "engine/core/time.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace qev {

struct OrbitalServer;

// Whether another engine has reached this one directly since the session
// began. Turned into text only where it is shown.
enum class Reachability { NotYet, Yes };

struct SessionState {
  using MessengerPtr = std::shared_ptr<CQevMessengerItem>;
  using ArenaPtr = std::shared_ptr<CQevArenaItem>;

  // orbName while the engine is not synchronised with an orbital server.
  static constexpr const wchar_t* kUnknownOrbName = L"Unknown / Error";

  std::int32_t loggedIn = 0;
  std::wstring userName;
  std::wstring loginPassword;
  std::wstring orbName = kUnknownOrbName;
  std::wstring reflectedAddress;
  std::int32_t reflectedPort = 0;
  OrbitalServer* orbEndpoint = nullptr;  // a record the application owns
  std::int32_t orbReplyCount = 0;
  // The signed-in server's secret for this session (kRegisterSecret), never
  // logged: every registration to that server is signed with it, each with
  // the next counter. Empty while the server gave none.
  std::string registrationSecret;
  std::uint64_t registrationCounter = 0;  // of the last signed registration
  Reachability reachability = Reachability::NotYet;
  std::wstring currentArena;  // empty: messenger mode
  std::wstring arenaLine;
  std::int32_t arenaStatus = 1;
  std::int32_t arenaStatusDetail = 1;
  bool arenaHasPeers = false;
  OptionalTime arenaEnteredAt;
  std::wstring chatMode;
  std::set<std::wstring> chatMembers;
  std::wstring lastChatLine;
  bool firstChat = true;
  std::wstring adminPrivileges;
  std::wstring moderatorPrivileges;
  std::set<std::wstring> pendingLines;  // backlog for the next state report
  std::wstring lastPingedContact;
  std::wstring lastPingedArenaContact;
  bool debugMode = false;
  std::int32_t routingMode = 0;
  std::int32_t gcnCast = 4;  // -1 means dynamic

  // The sealed link with each user whose key the server gave in this
  // session, by lower-case name; one for both of a user's items, since they
  // are the same engine. A user whose key differs from the remembered one
  // has no seal until the user trusts the new key: nothing goes to or is
  // taken from that engine meanwhile.
  struct SealedPeer {
    std::wstring name;                // as the server spells it
    PeerPublicKey key{};              // the key the server gave
    std::shared_ptr<PeerSeal> seal;   // null while the key is refused
  };
  std::map<std::wstring, SealedPeer> sealedPeers;

  std::map<std::wstring, MessengerPtr> messengerContacts;
  std::map<std::wstring, ArenaPtr> arenaContacts;
  std::set<MacKey> localDevices;
  std::set<MacKey> failedAssignments;
};

}  // namespace qev
