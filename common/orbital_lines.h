#pragma once
// The orbital link's vocabulary, written once for the engine, qevOrbital and
// the tests. A line is a name or code followed by fields, each field followed
// by ";", and the line ends with the byte 0x01 on TCP. UDP registration
// datagrams carry the same field syntax without a terminator.

namespace qev::orbital_lines {

constexpr char kTerminator = '\x01';
constexpr unsigned short kDefaultPort = 34525;

// Lines the engine sends (names).
constexpr const char* kRegister = "QEV_ORBITAL_REGISTER";
constexpr const char* kAuthSecure = "QEV_AUTH_SECURE";
constexpr const char* kEngineStatus = "QEV_ENGINE_STATUS";
constexpr const char* kStats = "QEV_STATS";
constexpr const char* kKeepalive = "QEV_KEEPALIVE";
constexpr const char* kGetContacts = "QEV_GET_CONTACTS";
constexpr const char* kAddContact = "QEV_ADD_CONTACT";
constexpr const char* kRemoveContact = "QEV_REMOVE_CONTACT";
constexpr const char* kDeliver = "QEV_DELIVER";
constexpr const char* kLocalConsole = "QEV_LOCAL_CONSOLE";
constexpr const char* kGetVectors = "QEV_GET_VECTORS";
constexpr const char* kVector = "QEV_VECTOR";
constexpr const char* kCreateVector = "QEV_CREATE_VECTOR";
constexpr const char* kSpecificCount = "QEV_SPECIFIC_COUNT";
constexpr const char* kSpecific = "QEV_SPECIFIC";
constexpr const char* kChatMode = "QEV_CHATMODE";
constexpr const char* kChat = "QEV_CHAT";
constexpr const char* kPm = "QEV_PM";
constexpr const char* kInvite = "QEV_INVITE";
constexpr const char* kOrbCommand = "QEV_ORB_COMMAND";
constexpr const char* kArenaKick = "QEV_ARENA_KICK";
constexpr const char* kArenaBan = "QEV_ARENA_BAN";
constexpr const char* kGetProfile = "QEV_GET_PROFILE";
constexpr const char* kGetAvatar = "QEV_GET_AVATAR";
constexpr const char* kAddFriendReq = "QEV_ADD_FRIEND_REQ";
constexpr const char* kAcceptFriendReq = "QEV_ACCEPT_FRIEND_REQ";
constexpr const char* kCancelFriendReq = "QEV_CANCEL_FRIEND_REQ";
constexpr const char* kIgnoreFriendReq = "QEV_IGNORE_FRIEND_REQ";
constexpr const char* kRemoveFriend = "QEV_REMOVE_FRIEND";
constexpr const char* kBlockUser = "QEV_BLOCK_USER";
constexpr const char* kUnblockUser = "QEV_UNBLOCK_USER";
constexpr const char* kGetPendingFriendReqList = "QEV_GET_PENDING_FRIEND_REQ_LIST";
constexpr const char* kGetIgnoredFriendReqList = "QEV_GET_IGNORED_FRIEND_REQ_LIST";
constexpr const char* kGetBlockedUserList = "QEV_GET_BLOCKED_USER_LIST";

// Codes the server sends.
constexpr const char* kAdminPrivileges = "r";
constexpr const char* kAppSpecific = "]";
constexpr const char* kAuthFailed = "?";
constexpr const char* kUserData = "#";
constexpr const char* kAvatar = "&";
constexpr const char* kArenaEntered = "G";
constexpr const char* kChallenge = "!";
constexpr const char* kChatLine = "A";
constexpr const char* kContactAdded = "/";
constexpr const char* kContactRemoved = "|";
constexpr const char* kContactList = "~";
constexpr const char* kKeepaliveRequest = "k";
constexpr const char* kModeratorPrivileges = "l";
constexpr const char* kSynced = "o";
constexpr const char* kSpecificCountAnswer = "K";
constexpr const char* kSubArena = "D";
constexpr const char* kRemoveSubArena = "9";
constexpr const char* kSubArenaUpdate = "+";
constexpr const char* kJoinsChat = "B";
constexpr const char* kJoinsArena = "E";
constexpr const char* kLeavesChat = "C";
constexpr const char* kLeavesArena = "F";
constexpr const char* kProfile = "=";
constexpr const char* kArenaPasswordRefused = ")";
constexpr const char* kArenaRefused = "H";
constexpr const char* kArenaFull = "(";
constexpr const char* kOrbPm = "ORB_PM";
constexpr const char* kOrbInvite = "ORB_INVITE";
constexpr const char* kFriendReqSent = "ORB_FRIEND_REQ_SENT";
constexpr const char* kFriendReqAccepted = "ORB_FRIEND_REQ_ACCEPTED";
constexpr const char* kFriendReqCancelled = "ORB_FRIEND_REQ_CANCELLED";
constexpr const char* kFriendReqIgnored = "ORB_FRIEND_REQ_IGNORED";
constexpr const char* kFriendRemoved = "ORB_FRIEND_REMOVED";
constexpr const char* kPendingFriendReqList = "ORB_PENDING_FRIEND_REQ_LIST";
constexpr const char* kIgnoredFriendReqList = "ORB_IGNORED_FRIEND_REQ_LIST";
constexpr const char* kUserBlocked = "ORB_USER_BLOCKED";
constexpr const char* kUserUnblocked = "ORB_USER_UNBLOCKED";
constexpr const char* kBlockedUserList = "ORB_BLOCKED_USER_LIST";

// Delivery kinds relayed by QEV_DELIVER: the kind becomes the delivered line's code.
constexpr const char* kDeliverAddress = "6";
constexpr const char* kDeliverAddressAnswer = "7";
constexpr const char* kDeliverGone = "8";
constexpr const char* kGameChannel = "**GAMECHANNEL";

// UDP datagrams.
constexpr const char* kRegisterAccepted = "0";
constexpr const char* kRegisterRefused = "f";
constexpr const char* kUdpKeepalive = "K";

// The sender name of the server's own chat lines.
constexpr const char* kMeshSender = "Qev Orbital Mesh";
constexpr const char* kGeneralChat = "General Chat";

}  // namespace qev::orbital_lines
