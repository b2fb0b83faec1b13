// Arenas and chat rooms: the configured arenas and the user arenas opened
// below them, who is inside each and what their parents' users are told,
// and the chat rooms, of which the one named after an arena is for the
// users inside it only. On the server's one I/O thread.

#include "common/orbital_lines.h"
#include "services/orbital/lobby.h"
#include "services/orbital/lobby_shared.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>

namespace qev::orbital {

namespace L = orbital_lines;
using namespace lobby_shared;

// ---------------------------------------------------------------- arenas

int Lobby::UsersIn(const std::string& path) const {
  // A path with no live_ entry counts as 0 users. This covers a configured arena nobody has
  // entered yet, or one whose entry LeaveArena erased when the last user left.
  auto it = live_.find(path);
  return it == live_.end() ? 0 : static_cast<int>(it->second.members.size());
}

// The count is raised by OnCreateVector and lowered by CloseUserArena. A missing key means no user
// arena is open directly below path.
int Lobby::UserArenasBelow(const std::string& path) const {
  auto it = userArenasBelow_.find(path);
  return it == userArenasBelow_.end() ? 0 : it->second;
}

// Moderator names come from the store. For a user arena, its owner's name goes first: moderators x
// and y in an arena owned by bob give "bob/x/y".
std::string Lobby::ModeratorList(const std::string& arena) {
  auto mods = store_.NamesWithRole(Role::Moderator);
  auto it = live_.find(arena);
  if (it != live_.end() && it->second.user) mods.insert(mods.begin(), it->second.ownerName);
  return Joined(mods, '/');
}

// A live user arena is described from its LiveArena: member count, a password flag, its own
// maximum and its description. Anything else is described from the config and current counts, with
// password flag "0" and capacity 0 when config is null.
std::string Lobby::SubArenaLine(const std::string& path, const LiveArena* live, const ArenaConfig* config) {
  if (live && live->user) {
    return Line(L::kUserSubArena, path, live->members.size(), live->password.empty() ? "0" : "1", live->maxPlayers,
                live->description);
  }
  return Line(L::kSubArena, path, UsersIn(path), UserArenasBelow(path), config && !config->password.empty() ? "1" : "0",
              config ? config->capacity : 0);
}

// Configured children are sent first, then the user arenas directly below path.
void Lobby::OnGetVectors(Session& s, const Fields& f) {
  if (f.size() < 2) return;
  const std::string& path = f[1];
  for (const ArenaConfig* child : arenas_.Children(path)) Send(s, SubArenaLine(child->path, nullptr, child));
  std::string prefix = path + "/";
  // live_ supports lower_bound, so its keys are ordered and every key starting with "path/" is
  // contiguous. The scan stops at the first key without that prefix.
  for (auto it = live_.lower_bound(prefix); it != live_.end() && boost::starts_with(it->first, prefix); ++it) {
    // The user flag skips configured arenas, which were already sent from their config. The parent
    // check skips deeper paths such as "path/a/b".
    if (it->second.user && ParentPath(it->first) == path) Send(s, SubArenaLine(it->first, &it->second, nullptr));
  }
}

void Lobby::OnSpecificCount(Session& s, const Fields& f) {
  if (f.size() < 2) return;
  const std::string& path = f[1];
  auto it = live_.find(path);
  bool known = arenas_.Find(path) || (it != live_.end() && it->second.user);
  if (!known) {
    // Unknown arenas answer -1 and -1, which keeps them apart from a known arena that is empty.
    Send(s, Line(L::kSpecificCountAnswer, path, "-1", "-1"));
    return;
  }
  Send(s, Line(L::kSpecificCountAnswer, path, UsersIn(path), UserArenasBelow(path)));
}

void Lobby::OnVector(Session& s, const Fields& f) {
  if (f.size() < 2) return;
  const std::string& path = f[1];
  const std::string password = f.size() > 2 ? f[2] : "";
  ClientState& c = s.client;
  // An empty path means leaving the current arena. It is answered as an arrival at "" with both
  // flags 0.
  if (path.empty()) {
    LeaveArena(s);
    Send(s, Line(L::kArenaEntered, "", "0", "0"));
    return;
  }
  const ArenaConfig* config = arenas_.Find(path);
  auto it = live_.find(path);
  LiveArena* userArena = it != live_.end() && it->second.user ? &it->second : nullptr;
  if (!config && !userArena) {
    // The unknown path is echoed only up to kMaxNameBytes.
    Send(s, Line(L::kArenaRefused, Cut(path, kMaxNameBytes), "No such arena."));
    return;
  }
  // Re-entry does not go through MoveToArena. The other members hear nothing new, counts are not
  // resent, and only s gets the member list and peer keys again.
  if (path == c.arena) {
    // Already inside: repeat the arrival for this engine only.
    Send(s, Line(L::kArenaEntered, path, config && config->userArenasAllowed ? "1" : "0",
                 config ? config->routingMode : 0));
    for (Session* m : live_[path].members) {
      if (m == &s) continue;
      auto ep = EndpointOf(*m);
      SendPeerKey(s, *m);
      Send(s, Line(L::kJoinsArena, path, m->client.name, ep.address().to_string(), std::to_string(ep.port())));
    }
    return;
  }
  // Admins skip the ban, password and capacity checks below.
  bool admin = c.role == static_cast<int>(Role::Admin);
  if (!admin && store_.IsBannedFromArena(path, c.name)) {
    Send(s, Line(L::kArenaRefused, path, "You are banned from this arena."));
    return;
  }
  // A user arena's own settings win. When userArena is null, config is non-null because of the
  // check above.
  const std::string& required = userArena ? userArena->password : config->password;
  if (!admin && !required.empty() && password != required) {
    Send(s, Line(L::kArenaPasswordRefused, path));
    return;
  }
  int capacity = userArena ? userArena->maxPlayers : config->capacity;
  // Capacity 0 means no limit. With capacity 8 and 8 users inside, UsersIn(path) >= capacity, so a
  // ninth non-admin is refused.
  if (!admin && capacity > 0 && UsersIn(path) >= capacity) {
    Send(s, Line(L::kArenaFull, path));
    return;
  }
  MoveToArena(s, path);
}

void Lobby::MoveToArena(Session& s, const std::string& path) {
  // The user leaves the old arena first, so its members hear of the departure and its parent gets
  // fresh counts before the arrival here.
  LeaveArena(s);
  ClientState& c = s.client;
  const ArenaConfig* config = arenas_.Find(path);
  Send(s, Line(L::kArenaEntered, path, config && config->userArenasAllowed ? "1" : "0",
               config ? config->routingMode : 0));
  std::string mods = ModeratorList(path);
  if (!mods.empty()) Send(s, Line(L::kModeratorPrivileges, path, mods));
  LiveArena& live = live_[path];
  auto mine = EndpointOf(s);
  std::string myAddress = mine.address().to_string(), myPort = std::to_string(mine.port());
  // Each existing member and the newcomer get each other's peer key and endpoint, in both
  // directions. This runs before the push_back so the newcomer is never announced to itself.
  for (Session* m : live.members) {
    auto ep = EndpointOf(*m);
    SendPeerKey(s, *m);
    Send(s, Line(L::kJoinsArena, path, m->client.name, ep.address().to_string(), std::to_string(ep.port())));
    SendPeerKey(*m, s);
    Send(*m, Line(L::kJoinsArena, path, c.name, myAddress, myPort));
  }
  live.members.push_back(&s);
  c.arena = path;
  // Only users of the parent arena hear about the new count.
  SendCounts(path);
}

void Lobby::LeaveArena(Session& s) {
  ClientState& c = s.client;
  if (c.arena.empty()) return;
  std::string old;
  // The swap clears c.arena before anything else. A nested MoveToArena from CloseUserArena then
  // finds the user in no arena.
  old.swap(c.arena);
  // A chat room named after the arena is left along with the arena.
  if (c.chatRoom == old) LeaveRoom(s);
  auto it = live_.find(old);
  if (it == live_.end()) return;
  LiveArena& live = it->second;
  live.members.erase(std::remove(live.members.begin(), live.members.end(), &s), live.members.end());
  for (Session* m : live.members) Send(*m, Line(L::kLeavesArena, old, c.name));
  // When the owner leaves, the user arena closes. CloseUserArena moves the others out and sends
  // the parent's counts itself, so this returns early.
  if (live.user && live.ownerKey == c.key) {
    CloseUserArena(old);
    return;
  }
  // Only configured arenas lose their entry when empty. A user arena's entry stays until it is
  // closed.
  if (live.members.empty() && !live.user) live_.erase(it);
  SendCounts(old);
}

void Lobby::CloseUserArena(const std::string& path) {
  auto it = live_.find(path);
  if (it == live_.end()) return;
  // The members are moved out before the erase, so the loop walks a copy the erase cannot touch.
  // After the erase, path counts 0 users and is unknown.
  std::vector<Session*> remaining = std::move(it->second.members);
  live_.erase(it);
  std::string parent = ParentPath(path);
  // The parent's count is removed at zero, so UserArenasBelow reads 0 through the missing key.
  if (--userArenasBelow_[parent] <= 0) userArenasBelow_.erase(parent);
  // Whoever is still inside goes back to the arena the user arena was opened in.
  for (Session* m : remaining) {
    // Clearing arena makes MoveToArena's own LeaveArena return at once instead of looking up the
    // closed path.
    m->client.arena.clear();
    if (m->client.chatRoom == path) LeaveRoom(*m);  // as when leaving any arena
    MoveToArena(*m, parent);
  }
  auto p = live_.find(parent);
  if (p != live_.end()) {
    // Users in the parent are told to drop the closed sub-arena from their lists.
    for (Session* m : p->second.members) Send(*m, Line(L::kRemoveSubArena, path));
  }
  SendCounts(parent);
}

// Updates go only to users inside the parent. For "lobby/bob", users in "lobby" get
// UsersIn("lobby/bob") and UserArenasBelow("lobby/bob"). A path with an empty parent, or a parent
// nobody is in, sends nothing.
void Lobby::SendCounts(const std::string& path) {
  std::string parent = ParentPath(path);
  if (parent.empty()) return;
  auto it = live_.find(parent);
  if (it == live_.end() || it->second.members.empty()) return;
  std::string line = Line(L::kSubArenaUpdate, path, UsersIn(path), UserArenasBelow(path));
  for (Session* m : it->second.members) Send(*m, line);
}

void Lobby::OnCreateVector(Session& s, const Fields& f) {
  // QEV_CREATE_VECTOR;max players;description;password;
  if (f.size() < 2) return;
  ClientState& c = s.client;
  const ArenaConfig* here = arenas_.Find(c.arena);
  // User arenas open only inside a configured arena that allows them.
  if (!here || !here->userArenasAllowed) {
    Send(s, Line(L::kArenaRefused, c.arena, "User arenas are not allowed in this arena."));
    return;
  }
  // The path is the current arena plus the user's name, so each user can hold one user arena per
  // parent at most.
  std::string path = c.arena + "/" + c.name;
  if (arenas_.Find(path) || live_.count(path)) {
    Send(s, Line(L::kArenaRefused, path, "An arena of that name exists already."));
    return;
  }
  // An unparsable or out-of-range number leaves 0, meaning no limit. Parsed values are clamped to
  // 0..1000, so "5000" becomes 1000 and "-3" becomes 0.
  int maxPlayers = 0;
  try {
    maxPlayers = std::clamp(std::stoi(f[1]), 0, 1000);
  } catch (...) {
  }
  // The parent is copied here because MoveToArena changes c.arena to the new path.
  std::string parent = c.arena;
  LiveArena& live = live_[path];
  live.user = true;
  live.ownerKey = c.key;
  live.ownerName = c.name;
  live.maxPlayers = maxPlayers;
  live.description = f.size() > 2 ? Cut(f[2], kMaxNameBytes) : "";
  live.password = f.size() > 3 ? Cut(f[3], kMaxNameBytes) : "";
  // The parent's count rises before the owner moves in, so the counts sent from here on already
  // include the new arena.
  ++userArenasBelow_[parent];
  MoveToArena(s, path);
  // This runs after the owner's arena is set to path, so only listeners outside the arena are
  // removed from its room.
  ClearArenaRoom(path);
  auto p = live_.find(parent);
  if (p != live_.end()) {
    // Users in the parent get the full sub-arena line, not just a count update.
    std::string line = SubArenaLine(path, &live_[path], nullptr);
    for (Session* m : p->second.members) Send(*m, line);
  }
  SendCounts(parent);
}

// ---------------------------------------------------------------- chat rooms

void Lobby::LeaveRoom(Session& s) {
  ClientState& c = s.client;
  if (c.chatRoom.empty()) return;
  std::string room;
  room.swap(c.chatRoom);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  auto& members = it->second;
  members.erase(std::remove(members.begin(), members.end(), &s), members.end());
  for (Session* m : members) Send(*m, Line(L::kLeavesChat, room, c.name));
  if (members.empty()) rooms_.erase(it);
}

// A user arena's path is known before it opens: whoever was already
// listening in a room of that name, outside the arena, leaves the room and
// is told so, or its password would not keep them from the arena's chat.
void Lobby::ClearArenaRoom(const std::string& path) {
  auto it = rooms_.find(path);
  if (it == rooms_.end()) return;
  std::vector<Session*> outside;
  for (Session* m : it->second) {
    if (m->client.arena != path) outside.push_back(m);
  }
  for (Session* m : outside) {
    LeaveRoom(*m);
    Send(*m, Line(L::kLeavesChat, path, m->client.name));
  }
}

void Lobby::OnChatMode(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  ClientState& c = s.client;
  const std::string& room = f[1];
  if (room == c.chatRoom) return;
  // An arena's room is for the users inside it: a password, a capacity or
  // a ban must not be side-stepped by listening to its chat.
  if (!room.empty() && room != c.arena && (arenas_.Find(room) || live_.count(room))) return;
  LeaveRoom(s);
  if (room.empty()) return;
  auto& members = rooms_[room];
  for (Session* m : members) Send(*m, Line(L::kJoinsChat, room, c.name));
  members.push_back(&s);
  c.chatRoom = room;
  for (Session* m : members) Send(s, Line(L::kJoinsChat, room, m->client.name));
  Send(s, Line(L::kChatLine, room, L::kMeshSender, "Welcome to " + room + " on " + settings_.serverName + "."));
}

void Lobby::OnChat(Session& s, const Fields& f) {
  if (f.size() < 3) return;
  ClientState& c = s.client;
  if (f[1].empty() || f[1] != c.chatRoom) return;
  auto it = rooms_.find(c.chatRoom);
  if (it == rooms_.end()) return;
  std::string line = Line(L::kChatLine, c.chatRoom, c.name, Cut(f[2], kMaxTextBytes));
  for (Session* m : it->second) {
    if (!Blocks(*m, c.key)) Send(*m, line);
  }
}

}  // namespace qev::orbital
