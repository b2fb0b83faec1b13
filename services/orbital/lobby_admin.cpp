// Administration: kicks and bans from an arena (by moderators,
// administrators and a user arena's owner) and the /orb chat commands
// (everyone's profile settings; the administrators' user list, broadcast and
// disconnect), answered by the mesh in the user's chat room. On the server's
// one I/O thread.

#include "common/log.h"
#include "common/orbital_lines.h"
#include "services/orbital/lobby.h"
#include "services/orbital/lobby_shared.h"

#include <algorithm>
#include <istream>
#include <sstream>

namespace qev::orbital {

namespace L = orbital_lines;
using namespace lobby_shared;

// The arena is copied first because leaving or moving changes target.client.arena. The ban is
// stored under the arena being left, before the move.
void Lobby::RemoveFromArena(Session& target, const std::string& reason, bool ban, Session& by) {
  std::string arena = target.client.arena;
  if (ban) store_.BanFromArena(arena, target.client.name, by.client.name);
  std::string parent = ParentPath(arena);
  // A top-level arena has no parent, so the user leaves arenas altogether and is sent an entered
  // line with an empty path. Otherwise the user moves up to the parent arena.
  if (parent.empty()) {
    LeaveArena(target);
    Send(target, Line(L::kArenaEntered, "", "0", "0"));
  } else {
    MoveToArena(target, parent);
  }
  // The refusal comes after the move and names the arena that was left, together with the reason.
  Send(target, Line(L::kArenaRefused, arena, reason));
  QEV_INFO(Log(), by.client.name << (ban ? " banned " : " kicked ") << target.client.name << " from " << arena);
}

void Lobby::OnArenaKick(Session& s, const Fields& f) {
  if (f.size() < 2) return;
  Session* target = Online(f[1]);
  ClientState& c = s.client;
  // The caller must be in an arena, the target must be in that same arena, and no one can remove
  // themself.
  if (!target || target == &s || c.arena.empty() || target->client.arena != c.arena) return;
  auto it = live_.find(c.arena);
  bool owner = it != live_.end() && it->second.user && it->second.ownerKey == c.key;
  bool admin = c.role == static_cast<int>(Role::Admin);
  bool moderator = c.role == static_cast<int>(Role::Moderator);
  bool targetAdmin = target->client.role == static_cast<int>(Role::Admin);
  // Administrators may remove anyone, while moderators and a user arena's owner may remove anyone
  // except an administrator. For example, an owner kicking an administrator is ignored without an
  // answer.
  if (!(admin || ((moderator || owner) && !targetAdmin))) return;
  // Kick and ban share this code, and the line's own name decides between them.
  bool ban = f[0] == NameOf(L::kArenaBan);
  RemoveFromArena(*target,
                  (ban ? "You were banned from this arena by " : "You were removed from this arena by ") +
                      c.name + ".",
                  ban, s);
}

void Lobby::OnArenaBan(Session& s, const Fields& f) { OnArenaKick(s, f); }

void Lobby::MeshLine(Session& s, const std::string& text) {
  // A user who is in no chat room gets the answer in the general chat.
  const std::string& room = s.client.chatRoom.empty() ? std::string(L::kGeneralChat) : s.client.chatRoom;
  Send(s, Line(L::kChatLine, room, L::kMeshSender, text));
}

void Lobby::OnOrbCommand(Session& s, const Fields& f) {
  if (f.size() < 2) return;
  std::istringstream in(f[1]);
  std::string word;
  in >> word;
  std::string rest;
  std::getline(in >> std::ws, rest);
  ClientState& c = s.client;
  bool admin = c.role == static_cast<int>(Role::Admin);

  if (word == "profile") {
    std::istringstream args(rest);
    std::string field, value;
    args >> field;
    std::getline(args >> std::ws, value);
    // The store receives the index of the matching name in kProfileFieldNames. The value is cut to
    // kMaxNameBytes.
    for (int i = 0; i < 7; ++i) {
      if (field == kProfileFieldNames[i]) {
        store_.SetProfileField(c.name, i, Cut(value, kMaxNameBytes));
        MeshLine(s, "Profile " + field + " set.");
        return;
      }
    }
    MeshLine(s, "Usage: /orb profile age|bandwidth|location|xbox|ps2|gcn|games VALUE");
    return;
  }
  // Profile is the only command open to non-administrators. Help lists it, and any other word is
  // answered as unknown or not allowed.
  if (!admin) {
    MeshLine(s, word == "help" ? "Commands: /orb profile FIELD VALUE" : "Unknown or not allowed: " + word);
    return;
  }
  if (word == "users") {
    std::string text = std::to_string(online_.size()) + " users online:\n";
    std::vector<std::string> lines;
    for (auto& [key, o] : online_) {
      lines.push_back(o->client.name + (o->client.arena.empty() ? "" : " in " + o->client.arena) + " from " +
                      o->RemoteAddress().to_string());
    }
    // The lines are sorted because online_ is unordered, and each line begins with the user's
    // name, so the list reads in name order.
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) text += l + "\n";
    MeshLine(s, text);
  } else if (word == "broadcast" && !rest.empty()) {
    std::string text = Cut(rest, kMaxTextBytes);
    // Every online user gets the broadcast, the sender included, each in their own current chat
    // room.
    for (auto& [key, o] : online_) MeshLine(*o, text);
  } else if (word == "kick" && !rest.empty()) {
    // Rest must be the whole user name; nothing after the first word is split off.
    Session* target = Online(rest);
    if (!target) {
      MeshLine(s, rest + " is not online.");
      return;
    }
    QEV_INFO(Log(), c.name << " disconnected " << target->client.name);
    target->Drop(DropReason::Kicked);
    MeshLine(s, rest + " was disconnected.");
  } else {
    MeshLine(s,
             "Commands: /orb users, /orb broadcast TEXT, /orb kick USER, /orb profile FIELD VALUE");
  }
}

}  // namespace qev::orbital
