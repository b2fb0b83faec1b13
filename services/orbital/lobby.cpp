// The lobby's frame: construction and the table that hands each line to its
// concern, the sessions' life (accepted, timed out, closed), the check that
// the lobby's records agree, and what every concern uses to find a user and
// to send. The concerns themselves are in lobby_login.cpp,
// lobby_contacts.cpp, lobby_arenas.cpp, lobby_friends.cpp and
// lobby_admin.cpp. On the server's one I/O thread.

#include "services/orbital/lobby.h"

#include "common/fields.h"
#include "common/log.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "services/orbital/lobby_shared.h"

#include <utf8.h>

#include <algorithm>
#include <chrono>

namespace qev::orbital {

namespace L = orbital_lines;
using namespace lobby_shared;
using boost::asio::ip::udp;

Lobby::Lobby(const Settings& settings, Store& store, const ArenaTree& arenas, EndpointBook& book)
    : settings_(settings), store_(store), arenas_(arenas), book_(book) {
  // After login, only a line whose first field is a key here reaches a handler. Kick and ban lines
  // both end up in OnArenaKick.
  handlers_ = {
      {NameOf(L::kEngineStatus), &Lobby::OnEngineStatus},
      {NameOf(L::kStats), &Lobby::OnStats},
      {NameOf(L::kKeepalive), &Lobby::OnKeepalive},
      {NameOf(L::kRelayCapable), &Lobby::OnRelayCapable},
      {NameOf(L::kRelayQuery), &Lobby::OnRelayQuery},
      {NameOf(L::kRegisterAuthCapable), &Lobby::OnRegisterAuth},
      {NameOf(L::kPeerKey), &Lobby::OnPeerKey},
      {NameOf(L::kGetContacts), &Lobby::OnGetContacts},
      {NameOf(L::kAddContact), &Lobby::OnAddContact},
      {NameOf(L::kRemoveContact), &Lobby::OnRemoveContact},
      {NameOf(L::kDeliver), &Lobby::OnDeliver},
      {NameOf(L::kLocalConsole), &Lobby::OnLocalConsole},
      {NameOf(L::kGetVectors), &Lobby::OnGetVectors},
      {NameOf(L::kVector), &Lobby::OnVector},
      {NameOf(L::kCreateVector), &Lobby::OnCreateVector},
      {NameOf(L::kSpecificCount), &Lobby::OnSpecificCount},
      {NameOf(L::kChatMode), &Lobby::OnChatMode},
      {NameOf(L::kChat), &Lobby::OnChat},
      {NameOf(L::kPm), &Lobby::OnPm},
      {NameOf(L::kInvite), &Lobby::OnInvite},
      {NameOf(L::kOrbCommand), &Lobby::OnOrbCommand},
      {NameOf(L::kArenaKick), &Lobby::OnArenaKick},
      {NameOf(L::kArenaBan), &Lobby::OnArenaBan},
      {NameOf(L::kGetProfile), &Lobby::OnGetProfile},
      {NameOf(L::kGetAvatar), &Lobby::OnGetAvatar},
      {NameOf(L::kAddFriendReq), &Lobby::OnAddFriendReq},
      {NameOf(L::kAcceptFriendReq), &Lobby::OnAcceptFriendReq},
      {NameOf(L::kCancelFriendReq), &Lobby::OnCancelFriendReq},
      {NameOf(L::kIgnoreFriendReq), &Lobby::OnIgnoreFriendReq},
      {NameOf(L::kRemoveFriend), &Lobby::OnRemoveFriend},
      {NameOf(L::kBlockUser), &Lobby::OnBlockUser},
      {NameOf(L::kUnblockUser), &Lobby::OnUnblockUser},
      {NameOf(L::kGetPendingFriendReqList), &Lobby::OnGetPendingFriendReqs},
      {NameOf(L::kGetIgnoredFriendReqList), &Lobby::OnGetIgnoredFriendReqs},
      {NameOf(L::kGetBlockedUserList), &Lobby::OnGetBlockedUsers},
  };
  // Tick moves each deadline forward from the moment it fires, so these set only the first
  // keepalive round and the first prune.
  nextKeepalive_ = Session::Clock::now() + settings_.keepaliveInterval;
  nextPrune_ = Session::Clock::now() + std::chrono::minutes(1);
}

// ---------------------------------------------------------------- shared by the concerns

void Lobby::Send(Session& s, const std::string& line) {
  // Every outgoing line passes here, so the metrics count it before the session sends it.
  metrics_.LineOut(line);
  s.Send(line);
}

Session* Lobby::Online(const std::string& name) {
  // The table is keyed by NameKey of the name, not by the name as it was given.
  auto it = online_.find(NameKey(name));
  return it == online_.end() ? nullptr : it->second;
}

void Lobby::DatabaseFailed(const StoreError& e) {
  metrics_.DatabaseError();
  QEV_ERROR(Log(), "database: " << e.what());
}

udp::endpoint Lobby::EndpointOf(Session& s) const {
  auto known = book_.Find(s.client.key);
  // Only the user's own session can have made an authenticated entry: it
  // counts from any address.
  if (known && s.client.signsRegistrations && book_.Authenticated(s.client.key)) return *known;
  // An entry made from some other address is not used for this session. Instead, the connection's
  // address is returned with port 0.
  if (known && known->address() == s.RemoteAddress()) return *known;
  return udp::endpoint(s.RemoteAddress(), 0);
}

void Lobby::SendPeerKey(Session& to, Session& of) {
  // No one is sent their own key, and no line is sent when either side never announced a key.
  if (&to == &of || to.client.peerKey.empty() || of.client.peerKey.empty()) return;
  Send(to, Line(L::kPeerKeyOf, of.client.name, of.client.peerKey));
}

// ---------------------------------------------------------------- sessions

void Lobby::Accept(const std::shared_ptr<Session>& session) {
  // The shared_ptr kept in sessions_ keeps the session alive until OnClosed erases it.
  sessions_.insert(session);
  QEV_DEBUG(Log(), "connection from " << session->Remote());
  session->Start();
  // Start may already have closed the session, so the challenge is issued only while it is still
  // open.
  if (session->IsOpen()) IssueChallenge(*session);
}

void Lobby::OnClosed(const std::shared_ptr<Session>& session) {
  Session& s = *session;
  if (s.client.loggedIn) {
    auto it = online_.find(s.client.key);
    // The cleanup runs only when online_ maps this key to this very session; otherwise it would
    // remove another session's entry, arena and room.
    if (it != online_.end() && it->second == &s) {
      // The room and arena are left before the online entry is erased, while the session still
      // counts as online for those records.
      LeaveRoom(s);
      LeaveArena(s);
      online_.erase(it);
      blocks_.erase(&s);
      book_.Deauthenticate(s.client.key);
      QEV_INFO(Log(), "logout " << s.client.name);
      // Engines that list this user learn at once that it is gone.
      try {
        // If the store fails, the remaining notices go unsent, but the session is still counted
        // and erased below.
        for (const auto& owner : store_.ContactOwners(s.client.name)) {
          if (Session* o = Online(owner)) Send(*o, Line(L::kDelivered, L::kDeliverGone, s.client.name, "0.0.0.0", "0"));
        }
      } catch (const StoreError& e) {
        DatabaseFailed(e);
      }
    }
  }
  // This runs for every close, whether or not the session logged in.
  metrics_.ClientDropped(s.DroppedFor());
  sessions_.erase(session);
}

void Lobby::Tick(Session::Clock::time_point now) {
  // Sessions are collected first and dropped only after the loop, so any change to sessions_ that
  // a drop brings about cannot disturb the iteration.
  std::vector<std::shared_ptr<Session>> expired;
  for (const auto& s : sessions_) {
    // A logged-in session is checked only against idleTimeout. A session not yet logged in also
    // expires once loginTimeout has passed since it opened, even if it keeps sending.
    if (now - s->LastHeard() > settings_.idleTimeout ||
        (!s->client.loggedIn && now - s->Opened() > settings_.loginTimeout)) {
      expired.push_back(s);
    }
  }
  for (const auto& s : expired) s->Drop(s->client.loggedIn ? DropReason::Idle : DropReason::LoginTimeout);
  if (now >= nextKeepalive_) {
    nextKeepalive_ = now + settings_.keepaliveInterval;
    for (auto& [key, s] : online_) Send(*s, Line(L::kKeepaliveRequest));
  }
  if (now >= nextPrune_) {
    nextPrune_ = now + std::chrono::minutes(1);
    guard_.Prune(now);
    book_.Prune(now);
    // Each cached contact answer is erased once its until time has passed. Using the iterator that
    // erase returns keeps the loop valid.
    for (auto it = contactPairs_.begin(); it != contactPairs_.end();)
      it = it->second.until < now ? contactPairs_.erase(it) : std::next(it);
  }
}

void Lobby::CloseAll() {
  // A copy is iterated so that sessions_ may change while the sessions close.
  auto all = sessions_;
  for (const auto& s : all) s->Close();
}

void Lobby::OnLine(const std::shared_ptr<Session>& session, std::string raw) {
  metrics_.LineIn(raw);
  Session& s = *session;
  // A NUL byte anywhere drops the connection before any parsing or conversion.
  if (raw.find('\0') != std::string::npos) {
    s.Drop(DropReason::NotAnEngine);  // not text
    return;
  }
  // Engines send UTF-8; anything else is taken one byte per character so
  // that every text the lobby keeps and forwards is valid UTF-8.
  if (!utf8::is_valid(raw.begin(), raw.end())) raw = WideToUtf8(WidenBytes(raw));
  Fields f = SplitFields(raw);
  try {
    // Before login, only the auth line, the status line and keepalives are accepted. The function
    // returns here without ever consulting the handler table.
    if (!s.client.loggedIn) {
      if (f[0] == NameOf(L::kAuthSecure)) {
        OnAuth(s, f);
      } else if (f[0] == NameOf(L::kEngineStatus)) {
        // The stored status is cut to kMaxTextBytes.
        s.client.engineStatus = Cut(raw, kMaxTextBytes);
        // A second login attempt on the same connection starts with the
        // status line; it gets a fresh challenge once the last one is used.
        if (s.client.challenge.empty()) IssueChallenge(s);
      } else if (f[0] != NameOf(L::kKeepalive)) {
        s.Drop(DropReason::NotAnEngine);  // garbage before login
      }
      return;
    }
    auto it = handlers_.find(f[0]);
    // An unknown first field after login is ignored rather than dropping the connection.
    if (it != handlers_.end()) (this->*(it->second))(s, f);
  } catch (const StoreError& e) {
    DatabaseFailed(e);
  }
}

std::string Lobby::Inconsistency() const {
  std::set<const Session*> open;
  for (const auto& s : sessions_) {
    if (!s->IsOpen()) return "a closed session is still kept";
    open.insert(s.get());
  }
  // Returns true only for a session still in sessions_ whose key maps back to it in online_.
  // Checking open first keeps a session that is no longer kept from being dereferenced.
  auto online = [&](const Session* s) {
    auto it = open.count(s) ? online_.find(s->client.key) : online_.end();
    return it != online_.end() && it->second == s;
  };
  for (const auto& [key, s] : online_) {
    // Each online entry must point to a kept, logged-in session whose own key matches the entry's
    // key.
    if (!open.count(s) || !s->client.loggedIn || s->client.key != key) return "online entry " + key + " is stale";
  }
  for (const auto& [s, set] : blocks_) {
    if (!online(s)) return "blocks kept for a session that is not online";
  }
  std::map<std::string, int> userArenas;
  for (const auto& [path, live] : live_) {
    std::set<const Session*> seen;
    for (const Session* m : live.members) {
      if (!online(m)) return "arena " + path + " lists a session that is not online";
      if (!seen.insert(m).second) return "arena " + path + " lists " + m->client.name + " twice";
      if (m->client.arena != path) return "arena " + path + " lists " + m->client.name + ", who is elsewhere";
    }
    if (live.user) {
      // Each user arena counts toward its parent path, and the totals must equal userArenasBelow_.
      // For example, open user arenas "Arena/X/u1" and "Arena/X/u2" give userArenas["Arena/X"] ==
      // 2.
      ++userArenas[ParentPath(path)];
      auto owner = online_.find(live.ownerKey);
      if (owner == online_.end() || owner->second->client.arena != path) {
        return "user arena " + path + " is open without its owner";
      }
    } else if (live.members.empty()) {
      return "empty arena " + path + " is kept";
    }
  }
  if (userArenas != userArenasBelow_) {
    return "the counts of user arenas disagree with the open ones";
  }
  for (const auto& [room, members] : rooms_) {
    if (members.empty()) return "empty chat room " + room + " is kept";
    std::set<const Session*> seen;
    for (const Session* m : members) {
      if (!online(m)) return "chat room " + room + " lists a session that is not online";
      if (!seen.insert(m).second) return "chat room " + room + " lists " + m->client.name + " twice";
      if (m->client.chatRoom != room) return "chat room " + room + " lists " + m->client.name + ", who is elsewhere";
      // A room named after a configured or live arena is that arena's chat room, so every member
      // must also be inside the arena.
      bool arenaRoom = arenas_.Find(room) || live_.count(room);
      if (arenaRoom && m->client.arena != room) {
        return "chat room of arena " + room + " lists " + m->client.name + ", who is not inside";
      }
    }
  }
  // This is the reverse direction: each online user's arena and room must list that user exactly
  // once.
  for (const auto& [key, s] : online_) {
    const ClientState& c = s->client;
    if (!c.arena.empty()) {
      auto it = live_.find(c.arena);
      if (it == live_.end() || std::count(it->second.members.begin(), it->second.members.end(), s) != 1) {
        return c.name + " is in arena " + c.arena + " but not on its list";
      }
    }
    if (!c.chatRoom.empty()) {
      auto it = rooms_.find(c.chatRoom);
      if (it == rooms_.end() || std::count(it->second.begin(), it->second.end(), s) != 1) {
        return c.name + " is in chat room " + c.chatRoom + " but not on its list";
      }
    }
  }
  for (const auto& s : sessions_) {
    if (!s->client.loggedIn && (!s->client.arena.empty() || !s->client.chatRoom.empty())) {
      return "a session that is not logged in is in an arena or a room";
    }
  }
  // An empty string means every check above passed.
  return "";
}

}  // namespace qev::orbital
