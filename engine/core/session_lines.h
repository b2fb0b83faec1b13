#pragma once
// Line formats of the orbital session and of the orbital message handlers.
// Placeholders "%1%", "%2%", ... are filled in order with Fmt (common/text.h).

namespace qev::lines {

// To the orbital server over TCP.
inline constexpr const wchar_t* kEngineStatus = L"QEV_ENGINE_STATUS;%1%;%2%;%3%";
inline constexpr const wchar_t* kStatusServer = L"%1%=%2%/";  // one answering server and its round trip
inline constexpr const wchar_t* kGetContacts = L"QEV_GET_CONTACTS;";
inline constexpr const wchar_t* kKeepalive = L"QEV_KEEPALIVE;;";
inline constexpr const wchar_t* kStats =
    L"QEV_STATS;%1%;%2%;%3%/%4%;%5%;%6%;%7%;%8%;%9%;%10%;%11%;%12%;%13%;%14%;%15%;%16%;%17%;";
inline constexpr const wchar_t* kAuthSecure = L"QEV_AUTH_SECURE;%1%;%2%;%3%;";
inline constexpr const wchar_t* kChatMode = L"QEV_CHATMODE;%1%;";
inline constexpr const wchar_t* kDeliverAnswer = L"7";  // delivery kind: answer to "6"

// To each orbital server's UDP port (narrowed, no terminator).
inline constexpr const wchar_t* kRegister = L"QEV_ORBITAL_REGISTER;%1%;%2%;;0;";

// To the UIs.
inline constexpr const wchar_t* kClientStatus = L"QEV_CLIENT_STATUS;%1%;";
inline constexpr const wchar_t* kDetach = L"QEV_CLIENT_DETACH;";
inline constexpr const wchar_t* kReload = L"QEV_CLIENT_RELOAD;";
inline constexpr const wchar_t* kAdminPrivileges = L"QEV_CLIENT_ADMIN_PRIVILEGES;%1%;";
inline constexpr const wchar_t* kAppSpecific = L"QEV_CLIENT_APP_SPECIFIC;%1%;%2%;";
inline constexpr const wchar_t* kAuthenticationFailed = L"QEV_CLIENT_AUTHENTICATION_FAILED;";
inline constexpr const wchar_t* kUserData = L"QEV_CLIENT_USER_DATA;%1%;";
inline constexpr const wchar_t* kCodepage = L"QEV_CLIENT_CODEPAGE;%1%;";
inline constexpr const wchar_t* kSessionKey = L"QEV_CLIENT_SESSION_KEY;%1%;";
inline constexpr const wchar_t* kClientChatMode = L"QEV_CLIENT_CHATMODE;%1%;";
inline constexpr const wchar_t* kAvatar = L"QEV_CLIENT_AVATAR;%1%;%2%;";
inline constexpr const wchar_t* kVector = L"QEV_CLIENT_VECTOR;%1%;%2%;";
inline constexpr const wchar_t* kArenaStatus = L"QEV_CLIENT_ARENA_STATUS;%1%;%2%;";
inline constexpr const wchar_t* kChat = L"QEV_CLIENT_CHAT;%1%;%2%;%3%;";
inline constexpr const wchar_t* kChat2Head = L"QEV_CLIENT_CHAT2;%1%;%2%";
inline constexpr const wchar_t* kChat2Piece = L"%1%;%2%;%3%;%4%;";  // head, piece, later, more
inline constexpr const wchar_t* kGameChannel = L"QEV_CLIENT_GAMECHANNEL;%1%;%2%;";
inline constexpr const wchar_t* kModeratorPrivileges = L"QEV_CLIENT_MODERATOR_PRIVILEGES;%1%;";
inline constexpr const wchar_t* kSpecificCount = L"QEV_CLIENT_SPECIFIC_COUNT;%1%;%2%;%3%;";
inline constexpr const wchar_t* kSubVector = L"QEV_CLIENT_SUB_VECTOR;%1%;%2%;%3%;%4%;%5%;";
inline constexpr const wchar_t* kUserSubVector = L"QEV_CLIENT_USER_SUB_VECTOR;%1%;%2%;%3%;%4%;%5%;%6%;";
inline constexpr const wchar_t* kRemoveSubVector = L"QEV_CLIENT_REMOVE_SUB_VECTOR;%1%;";
inline constexpr const wchar_t* kSubVectorUpdate = L"QEV_CLIENT_SUB_VECTOR_UPDATE;%1%;%2%;%3%;";
inline constexpr const wchar_t* kJoinsChat = L"QEV_CLIENT_JOINS_CHAT;%1%;%2%;";
inline constexpr const wchar_t* kJoinsVector = L"QEV_CLIENT_JOINS_VECTOR;%1%;";
inline constexpr const wchar_t* kLeavesChat = L"QEV_CLIENT_LEAVES_CHAT;%1%;%2%;";
inline constexpr const wchar_t* kLeavesVector = L"QEV_CLIENT_LEAVES_VECTOR;%1%;";
inline constexpr const wchar_t* kUserProfile = L"QEV_CLIENT_USER_PROFILE;%1%;%2%;%3%;%4%;%5%;%6%;%7%;%8%;";
inline constexpr const wchar_t* kVectorDisallowed = L"QEV_CLIENT_VECTOR_DISALLOWED;%1%;%2%;";
inline constexpr const wchar_t* kConnectedMessenger = L"QEV_CLIENT_CONNECTED_MESSENGER;";
inline constexpr const wchar_t* kPm = L"QEV_CLIENT_PM;%1%;%2%;";
inline constexpr const wchar_t* kInvite = L"QEV_CLIENT_INVITE;%1%;%2%;%3%;";
inline constexpr const wchar_t* kInviteLong = L"QEV_CLIENT_INVITE;%1%;%2%;%3%;%4%;";
inline constexpr const wchar_t* kPmBacklog = L"QEV_CLIENT_PM_BACKLOG;%1%;%2%;";
inline constexpr const wchar_t* kInviteBacklog = L"QEV_CLIENT_INVITE_BACKLOG;%1%;%2%;%3%;";
inline constexpr const wchar_t* kFriendReqSent = L"QEV_CLIENT_FRIEND_REQ_SENT;%1%;";
inline constexpr const wchar_t* kFriendReqAccepted = L"QEV_CLIENT_FRIEND_REQ_ACCEPTED;%1%;";
inline constexpr const wchar_t* kFriendReqCancelled = L"QEV_CLIENT_FRIEND_REQ_CANCELLED;%1%;";
inline constexpr const wchar_t* kFriendReqIgnored = L"QEV_CLIENT_FRIEND_REQ_IGNORED;%1%;";
inline constexpr const wchar_t* kFriendRemoved = L"QEV_CLIENT_FRIEND_REMOVED;%1%;";
inline constexpr const wchar_t* kUserBlocked = L"QEV_CLIENT_USER_BLOCKED;%1%;";
inline constexpr const wchar_t* kUserUnblocked = L"QEV_CLIENT_USER_UNBLOCKED;%1%;";

// Names the handlers and the session compare with or send.
inline constexpr const wchar_t* kGeneralChat = L"General Chat";
inline constexpr const wchar_t* kMeshSender = L"Qev Orbital Mesh";
inline constexpr const wchar_t* kGameChannelName = L"**GAMECHANNEL";

}  // namespace qev::lines
