#pragma once
// The orbital link's lines, written once for the engine, qevOrbital and the
// tests. A line is a name or code followed by fields, each field followed by
// ";", and the line ends with the byte 0x01 on TCP. UDP registration
// datagrams carry the same field syntax without a terminator.
//
// Each constant is a line's pattern (common/line_format.h): qevOrbital fills
// it narrow, the engine through Wide<...>, and both dispatch on NameOf(...).
// The comments name the fields in order.

#include "common/line_format.h"

namespace qev::orbital_lines {

constexpr char kTerminator = '\x01';
constexpr unsigned short kDefaultPort = 34525;

// ---- Lines the engine sends over TCP ------------------------------------------

// user, login answer, adapter id
inline constexpr char kAuthSecure[] = "QEV_AUTH_SECURE;%1%;%2%;%3%;";
// operating system, engine version, answering servers (kStatusServer each);
// no separator after the last field
inline constexpr char kEngineStatus[] = "QEV_ENGINE_STATUS;%1%;%2%;%3%";
// one answering server and its round trip, in kEngineStatus's last field
inline constexpr char kStatusServer[] = "%1%=%2%/";
// port, version, platform/capture driver, then the traffic counts
inline constexpr char kStats[] =
    "QEV_STATS;%1%;%2%;%3%/%4%;%5%;%6%;%7%;%8%;%9%;%10%;%11%;%12%;%13%;%14%;%15%;%16%;%17%;";
inline constexpr char kKeepalive[] = "QEV_KEEPALIVE;;";
inline constexpr char kGetContacts[] = "QEV_GET_CONTACTS;";
inline constexpr char kAddContact[] = "QEV_ADD_CONTACT;%1%;";        // user
inline constexpr char kRemoveContact[] = "QEV_REMOVE_CONTACT;%1%;";  // user
// to, delivery kind, sender, address, port: the address exchange
inline constexpr char kDeliver[] = "QEV_DELIVER;%1%;%2%;%3%;%4%;%5%;;0;";
// The same with a path token in the field after the port, which engines
// without the relay leave empty and read past: a datagram straight from
// anywhere that carries the token is the sender's (see kPathProof).
inline constexpr char kDeliverWithToken[] = "QEV_DELIVER;%1%;%2%;%3%;%4%;%5%;%6%;0;";
// to, kDeliverAddressAnswer, kGameChannel, sender, text: the game channel
inline constexpr char kDeliverGameChannel[] = "QEV_DELIVER;%1%;%2%;%3%;%4%;%5%;;;";
inline constexpr char kLocalConsole[] = "QEV_LOCAL_CONSOLE;%1%;";  // MAC address
inline constexpr char kGetVectors[] = "QEV_GET_VECTORS;%1%;";      // arena path
// arena path (empty: leave the arena), password
inline constexpr char kVector[] = "QEV_VECTOR;%1%;%2%;";
// max players, description, password
inline constexpr char kCreateVector[] = "QEV_CREATE_VECTOR;%1%;%2%;%3%;";
inline constexpr char kSpecificCount[] = "QEV_SPECIFIC_COUNT;%1%;";  // arena path
inline constexpr char kSpecific[] = "QEV_SPECIFIC;%1%;";             // application data
inline constexpr char kChatMode[] = "QEV_CHATMODE;%1%;";             // room (empty: leave the room)
inline constexpr char kChat[] = "QEV_CHAT;%1%;%2%;";                 // room, text
inline constexpr char kPm[] = "QEV_PM;%1%;%2%;";                     // to, text
// to, arena, text; the one line whose last field has no separator after it
inline constexpr char kInvite[] = "QEV_INVITE;%1%;%2%;%3%";
inline constexpr char kOrbCommand[] = "QEV_ORB_COMMAND;%1%;";  // command text
inline constexpr char kArenaKick[] = "QEV_ARENA_KICK;%1%;";    // user
inline constexpr char kArenaBan[] = "QEV_ARENA_BAN;%1%;";      // user
inline constexpr char kGetProfile[] = "QEV_GET_PROFILE;%1%;";  // user
inline constexpr char kGetAvatar[] = "QEV_GET_AVATAR;%1%;";    // user
// Friend requests and blocking: each names one user.
inline constexpr char kAddFriendReq[] = "QEV_ADD_FRIEND_REQ;%1%;";
inline constexpr char kAcceptFriendReq[] = "QEV_ACCEPT_FRIEND_REQ;%1%;";
inline constexpr char kCancelFriendReq[] = "QEV_CANCEL_FRIEND_REQ;%1%;";
inline constexpr char kIgnoreFriendReq[] = "QEV_IGNORE_FRIEND_REQ;%1%;";
inline constexpr char kRemoveFriend[] = "QEV_REMOVE_FRIEND;%1%;";
inline constexpr char kBlockUser[] = "QEV_BLOCK_USER;%1%;";
inline constexpr char kUnblockUser[] = "QEV_UNBLOCK_USER;%1%;";
inline constexpr char kGetPendingFriendReqList[] = "QEV_GET_PENDING_FRIEND_REQ_LIST;";
inline constexpr char kGetIgnoredFriendReqList[] = "QEV_GET_IGNORED_FRIEND_REQ_LIST;";
inline constexpr char kGetBlockedUserList[] = "QEV_GET_BLOCKED_USER_LIST;";

static_assert(NameOf(kDeliverGameChannel) == NameOf(kDeliver));
static_assert(NameOf(kDeliverWithToken) == NameOf(kDeliver));

// ---- Lines the server sends over TCP ------------------------------------------

inline constexpr char kAdminPrivileges[] = "r;%1%;";  // administrators joined by "/"
inline constexpr char kAppSpecific[] = "];%1%;%2%;";  // passed on to the UIs as they are
inline constexpr char kAuthFailed[] = "?;";
inline constexpr char kUserData[] = "#;%1%;%2%;";  // user, hash the engine keeps
inline constexpr char kAvatar[] = "&;%1%;%2%;";    // user, picture address
// arena path (empty: in no arena), user arenas allowed, routing mode
inline constexpr char kArenaEntered[] = "G;%1%;%2%;%3%;0;";
inline constexpr char kChallenge[] = "!;%1%;";           // nonce in base64
inline constexpr char kChatLine[] = "A;%1%;%2%;%3%;";    // room, sender, text
inline constexpr char kContactAdded[] = "/;%1%;";        // user
inline constexpr char kContactRemoved[] = "|;%1%;";      // user
inline constexpr char kContactList[] = "~";              // then each contact
inline constexpr char kKeepaliveRequest[] = "k;";
// arena path (empty: everywhere), moderators joined by "/"
inline constexpr char kModeratorPrivileges[] = "l;%1%;%2%;";
inline constexpr char kSynced[] = "o;%1%;";  // server name
// arena path, users, user arenas below it; "-1" for both when unknown
inline constexpr char kSpecificCountAnswer[] = "K;%1%;%2%;%3%;";
// A configured arena below the one asked for: path, users, user arenas below
// it, password needed, capacity.
inline constexpr char kSubArena[] = "D;%1%;0;%2%;%3%;%4%;%5%;";
// A user arena: path, users, password needed, max players, description.
inline constexpr char kUserSubArena[] = "D;%1%;1;%2%;0;%3%;%4%;%5%;";
inline constexpr char kRemoveSubArena[] = "9;%1%;";          // arena path
inline constexpr char kSubArenaUpdate[] = "+;%1%;%2%;%3%;";  // arena path, users, user arenas below it
inline constexpr char kJoinsChat[] = "B;%1%;%2%;";           // room, user
inline constexpr char kJoinsArena[] = "E;%1%;%2%;%3%;%4%;";  // arena path, user, address, port
inline constexpr char kLeavesChat[] = "C;%1%;%2%;";          // room, user
inline constexpr char kLeavesArena[] = "F;%1%;%2%;";         // arena path, user
// user, age, bandwidth, location, xbox, ps2, gcn, games
inline constexpr char kProfile[] = "=;%1%;%2%;%3%;%4%;%5%;%6%;%7%;%8%;";
inline constexpr char kArenaPasswordRefused[] = ");%1%;";  // arena path
inline constexpr char kArenaRefused[] = "H;%1%;%2%;";      // arena path, reason
inline constexpr char kArenaFull[] = "(;%1%;";             // arena path
inline constexpr char kOrbPm[] = "ORB_PM;%1%;%2%;";              // sender, text
inline constexpr char kOrbInvite[] = "ORB_INVITE;%1%;%2%;%3%;";  // sender, arena, text
// Friend requests and blocking: each names one user, or lists users.
inline constexpr char kFriendReqSent[] = "ORB_FRIEND_REQ_SENT;%1%;";
inline constexpr char kFriendReqAccepted[] = "ORB_FRIEND_REQ_ACCEPTED;%1%;";
inline constexpr char kFriendReqCancelled[] = "ORB_FRIEND_REQ_CANCELLED;%1%;";
inline constexpr char kFriendReqIgnored[] = "ORB_FRIEND_REQ_IGNORED;%1%;";
inline constexpr char kFriendRemoved[] = "ORB_FRIEND_REMOVED;%1%;";
inline constexpr char kPendingFriendReqList[] = "ORB_PENDING_FRIEND_REQ_LIST";
inline constexpr char kIgnoredFriendReqList[] = "ORB_IGNORED_FRIEND_REQ_LIST";
inline constexpr char kUserBlocked[] = "ORB_USER_BLOCKED;%1%;";
inline constexpr char kUserUnblocked[] = "ORB_USER_UNBLOCKED;%1%;";
inline constexpr char kBlockedUserList[] = "ORB_BLOCKED_USER_LIST";

static_assert(NameOf(kUserSubArena) == NameOf(kSubArena));

// ---- Delivery ---------------------------------------------------------------------
// The kinds QEV_DELIVER carries; the server relays the delivery with its kind
// as the line's code.
inline constexpr char kDeliverAddress[] = "6";        // here is my address
inline constexpr char kDeliverAddressAnswer[] = "7";  // answer to "6"
inline constexpr char kDeliverGone[] = "8";           // I am leaving
// kind, sender, address, port: a delivery as the server makes one itself
inline constexpr char kDelivered[] = "%1%;%2%;%3%;%4%;";
// In the sender's place: a delivery for the game channel.
inline constexpr char kGameChannel[] = "**GAMECHANNEL";

// ---- UDP datagrams ------------------------------------------------------------------

// user, port (0: the server reports the port it saw)
inline constexpr char kRegister[] = "QEV_ORBITAL_REGISTER;%1%;%2%;;0;";
inline constexpr char kRegisterAccepted[] = "0;%1%;%2%;";  // address, port the server saw
inline constexpr char kRegisterRefused[] = "f";
inline constexpr char kUdpKeepalive[] = "K;";

// The relay for engines that cannot reach each other directly (a symmetric
// NAT on either side). Each is followed by the peer datagram it carries,
// byte for byte. To the server: the user it is for; from the server: the
// user it came from. Only engines that announced the relay over TCP are
// relayed for; servers without it ignore the datagram.
inline constexpr char kRelay[] = "QEV_RELAY;%1%;";      // recipient
inline constexpr char kRelayed[] = "QEV_RELAYED;%1%;";  // sender

// ---- The relay over TCP (older servers ignore these lines) ---------------------------

// The engine can send and take relayed datagrams.
inline constexpr char kRelayCapable[] = "QEV_RELAY_CAPABLE;1;";
// Whether datagrams for this user can be relayed now.
inline constexpr char kRelayQuery[] = "QEV_RELAY_QUERY;%1%;";          // user
inline constexpr char kRelayPeer[] = "QEV_RELAY_PEER;%1%;%2%;";        // user, 1 or 0

// ---- Registrations bound to the session (older servers ignore these lines) --------------

// The engine can sign its registration datagrams: the server answers with
// kRegisterSecret, a secret of this session alone (64 hexadecimal digits).
inline constexpr char kRegisterAuthCapable[] = "QEV_REGISTER_AUTH;1;";
inline constexpr char kRegisterSecret[] = "QEV_REGISTER_SECRET;%1%;";  // secret
// A registration that proves its session: kRegister's fields, then a counter
// that grows with every datagram of the session (decimal) and the first 16
// bytes of HMAC-SHA256 under the session's secret over everything before the
// MAC field, "QEV_ORBITAL_REGISTER;" to the counter's ";" (32 hexadecimal
// digits). Older servers read the first fields and ignore the rest.
inline constexpr char kRegisterSigned[] = "QEV_ORBITAL_REGISTER;%1%;%2%;;0;%3%;%4%;";  // user, port, counter, mac
static_assert(NameOf(kRegisterSigned) == NameOf(kRegister));

// ---- Peer keys (older servers ignore these lines) -------------------------------------

// The engine's long-term X25519 public key (64 hexadecimal digits): the engine
// seals its peer datagrams to engines that announced one.
inline constexpr char kPeerKey[] = "QEV_PEER_KEY;%1%;";  // key
// Another user's announced key, sent to an engine that announced its own,
// just before any line that hands it that user's endpoint.
inline constexpr char kPeerKeyOf[] = "QEV_PEER_KEY_OF;%1%;%2%;";  // user, key

// ---- Names ----------------------------------------------------------------------------

// The sender name of the server's own chat lines.
inline constexpr char kMeshSender[] = "Qev Orbital Mesh";
// The room an engine joins, and the server speaks in, outside any arena.
inline constexpr char kGeneralChat[] = "General Chat";

}  // namespace qev::orbital_lines
