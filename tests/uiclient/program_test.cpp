// The qevUI program's command line: answered before the toolkit needs a
// display, so it runs here with neither DISPLAY nor WAYLAND_DISPLAY set.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Finished {
  int code = -1;
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return all;
}

// Runs qevUI to its end without a display; both outputs fit their pipes.
Finished RunWithoutDisplay(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::string exe = QEV_UI_PATH;
    std::vector<char*> argv{exe.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Finished f;
  f.out = ReadAll(out[0]);
  f.err = ReadAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

TEST(UiProgram, HelpVersionAndFaultsAreAnsweredWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // the start of standard output
    const char* err;  // the start of standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: qevUI [--help | --version] [--content-host HOST[:PORT]]\n", ""},
      {{"--version"}, 0, "qevUI 7.4.34\n", ""},
      {{"--version", "--help"}, 0, "Usage: qevUI", ""},
      {{"--bogus"}, 2, "", "qevUI: unknown option '--bogus'\n\nUsage: qevUI"},
      {{"--help", "--display=:0"}, 2, "", "qevUI: unknown option '--display=:0'\n\nUsage: qevUI"},
      // A content host given is checked before the window opens; a good one
      // lets --version answer as usual.
      {{"--content-host", "pictures.example:8080", "--version"}, 0, "qevUI 7.4.34\n", ""},
      {{"--content-host=127.0.0.1", "--version"}, 0, "qevUI 7.4.34\n", ""},
      {{"--content-host", "bad host", "--version"}, 0, "qevUI 7.4.34\n", ""},
      {{"--content-host", "bad host"}, 2, "", "qevUI: 'bad host' is not HOST[:PORT]\n\nUsage: qevUI"},
      {{"--content-host=host:99999"}, 2, "", "qevUI: 'host:99999' is not HOST[:PORT]\n\nUsage: qevUI"},
      {{"--content-host"}, 2, "", "qevUI: option '--content-host' needs HOST[:PORT]\n\nUsage: qevUI"},
  };
  for (const auto& c : cases) {
    Finished f = RunWithoutDisplay(c.args);
    std::string where;
    for (const auto& a : c.args) where += a + " ";
    EXPECT_EQ(f.code, c.code) << where << ": " << f.err;
    EXPECT_EQ(f.out.rfind(c.out, 0), 0u) << where << ": " << f.out;
    EXPECT_EQ(f.err.rfind(c.err, 0), 0u) << where << ": " << f.err;
    EXPECT_EQ(f.out.empty(), *c.out == '\0') << where;
    EXPECT_EQ(f.err.empty(), *c.err == '\0') << where << ": " << f.err;
  }
  EXPECT_EQ(RunWithoutDisplay({"--version"}).out, "qevUI 7.4.34\n");
}

}  // namespace
