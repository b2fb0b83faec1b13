#pragma once
// The UI commands that do nothing but pass their fields on to the orbital
// server, as data: one row each, which the UI server's dispatcher runs and
// the tests read. Commands with logic of their own (state to change, an
// answer to the UI, a text to cut) stay handler functions in commands.cpp.

#include "common/orbital_lines.h"
#include "common/ui_lines.h"

#include <cstddef>
#include <string_view>

namespace qev {

struct OrbitalForward {
  std::wstring_view command;  // the UI command's name
  // A pattern of common/orbital_lines.h; the command's first `minFields`
  // fields fill its placeholders in order (it may use fewer of them).
  const char* orbitalFormat;
  // Fields the command must carry after its name; with fewer nothing is sent.
  std::size_t minFields;
};

inline constexpr OrbitalForward kOrbitalForwards[] = {
    {NameOf(ui_lines::command::kAcceptFriendReq), orbital_lines::kAcceptFriendReq, 1},
    {NameOf(ui_lines::kAddContact), orbital_lines::kAddContact, 1},
    {NameOf(ui_lines::command::kAddFriendReq), orbital_lines::kAddFriendReq, 1},
    {NameOf(ui_lines::command::kAppSpecific), orbital_lines::kSpecific, 1},
    {NameOf(ui_lines::command::kArenaBan), orbital_lines::kArenaBan, 1},
    {NameOf(ui_lines::command::kArenaKick), orbital_lines::kArenaKick, 1},
    {NameOf(ui_lines::command::kAvatar), orbital_lines::kGetAvatar, 1},
    {NameOf(ui_lines::command::kBlockUser), orbital_lines::kBlockUser, 1},
    {NameOf(ui_lines::command::kCancelFriendReq), orbital_lines::kCancelFriendReq, 1},
    {NameOf(ui_lines::command::kGetProfile), orbital_lines::kGetProfile, 1},
    {NameOf(ui_lines::command::kGetVectors), orbital_lines::kGetVectors, 1},
    {NameOf(ui_lines::command::kIgnoreFriendReq), orbital_lines::kIgnoreFriendReq, 1},
    {NameOf(ui_lines::kRemoveContact), orbital_lines::kRemoveContact, 1},
    {NameOf(ui_lines::command::kRemoveFriend), orbital_lines::kRemoveFriend, 1},
    {NameOf(ui_lines::command::kSpecificCount), orbital_lines::kSpecificCount, 1},
    {NameOf(ui_lines::command::kUnblockUser), orbital_lines::kUnblockUser, 1},
    // The lists' one field is not passed on: the server's lines have none.
    {NameOf(ui_lines::command::kGetBlockedUserList), orbital_lines::kGetBlockedUserList, 1},
    {NameOf(ui_lines::command::kGetIgnoredFriendReqList), orbital_lines::kGetIgnoredFriendReqList, 1},
    {NameOf(ui_lines::command::kGetPendingFriendReqList), orbital_lines::kGetPendingFriendReqList, 1},
    {NameOf(ui_lines::kInvite), orbital_lines::kInvite, 3},
};

}  // namespace qev
