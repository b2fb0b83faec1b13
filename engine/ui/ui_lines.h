#pragma once
// Line formats of the UI protocol server: the lines it sends to the attached
// UI and the orbital lines its commands send. Placeholders are filled in
// order with Fmt (common/text.h).

namespace qev::uilines {

// Session and discovery.
inline constexpr const wchar_t* kEngineHere = L"QEV_CLIENT_ENGINE_HERE;";
inline constexpr const wchar_t* kEngineInUse = L"QEV_CLIENT_ENGINE_IN_USE;";
inline constexpr const wchar_t* kAttach = L"QEV_CLIENT_ATTACH;";
inline constexpr const wchar_t* kDetach = L"QEV_CLIENT_DETACH;";

// Sending operations.
inline constexpr const wchar_t* kStatus = L"QEV_CLIENT_STATUS;%1%;";
inline constexpr const wchar_t* kChat = L"QEV_CLIENT_CHAT;%1%;%2%;%3%;";
inline constexpr const wchar_t* kUserSubVector = L"QEV_CLIENT_USER_SUB_VECTOR;%1%;%2%;%3%;%4%;%5%;%6%;";
inline constexpr const wchar_t* kGeneralChat = L"General Chat";

// Command answers.
inline constexpr const wchar_t* kAuthenticationFailed = L"QEV_CLIENT_AUTHENTICATION_FAILED;";
inline constexpr const wchar_t* kArenaStatus = L"QEV_CLIENT_ARENA_STATUS;%1%;%2%;";
inline constexpr const wchar_t* kChatMode = L"QEV_CLIENT_CHATMODE;%1%;";
inline constexpr const wchar_t* kOrbsAvailable = L"QEV_CLIENT_ORBS_AVAILABLE;%1%;";
inline constexpr const wchar_t* kReload = L"QEV_CLIENT_RELOAD;";
inline constexpr const char* kHttpResponse = "QEV_CLIENT_HTTP_RESPONSE;%1%;%2%;%3%;%4%;";
inline constexpr const wchar_t* kMetrics =
    L"QEV_CLIENT_METRICS;%1%;%2%;%3%;%4%;%5%;%6%/%7%;Team Selvo;%8%;%9%;%10%;%11%;%12%;%13%;%14%;"
    L"%15%;%16%;%17%;%18%;%19%;%20%;%21%;%22%;";

// State report.
inline constexpr const wchar_t* kLoggedIn = L"QEV_CLIENT_LOGGED_IN;";
inline constexpr const wchar_t* kCodepage = L"QEV_CLIENT_CODEPAGE;%1%;";
inline constexpr const wchar_t* kSessionKey = L"QEV_CLIENT_SESSION_KEY;%1%;";
inline constexpr const wchar_t* kUserData = L"QEV_CLIENT_USER_DATA;%1%;";
inline constexpr const wchar_t* kConnectedArena = L"QEV_CLIENT_CONNECTED_ARENA;";
inline constexpr const wchar_t* kConnectedMessenger = L"QEV_CLIENT_CONNECTED_MESSENGER;";
inline constexpr const wchar_t* kJoinsChat = L"QEV_CLIENT_JOINS_CHAT;%1%;%2%;";
inline constexpr const wchar_t* kAdminPrivileges = L"QEV_CLIENT_ADMIN_PRIVILEGES;%1%;";
inline constexpr const wchar_t* kModeratorPrivileges = L"QEV_CLIENT_MODERATOR_PRIVILEGES;%1%;";
inline constexpr const wchar_t* kJoinsVector = L"QEV_CLIENT_JOINS_VECTOR;%1%;";
inline constexpr const wchar_t* kArenaPing = L"QEV_CLIENT_ARENA_PING;%1%;%2%;%3%;%4%;%5%;";
inline constexpr const wchar_t* kNotLoggedIn = L"QEV_CLIENT_NOT_LOGGED_IN;;;0;";
inline constexpr const wchar_t* kNotLoggedInAuto = L"QEV_CLIENT_NOT_LOGGED_IN;%1%;%2%;1;";

// To the orbital server.
namespace orb {
inline constexpr const wchar_t* kAcceptFriendReq = L"QEV_ACCEPT_FRIEND_REQ;%1%;";
inline constexpr const wchar_t* kAddContact = L"QEV_ADD_CONTACT;%1%;";
inline constexpr const wchar_t* kAddFriendReq = L"QEV_ADD_FRIEND_REQ;%1%;";
inline constexpr const wchar_t* kSpecific = L"QEV_SPECIFIC;%1%;";
inline constexpr const wchar_t* kArenaBan = L"QEV_ARENA_BAN;%1%;";
inline constexpr const wchar_t* kArenaKick = L"QEV_ARENA_KICK;%1%;";
inline constexpr const wchar_t* kPm = L"QEV_PM;%1%;%2%;";
inline constexpr const wchar_t* kGetAvatar = L"QEV_GET_AVATAR;%1%;";
inline constexpr const wchar_t* kBlockUser = L"QEV_BLOCK_USER;%1%;";
inline constexpr const wchar_t* kCancelFriendReq = L"QEV_CANCEL_FRIEND_REQ;%1%;";
inline constexpr const wchar_t* kChatMode = L"QEV_CHATMODE;%1%;";
inline constexpr const wchar_t* kCreateVector = L"QEV_CREATE_VECTOR;%1%;%2%;%3%;";
inline constexpr const wchar_t* kDeliver = L"QEV_DELIVER;%1%;%2%;%3%;%4%;%5%;;;";
inline constexpr const wchar_t* kGameChannelKind = L"7";
inline constexpr const wchar_t* kGameChannelTag = L"**GAMECHANNEL";
inline constexpr const wchar_t* kGetBlockedUserList = L"QEV_GET_BLOCKED_USER_LIST;";
inline constexpr const wchar_t* kGetIgnoredFriendReqList = L"QEV_GET_IGNORED_FRIEND_REQ_LIST;";
inline constexpr const wchar_t* kGetPendingFriendReqList = L"QEV_GET_PENDING_FRIEND_REQ_LIST;";
inline constexpr const wchar_t* kGetProfile = L"QEV_GET_PROFILE;%1%;";
inline constexpr const wchar_t* kGetVectors = L"QEV_GET_VECTORS;%1%;";
inline constexpr const wchar_t* kIgnoreFriendReq = L"QEV_IGNORE_FRIEND_REQ;%1%;";
// The one orbital line whose last field has no separator after it.
inline constexpr const wchar_t* kInvite = L"QEV_INVITE;%1%;%2%;%3%";
inline constexpr const wchar_t* kRemoveContact = L"QEV_REMOVE_CONTACT;%1%;";
inline constexpr const wchar_t* kRemoveFriend = L"QEV_REMOVE_FRIEND;%1%;";
inline constexpr const wchar_t* kSpecificCount = L"QEV_SPECIFIC_COUNT;%1%;";
inline constexpr const wchar_t* kUnblockUser = L"QEV_UNBLOCK_USER;%1%;";
inline constexpr const wchar_t* kVector = L"QEV_VECTOR;%1%;%2%;";
inline constexpr const wchar_t* kOrbCommand = L"QEV_ORB_COMMAND;%1%;";
inline constexpr const wchar_t* kChat = L"QEV_CHAT;%1%;%2%;";
}  // namespace orb

}  // namespace qev::uilines
