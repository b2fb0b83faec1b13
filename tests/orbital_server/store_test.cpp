// The server's parts that need no socket: the account store and the `user`
// sub-commands, the arena tree file, the command line and the login guard.
#include "orbital_rig.h"

#include "common/login_hash.h"
#include "services/orbital/arena_tree.h"
#include "services/orbital/login_guard.h"
#include "services/orbital/program.h"
#include "services/orbital/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace qev::orbital::test {
namespace {

// Lookup ignores case but keeps the spelling given at creation: "ALICE" finds the account stored
// as "Alice", and bob's contact added as "alice" comes back as "Alice". Deleting "alice" must then
// clear bob's contact list, block list and friend requests that refer to her.
TEST(Store, AccountNamesAreUniqueRegardlessOfCaseAndDeletionTakesEverythingAlong) {
  TempDir dir;
  Store store(dir.path() + "/o.db");
  Sha1Digest v = PasswordVerifier("pw", ClientKey());
  EXPECT_TRUE(store.AddAccount("Alice", v));
  EXPECT_FALSE(store.AddAccount("alice", v));
  EXPECT_TRUE(store.AddAccount("bob", v));
  auto found = store.FindAccount("ALICE");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Alice");
  EXPECT_EQ(found->verifier, v);

  store.AddContact("bob", "alice");
  store.Block("bob", "alice");
  store.PutFriendRequest("alice", "bob", Store::RequestState::Pending);
  // The last argument is the per-recipient queue limit, as the bounding test below shows.
  store.QueueMessage("alice", StoredMessage{MessageKind::Pm, "bob", "", "hi", 0}, 10);
  EXPECT_EQ(store.Contacts("bob"), std::vector<std::string>{"Alice"});
  EXPECT_TRUE(store.DeleteAccount("alice"));
  EXPECT_TRUE(store.Contacts("bob").empty());
  EXPECT_TRUE(store.Blocked("bob").empty());
  EXPECT_TRUE(store.FriendRequestsTo("bob", Store::RequestState::Pending).empty());
  // A new account of the same name starts clean.
  EXPECT_TRUE(store.AddAccount("alice", v));
  // The message queued before the deletion must not reach the new account that reuses the name.
  EXPECT_TRUE(store.TakeMessages("alice").empty());
}

// The permission bits of `path`, or -1 when it is missing.
int Mode(const std::string& path) {
  struct stat st {};
  // Masking with 07777 keeps the permission and special bits and drops the file type, so a 0600
  // file compares equal to 0600.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The database holds every account's password verifier: it and the side files
// SQLite keeps beside it are their owner's alone, also when an earlier, laxer
// run left them open after being killed. The umask is an ordinary login's.
TEST(Store, TheDatabaseAndItsSideFilesAreTheOwnersAlone) {
  // Under umask 022 a new file would get 0644 by itself, so a 0600 result shows the store sets the
  // mode on its own.
  const mode_t saved = ::umask(022);
  TempDir dir;
  // SQLite names its write-ahead log and shared-memory files by appending these suffixes to the
  // database path.
  const char* const sideFiles[] = {"-wal", "-shm"};
  {
    const std::string fresh = dir.path() + "/fresh.db";
    Store store(fresh);
    ASSERT_TRUE(store.AddAccount("alice", Sha1Digest{}));
    EXPECT_EQ(Mode(fresh), 0600);
    for (const char* side : sideFiles) EXPECT_EQ(Mode(fresh + side), 0600) << side;
  }

  const std::string left = dir.path() + "/left.db";
  // The child writes and then calls _exit, which runs no destructors, so the database is never
  // closed and its -wal and -shm files are still there for the parent.
  pid_t child = fork();
  if (child == 0) {
    Store killed(left);
    killed.AddAccount("bob", Sha1Digest{});
    _exit(0);  // as if killed: no close, so the side files stay
  }
  int status = 0;
  // The parent goes on only after a clean exit of the child, so the side files exist before they
  // are widened.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::chmod(left.c_str(), 0644);
  // Widening all three files to 0644 recreates a laxer run's leftovers; reopening the store must
  // narrow each back to 0600.
  for (const char* side : sideFiles) ASSERT_EQ(::chmod((left + side).c_str(), 0644), 0) << side;
  {
    Store store(left);
    EXPECT_EQ(Mode(left), 0600);
    for (const char* side : sideFiles) EXPECT_EQ(Mode(left + side), 0600) << side;
    // bob was committed before _exit, so finding him shows that tightening the modes kept the
    // leftover log's contents.
    EXPECT_TRUE(store.FindAccount("bob"));  // the killed run's commit is kept
  }
  ::umask(saved);
}

TEST(Store, WaitingMessagesAreBoundedPerRecipient) {
  TempDir dir;
  Store store(dir.path() + "/o.db");
  store.AddAccount("alice", Sha1Digest{});
  for (int i = 0; i < 5; ++i) {
    // With a limit of 3, calls for i = 0, 1 and 2 return true and the last two false; refused
    // messages are not stored, so three come back in queue order.
    EXPECT_EQ(store.QueueMessage("alice", StoredMessage{MessageKind::Pm, "x", "", std::to_string(i), 0}, 3), i < 3);
  }
  auto taken = store.TakeMessages("alice");
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].text, "0");
  EXPECT_EQ(taken[2].text, "2");
}

TEST(UserCommand, ManagesAccountsAndStoresOnlyTheVerifier) {
  TempDir dir;
  Settings s = TestSettings(dir.path());
  Store store(s.DatabasePath());
  struct Case {
    std::vector<std::string> command;
    std::string input;
    int code;
    std::string out;
  };
  // The cases share one store and run in order, so later ones depend on earlier ones: "ALICE" is
  // refused because "alice" exists, "admin zoë off" leaves her moderator role, the list shows both
  // roles, and the second deletion of zoë fails. Code 1 marks a refused account action, 2 an
  // unknown sub-command or value; an empty password line is refused.
  std::vector<Case> cases = {
      {{"user", "add", "alice"}, "s3cret\n", 0, "account alice added\n"},
      {{"user", "add", "ALICE"}, "other\n", 1, ""},
      {{"user", "add", "zoë"}, "café\n", 0, "account zoë added\n"},
      {{"user", "add", "a;b"}, "x\n", 1, ""},
      {{"user", "add", "a/b"}, "x\n", 1, ""},
      {{"user", "add", "**GAMECHANNEL"}, "x\n", 1, ""},
      {{"user", "add", "bob"}, "\n", 1, ""},
      {{"user", "admin", "alice", "on"}, "", 0, "alice is now admin\n"},
      {{"user", "moderator", "zoë", "on"}, "", 0, "zoë is now moderator\n"},
      {{"user", "admin", "zoë", "off"}, "", 0, "zoë is now moderator\n"},
      {{"user", "admin", "nobody", "on"}, "", 1, ""},
      {{"user", "admin", "alice", "maybe"}, "", 2, ""},
      {{"user", "list"}, "", 0, "alice\tadmin\nzoë\tmoderator\n"},
      {{"user", "del", "zoë"}, "", 0, "account zoë deleted\n"},
      {{"user", "del", "zoë"}, "", 1, ""},
      {{"user", "frobnicate"}, "", 2, ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(RunUserCommand(store, s, c.command, in, out, err), c.code) << c.command[1] << " " << c.input;
    // Output is checked only on success; what failing commands write to err is not examined.
    if (c.code == 0) {
      EXPECT_EQ(out.str(), c.out);
    }
  }
  auto alice = store.FindAccount("alice");
  ASSERT_TRUE(alice);
  // The stored verifier is the one computed from the typed password and the settings' client key.
  EXPECT_EQ(alice->verifier, PasswordVerifier("s3cret", s.clientKey));
}

TEST(UserCommand, PasswordsAreHashedOneByteInPerCharacterLikeTheEngineDoes) {
  TempDir dir;
  Settings s = TestSettings(dir.path());
  Store store(s.DatabasePath());
  std::istringstream in("café\n");  // UTF-8 on the terminal
  std::ostringstream out, err;
  ASSERT_EQ(RunUserCommand(store, s, {"user", "add", "zoë"}, in, out, err), 0);
  // The terminal sends "é" as two UTF-8 bytes, but the verifier must match one computed over the
  // single byte 0xE9, one byte per character.
  EXPECT_EQ(store.FindAccount("zoë")->verifier, PasswordVerifier("caf\xE9", s.clientKey));
}

TEST(ArenaTreeFile, ReadsArenasAndFillsInMissingParents) {
  std::vector<std::string> errors;
  // Lines read path, user-arena flag, capacity, routing mode and password, as the asserted values
  // show; the comment is skipped and surrounding blanks trimmed. The four error lines are "/bad",
  // "Arena/Bad", "Arena/Bad2" and "Arena//x". "Arena/PSP" appears nowhere yet must exist, filled
  // in as the parent of "Arena/PSP/Ad-Hoc".
  ArenaTree t = ArenaTree::Parse(
      "# comment\n"
      "Arena/PSP/Ad-Hoc;1;8;3;pw;\n"
      "Arena;0;0;0;;\n"
      "  Arena/XBox  \n"
      "/bad;0;\n"
      "Arena/Bad;2;\n"
      "Arena/Bad2;0;-1;\n"
      "Arena//x;0;\n",
      &errors);
  EXPECT_EQ(errors.size(), 4u);
  ASSERT_TRUE(t.Find("Arena/PSP"));
  const ArenaConfig* adhoc = t.Find("Arena/PSP/Ad-Hoc");
  ASSERT_TRUE(adhoc);
  EXPECT_TRUE(adhoc->userArenasAllowed);
  EXPECT_EQ(adhoc->capacity, 8);
  EXPECT_EQ(adhoc->routingMode, 3);
  EXPECT_EQ(adhoc->password, "pw");
  // Children lists only direct children: "Arena/PSP/Ad-Hoc" is not among the two under "Arena".
  auto children = t.Children("Arena");
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->path, "Arena/PSP");
  EXPECT_EQ(children[1]->path, "Arena/XBox");
  EXPECT_TRUE(t.Children("Arena/PSP/Ad-Hoc").empty());
  EXPECT_EQ(ParentPath("Arena/PSP"), "Arena");
  EXPECT_EQ(ParentPath("Arena"), "");
}

TEST(ArenaTreeFile, TheShippedTreeParsesCleanly) {
  std::vector<std::string> errors;
  ArenaTree t = ArenaTree::Load(DefaultArenaFile(), &errors);
  // gtest evaluates the streamed errors.front() only when the expectation fails, that is when
  // errors is non-empty.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_TRUE(t.Find("Arena/XBox/Halo 2"));
  EXPECT_TRUE(t.Find("Arena/XBox/Halo 2")->userArenasAllowed);
  EXPECT_TRUE(t.Find("Arena/PlayStation") && t.Find("Arena/Nintendo") && t.Find("Arena/PSP"));
}

TEST(CommandLineParsing, OptionsAndSubCommands) {
  const char* run[] = {"qevOrbital", "--port", "4000", "--http-port", "81", "--name", "LAN", "--id", "lan",
                       "--client-key", "00112233445566778899aabbccddeeff00112233", "--data", "/tmp/x"};
  // The count 13 matches the entries in run; a single --port sets both the UDP and TCP ports.
  CommandLine cl = ParseCommandLine(13, run);
  EXPECT_TRUE(cl.error.empty()) << cl.error;
  EXPECT_EQ(cl.settings.udpPort, 4000);
  EXPECT_EQ(cl.settings.tcpPort, 4000);
  EXPECT_EQ(cl.settings.httpPort, 81);
  EXPECT_EQ(cl.settings.serverName, "LAN");
  EXPECT_EQ(ToHex(cl.settings.clientKey), "00112233445566778899aabbccddeeff00112233");
  EXPECT_TRUE(cl.command.empty());

  const char* user[] = {"qevOrbital", "--data", "/tmp/x", "user", "admin", "bob", "on"};
  cl = ParseCommandLine(7, user);
  // The first word that is not an option starts the command, which takes it and everything after
  // it.
  EXPECT_EQ(cl.command, (std::vector<std::string>{"user", "admin", "bob", "on"}));

  // Each must be refused: a client key that is not hex, a port above 65535, a name containing the
  // field separator ";", an unknown sub-command and an unknown option.
  for (std::vector<const char*> bad : {std::vector<const char*>{"qevOrbital", "--client-key", "xyz"},
                                       std::vector<const char*>{"qevOrbital", "--port", "70000"},
                                       std::vector<const char*>{"qevOrbital", "--name", "a;b"},
                                       std::vector<const char*>{"qevOrbital", "serve"},
                                       std::vector<const char*>{"qevOrbital", "--bogus"}}) {
    EXPECT_FALSE(ParseCommandLine(static_cast<int>(bad.size()), bad.data()).error.empty()) << bad.back();
  }
}

TEST(LoginGuardTest, RepeatedFailuresSpaceOutChallengesPerAddress) {
  using namespace std::chrono;
  LoginGuard g;
  auto a = boost::asio::ip::make_address("192.0.2.1");
  auto b = boost::asio::ip::make_address("192.0.2.2");
  auto t = LoginGuard::Clock::now();
  // Up to kFreeFailures failures cost no delay at all.
  for (int i = 0; i < LoginGuard::kFreeFailures; ++i) {
    EXPECT_EQ(g.ReserveChallenge(a, t).count(), 0);
    g.Failed(a, t);
  }
  // Parallel connections from the guessing address queue up one delay apart.
  EXPECT_EQ(g.ReserveChallenge(a, t), milliseconds(1000));
  EXPECT_EQ(g.ReserveChallenge(a, t), milliseconds(2000));
  g.Failed(a, t);
  EXPECT_EQ(g.ReserveChallenge(a, t), milliseconds(4000));
  EXPECT_EQ(g.ReserveChallenge(b, t).count(), 0);  // others are not affected
  for (int i = 0; i < 20; ++i) g.Failed(a, t);
  // After an hour of quiet the address's record is dropped, however many failures it had.
  EXPECT_LE(g.ReserveChallenge(a, t + hours(1)).count(), 0);  // forgotten after a quiet spell
  g.Failed(b, t);
  g.Succeeded(b);
  // Success clears b's record and a's record is gone after the quiet hour, so nothing is tracked.
  EXPECT_EQ(g.Tracked(), 0u);
}

}  // namespace
}  // namespace qev::orbital::test
