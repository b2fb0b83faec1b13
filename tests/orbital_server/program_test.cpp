// The qevOrbital program itself: one command on an empty data folder, the
// `user` sub-command fed on standard input, a SIGTERM that loses nothing, the
// command lines that end it before it starts, and the privacy of its data.
#include "orbital_rig.h"

#include "services/orbital/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace qev::orbital::test {
namespace {

struct Finished {
  int code;
  std::string out, err;
};

// Runs qevOrbital to its end; both outputs are short enough for their pipes.
Finished RunToEnd(const std::vector<std::string>& args) {
  Child c = Spawn(args, "", true);
  std::string out = ReadAll(c.out);
  std::string err = ReadAll(c.err);
  return {Wait(c), out, err};
}

// The permission bits of `path`, or -1 when it is missing.
int Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The test's children create files as an ordinary login would, group and
// world readable unless the program says otherwise.
class LaxUmask {
 public:
  LaxUmask() : saved_(::umask(022)) {}
  ~LaxUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(Program, HelpListsTheOptionsAndSubCommands) {
  Child c = Spawn({"--help"});
  std::string text = ReadAll(c.out);
  EXPECT_EQ(Wait(c), 0);
  for (const char* word : {"user add NAME", "--listen", "--http-port", "--name", "--id", "--data", "--client-key"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

// A line qevOrbital cannot use, like --version, ends it before it touches its
// data folder; faults go to standard error with the usage and exit code 2.
TEST(Program, VersionAndFaultyCommandLinesEndItBeforeItStarts) {
  TempDir dir;
  const std::string data = dir.path() + "/data";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // all of standard output
    const char* err;  // the start of standard error
  } cases[] = {
      {{"--version"}, 0, "qevOrbital 7.4.34\n", ""},
      {{"--bogus"}, 2, "", "qevOrbital: unrecognised option '--bogus'"},
      {{"--help", "--bogus"}, 2, "", "qevOrbital: unrecognised option '--bogus'"},
      {{"--versio"}, 2, "", "qevOrbital: unrecognised option '--versio'"},  // no guessing
      {{"--name"}, 2, "", "qevOrbital: the required argument for option '--name' is missing"},
      {{"serve"}, 2, "", "qevOrbital: unknown command: serve"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--data", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Finished f = RunToEnd(args);
    const std::string where = c.args.back();
    EXPECT_EQ(f.code, c.code) << where;
    EXPECT_EQ(f.out, c.out) << where;
    EXPECT_EQ(f.err.rfind(c.err, 0), 0u) << where << ": " << f.err;
    if (c.code == 2) EXPECT_NE(f.err.find("\n\nUsage: qevOrbital"), std::string::npos) << where;
    if (c.code == 0) EXPECT_EQ(f.err, "") << where;
    EXPECT_FALSE(std::filesystem::exists(data)) << where;
  }
}

// The database holds every account's password verifier.
TEST(Program, TheDataFolderAndDatabaseAreTheOwnersAlone) {
  LaxUmask lax;
  TempDir dir;
  const std::vector<std::string> list = {"user", "list"};
  auto withData = [&](const std::string& folder) {
    std::vector<std::string> args = {"--data", folder};
    args.insert(args.end(), list.begin(), list.end());
    return args;
  };

  const std::string fresh = dir.path() + "/fresh/data";
  Finished f = RunToEnd(withData(fresh));
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(Mode(fresh), 0700);
  EXPECT_EQ(Mode(fresh + "/orbital.db"), 0600);

  // Left open by an earlier version, then closed again.
  const std::string earlier = dir.path() + "/earlier";
  std::filesystem::create_directory(earlier);
  { Store store(earlier + "/orbital.db"); }
  ::chmod(earlier.c_str(), 0755);
  ::chmod((earlier + "/orbital.db").c_str(), 0644);
  f = RunToEnd(withData(earlier));
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(Mode(earlier), 0700);
  EXPECT_EQ(Mode(earlier + "/orbital.db"), 0600);

  // A shared folder is not the server's to close; its database still is.
  const std::string shared = dir.path() + "/shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  f = RunToEnd(withData(shared));
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_NE(f.err.find("warning: other users can open the data folder " + shared), std::string::npos) << f.err;
  EXPECT_EQ(Mode(shared), 01777);
  EXPECT_EQ(Mode(shared + "/orbital.db"), 0600);
}

TEST(Program, StartsOnAnEmptyFolderAndKeepsEverythingThroughSigterm) {
  TempDir dir;
  std::string data = dir.path() + "/fresh/data";
  std::vector<std::string> common = {"--data", data, "--listen", "127.0.0.1", "--http-listen", "127.0.0.1"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = common;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  for (const char* name : {"alice", "bob"}) {
    Child add = Spawn(with({"user", "add", name}), std::string("pw-") + name + "\n");
    ReadAll(add.out);
    ASSERT_EQ(Wait(add), 0);
  }

  for (int round = 0; round < 2; ++round) {
    Child server = Spawn(with({"--port", "0", "--http-port", "0"}));
    std::string banner = ReadLine(server.out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(banner, m, std::regex("tcp 127\\.0\\.0\\.1:(\\d+)"))) << banner;
    EngineClient alice(static_cast<unsigned short>(std::stoi(m[1])));
    ASSERT_EQ(alice.Login("alice", "pw-alice")[0], "#");
    if (round == 0) {
      alice.Send("QEV_ADD_CONTACT;bob;");
      alice.Expect("/");
      alice.Send("QEV_PM;bob;kept;");
      alice.Sync();
    } else {
      alice.Send("QEV_GET_CONTACTS;");
      EXPECT_EQ(alice.Expect("~"), (Fields{"~", "bob", ""}));
    }
    kill(server.pid, SIGTERM);
    EXPECT_TRUE(alice.Closed());
    EXPECT_EQ(Wait(server), 0);
  }
}

}  // namespace
}  // namespace qev::orbital::test
