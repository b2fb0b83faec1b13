/*
 * Patterns for the lines the engine sends to the orbital server: a command name, then each field
 * followed by ';', so Fmt(kPm, L"bob", L"hi") gives L"QEV_PM;bob;hi;". kGameChannelKind and
 * kGameChannelTag are plain values with no placeholders or separators, used as fields rather than
 * as whole lines.
 */
#pragma once
// The orbital lines the UI protocol server's commands send. Placeholders are
// filled in order with Fmt (common/text.h).

namespace qev::uilines {

// The room of chat lines outside any arena.
inline constexpr const wchar_t* kGeneralChat = L"General Chat";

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
// Five fields, then two empty ones: the filled line always ends in ";;;".
inline constexpr const wchar_t* kDeliver = L"QEV_DELIVER;%1%;%2%;%3%;%4%;%5%;;;";
// A fixed field value, not a pattern.
inline constexpr const wchar_t* kGameChannelKind = L"7";
inline constexpr const wchar_t* kGameChannelTag = L"**GAMECHANNEL";
// These three requests carry no fields, only the name and its separator, so they need no Fmt.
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
