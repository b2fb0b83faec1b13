#pragma once
// The UI protocol's lines, written once for the engine (its object, its
// UI server and its peer layer), qevUI and the tests; the web UI reads the
// same lines. A line is a name followed by fields, each field followed by
// ";". Each constant is a line's pattern (common/line_format.h); a UI or the
// engine dispatches on NameOf(...). The comments name the fields in order.
//
// Where a UI's command and the engine's line of the same name carry the same
// fields, one pattern serves both ways. A command whose fields differ from
// the engine's line of that name is in `command`.

#include "common/line_format.h"

namespace qev::ui_lines {

// ---- Both ways ----------------------------------------------------------------

// The UI asks to attach; the engine says it attached the UI.
inline constexpr const wchar_t* kAttach = L"QEV_CLIENT_ATTACH;";
// The UI leaves; the engine releases the UI.
inline constexpr const wchar_t* kDetach = L"QEV_CLIENT_DETACH;";
inline constexpr const wchar_t* kPm = L"QEV_CLIENT_PM;%1%;%2%;";             // user, text
inline constexpr const wchar_t* kArenaPm = L"QEV_CLIENT_ARENA_PM;%1%;%2%;";  // user, text
inline constexpr const wchar_t* kChatMode = L"QEV_CLIENT_CHATMODE;%1%;";     // room
// status, detail
inline constexpr const wchar_t* kArenaStatus = L"QEV_CLIENT_ARENA_STATUS;%1%;%2%;";
// arena path, then: the password (UI) or whether user arenas are allowed (engine)
inline constexpr const wchar_t* kVector = L"QEV_CLIENT_VECTOR;%1%;%2%;";
// user, arena, text
inline constexpr const wchar_t* kInvite = L"QEV_CLIENT_INVITE;%1%;%2%;%3%;";
inline constexpr const wchar_t* kAddContact = L"QEV_CLIENT_ADD_CONTACT;%1%;";        // user
inline constexpr const wchar_t* kRemoveContact = L"QEV_CLIENT_REMOVE_CONTACT;%1%;";  // user
// user, then: the text (UI) or the sender's address (engine)
inline constexpr const wchar_t* kGameChannel = L"QEV_CLIENT_GAMECHANNEL;%1%;%2%;";

// ---- Lines the engine sends ---------------------------------------------------

// Discovery and attachment.
inline constexpr const wchar_t* kEngineHere = L"QEV_CLIENT_ENGINE_HERE;";
inline constexpr const wchar_t* kEngineInUse = L"QEV_CLIENT_ENGINE_IN_USE;";
inline constexpr const wchar_t* kReload = L"QEV_CLIENT_RELOAD;";

// The session.
inline constexpr const wchar_t* kStatus = L"QEV_CLIENT_STATUS;%1%;";  // text for the header
inline constexpr const wchar_t* kLoggedIn = L"QEV_CLIENT_LOGGED_IN;";
inline constexpr const wchar_t* kNotLoggedIn = L"QEV_CLIENT_NOT_LOGGED_IN;;;0;";
// user, password, 1: sign in with them at once
inline constexpr const wchar_t* kNotLoggedInAuto = L"QEV_CLIENT_NOT_LOGGED_IN;%1%;%2%;1;";
inline constexpr const wchar_t* kAuthenticationFailed = L"QEV_CLIENT_AUTHENTICATION_FAILED;";
inline constexpr const wchar_t* kUserData = L"QEV_CLIENT_USER_DATA;%1%;";      // user
inline constexpr const wchar_t* kCodepage = L"QEV_CLIENT_CODEPAGE;%1%;";       // code page number
inline constexpr const wchar_t* kSessionKey = L"QEV_CLIENT_SESSION_KEY;%1%;";  // login answer
inline constexpr const wchar_t* kConnectedArena = L"QEV_CLIENT_CONNECTED_ARENA;";
inline constexpr const wchar_t* kConnectedMessenger = L"QEV_CLIENT_CONNECTED_MESSENGER;";
// administrators joined by "/"
inline constexpr const wchar_t* kAdminPrivileges = L"QEV_CLIENT_ADMIN_PRIVILEGES;%1%;";
// arena path and moderators joined by "/", as one field "arena;moderators"
inline constexpr const wchar_t* kModeratorPrivileges = L"QEV_CLIENT_MODERATOR_PRIVILEGES;%1%;";
// orbital servers, each as "name;id;"
inline constexpr const wchar_t* kOrbsAvailable = L"QEV_CLIENT_ORBS_AVAILABLE;%1%;";
// host, url, status, body; an 8-bit line, the body's bytes as they came
inline constexpr const char* kHttpResponse = "QEV_CLIENT_HTTP_RESPONSE;%1%;%2%;%3%;%4%;";
inline constexpr const wchar_t* kMetrics =
    L"QEV_CLIENT_METRICS;%1%;%2%;%3%;%4%;%5%;%6%/%7%;Team Selvo;%8%;%9%;%10%;%11%;%12%;%13%;%14%;"
    L"%15%;%16%;%17%;%18%;%19%;%20%;%21%;%22%;";
// Datagrams that went through the orbital server's relay in the last second,
// sent and received; follows every metrics line. Interfaces that do not know
// the line ignore it.
inline constexpr const wchar_t* kRelayMetrics = L"QEV_CLIENT_RELAY_METRICS;%1%;%2%;";
// Sealed links since the engine started: links sealed now, links in the
// clear now, and the datagrams refused as forged, replayed, stale (for an
// epoch gone) and in the clear from an engine that seals; follows every
// metrics line.
inline constexpr const wchar_t* kSealMetrics = L"QEV_CLIENT_SEAL_METRICS;%1%;%2%;%3%;%4%;%5%;%6%;";
inline constexpr const wchar_t* kAppSpecific = L"QEV_CLIENT_APP_SPECIFIC;%1%;%2%;";  // as the server sent them
inline constexpr const wchar_t* kAvatar = L"QEV_CLIENT_AVATAR;%1%;%2%;";              // user, picture address
inline constexpr const wchar_t* kUserProfile =
    L"QEV_CLIENT_USER_PROFILE;%1%;%2%;%3%;%4%;%5%;%6%;%7%;%8%;";  // user, then the profile's seven fields

// Contacts and consoles.
inline constexpr const wchar_t* kContactOnline = L"QEV_CLIENT_CONTACT_ONLINE;%1%;";    // user
inline constexpr const wchar_t* kContactOffline = L"QEV_CLIENT_CONTACT_OFFLINE;%1%;";  // user
// user, status text, round trip, arena
inline constexpr const wchar_t* kContactPing = L"QEV_CLIENT_CONTACT_PING;%1%;%2%;%3%;%4%;";
// user, status text, round trip, arena, the peer's version
inline constexpr const wchar_t* kContactPingLong = L"QEV_CLIENT_CONTACT_PING;%1%;%2%;%3%;%4%;%5%;";
inline constexpr const wchar_t* kRemoteDevice = L"QEV_CLIENT_REMOTE_DEVICE;%1%;%2%;";             // user, MAC
inline constexpr const wchar_t* kRemoteArenaDevice = L"QEV_CLIENT_REMOTE_ARENA_DEVICE;%1%;%2%;";  // user, MAC
inline constexpr const wchar_t* kLocalDevice = L"QEV_CLIENT_LOCAL_DEVICE;%1%;";                   // MAC
inline constexpr const wchar_t* kDhcpSuccess = L"QEV_CLIENT_DHCP_SUCCESS;%1%;";                   // MAC
inline constexpr const wchar_t* kDhcpFailure = L"QEV_CLIENT_DHCP_FAILURE;%1%;";                   // MAC

// Arenas.
// user, round trip, status, detail, status text
inline constexpr const wchar_t* kArenaPing = L"QEV_CLIENT_ARENA_PING;%1%;%2%;%3%;%4%;%5%;";
// user, round trip, status, detail, status text, the peer's version
// The path to a user's engine changed: "1" through the orbital server's
// relay, "0" direct. Interfaces that do not know the line ignore it.
inline constexpr const wchar_t* kLinkPath = L"QEV_CLIENT_LINK_PATH;%1%;%2%;";  // user, 1 or 0
// Whether the datagrams to and from a user's engine are sealed: "1" sealed,
// "0" not encrypted (an engine without a key), "2" refused: the key the
// server gave for that user differs from the one remembered, until the user
// trusts the new one ("/engine trust NAME"). Sent when it changes.
inline constexpr const wchar_t* kLinkSeal = L"QEV_CLIENT_LINK_SEAL;%1%;%2%;";  // user, 1, 0 or 2
inline constexpr const wchar_t* kArenaPingLong = L"QEV_CLIENT_ARENA_PING;%1%;%2%;%3%;%4%;%5%;%6%;";
// path, users, user arenas below it, password needed, capacity
inline constexpr const wchar_t* kSubVector = L"QEV_CLIENT_SUB_VECTOR;%1%;%2%;%3%;%4%;%5%;";
// path, users, user arenas below it, password needed, max players, description
inline constexpr const wchar_t* kUserSubVector = L"QEV_CLIENT_USER_SUB_VECTOR;%1%;%2%;%3%;%4%;%5%;%6%;";
inline constexpr const wchar_t* kRemoveSubVector = L"QEV_CLIENT_REMOVE_SUB_VECTOR;%1%;";  // path
// path, users, user arenas below it
inline constexpr const wchar_t* kSubVectorUpdate = L"QEV_CLIENT_SUB_VECTOR_UPDATE;%1%;%2%;%3%;";
// path, users, user arenas below it
inline constexpr const wchar_t* kSpecificCount = L"QEV_CLIENT_SPECIFIC_COUNT;%1%;%2%;%3%;";
inline constexpr const wchar_t* kJoinsVector = L"QEV_CLIENT_JOINS_VECTOR;%1%;";    // user
inline constexpr const wchar_t* kLeavesVector = L"QEV_CLIENT_LEAVES_VECTOR;%1%;";  // user
// arena path, why the engine may not enter it
inline constexpr const wchar_t* kVectorDisallowed = L"QEV_CLIENT_VECTOR_DISALLOWED;%1%;%2%;";

// Chat.
inline constexpr const wchar_t* kChat = L"QEV_CLIENT_CHAT;%1%;%2%;%3%;";  // room, sender, text
// A long chat text goes in pieces: kChat2Piece with this head (room, sender;
// no separator after it), the piece, "later" (0 on the first piece only) and
// "more" (1 on every piece but the last).
inline constexpr const wchar_t* kChat2Head = L"QEV_CLIENT_CHAT2;%1%;%2%";
inline constexpr const wchar_t* kChat2Piece = L"%1%;%2%;%3%;%4%;";
inline constexpr const wchar_t* kJoinsChat = L"QEV_CLIENT_JOINS_CHAT;%1%;%2%;";    // room, user
inline constexpr const wchar_t* kLeavesChat = L"QEV_CLIENT_LEAVES_CHAT;%1%;%2%;";  // room, user

// Messages held while no UI was attached, replayed by the state report.
inline constexpr const wchar_t* kPmBacklog = L"QEV_CLIENT_PM_BACKLOG;%1%;%2%;";  // user, text
// user, arena, text
inline constexpr const wchar_t* kInviteBacklog = L"QEV_CLIENT_INVITE_BACKLOG;%1%;%2%;%3%;";
// user, arena, text, the text again (a sender that sent more fields)
inline constexpr const wchar_t* kInviteLong = L"QEV_CLIENT_INVITE;%1%;%2%;%3%;%4%;";

// Friend requests and blocking: each names one user.
inline constexpr const wchar_t* kFriendReqSent = L"QEV_CLIENT_FRIEND_REQ_SENT;%1%;";
inline constexpr const wchar_t* kFriendReqAccepted = L"QEV_CLIENT_FRIEND_REQ_ACCEPTED;%1%;";
inline constexpr const wchar_t* kFriendReqCancelled = L"QEV_CLIENT_FRIEND_REQ_CANCELLED;%1%;";
inline constexpr const wchar_t* kFriendReqIgnored = L"QEV_CLIENT_FRIEND_REQ_IGNORED;%1%;";
inline constexpr const wchar_t* kFriendRemoved = L"QEV_CLIENT_FRIEND_REMOVED;%1%;";
inline constexpr const wchar_t* kUserBlocked = L"QEV_CLIENT_USER_BLOCKED;%1%;";
inline constexpr const wchar_t* kUserUnblocked = L"QEV_CLIENT_USER_UNBLOCKED;%1%;";

// Voice: qevUI reads these lines; this engine never sends them.
inline constexpr const wchar_t* kSpeexStart = L"QEV_CLIENT_SPEEX_START;";
inline constexpr const wchar_t* kSpeexStop = L"QEV_CLIENT_SPEEX_STOP;";
inline constexpr const wchar_t* kSpeexOn = L"QEV_CLIENT_SPEEX_ON;%1%;";
inline constexpr const wchar_t* kSpeexOff = L"QEV_CLIENT_SPEEX_OFF;%1%;";
inline constexpr const wchar_t* kSpeexConnected = L"QEV_CLIENT_SPEEX_CONNECTED;%1%;";
inline constexpr const wchar_t* kSpeexDisconnected = L"QEV_CLIENT_SPEEX_DISCONNECTED;%1%;";

static_assert(NameOf(kNotLoggedInAuto) == NameOf(kNotLoggedIn));
static_assert(NameOf(kContactPingLong) == NameOf(kContactPing));
static_assert(NameOf(kArenaPingLong) == NameOf(kArenaPing));
static_assert(NameOf(kInviteLong) == NameOf(kInvite));

// ---- Commands a UI sends ------------------------------------------------------

namespace command {

inline constexpr const wchar_t* kDiscover = L"QEV_CLIENT_DISCOVER;";
inline constexpr const wchar_t* kTakeover = L"QEV_CLIENT_TAKEOVER;";
// The capabilities a UI understands: qevUI, the third revision.
inline constexpr const wchar_t* kCaps = L"QEV_CLIENT_CAPS;03;";
inline constexpr const wchar_t* kGetState = L"QEV_CLIENT_GETSTATE;";
inline constexpr const wchar_t* kLogin = L"QEV_CLIENT_LOGIN;%1%;%2%;";  // user, password
inline constexpr const wchar_t* kLogout = L"QEV_CLIENT_LOGOUT;";
inline constexpr const wchar_t* kSelectOrb = L"QEV_CLIENT_SELECT_ORB;%1%;";  // orbital server id
inline constexpr const wchar_t* kOrbsAvailable = L"QEV_CLIENT_ORBS_AVAILABLE;";
inline constexpr const wchar_t* kGetMetrics = L"QEV_CLIENT_GET_METRICS;";
inline constexpr const wchar_t* kGetUrl = L"QEV_CLIENT_GET_URL;%1%;%2%;";  // host, url
inline constexpr const wchar_t* kUpgrade = L"QEV_CLIENT_UPGRADE;";
inline constexpr const wchar_t* kChat = L"QEV_CLIENT_CHAT;%1%;";  // text, or "/engine ..." and "/orb ..."
inline constexpr const wchar_t* kAppSpecific = L"QEV_CLIENT_APP_SPECIFIC;%1%;";  // application data
inline constexpr const wchar_t* kAvatar = L"QEV_CLIENT_AVATAR;%1%;";             // user
inline constexpr const wchar_t* kSpecificCount = L"QEV_CLIENT_SPECIFIC_COUNT;%1%;";  // arena path
inline constexpr const wchar_t* kGetVectors = L"QEV_CLIENT_GET_VECTORS;%1%;";        // arena path
// max players, description, password
inline constexpr const wchar_t* kCreateVector = L"QEV_CLIENT_CREATE_VECTOR;%1%;%2%;%3%;";
inline constexpr const wchar_t* kArenaBreakStream = L"QEV_CLIENT_ARENA_BREAK_STREAM;%1%;";  // user
inline constexpr const wchar_t* kArenaKick = L"QEV_CLIENT_ARENA_KICK;%1%;";                 // user
inline constexpr const wchar_t* kArenaBan = L"QEV_CLIENT_ARENA_BAN;%1%;";                   // user
inline constexpr const wchar_t* kGetProfile = L"QEV_CLIENT_GET_PROFILE;%1%;";               // user
// Friend requests and blocking: each names one user.
inline constexpr const wchar_t* kAddFriendReq = L"QEV_CLIENT_ADD_FRIEND_REQ;%1%;";
inline constexpr const wchar_t* kAcceptFriendReq = L"QEV_CLIENT_ACCEPT_FRIEND_REQ;%1%;";
inline constexpr const wchar_t* kCancelFriendReq = L"QEV_CLIENT_CANCEL_FRIEND_REQ;%1%;";
inline constexpr const wchar_t* kIgnoreFriendReq = L"QEV_CLIENT_IGNORE_FRIEND_REQ;%1%;";
inline constexpr const wchar_t* kRemoveFriend = L"QEV_CLIENT_REMOVE_FRIEND;%1%;";
inline constexpr const wchar_t* kBlockUser = L"QEV_CLIENT_BLOCK_USER;%1%;";
inline constexpr const wchar_t* kUnblockUser = L"QEV_CLIENT_UNBLOCK_USER;%1%;";
// The lists carry one field that says nothing: their shape is that of the
// requests above.
inline constexpr const wchar_t* kGetPendingFriendReqList = L"QEV_CLIENT_GET_PENDING_FRIEND_REQ_LIST;%1%;";
inline constexpr const wchar_t* kGetIgnoredFriendReqList = L"QEV_CLIENT_GET_IGNORED_FRIEND_REQ_LIST;%1%;";
inline constexpr const wchar_t* kGetBlockedUserList = L"QEV_CLIENT_GET_BLOCKED_USER_LIST;%1%;";

static_assert(NameOf(kOrbsAvailable) == NameOf(ui_lines::kOrbsAvailable));
static_assert(NameOf(kChat) == NameOf(ui_lines::kChat));
static_assert(NameOf(kAppSpecific) == NameOf(ui_lines::kAppSpecific));
static_assert(NameOf(kAvatar) == NameOf(ui_lines::kAvatar));
static_assert(NameOf(kSpecificCount) == NameOf(ui_lines::kSpecificCount));

}  // namespace command

}  // namespace qev::ui_lines
