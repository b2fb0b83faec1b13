#pragma once
// The lobby: login, contacts, address delivery between engines, arenas, user
// arenas, chat rooms, private messages, invitations, friend requests, blocks,
// profiles, moderation and the administrators' commands. It owns every
// session's lobby state and runs entirely on the server's one I/O thread.
//
// Trust: only the name a session logged in with is ever used as a sender;
// names and addresses a client writes into a line are replaced by what the
// server knows.
//
// One class, its members implemented in a file per concern, lobby_*.cpp;
// lobby.cpp keeps construction, the dispatch table, the sessions' life and
// the lookups the concerns share. The concerns share their state rather than
// each owning some: all of them find users in the online table and send
// through the one line counter, chat and delivery consult the blocks,
// administration moves users between arenas and asks who owns one, and a
// session that closes leaves its arena and room. Classes of their own would
// each hold references into the others' state.

#include "services/orbital/arena_tree.h"
#include "services/orbital/login_guard.h"
#include "services/orbital/metrics.h"
#include "services/orbital/registrar.h"
#include "services/orbital/relay.h"
#include "services/orbital/session.h"
#include "services/orbital/settings.h"
#include "services/orbital/store.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qev::orbital {

class Lobby : public SessionOwner, public RelayPolicy, public RegistrationAuthority {
 public:
  using Fields = std::vector<std::string>;

  Lobby(const Settings& settings, Store& store, const ArenaTree& arenas, EndpointBook& book);

  // A new connection: it gets its challenge (at once, or later when its
  // address has been guessing).
  void Accept(const std::shared_ptr<Session>& session);
  // Once a second: idle and login time-outs, keepalive requests, pruning.
  void Tick(Session::Clock::time_point now = Session::Clock::now());
  void CloseAll();

  // The relay's question (lobby_relay.cpp).
  bool MayRelay(const std::string& senderKey, const boost::asio::ip::udp::endpoint& from,
                const std::string& recipientKey, std::string& senderName,
                boost::asio::ip::udp::endpoint& to) override;
  // The registrar's question about a signed registration (lobby_relay.cpp).
  bool VerifyRegistration(const std::string& key, const RegistrationSignature& signature) override;

  void OnLine(const std::shared_ptr<Session>& session, std::string line) override;
  void OnClosed(const std::shared_ptr<Session>& session) override;

  std::size_t SessionCount() const { return sessions_.size(); }
  std::size_t OnlineCount() const { return online_.size(); }
  // Configured arenas with someone inside, and the open user arenas.
  std::size_t ArenasInUse() const { return live_.size(); }
  const LobbyMetrics& Metrics() const { return metrics_; }
  // What disagrees among the lobby's own records (who is online, arena and
  // room member lists against each user's arena and room, the counts of
  // user arenas), or "" when they agree. Walks everything: for tests.
  std::string Inconsistency() const;

 private:
  struct LiveArena {
    std::vector<Session*> members;  // in order of arrival
    bool user = false;              // a user arena, open while its owner is inside
    std::string ownerKey;
    std::string ownerName;
    int maxPlayers = 0;
    std::string description;
    std::string password;
  };
  using Handler = void (Lobby::*)(Session&, const Fields&);

  // Shared by the concerns (lobby.cpp).
  void Send(Session& s, const std::string& line);
  Session* Online(const std::string& name);
  // A statement the store could not carry out: logged and counted, and the
  // line that needed it goes unanswered.
  void DatabaseFailed(const StoreError& e);
  // The address and port the user registered over UDP: its authenticated
  // registration when its engine signs them and there is one; else when it
  // registered from the address of its connection; otherwise that address
  // and port 0.
  boost::asio::ip::udp::endpoint EndpointOf(Session& s) const;
  // Tells `to` the peer key of `of` when both announced one: sent just
  // before any line that hands `to` the endpoint of `of`.
  void SendPeerKey(Session& to, Session& of);
  void OnKeepalive(Session& s, const Fields& f) {}  // needs no answer

  // Login and the engine's own reports (lobby_login.cpp).
  void IssueChallenge(Session& s);
  void SendChallenge(Session& s);
  void OnAuth(Session& s, const Fields& f);  // before login
  void CompleteLogin(Session& s, const Account& account);
  void OnEngineStatus(Session& s, const Fields& f);
  void OnStats(Session& s, const Fields& f);
  void OnLocalConsole(Session& s, const Fields& f);

  // Contacts, profiles, delivery, private messages and invitations
  // (lobby_contacts.cpp).
  void OnGetContacts(Session& s, const Fields& f);
  void OnAddContact(Session& s, const Fields& f);
  void OnRemoveContact(Session& s, const Fields& f);
  void OnGetProfile(Session& s, const Fields& f);
  void OnGetAvatar(Session& s, const Fields& f);
  std::string WebBase(Session& s) const;
  void OnDeliver(Session& s, const Fields& f);
  void OnPm(Session& s, const Fields& f);
  void OnInvite(Session& s, const Fields& f);

  // Arenas, user arenas and chat rooms (lobby_arenas.cpp).
  void OnGetVectors(Session& s, const Fields& f);
  void OnSpecificCount(Session& s, const Fields& f);
  void OnVector(Session& s, const Fields& f);
  void OnCreateVector(Session& s, const Fields& f);
  void MoveToArena(Session& s, const std::string& path);
  void LeaveArena(Session& s);
  void CloseUserArena(const std::string& path);
  void SendCounts(const std::string& path);
  std::string SubArenaLine(const std::string& path, const LiveArena* live, const ArenaConfig* config);
  int UsersIn(const std::string& path) const;
  int UserArenasBelow(const std::string& path) const;
  std::string ModeratorList(const std::string& arena);
  void OnChatMode(Session& s, const Fields& f);
  void OnChat(Session& s, const Fields& f);
  void LeaveRoom(Session& s);
  void ClearArenaRoom(const std::string& path);

  // Friend requests and blocks (lobby_friends.cpp).
  void OnAddFriendReq(Session& s, const Fields& f);
  void OnAcceptFriendReq(Session& s, const Fields& f);
  void OnCancelFriendReq(Session& s, const Fields& f);
  void OnIgnoreFriendReq(Session& s, const Fields& f);
  void OnRemoveFriend(Session& s, const Fields& f);
  void OnGetPendingFriendReqs(Session& s, const Fields& f);
  void OnGetIgnoredFriendReqs(Session& s, const Fields& f);
  void OnBlockUser(Session& s, const Fields& f);
  void OnUnblockUser(Session& s, const Fields& f);
  void OnGetBlockedUsers(Session& s, const Fields& f);
  bool Blocks(Session& owner, const std::string& senderKey);
  bool BlockedBy(const std::string& recipientName, Session* recipientOnline, Session& sender);

  // The relay: announcement and questions; signed registrations and peer
  // keys (lobby_relay.cpp).
  void OnRelayCapable(Session& s, const Fields& f);
  void OnRelayQuery(Session& s, const Fields& f);
  void OnRegisterAuth(Session& s, const Fields& f);
  void OnPeerKey(Session& s, const Fields& f);
  // Where datagrams from `sender` for `recipient` go through the relay, when
  // both announced it, are signed in from their registrations' addresses
  // (the recipient's authenticated source when its engine signs its
  // registrations), and share an arena or are each other's contacts, and
  // the recipient does not block the sender.
  std::optional<boost::asio::ip::udp::endpoint> RelayTarget(Session& sender, const std::string& recipientKey);
  bool Related(Session& a, Session& b);
  void ForgetContactAnswer(const std::string& a, const std::string& b);

  // Kicks, bans and the /orb commands (lobby_admin.cpp).
  void OnArenaKick(Session& s, const Fields& f);
  void OnArenaBan(Session& s, const Fields& f);
  void RemoveFromArena(Session& s, const std::string& reason, bool ban, Session& by);
  void OnOrbCommand(Session& s, const Fields& f);
  void MeshLine(Session& s, const std::string& text);

  const Settings& settings_;
  Store& store_;
  const ArenaTree& arenas_;
  EndpointBook& book_;
  LoginGuard guard_;
  // Keyed by the names in common/orbital_lines.h.
  std::map<std::string_view, Handler, std::less<>> handlers_;
  std::set<std::shared_ptr<Session>> sessions_;
  std::unordered_map<std::string, Session*> online_;  // by name key
  std::unordered_map<Session*, std::set<std::string>> blocks_;  // what each online user blocks
  std::map<std::string, LiveArena> live_;
  std::map<std::string, int> userArenasBelow_;
  std::map<std::string, std::vector<Session*>> rooms_;
  Session::Clock::time_point nextKeepalive_;
  Session::Clock::time_point nextPrune_;
  // Whether two users are each other's messenger contacts, asked of the
  // store at most every few seconds per pair (relayed datagrams come by
  // thousands a second).
  struct ContactAnswer {
    bool mutual;
    Session::Clock::time_point until;
  };
  std::map<std::pair<std::string, std::string>, ContactAnswer> contactPairs_;
  LobbyMetrics metrics_;
};

}  // namespace qev::orbital
