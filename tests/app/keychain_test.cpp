// The credential store against a real gnome-keyring-daemon on a private
// session bus (see private_keyring.h), and without any Secret Service.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/app/keychain.h"
#include "private_keyring.h"
#include "tests/support/logger_capture.h"

namespace qev {
namespace {

// Runs a shell command, returning its standard output.
std::string Shell(const std::string& command) {
  // The pclose deleter waits for the command to end. If popen fails, the result is an empty
  // string.
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
  if (!p) return out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

// How many items the store holds under the engine's target, as the
// Secret Service's own command-line client sees them.
int StoredItems() {
  // Stderr is merged into the output. Each line that begins with "[" counts as one item: for
  // example, "[/1]\n…\n[/2]\n…" counts one at the start and one after a newline, which makes 2.
  std::string out = Shell("secret-tool search --all target TeamSelvo/QevAuth 2>&1");
  int items = 0;
  for (size_t at = out.find("\n["); at != std::string::npos; at = out.find("\n[", at + 1)) ++items;
  if (out.rfind("[", 0) == 0) ++items;
  return items;
}

// SetUp deletes any stored credential so that every test starts from an empty store. kNotFound is
// accepted because the store may already be empty.
class KeyChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    int r = keyChain.DeletePassword(error);
    ASSERT_TRUE(r == CQevKeyChain::kOk || r == CQevKeyChain::kNotFound) << error;
  }
  CQevKeyChain keyChain;
};

TEST_F(KeyChainTest, EmptyStoreReportsNothingStored) {
  // The "untouched" values show that kNotFound leaves the output arguments as they were.
  std::string account = "untouched", password = "untouched", error;
  EXPECT_EQ(keyChain.ReadPassword(account, password, error), CQevKeyChain::kNotFound);
  EXPECT_EQ(account, "untouched");
  EXPECT_EQ(password, "untouched");
  // Deleting from an empty store also reports kNotFound rather than failing.
  EXPECT_EQ(keyChain.DeletePassword(error), CQevKeyChain::kNotFound);
}

struct RoundTrip {
  const char* what;
  std::string account;   // UTF-8
  std::string password;  // bytes
};

TEST_F(KeyChainTest, PairsRoundTripByteForByte) {
  // Explicit lengths keep the embedded zero byte and the high bytes inside the std::string.
  const RoundTrip cases[] = {
      {"plain", "alice", "secret"},
      {"bytes above 127, not UTF-8", "bob", std::string("p\xE9\x80\xFF w\x7F", 7)},
      {"embedded zero byte", "carol", std::string("ab\0cd", 5)},
      {"account outside ASCII", "J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAE", "pw"},
      {"password with separators", "dave", "a;b=c#d'e\"f\\g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    // An ASSERT stops the whole test at the first case that fails; SCOPED_TRACE names that case.
    ASSERT_EQ(keyChain.WritePassword(c.account, c.password, error), CQevKeyChain::kOk) << error;
    std::string account, password;
    ASSERT_EQ(keyChain.ReadPassword(account, password, error), CQevKeyChain::kOk) << error;
    EXPECT_EQ(account, c.account);
    EXPECT_EQ(password, c.password);
  }
}

TEST_F(KeyChainTest, WritingReplacesTheOneCredential) {
  std::string error, account, password;
  ASSERT_EQ(keyChain.WritePassword("alice", "one", error), CQevKeyChain::kOk) << error;
  // Writing the same pair a second time must not add a second item.
  ASSERT_EQ(keyChain.WritePassword("alice", "one", error), CQevKeyChain::kOk) << error;
  EXPECT_EQ(StoredItems(), 1);

  // Another account under the same target is the new credential, not a second one.
  ASSERT_EQ(keyChain.WritePassword("bob", "two", error), CQevKeyChain::kOk) << error;
  EXPECT_EQ(StoredItems(), 1);
  ASSERT_EQ(keyChain.ReadPassword(account, password, error), CQevKeyChain::kOk) << error;
  EXPECT_EQ(account, "bob");
  EXPECT_EQ(password, "two");

  // Once deleted, the store holds no item and reading finds nothing.
  EXPECT_EQ(keyChain.DeletePassword(error), CQevKeyChain::kOk) << error;
  EXPECT_EQ(StoredItems(), 0);
  EXPECT_EQ(keyChain.ReadPassword(account, password, error), CQevKeyChain::kNotFound);
}

TEST_F(KeyChainTest, ItemIsFoundByTargetWithOtherTools) {
  std::string error;
  ASSERT_EQ(keyChain.WritePassword("alice", "visible", error), CQevKeyChain::kOk) << error;
  // secret-tool lookup prints the stored password, and the account is stored as the attribute
  // "account".
  EXPECT_EQ(Shell("secret-tool lookup target TeamSelvo/QevAuth"), "visible");
  EXPECT_NE(Shell("secret-tool search target TeamSelvo/QevAuth 2>&1").find("attribute.account = alice"),
            std::string::npos);
}

TEST_F(KeyChainTest, EachOperationLogsItsOutcome) {
  using Lines = std::vector<std::string>;
  // Take() forgets the lines it returns, so each expectation sees only the lines of the call just
  // made. The expected lines are compared whole, so the password text can never appear in them.
  testing::LoggerCapture log("qevAppLog", log4cplus::INFO_LOG_LEVEL);
  std::string account, password, error;
  keyChain.ReadPassword(account, password, error);
  EXPECT_EQ(log.Take(), (Lines{"CQevKeyChain::ReadPassword()", "No credentials found!"}));
  keyChain.DeletePassword(error);
  EXPECT_EQ(log.Take(), (Lines{"CQevKeyChain::DeletePassword()", "Credentials not found in the store"}));
  keyChain.WritePassword("alice", "do-not-log-me", error);
  EXPECT_EQ(log.Take(), (Lines{"CQevKeyChain::WritePassword()", "Credentials saved successfully!"}));
  keyChain.ReadPassword(account, password, error);
  EXPECT_EQ(log.Take(), (Lines{"CQevKeyChain::ReadPassword()", "Credentials found! Reading them..."}));
  keyChain.DeletePassword(error);
  // A successful delete logs only its header line.
  EXPECT_EQ(log.Take(), (Lines{"CQevKeyChain::DeletePassword()"}));
  // This target holds a byte that is not valid UTF-8.
  CQevKeyChain bad(std::string("Team\xFFSelvo"));
  bad.WritePassword("alice", "do-not-log-me", error);
  EXPECT_EQ(log.Take(), (Lines{"CQevKeyChain::WritePassword()", "Target name is invalid!"}));
}

// This is a plain TEST, so no SetUp runs and the store is not touched before the invalid-target
// calls.
TEST(KeyChain, InvalidTargetFailsEveryOperation) {
  CQevKeyChain bad(std::string("Team\xFFSelvo"));
  std::string account, password, error;
  EXPECT_EQ(bad.WritePassword("a", "b", error), CQevKeyChain::kFailed);
  EXPECT_EQ(bad.ReadPassword(account, password, error), CQevKeyChain::kFailed);
  EXPECT_EQ(bad.DeletePassword(error), CQevKeyChain::kFailed);
}

// Without a Secret Service every operation fails with a text, and returns
// rather than waiting for a service to appear (the guard kills a child that
// hangs). Run in a child process: the bus connection is per process.
TEST(KeyChainWithoutService, EveryOperationFailsWithAText) {
  struct Case {
    const char* what;
    // An empty value unsets that variable in the child. ownBus runs the child under its own
    // dbus-run-session.
    std::map<std::string, std::string> env;
    bool ownBus;
  };
  // This path is never created, so any bus or runtime folder under it does not exist.
  std::string nowhere = std::filesystem::temp_directory_path() / "qev-no-bus";
  const Case cases[] = {
      {"no session bus at all", {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", nowhere}, {"DISPLAY", ""}}, false},
      {"bus address that leads nowhere", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere + "/bus"}}, false},
      // A bus on which the keyring daemon could be activated, but is not running.
      {"session bus without the service", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The child runs this program with --keychain-probe, which RunHelperMode handles. It prints a
    // "write/read/delete CODE text" line for each call that left an error text, followed by its
    // log lines. The guard kills it after 60 seconds, giving exit code -1.
    test::ChildResult r = test::RunSelf({"--keychain-probe"}, c.env, c.ownBus, 60);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each call must return code 1 and leave an error text.
    EXPECT_NE(r.output.find("write 1 text\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("read 1 text\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("delete 1 text\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("log Saving credentials failed!\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("log Reading credentials failed!\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("log Failed to delete credentials from the store!\n"), std::string::npos)
        << r.output;
  }
}

}  // namespace
}  // namespace qev
