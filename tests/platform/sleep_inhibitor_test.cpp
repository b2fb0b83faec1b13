// The sleep inhibitor against a logind stand-in (python3-dbusmock's logind
// template, which hands out a real pipe per lock and forgets the lock when
// its last writer closes) on a private bus daemon the tests start and end
// themselves. DBUS_SYSTEM_BUS_ADDRESS points the inhibitor at that bus, or at
// a bus without logind, or at no bus at all.

#include "engine/platform/sleep_inhibitor.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qev::platform {
namespace {

using State = SleepInhibitor::State;
using Inhibitor = std::array<std::string, 4>;  // what, who, why, mode

// Debian's interpreter: python3-dbusmock is installed for it, whatever
// python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Waits for `done` with a generous cap; the cap only turns a hang into a
// failure, it is not a speed requirement.
template <typename Pred>
bool Eventually(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Settled(const SleepInhibitor& inhibitor) {
  return Eventually([&] { return inhibitor.state() != State::kTaking; });
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

// Forks and runs `argv` with the system bus variable set to `systemBus`
// (when not empty), standard output on `out` and standard error on `err`
// (when not -1). The child dies with this process.
pid_t Start(const std::vector<std::string>& argv, const std::string& systemBus, int out, int err) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (out >= 0) ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  if (!systemBus.empty()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
  ::execvp(raw[0], raw.data());
  ::_exit(127);
}

bool HaveBusDaemon() {
  gchar* path = g_find_program_in_path("dbus-daemon");
  g_free(path);
  return path != nullptr;
}

bool HaveDbusmock() {
  const gchar* argv[] = {kPython, "-c", "import dbusmock", nullptr};
  gint status = 0;
  gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qev-sleep-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A bus daemon of our own listening in `dir`; address() is empty when it did
// not start.
class BusDaemon {
 public:
  explicit BusDaemon(const std::string& dir) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    pid_ = Start({"dbus-daemon", "--session", "--nofork", "--print-address",
                  "--address=unix:path=" + dir + "/bus"},
                 "", pipeFds[1], -1);
    ::close(pipeFds[1]);
    // The address is printed once the daemon listens.
    char c;
    std::string line;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipeFds[0]);
    address_ = line;
  }
  ~BusDaemon() { Stop(pid_); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

ConnectionPtr Connect(const std::string& address) {
  return ConnectionPtr(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

bool NameOwned(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The locks the stand-in holds, as logind's own ListInhibitors reports them.
std::vector<Inhibitor> ListInhibitors(GDBusConnection* bus) {
  std::vector<Inhibitor> list;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "ListInhibitors", nullptr, G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << "ListInhibitors: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return list;
  }
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &iter);
  const gchar *what, *who, *why, *mode;
  guint32 uid, pid;
  while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
    list.push_back({what, who, why, mode});
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return list;
}

// Counts the Inhibit calls the bus daemon routes, through a monitor
// connection of its own, so a test knows a request has left the inhibitor.
class InhibitCallWatch {
 public:
  explicit InhibitCallWatch(const std::string& address) : bus_(Connect(address)) {
    if (!bus_) return;
    filter_ = g_dbus_connection_add_filter(bus_.get(), &InhibitCallWatch::Filter, this, nullptr);
    const gchar* rules[] = {
        "type='method_call',interface='org.freedesktop.login1.Manager',member='Inhibit'",
        nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    watching_ = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  ~InhibitCallWatch() {
    if (!bus_) return;
    g_dbus_connection_remove_filter(bus_.get(), filter_);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }
  bool Watching() const { return watching_; }
  int Calls() const { return calls_; }

 private:
  // On GDBus's own thread. The copies are dropped here: a monitor that
  // answered them would be thrown off the bus.
  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    if (g_strcmp0(g_dbus_message_get_member(message), "Inhibit") == 0)
      ++static_cast<InhibitCallWatch*>(self)->calls_;
    g_object_unref(message);
    return nullptr;
  }

  ConnectionPtr bus_;
  guint filter_ = 0;
  bool watching_ = false;
  std::atomic<int> calls_{0};
};

// Holds a process stopped for as long as it lives.
class PausedProcess {
 public:
  explicit PausedProcess(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~PausedProcess() { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
};

// Points the system bus at `address` for as long as it lives. Declared before
// the inhibitor, so the inhibitor is gone before the variable changes back.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) old_ = old;
    hadOld_ = old != nullptr;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (hadOld_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// The lines the inhibitor reports, from whichever thread it reports them on.
class Reports {
 public:
  SleepInhibitor::Report Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One bus daemon with the logind stand-in for the whole suite; each test
// starts and ends with no lock held.
class SleepInhibitorWithLogind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveBusDaemon()) {
      skip_ = "dbus-daemon is not installed";
      return;
    }
    if (!HaveDbusmock()) {
      skip_ = "python3-dbusmock is not installed";
      return;
    }
    dir_ = new TempDir;
    daemon_ = new BusDaemon(dir_->path());
    if (daemon_->address().empty()) {
      broken_ = "dbus-daemon did not start";
      return;
    }
    std::string log = dir_->path() + "/logind.log";
    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    logind_ = Start({kPython, "-m", "dbusmock", "--system", "--template", "logind"},
                    daemon_->address(), logFd, logFd);
    ::close(logFd);
    bus_ = Connect(daemon_->address()).release();
    bool up = bus_ && Eventually([] {
                return NameOwned(bus_, "org.freedesktop.login1") ||
                       ::waitpid(logind_, nullptr, WNOHANG) == logind_;
              });
    if (!up || !NameOwned(bus_, "org.freedesktop.login1")) {
      std::string output;
      gchar* text = nullptr;
      if (g_file_get_contents(log.c_str(), &text, nullptr, nullptr)) output = text;
      g_free(text);
      broken_ = "the logind stand-in did not come up: " + output;
    }
  }

  static void TearDownTestSuite() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    Stop(logind_);
    delete daemon_;
    daemon_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(broken_.empty()) << broken_;
    ASSERT_TRUE(Eventually([] { return ListInhibitors(bus_).empty(); }))
        << "a lock from an earlier test is still held";
  }

  static std::vector<Inhibitor> Locks() { return ListInhibitors(bus_); }
  static const std::string& Address() { return daemon_->address(); }

  static inline std::string skip_;
  static inline std::string broken_;
  static inline TempDir* dir_ = nullptr;
  static inline BusDaemon* daemon_ = nullptr;
  static inline pid_t logind_ = -1;
  static inline GDBusConnection* bus_ = nullptr;
};

const Inhibitor kEngineLock = {"sleep", "Qev Engine", "Consoles are playing over Qev", "block"};

TEST_F(SleepInhibitorWithLogind, HoldsOneSleepBlockLockExactlyWhileWanted) {
  SystemBusAddress system(Address());
  Reports reports;
  SleepInhibitor inhibitor(reports.Sink());
  EXPECT_EQ(inhibitor.state(), State::kOff);
  EXPECT_TRUE(Locks().empty());

  inhibitor.SetWanted(true);
  ASSERT_TRUE(Settled(inhibitor));
  ASSERT_TRUE(inhibitor.Held());
  EXPECT_EQ(Locks(), std::vector<Inhibitor>{kEngineLock});

  // A settings save that leaves the setting on changes nothing.
  inhibitor.SetWanted(true);
  EXPECT_TRUE(inhibitor.Held());

  // Released by the time the call returns: logind sees the descriptor close.
  inhibitor.SetWanted(false);
  EXPECT_EQ(inhibitor.state(), State::kOff);
  EXPECT_TRUE(Eventually([] { return Locks().empty(); }));

  // And taken again when the setting comes back on.
  inhibitor.SetWanted(true);
  ASSERT_TRUE(Settled(inhibitor));
  EXPECT_TRUE(inhibitor.Held());
  EXPECT_EQ(Locks(), std::vector<Inhibitor>{kEngineLock});
  EXPECT_TRUE(reports.Lines().empty());
}

TEST_F(SleepInhibitorWithLogind, DestructionReleasesTheLock) {
  SystemBusAddress system(Address());
  auto inhibitor = std::make_unique<SleepInhibitor>(nullptr);
  inhibitor->SetWanted(true);
  ASSERT_TRUE(Settled(*inhibitor));
  ASSERT_TRUE(inhibitor->Held());
  inhibitor.reset();
  EXPECT_TRUE(Eventually([] { return Locks().empty(); }));
}

TEST_F(SleepInhibitorWithLogind, LockArrivingAfterTheSettingWentOffIsLetGo) {
  SystemBusAddress system(Address());
  InhibitCallWatch watch(Address());
  ASSERT_TRUE(watch.Watching());
  SleepInhibitor inhibitor(nullptr);
  {
    // logind stalls (as it does while polkit decides) and the user switches
    // the setting off before the answer comes.
    PausedProcess stalled(logind_);
    inhibitor.SetWanted(true);
    ASSERT_TRUE(Eventually([&] { return watch.Calls() == 1; }));
    inhibitor.SetWanted(false);
  }
  // Asked after the Inhibit call, so answered after logind recorded it: the
  // list empties only once the inhibitor has closed the late descriptor.
  EXPECT_TRUE(Eventually([] { return Locks().empty(); })) << Locks().size() << " locks held";
  EXPECT_EQ(inhibitor.state(), State::kOff);

  inhibitor.SetWanted(true);
  ASSERT_TRUE(Settled(inhibitor));
  EXPECT_TRUE(inhibitor.Held());
  EXPECT_EQ(Locks(), std::vector<Inhibitor>{kEngineLock});
}

TEST_F(SleepInhibitorWithLogind, ProgramsStartedWhileHeldDoNotKeepTheLock) {
  SystemBusAddress system(Address());
  SleepInhibitor inhibitor(nullptr);
  inhibitor.SetWanted(true);
  ASSERT_TRUE(Settled(inhibitor));
  ASSERT_TRUE(inhibitor.Held());

  // The engine starts its interface and browsers with posix_spawn.
  pid_t child = -1;
  const char* argv[] = {"sleep", "600", nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  inhibitor.SetWanted(false);
  EXPECT_TRUE(Eventually([] { return Locks().empty(); }))
      << "the lock outlived SetWanted(false) while a child process ran";
  Stop(child);
}

// Wanting the lock where it cannot be had: SetWanted returns, the inhibitor
// settles as unavailable, and one line says why, however often the setting
// is switched.
void ExpectUnavailableReportedOnce(const std::string& address, const std::string& reason) {
  SystemBusAddress system(address);
  Reports reports;
  SleepInhibitor inhibitor(reports.Sink());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    inhibitor.SetWanted(true);
    ASSERT_TRUE(Settled(inhibitor));
    EXPECT_EQ(inhibitor.state(), State::kUnavailable);
    EXPECT_FALSE(inhibitor.Held());
    inhibitor.SetWanted(false);
    EXPECT_EQ(inhibitor.state(), State::kOff);
  }
  auto lines = reports.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
}

TEST(SleepInhibitorWithoutLogind, NoSystemBus) {
  TempDir dir;
  ExpectUnavailableReportedOnce("unix:path=" + dir.path() + "/no-such-socket", "system bus");
}

TEST(SleepInhibitorWithoutLogind, SystemBusWithoutLogind) {
  if (!HaveBusDaemon()) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  BusDaemon daemon(dir.path());
  ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
  ExpectUnavailableReportedOnce(daemon.address(), "org.freedesktop.login1");
}

TEST(SleepInhibitorWithoutLogind, SilentBusNeitherBlocksTheOwnerNorTheDestruction) {
  // A socket that takes connections and never says a word: the bus
  // handshake would wait on it for ever.
  TempDir dir;
  std::string path = dir.path() + "/silent";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  SystemBusAddress system("unix:path=" + path);
  auto inhibitor = std::make_unique<SleepInhibitor>(nullptr);
  inhibitor->SetWanted(true);
  EXPECT_EQ(inhibitor->state(), State::kTaking);
  inhibitor->SetWanted(false);
  EXPECT_EQ(inhibitor->state(), State::kOff);
  inhibitor->SetWanted(true);

  // Destroyed on another thread so that a hang fails the test instead of
  // stopping it.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  std::thread destroyer([gone, owned = std::move(inhibitor)]() mutable {
    owned.reset();
    *gone = true;
  });
  bool ended = Eventually([&] { return gone->load(); });
  EXPECT_TRUE(ended) << "destroying the inhibitor waited on the silent bus";
  if (ended)
    destroyer.join();
  else
    destroyer.detach();
  ::close(listener);
}

}  // namespace
}  // namespace qev::platform
