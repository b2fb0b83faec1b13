#include "services/orbital/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace qev::orbital {

// The order matches the profiles columns, the SELECT in GetProfile and kUpdates in
// SetProfileField, so an index means the same field in all four.
const char* const kProfileFieldNames[7] = {"age", "bandwidth", "location", "xbox",
                                           "ps2", "gcn",       "games"};

// One prepared statement, finalized on scope exit. Values are only ever bound.
class Store::Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("prepare failed: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
    // Step. Passing the size keeps embedded NUL bytes.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& BindBlob(int i, const void* data, int size) {
    sqlite3_bind_blob(stmt_, i, data, size, SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is available.
  bool Step() {
    // A busy database is retried for up to the connection's 5000 ms busy timeout; if it is still
    // locked, the result is neither a row nor done, so it throws.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A constraint refusal is recorded instead of thrown, so that Run can report a duplicate or
    // unknown name as false.
    if (rc == SQLITE_CONSTRAINT) {
      constraint_ = true;
      return false;
    }
    throw StoreError(std::string("step failed: ") + sqlite3_errmsg(db_));
  }
  // Runs a statement that returns no rows; false when a constraint refused it.
  bool Run() {
    // Any row the statement produces is ignored; only a constraint refusal makes the result false.
    Step();
    return !constraint_;
  }
  std::string Text(int col) const {
    // A NULL column gives a null pointer and so an empty string. The byte count is read after the
    // text call, as SQLite requires, so that it measures the converted text.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    return p ? std::string(static_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  // sqlite3_changes counts the last INSERT, UPDATE or DELETE completed on the whole connection, so
  // it must be read right after this statement's Run.
  int Changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool constraint_ = false;
};

namespace {
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// This is a one-parameter query that returns the first column of every row. The statement is
// finalized before rc is checked, so a failing step throws without leaking it.
std::vector<std::string> Column(sqlite3* db, const char* sql, const std::string& a) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    throw StoreError(std::string("prepare failed: ") + sqlite3_errmsg(db));
  }
  sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* p = sqlite3_column_text(st, 0);
    out.emplace_back(p ? reinterpret_cast<const char*>(p) : "");
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw StoreError(std::string("step failed: ") + sqlite3_errmsg(db));
  return out;
}
// The database holds every account's password verifier, so only its owner
// may read it. SQLite gives a -wal, -shm or -journal file it creates the
// database's own mode; files that an earlier, laxer version left behind
// (a killed server keeps its -wal and -shm) are tightened here as well.
void MakePrivate(const std::string& path) {
  // Creating the file first with mode 0600 means SQLite never creates it with a wider mode. An
  // existing file keeps its mode through open(), which is why the chmod pass follows.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // The companion files may not exist; a failing chmod is ignored.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::chmod((path + suffix).c_str(), 0600);
}
}  // namespace

Store::Store(const std::string& path) {
  MakePrivate(path);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 may hand back a handle even when it fails, and its message must be copied
    // before the handle is closed; a null handle means SQLite could not allocate one.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open " + path + ": " + msg);
  }
  // A `user` sub-command may write while the server runs: wait for its lock.
  sqlite3_busy_timeout(db_, 5000);
  // WAL mode is stored in the database file itself, so it stays on for the user sub-command's
  // connections too.
  Exec("PRAGMA journal_mode=WAL");
  // In WAL mode NORMAL keeps every commit through a crash or kill of the
  // process; only a power cut may lose the last moments.
  Exec("PRAGMA synchronous=NORMAL");
  // Foreign keys are switched on per connection and are off by default; without this the ON DELETE
  // CASCADE clauses below would do nothing.
  Exec("PRAGMA foreign_keys=ON");
  // The NOCASE primary key makes "Alice" and "alice" the same account, so a second AddAccount with
  // either spelling is refused. ReadAccount reads role 2 as Admin, 1 as Moderator and anything
  // else as User.
  Exec(R"(CREATE TABLE IF NOT EXISTS accounts(
           name TEXT PRIMARY KEY COLLATE NOCASE,
           verifier BLOB NOT NULL,
           role INTEGER NOT NULL DEFAULT 0,
           created INTEGER NOT NULL))");
  // Every login asks for the administrators and moderators: without this
  // each one would read the whole accounts table.
  Exec("CREATE INDEX IF NOT EXISTS accounts_by_role ON accounts(role)");
  // Both columns reference accounts, so a contact naming an unknown account is refused, and
  // deleting either account removes the row.
  Exec(R"(CREATE TABLE IF NOT EXISTS contacts(
           owner TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           contact TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           PRIMARY KEY(owner, contact)))");
  // ContactOwners searches by contact; the primary key only helps lookups that start with owner.
  Exec("CREATE INDEX IF NOT EXISTS contacts_by_contact ON contacts(contact)");
  // state is 0 for pending and 1 for ignored, as written by PutFriendRequest.
  Exec(R"(CREATE TABLE IF NOT EXISTS friend_requests(
           sender TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           recipient TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           state INTEGER NOT NULL,
           created INTEGER NOT NULL,
           PRIMARY KEY(sender, recipient)))");
  Exec(R"(CREATE TABLE IF NOT EXISTS blocks(
           owner TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           blocked TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           PRIMARY KEY(owner, blocked)))");
  Exec(R"(CREATE TABLE IF NOT EXISTS profiles(
           name TEXT PRIMARY KEY COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           age TEXT NOT NULL DEFAULT '', bandwidth TEXT NOT NULL DEFAULT '',
           location TEXT NOT NULL DEFAULT '', xbox TEXT NOT NULL DEFAULT '',
           ps2 TEXT NOT NULL DEFAULT '', gcn TEXT NOT NULL DEFAULT '',
           games TEXT NOT NULL DEFAULT ''))");
  // Only the banned name references accounts; banned_by is plain text, so a ban stays after the
  // banner's account is deleted.
  Exec(R"(CREATE TABLE IF NOT EXISTS arena_bans(
           arena TEXT NOT NULL,
           name TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           banned_by TEXT NOT NULL,
           created INTEGER NOT NULL,
           PRIMARY KEY(arena, name)))");
  // AUTOINCREMENT ids only grow, so ordering by id in TakeMessages returns messages in the order
  // they were queued.
  Exec(R"(CREATE TABLE IF NOT EXISTS waiting_messages(
           id INTEGER PRIMARY KEY AUTOINCREMENT,
           recipient TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           kind INTEGER NOT NULL, sender TEXT NOT NULL, arena TEXT NOT NULL,
           text TEXT NOT NULL, sent INTEGER NOT NULL))");
  Exec("CREATE INDEX IF NOT EXISTS waiting_by_recipient ON waiting_messages(recipient)");
  // Status and stats share one row per account, with one updated time for whichever was written
  // last.
  Exec(R"(CREATE TABLE IF NOT EXISTS engine_reports(
           name TEXT PRIMARY KEY COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           status TEXT NOT NULL DEFAULT '', stats TEXT NOT NULL DEFAULT '',
           updated INTEGER NOT NULL))");
  Exec(R"(CREATE TABLE IF NOT EXISTS consoles(
           name TEXT NOT NULL COLLATE NOCASE REFERENCES accounts(name) ON DELETE CASCADE,
           mac TEXT NOT NULL,
           seen INTEGER NOT NULL,
           PRIMARY KEY(name, mac)))");
}

Store::~Store() { sqlite3_close(db_); }

// Used for fixed SQL without parameters; the error text SQLite allocates is copied before it is
// freed.
void Store::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError(msg);
  }
}

bool Store::AddAccount(const std::string& name, const Sha1Digest& verifier) {
  Statement st(db_, "INSERT INTO accounts(name, verifier, role, created) VALUES(?, ?, 0, ?)");
  // New accounts always start with role 0; SetRole changes it afterwards.
  st.Bind(1, name).BindBlob(2, verifier.data(), static_cast<int>(verifier.size())).Bind(3, Now());
  // False when the name already exists in any letter case.
  return st.Run();
}

bool Store::DeleteAccount(const std::string& name) {
  Statement st(db_, "DELETE FROM accounts WHERE name = ?");
  st.Bind(1, name).Run();
  // True only when the row existed. The cascades also remove the account's contacts both ways,
  // friend requests, blocks, profile, bans, waiting messages, reports and consoles.
  return st.Changes() > 0;
}

bool Store::SetRole(const std::string& name, Role role) {
  Statement st(db_, "UPDATE accounts SET role = ? WHERE name = ?");
  // The role is stored as its enum's integer value and read back through ReadAccount's mapping.
  st.Bind(1, static_cast<std::int64_t>(role)).Bind(2, name).Run();
  return st.Changes() > 0;
}

namespace {
Account ReadAccount(const std::string& name, const std::string& blob, std::int64_t role) {
  Account a;
  a.name = name;
  // A stored verifier of the wrong length is not copied, so the Account keeps its default
  // verifier.
  if (blob.size() == a.verifier.size()) std::copy(blob.begin(), blob.end(), a.verifier.begin());
  a.role = role == 2 ? Role::Admin : role == 1 ? Role::Moderator : Role::User;
  return a;
}
}  // namespace

std::optional<Account> Store::FindAccount(const std::string& name) {
  Statement st(db_, "SELECT name, verifier, role FROM accounts WHERE name = ?");
  st.Bind(1, name);
  // The lookup ignores case; the returned name is the account's stored spelling.
  if (!st.Step()) return std::nullopt;
  return ReadAccount(st.Text(0), st.Blob(1), st.Int(2));
}

std::vector<Account> Store::Accounts() {
  // ORDER BY uses the column's NOCASE collation, so "bob" sorts between "Alice" and "Carol".
  Statement st(db_, "SELECT name, verifier, role FROM accounts ORDER BY name");
  std::vector<Account> out;
  while (st.Step()) out.push_back(ReadAccount(st.Text(0), st.Blob(1), st.Int(2)));
  return out;
}

std::vector<std::string> Store::NamesWithRole(Role role) {
  Statement st(db_, "SELECT name FROM accounts WHERE role = ? ORDER BY name");
  st.Bind(1, static_cast<std::int64_t>(role));
  std::vector<std::string> out;
  while (st.Step()) out.push_back(st.Text(0));
  return out;
}

bool Store::AddContact(const std::string& owner, const std::string& contact) {
  Statement st(db_, "INSERT OR IGNORE INTO contacts(owner, contact) VALUES(?, ?)");
  st.Bind(1, owner).Bind(2, contact);
  // OR IGNORE turns a duplicate pair into no change, and a foreign-key refusal makes Run return
  // false, so true means a new row was added.
  return st.Run() && st.Changes() > 0;
}

bool Store::RemoveContact(const std::string& owner, const std::string& contact) {
  Statement st(db_, "DELETE FROM contacts WHERE owner = ? AND contact = ?");
  st.Bind(1, owner).Bind(2, contact).Run();
  return st.Changes() > 0;
}

// Joining on accounts returns names as the accounts spell them, whatever case the contact was
// added with.
std::vector<std::string> Store::Contacts(const std::string& owner) {
  // The contact's name as its account spells it.
  return Column(db_,
                "SELECT a.name FROM contacts c JOIN accounts a ON a.name = c.contact "
                "WHERE c.owner = ? ORDER BY a.name",
                owner);
}

std::vector<std::string> Store::ContactOwners(const std::string& contact) {
  return Column(db_,
                "SELECT a.name FROM contacts c JOIN accounts a ON a.name = c.owner "
                "WHERE c.contact = ? ORDER BY a.name",
                contact);
}

Store::RequestState Store::FriendRequest(const std::string& sender, const std::string& recipient) {
  Statement st(db_, "SELECT state FROM friend_requests WHERE sender = ? AND recipient = ?");
  st.Bind(1, sender).Bind(2, recipient);
  if (!st.Step()) return RequestState::None;
  // Any stored state other than 1 reads as Pending.
  return st.Int(0) == 1 ? RequestState::Ignored : RequestState::Pending;
}

void Store::PutFriendRequest(const std::string& sender, const std::string& recipient,
                             RequestState state) {
  // None is stored by deleting the row, so FriendRequest returns None by finding nothing.
  if (state == RequestState::None) return DeleteFriendRequest(sender, recipient);
  // The update sets only state, so a request that is ignored and later pending again keeps its
  // first created time and its place in FriendRequestsTo.
  Statement st(db_,
               "INSERT INTO friend_requests(sender, recipient, state, created) VALUES(?, ?, ?, ?) "
               "ON CONFLICT(sender, recipient) DO UPDATE SET state = excluded.state");
  st.Bind(1, sender).Bind(2, recipient).Bind(3, state == RequestState::Ignored ? 1 : 0).Bind(4, Now());
  st.Run();
}

void Store::DeleteFriendRequest(const std::string& sender, const std::string& recipient) {
  Statement st(db_, "DELETE FROM friend_requests WHERE sender = ? AND recipient = ?");
  st.Bind(1, sender).Bind(2, recipient).Run();
}

std::vector<std::string> Store::FriendRequestsTo(const std::string& recipient, RequestState state) {
  Statement st(db_,
               "SELECT a.name FROM friend_requests r JOIN accounts a ON a.name = r.sender "
               "WHERE r.recipient = ? AND r.state = ? ORDER BY r.created, a.name");
  st.Bind(1, recipient).Bind(2, state == RequestState::Ignored ? 1 : 0);
  std::vector<std::string> out;
  while (st.Step()) out.push_back(st.Text(0));
  return out;
}

bool Store::Block(const std::string& owner, const std::string& blocked) {
  Statement st(db_, "INSERT OR IGNORE INTO blocks(owner, blocked) VALUES(?, ?)");
  st.Bind(1, owner).Bind(2, blocked);
  // As in AddContact, true only when a new block row was written.
  return st.Run() && st.Changes() > 0;
}

bool Store::Unblock(const std::string& owner, const std::string& blocked) {
  Statement st(db_, "DELETE FROM blocks WHERE owner = ? AND blocked = ?");
  st.Bind(1, owner).Bind(2, blocked).Run();
  return st.Changes() > 0;
}

bool Store::IsBlocked(const std::string& owner, const std::string& blocked) {
  Statement st(db_, "SELECT 1 FROM blocks WHERE owner = ? AND blocked = ?");
  st.Bind(1, owner).Bind(2, blocked);
  return st.Step();
}

std::vector<std::string> Store::Blocked(const std::string& owner) {
  return Column(db_,
                "SELECT a.name FROM blocks b JOIN accounts a ON a.name = b.blocked "
                "WHERE b.owner = ? ORDER BY a.name",
                owner);
}

Profile Store::GetProfile(const std::string& name) {
  Statement st(db_,
               "SELECT age, bandwidth, location, xbox, ps2, gcn, games FROM profiles WHERE name = ?");
  st.Bind(1, name);
  Profile p;
  if (st.Step()) {
    // With no profile row, the Profile keeps its default fields.
    for (int i = 0; i < 7; ++i) p.fields[static_cast<std::size_t>(i)] = st.Text(i);
  }
  return p;
}

void Store::SetProfileField(const std::string& name, int field, const std::string& value) {
  // One fixed statement per column: the column is chosen from our own table,
  // never from the request text.
  static const char* const kUpdates[7] = {
      "INSERT INTO profiles(name, age) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET age = excluded.age",
      "INSERT INTO profiles(name, bandwidth) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET bandwidth = excluded.bandwidth",
      "INSERT INTO profiles(name, location) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET location = excluded.location",
      "INSERT INTO profiles(name, xbox) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET xbox = excluded.xbox",
      "INSERT INTO profiles(name, ps2) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET ps2 = excluded.ps2",
      "INSERT INTO profiles(name, gcn) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET gcn = excluded.gcn",
      "INSERT INTO profiles(name, games) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET games = excluded.games",
  };
  // An out-of-range index changes nothing, so a field number from a request cannot select any
  // other SQL.
  if (field < 0 || field >= 7) return;
  Statement st(db_, kUpdates[field]);
  // The upsert creates the profile row on first use, and the other columns get their '' defaults.
  st.Bind(1, name).Bind(2, value).Run();
}

void Store::BanFromArena(const std::string& arena, const std::string& name, const std::string& by) {
  // OR REPLACE makes a repeated ban overwrite banned_by and created instead of failing.
  Statement st(db_,
               "INSERT OR REPLACE INTO arena_bans(arena, name, banned_by, created) VALUES(?, ?, ?, ?)");
  // An unknown name is refused by the foreign key; the result of Run is not reported.
  st.Bind(1, arena).Bind(2, name).Bind(3, by).Bind(4, Now()).Run();
}

bool Store::IsBannedFromArena(const std::string& arena, const std::string& name) {
  Statement st(db_, "SELECT 1 FROM arena_bans WHERE arena = ? AND name = ?");
  st.Bind(1, arena).Bind(2, name);
  return st.Step();
}

bool Store::QueueMessage(const std::string& recipient, const StoredMessage& m, int limit) {
  {
    Statement count(db_, "SELECT COUNT(*) FROM waiting_messages WHERE recipient = ?");
    count.Bind(1, recipient);
    // With limit 3 and three messages already waiting, the new message is refused and the call
    // returns false.
    if (count.Step() && count.Int(0) >= limit) return false;
  }
  Statement st(db_,
               "INSERT INTO waiting_messages(recipient, kind, sender, arena, text, sent) "
               "VALUES(?, ?, ?, ?, ?, ?)");
  st.Bind(1, recipient)
      .Bind(2, static_cast<std::int64_t>(m.kind))
      .Bind(3, m.sender)
      .Bind(4, m.arena)
      .Bind(5, m.text)
      .Bind(6, m.sentAt);
  // Also false when no account has the recipient's name.
  return st.Run();
}

std::vector<StoredMessage> Store::TakeMessages(const std::string& recipient) {
  std::vector<StoredMessage> out;
  {
    // Most logins find nothing waiting: look before taking the write lock.
    Statement any(db_, "SELECT 1 FROM waiting_messages WHERE recipient = ? LIMIT 1");
    any.Bind(1, recipient);
    if (!any.Step()) return out;
  }
  // IMMEDIATE takes the write lock before reading, so no message can be queued between the SELECT
  // and the DELETE and then be deleted unread.
  Exec("BEGIN IMMEDIATE");
  try {
    Statement st(db_,
                 "SELECT kind, sender, arena, text, sent FROM waiting_messages "
                 "WHERE recipient = ? ORDER BY id");
    st.Bind(1, recipient);
    while (st.Step()) {
      // Stored kind 1 becomes Invite; any other value becomes Pm.
      out.push_back(StoredMessage{st.Int(0) == 1 ? MessageKind::Invite : MessageKind::Pm,
                                  st.Text(1), st.Text(2), st.Text(3), st.Int(4)});
    }
    Statement del(db_, "DELETE FROM waiting_messages WHERE recipient = ?");
    del.Bind(1, recipient).Run();
    Exec("COMMIT");
  } catch (...) {
    // The rollback's own result is ignored so that the original exception is the one rethrown.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return out;
}

void Store::RecordReport(const std::string& name, ReportKind kind, const std::string& text) {
  // Any kind other than EngineStatus writes the stats column, and the upsert leaves the other
  // column as it was.
  const char* sql =
      kind == ReportKind::EngineStatus
          ? "INSERT INTO engine_reports(name, status, updated) VALUES(?, ?, ?) "
            "ON CONFLICT(name) DO UPDATE SET status = excluded.status, updated = excluded.updated"
          : "INSERT INTO engine_reports(name, stats, updated) VALUES(?, ?, ?) "
            "ON CONFLICT(name) DO UPDATE SET stats = excluded.stats, updated = excluded.updated";
  Statement st(db_, sql);
  st.Bind(1, name).Bind(2, text).Bind(3, Now()).Run();
}

std::optional<std::string> Store::Report(const std::string& name, ReportKind kind) {
  Statement st(db_, kind == ReportKind::EngineStatus
                        ? "SELECT status FROM engine_reports WHERE name = ?"
                        : "SELECT stats FROM engine_reports WHERE name = ?");
  st.Bind(1, name);
  // No row gives nullopt; a row where only the other kind was recorded gives the '' default.
  if (!st.Step()) return std::nullopt;
  return st.Text(0);
}

void Store::RecordConsole(const std::string& name, const std::string& mac, int limitPerUser) {
  {
    Statement known(db_, "SELECT 1 FROM consoles WHERE name = ? AND mac = ?");
    known.Bind(1, name).Bind(2, mac);
    // The limit applies only to new addresses: with limit 2 and two stored, a third address is
    // dropped silently, while a known one still has its seen time refreshed.
    if (!known.Step()) {
      Statement count(db_, "SELECT COUNT(*) FROM consoles WHERE name = ?");
      count.Bind(1, name);
      if (count.Step() && count.Int(0) >= limitPerUser) return;
    }
  }
  Statement st(db_,
               "INSERT INTO consoles(name, mac, seen) VALUES(?, ?, ?) "
               "ON CONFLICT(name, mac) DO UPDATE SET seen = excluded.seen");
  st.Bind(1, name).Bind(2, mac).Bind(3, Now()).Run();
}

std::vector<std::string> Store::Consoles(const std::string& name) {
  // Addresses sort as text, which is the column's default binary order since mac has no NOCASE
  // collation.
  return Column(db_, "SELECT mac FROM consoles WHERE name = ? ORDER BY mac", name);
}

}  // namespace qev::orbital
