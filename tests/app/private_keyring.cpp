/*
 * Runs this program's keychain tests against a gnome-keyring-daemon on a private D-Bus session bus
 * with a throwaway home folder. main calls PrivateKeyringMain, which first serves the
 * --keychain-probe helper mode used by child runs. Outside the private session it runs itself
 * again under dbus-run-session, with temporary HOME and XDG folders and a marker variable set.
 * Inside the session it starts the daemon, waits until the daemon owns the Secret Service name,
 * runs the tests and then ends the daemon. Both levels become child subreapers so that orphaned
 * descendants, such as the bus daemon, can be reaped.
 */
#include "private_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/app/keychain.h"
#include "tests/support/logger_capture.h"

namespace qev::test {
namespace {

// Only the presence of this variable is checked; its value is never read.
constexpr const char* kInsideMark = "QEV_TEST_PRIVATE_KEYRING";
constexpr const char* kProbeArg = "--keychain-probe";

std::string SelfPath() {
  char buf[4096];
  // readlink does not add a terminating zero, so the length it returns is used to build the
  // string. A failure gives an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// execvp searches PATH. _exit(127) ends a child whose exec failed without running the parent's
// atexit handlers or flushing stdio buffers copied from the parent.
[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  ::execvp(raw[0], raw.data());
  ::_exit(127);
}

// Reaps what is left of a finished child's descendants: dbus-run-session
// leaves its bus daemon ending on its own, and this process (a subreaper)
// inherits it. `group` is a process group, or -1 for any child.
void ReapLeftovers(pid_t group) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // A positive result means one child was reaped and the loop tries again at once. Zero means
    // children are left but none has ended yet. ECHILD means none are left at all. The wait lasts
    // 5 seconds at most.
    pid_t done = ::waitpid(group, nullptr, WNOHANG);
    if (done < 0 && errno != EINTR) return;  // none left
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A killed child reports 128 plus the signal number, as shells do.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool SecretServiceOwned(GDBusConnection* bus) {
  // NO_AUTO_START means the check does not itself start the service. Any error or the 2-second
  // timeout counts as "not owned".
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Outside any private session: make a temporary home and run this program
// again under dbus-run-session; remove the home when it ends.
int RunInPrivateSession(const std::vector<std::string>& original) {
  char pattern[] = "/tmp/qev-keyring-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string root = pattern;
  for (const char* sub : {"/home", "/data", "/config", "/cache", "/run"})
    std::filesystem::create_directory(root + sub);
  // The runtime folder is made owner-only, as XDG_RUNTIME_DIR requires.
  std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<std::string> args = {"dbus-run-session", "--", SelfPath()};
  // argv[0] is replaced by this program's real path, and the remaining arguments, including gtest
  // flags, pass through unchanged.
  args.insert(args.end(), original.begin() + 1, original.end());
  pid_t pid = ::fork();
  // The child gets the private folders and the marker, so the copy run under dbus-run-session goes
  // on to RunWithKeyringDaemon.
  if (pid == 0) {
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv(kInsideMark, "1", 1);
    Exec(args);
  }
  // A failed fork gives 1.
  int rc = pid < 0 ? 1 : WaitExit(pid);
  // This runs after the wait, to collect descendants that this process inherited as their
  // subreaper.
  ReapLeftovers(-1);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  // 127 comes from Exec failing in the child.
  if (rc == 127) std::fprintf(stderr, "dbus-run-session could not be started\n");
  return rc;
}

// Inside the private session: start the keyring daemon, wait until it owns
// the Secret Service name, run the tests, end the daemon.
int RunWithKeyringDaemon() {
  int in[2];
  if (::pipe(in) != 0) return 1;
  pid_t daemon = ::fork();
  // The daemon reads the login keyring's password on its stdin through the pipe. Its output is
  // sent to /dev/null.
  if (daemon == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    Exec({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
  }
  ::close(in[0]);
  // The login keyring's password; it is created with it and left unlocked.
  (void)!::write(in[1], "pw", 2);
  ::close(in[1]);

  // Connects to the bus named in the environment that dbus-run-session set up.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  bool ready = false;
  // Up to 200 checks 50 ms apart, so about 10 seconds of sleeping before giving up.
  for (int i = 0; bus && i < 200 && !ready; ++i) {
    ready = SecretServiceOwned(bus);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  int rc = 1;
  if (ready) {
    rc = RUN_ALL_TESTS();
  } else {
    std::fprintf(stderr, "gnome-keyring-daemon did not take the Secret Service name\n");
  }
  ::kill(daemon, SIGTERM);
  // Reaps the daemon after SIGTERM, so it does not outlive the run.
  WaitExit(daemon);
  return rc;
}

}  // namespace

bool RunHelperMode(int argc, char** argv, int& exitCode) {
  // Returns false unless argv[1] is exactly the probe option. In that case nothing is printed and
  // exitCode is untouched.
  if (argc < 2 || std::strcmp(argv[1], kProbeArg) != 0) return false;
  // One line per operation: its result, and the error text's presence;
  // then the log lines the operations wrote.
  testing::LoggerCapture log("qevAppLog", log4cplus::INFO_LOG_LEVEL);
  CQevKeyChain keyChain;
  std::string account, password, error;
  std::string out;
  int w = keyChain.WritePassword("probe", "pw", error);
  out += "write " + std::to_string(w) + (error.empty() ? " no-text" : " text") + "\n";
  // The error text is cleared between calls, so each line reports only its own call.
  error.clear();
  int r = keyChain.ReadPassword(account, password, error);
  out += "read " + std::to_string(r) + (error.empty() ? " no-text" : " text") + "\n";
  error.clear();
  int d = keyChain.DeletePassword(error);
  out += "delete " + std::to_string(d) + (error.empty() ? " no-text" : " text") + "\n";
  out += "error " + error + "\n";
  for (const auto& line : log.Take()) out += "log " + line + "\n";
  std::fputs(out.c_str(), stdout);
  exitCode = 0;
  return true;
}

// Runs this program again with the given arguments and environment, optionally under its own
// dbus-run-session. It collects the program's stdout until every writer has closed the pipe, with
// a guard thread that ends the child after limitSeconds.
ChildResult RunSelf(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, bool ownBus,
                    int limitSeconds) {
  ChildResult result;
  int out[2];
  if (::pipe(out) != 0) return result;
  std::vector<std::string> argv;
  if (ownBus) argv = {"dbus-run-session", "--"};
  argv.push_back(SelfPath());
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  // setpgid puts the child in a new process group so that kill(-pid) reaches it and every
  // descendant it starts.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    for (const auto& [name, value] : env) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    Exec(argv);
  }
  ::close(out[1]);
  // When fork fails, both pipe ends are closed and result comes back as it was made.
  if (pid < 0) {
    ::close(out[0]);
    return result;
  }
  // The hang guard: the child's whole process group ends when it is late.
  std::thread guard([pid, limitSeconds, &result] {
    // Polls every 20 ms. A child that dies from a signal also gets exit code -1.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ReapLeftovers(-pid);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ReapLeftovers(-pid);
    result.exitCode = -1;
  });
  // The read loop ends only when the child and every descendant holding its stdout have closed the
  // pipe.
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  // The guard captures result by reference and sets exitCode, so it must be joined before result
  // is returned.
  guard.join();
  return result;
}

int PrivateKeyringMain(int argc, char** argv) {
  int helperExit = 0;
  if (RunHelperMode(argc, argv, helperExit)) return helperExit;
  std::vector<std::string> original(argv, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as ctest does to find them) needs no keyring.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Without the marker the tests run in a new private session, and its exit code becomes this
  // program's exit code.
  if (!std::getenv(kInsideMark)) return RunInPrivateSession(original);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // for RunSelf's children
  // Becoming a subreaper here lets RunSelf reap orphans left by its children's dbus-run-session.
  return RunWithKeyringDaemon();
}

}  // namespace qev::test

int main(int argc, char** argv) { return qev::test::PrivateKeyringMain(argc, argv); }
