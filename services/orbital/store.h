#pragma once
// The orbital server's lasting state in one SQLite file: accounts (only the
// login verifier, never a password), contact lists, friend requests, blocks,
// profiles, arena bans, messages waiting for offline users, and what engines
// report about themselves. Every statement is prepared with bound values; no
// SQL text is ever built from outside input. Each change commits on its own,
// so a stop at any moment loses nothing that was acknowledged.
//
// Not thread-safe: the server uses it from its one I/O thread; the `user`
// sub-commands open their own Store in their own process (SQLite's locking
// keeps the two apart).

#include "common/login_hash.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qev::orbital {

enum class Role { User = 0, Moderator = 1, Admin = 2 };

struct Account {
  std::string name;  // as stored (lookups ignore ASCII case)
  Sha1Digest verifier{};
  Role role = Role::User;
};

struct Profile {
  // age, bandwidth, location, xbox, ps2, gcn, games: the fields of "=".
  std::vector<std::string> fields = std::vector<std::string>(7);
};
extern const char* const kProfileFieldNames[7];

enum class MessageKind { Pm = 0, Invite = 1 };
struct StoredMessage {
  MessageKind kind;
  std::string sender;
  std::string arena;
  std::string text;
  std::int64_t sentAt = 0;  // seconds since the epoch
};

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  // Opens (creating when missing) the database file, which with its side
  // files is made readable by its owner alone. Throws StoreError.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Accounts. AddAccount fails (false) when the name is taken in any case.
  bool AddAccount(const std::string& name, const Sha1Digest& verifier);
  bool DeleteAccount(const std::string& name);
  bool SetRole(const std::string& name, Role role);
  std::optional<Account> FindAccount(const std::string& name);
  std::vector<Account> Accounts();
  std::vector<std::string> NamesWithRole(Role role);

  // Contact lists (owner -> contact), names as stored.
  bool AddContact(const std::string& owner, const std::string& contact);
  bool RemoveContact(const std::string& owner, const std::string& contact);
  std::vector<std::string> Contacts(const std::string& owner);
  std::vector<std::string> ContactOwners(const std::string& contact);

  // Friend requests: pending or ignored by the recipient.
  enum class RequestState { None, Pending, Ignored };
  RequestState FriendRequest(const std::string& sender, const std::string& recipient);
  void PutFriendRequest(const std::string& sender, const std::string& recipient, RequestState state);
  void DeleteFriendRequest(const std::string& sender, const std::string& recipient);
  // Senders of requests to `recipient` in the given state.
  std::vector<std::string> FriendRequestsTo(const std::string& recipient, RequestState state);

  // Blocks: `owner` refuses everything from `blocked`.
  bool Block(const std::string& owner, const std::string& blocked);
  bool Unblock(const std::string& owner, const std::string& blocked);
  bool IsBlocked(const std::string& owner, const std::string& blocked);
  std::vector<std::string> Blocked(const std::string& owner);

  Profile GetProfile(const std::string& name);
  void SetProfileField(const std::string& name, int field, const std::string& value);

  void BanFromArena(const std::string& arena, const std::string& name, const std::string& by);
  bool IsBannedFromArena(const std::string& arena, const std::string& name);

  // Messages for offline users; at most `limit` wait per recipient (the
  // oldest are kept, newer ones refused: false).
  bool QueueMessage(const std::string& recipient, const StoredMessage& message, int limit);
  // Returns and removes the waiting messages, oldest first.
  std::vector<StoredMessage> TakeMessages(const std::string& recipient);

  // What an engine reports about itself, kept for the operator.
  enum class ReportKind { EngineStatus, Stats };
  void RecordReport(const std::string& name, ReportKind kind, const std::string& text);
  void RecordConsole(const std::string& name, const std::string& mac, int limitPerUser);
  std::vector<std::string> Consoles(const std::string& name);
  std::optional<std::string> Report(const std::string& name, ReportKind kind);

 private:
  class Statement;
  void Exec(const char* sql);
  sqlite3* db_ = nullptr;
};

}  // namespace qev::orbital
