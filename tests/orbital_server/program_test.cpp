// The qevOrbital program itself: one command on an empty data folder, the
// `user` sub-command fed on standard input, and a SIGTERM that loses nothing.
#include "orbital_rig.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace qev::orbital::test {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

// Starts qevOrbital with `args`, feeding `input` on its standard input.
Child Spawn(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::vector<char*> argv;
    std::string exe = QEV_ORBITAL_EXE;
    argv.push_back(exe.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  return {pid, out[0]};
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string ReadAll(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

int Wait(const Child& c) {
  int status = 0;
  waitpid(c.pid, &status, 0);
  close(c.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, HelpListsTheOptionsAndSubCommands) {
  Child c = Spawn({"--help"});
  std::string text = ReadAll(c.out);
  EXPECT_EQ(Wait(c), 0);
  for (const char* word : {"user add NAME", "--listen", "--http-port", "--name", "--id", "--data", "--client-key"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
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
