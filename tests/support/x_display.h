#pragma once
// A private X display for tests that draw or open windows: an Xvfb server on
// a display number it picks itself (so parallel tests never collide), with
// DISPLAY pointing at it for as long as the object lives.
//
//   test::XDisplay display;
//   if (!display.Ok()) GTEST_SKIP() << display.Why();
//
// The server runs in the test's own network namespace: it listens on its
// Unix socket only (-nolisten tcp).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qev::test {

class XDisplay {
 public:
  explicit XDisplay(const std::string& screen = "1024x768x24") {
    if (const char* old = std::getenv("DISPLAY")) previous_ = old;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      why_ = "no pipe";
      return;
    }
    // Kept away from 3 itself, where the copy below would keep close-on-exec.
    const int writeEnd = fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
    close(ready[1]);
    ready[1] = writeEnd;
    // Xvfb writes the number it chose to descriptor 3 once it accepts
    // clients; the pipe's own descriptor is close-on-exec, its copy is not.
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (pid_ <= 0) {
      why_ = "needs Xvfb";
      close(ready[0]);
      return;
    }
    const std::optional<int> number = ReadNumber(ready[0]);
    close(ready[0]);
    if (!number) {
      why_ = "Xvfb did not start";
      Stop();
      return;
    }
    name_ = ":" + std::to_string(*number);
    setenv("DISPLAY", name_.c_str(), 1);
  }

  ~XDisplay() {
    if (name_.empty()) return;
    Stop();
    if (previous_)
      setenv("DISPLAY", previous_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool Ok() const { return !name_.empty(); }
  // Why there is no display, for GTEST_SKIP.
  const std::string& Why() const { return why_; }
  // ":N"
  const std::string& Name() const { return name_; }

 private:
  // The display number Xvfb reports, or nothing when it ends or stays
  // silent for a generous while.
  static std::optional<int> ReadNumber(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[32];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      text.append(buffer, static_cast<size_t>(n));
      if (text.find('\n') != std::string::npos) break;
    }
    if (text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos) return std::nullopt;
    return std::stoi(text);
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 150; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string name_;
  std::string why_;
  std::optional<std::string> previous_;
};

}  // namespace qev::test
