// Friend requests and blocks: requests kept in the store until answered
// (accepting makes both users contacts), and each user's blocks, kept in the
// store and, while the user is online, in the lobby, where chat, delivery,
// private messages and invitations ask them. On the server's one I/O thread.

#include "common/orbital_lines.h"
#include "services/orbital/lobby.h"
#include "services/orbital/lobby_shared.h"

namespace qev::orbital {

namespace L = orbital_lines;
using namespace lobby_shared;

// Only the in-memory blocks_ set of an online session is consulted. It is filled at login and by
// block and unblock, and a session without an entry blocks no one.
bool Lobby::Blocks(Session& owner, const std::string& senderKey) {
  auto it = blocks_.find(&owner);
  return it != blocks_.end() && it->second.count(senderKey) > 0;
}

// An online recipient is checked by key in memory. An offline one is checked by name in the store.
bool Lobby::BlockedBy(const std::string& recipientName, Session* recipientOnline, Session& sender) {
  if (recipientOnline) return Blocks(*recipientOnline, sender.client.key);
  return store_.IsBlocked(recipientName, sender.client.name);
}

void Lobby::OnAddFriendReq(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  ClientState& c = s.client;
  if (!account || NameKey(account->name) == c.key) return;
  // The confirmation is sent before any check that can silently stop the request, so the sender
  // cannot tell those cases apart.
  Send(s, Line(L::kFriendReqSent, account->name));
  Session* target = Online(account->name);
  // A blocked sender is not told; the request just never arrives.
  if (BlockedBy(account->name, target, s)) return;
  // A request this sender made earlier that the target ignored stays ignored. No new pending
  // request is stored and nothing is sent.
  if (store_.FriendRequest(c.name, account->name) == Store::RequestState::Ignored) return;
  // Both asked each other: that is an agreement.
  if (store_.FriendRequest(account->name, c.name) == Store::RequestState::Pending) {
    // Calls the accept handler with the account's stored name, as if c had accepted the other's
    // request. Both users become contacts.
    OnAcceptFriendReq(s, {f[0], account->name});
    return;
  }
  store_.PutFriendRequest(c.name, account->name, Store::RequestState::Pending);
  if (target) {
    // The target gets its whole list of pending requests, not just this one.
    auto pending = store_.FriendRequestsTo(account->name, Store::RequestState::Pending);
    Send(*target, ListLine(L::kPendingFriendReqList, pending));
  }
}

void Lobby::OnAcceptFriendReq(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  ClientState& c = s.client;
  // Any stored request from the account to c, pending or ignored, can be accepted.
  if (!account || store_.FriendRequest(account->name, c.name) == Store::RequestState::None) return;
  // Requests in both directions are deleted and each user is added to the other's contacts.
  // Nothing stays pending after the agreement.
  store_.DeleteFriendRequest(account->name, c.name);
  store_.DeleteFriendRequest(c.name, account->name);
  store_.AddContact(c.name, account->name);
  store_.AddContact(account->name, c.name);
  Send(s, Line(L::kFriendReqAccepted, account->name));
  Send(s, Line(L::kContactAdded, account->name));
  if (Session* other = Online(account->name)) {
    Send(*other, Line(L::kFriendReqAccepted, c.name));
    Send(*other, Line(L::kContactAdded, c.name));
  }
}

void Lobby::OnCancelFriendReq(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  ClientState& c = s.client;
  if (!account || store_.FriendRequest(c.name, account->name) == Store::RequestState::None) return;
  // The state is read before the delete. The other user is told only about a request that was
  // pending, so withdrawing an ignored one stays silent.
  bool wasPending = store_.FriendRequest(c.name, account->name) == Store::RequestState::Pending;
  store_.DeleteFriendRequest(c.name, account->name);
  Send(s, Line(L::kFriendReqCancelled, account->name));
  Session* other = Online(account->name);
  if (other && wasPending) Send(*other, Line(L::kFriendReqCancelled, c.name));
}

void Lobby::OnIgnoreFriendReq(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  ClientState& c = s.client;
  if (!account || store_.FriendRequest(account->name, c.name) == Store::RequestState::None) return;
  // The request is kept as Ignored rather than deleted. That is what stops a later OnAddFriendReq
  // from the same sender.
  store_.PutFriendRequest(account->name, c.name, Store::RequestState::Ignored);
  Send(s, Line(L::kFriendReqIgnored, account->name));
}

void Lobby::OnRemoveFriend(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  ClientState& c = s.client;
  if (!account) return;
  // Both contact entries are removed and both users notified, whether or not either listed the
  // other.
  store_.RemoveContact(c.name, account->name);
  store_.RemoveContact(account->name, c.name);
  Send(s, Line(L::kFriendRemoved, account->name));
  Send(s, Line(L::kContactRemoved, account->name));
  if (Session* other = Online(account->name)) {
    Send(*other, Line(L::kFriendRemoved, c.name));
    Send(*other, Line(L::kContactRemoved, c.name));
  }
}

void Lobby::OnBlockUser(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  // A user cannot block themself.
  if (!account || NameKey(account->name) == s.client.key) return;
  // The block goes into the store for offline checks and into blocks_ for this live session.
  store_.Block(s.client.name, account->name);
  blocks_[&s].insert(NameKey(account->name));
  Send(s, Line(L::kUserBlocked, account->name));
}

void Lobby::OnUnblockUser(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  if (!account) return;
  store_.Unblock(s.client.name, account->name);
  blocks_[&s].erase(NameKey(account->name));
  Send(s, Line(L::kUserUnblocked, account->name));
}

void Lobby::OnGetPendingFriendReqs(Session& s, const Fields& f) {
  Send(s, ListLine(L::kPendingFriendReqList, store_.FriendRequestsTo(s.client.name, Store::RequestState::Pending)));
}

void Lobby::OnGetIgnoredFriendReqs(Session& s, const Fields& f) {
  Send(s, ListLine(L::kIgnoredFriendReqList, store_.FriendRequestsTo(s.client.name, Store::RequestState::Ignored)));
}

void Lobby::OnGetBlockedUsers(Session& s, const Fields& f) {
  Send(s, ListLine(L::kBlockedUserList, store_.Blocked(s.client.name)));
}

}  // namespace qev::orbital
