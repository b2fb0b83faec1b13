#pragma once
// The fixture of the end-to-end tests: two players' homes and the orbital
// server built by tests/rig/homes.sh in namespaces of the test's own, with a
// UI open in each home (alice's over datagrams in home A, bob's over the
// stream in home B) and the steps every meeting starts with. Every wait is
// "until this line or frame arrives", with a generous deadline that only a
// fault reaches.
//
// HomesRig is the rig and those steps; TwoHomes makes one for each test. A
// suite whose cases can share one rig keeps a HomesRig of its own from
// SetUpTestSuite to TearDownTestSuite instead.

#include "tests/e2e/raw_console.h"
#include "tests/e2e/ui_link.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace qev::e2e {

inline const char* const kXbox360A = "00:12:5a:0a:00:01";
inline const char* const kXbox360B = "00:12:5a:0b:00:02";
inline const char* const kPs3A = "00:19:c5:0a:12:34";
inline const char* const kPs3B = "00:19:c5:0b:56:78";

// The tail of a log file, for failure messages.
inline std::string Tail(const std::filesystem::path& file, std::size_t bytes = 3000) {
  const std::string text = test::ReadFile(file.string());
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

class HomesRig {
 public:
  using seconds = std::chrono::seconds;

  // A name and a work folder of its own; nothing is built yet.
  void Open() {
    id_ = test::UniqueSuffix();
    work_ = std::filesystem::temp_directory_path() / ("qev-e2e-" + id_);
    std::filesystem::create_directories(work_);
  }

  // Ends everything the rig started and deletes its namespaces.
  void Close() {
    a_.reset();
    b_.reset();
    c_.reset();
    if (up_) Homes("down " + id_);
    up_ = false;
    // QEV_E2E_KEEP=1 keeps the logs and data folders for a look afterwards.
    const char* keep = std::getenv("QEV_E2E_KEEP");
    if (!work_.empty() && !(keep && std::string(keep) == "1")) std::filesystem::remove_all(work_);
  }

  // Runs homes.sh with the arguments, its output appended to rig.log.
  bool Homes(const std::string& args, const std::string& env = "") {
    const std::string command = "QEV_BUILD_DIR='" QEV_BUILD_DIR "' " + env + " '" QEV_SOURCE_DIR
                                "/tests/rig/homes.sh' " + args + " >>'" + (work_ / "rig.log").string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Builds the rig with these console MACs (and homes.sh's other settings in
  // `env`, as "NAME=value ...") and opens both UIs.
  ::testing::AssertionResult Up(const char* macA = kXbox360A, const char* macB = kXbox360B,
                                const std::string& env = "") {
    macA_ = ParseMac(macA);
    macB_ = ParseMac(macB);
    up_ = true;
    if (!Homes("up " + id_ + " '" + work_.string() + "'",
               std::string("QEV_RIG_MAC_A=") + macA + " QEV_RIG_MAC_B=" + macB + " " + env))
      return ::testing::AssertionFailure() << "homes.sh up failed:\n" << Tail(work_ / "rig.log");
    a_ = std::make_unique<UiLink>(Ns("qha"), UiLink::Over::kUdp);
    b_ = std::make_unique<UiLink>(Ns("qhb"), UiLink::Over::kTcp);
    if (!a_->Ok() || !b_->Ok()) return ::testing::AssertionFailure() << "no UI socket in the homes";
    return ::testing::AssertionSuccess();
  }

  std::string Ns(const char* prefix) const { return prefix + id_; }

  // Waits on one UI for a line beginning with `prefix`.
  ::testing::AssertionResult Line(UiLink& ui, const std::string& prefix, seconds timeout = seconds(60)) {
    if (ui.Saw(prefix, timeout)) return ::testing::AssertionSuccess();
    const char home = &ui == a_.get() ? 'a' : &ui == c_.get() ? 'c' : 'b';
    return ::testing::AssertionFailure() << "no line \"" << prefix << "\" at home " << home << "; lines:\n"
                                         << ui.Transcript() << "engine log:\n"
                                         << Tail(work_ / (std::string("engine-") + home + ".log"))
                                         << "\norbital log:\n"
                                         << Tail(work_ / "orbital.log");
  }

  // Attaches (the stream attached on connect) and signs in as a UI does.
  ::testing::AssertionResult SignIn(UiLink& ui, const std::string& user, UiLink::Over over) {
    if (over == UiLink::Over::kUdp) ui.Send("QEV_CLIENT_ATTACH;");
    if (auto r = Line(ui, "QEV_CLIENT_ATTACH;", seconds(20)); !r) return r;
    ui.Send("QEV_CLIENT_LOGIN;" + user + ";" + user + ";");
    if (auto r = Line(ui, "QEV_CLIENT_USER_DATA;" + user + ";", seconds(90)); !r) return r;
    return Line(ui, "QEV_CLIENT_CONNECTED_MESSENGER;");
  }

  ::testing::AssertionResult SignInBoth() {
    if (auto r = SignIn(*a_, "alice", UiLink::Over::kUdp); !r) return r;
    return SignIn(*b_, "bob", UiLink::Over::kTcp);
  }

  // alice and bob list each other and see each other online: both engines
  // have the other's address from the server and ping it.
  ::testing::AssertionResult AddEachOther() {
    a_->Send("QEV_CLIENT_ADD_CONTACT;bob;");
    b_->Send("QEV_CLIENT_ADD_CONTACT;alice;");
    for (auto [ui, other] : {std::pair{a_.get(), "bob"}, std::pair{b_.get(), "alice"}})
      if (auto r = Line(*ui, "QEV_CLIENT_CONTACT_ONLINE;" + std::string(other) + ";"); !r) return r;
    return ::testing::AssertionSuccess();
  }

  // Each engine's ping to the other was answered: the direct path is open
  // both ways.
  ::testing::AssertionResult PingsAnswered(seconds timeout = seconds(60)) {
    for (auto [ui, other] : {std::pair{a_.get(), "bob"}, std::pair{b_.get(), "alice"}})
      if (auto r = Line(*ui, "QEV_CLIENT_CONTACT_PING;" + std::string(other) + ";", timeout); !r) return r;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult BecomeContacts() {
    if (auto r = AddEachOther(); !r) return r;
    return PingsAnswered();
  }

  ::testing::AssertionResult FrameCrosses(RawConsole& from, const Frame& frame, RawConsole& to) {
    if (Crosses(from, frame, to)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame did not cross; engine A log:\n"
                                         << Tail(work_ / "engine-a.log") << "\nengine B log:\n"
                                         << Tail(work_ / "engine-b.log") << "\nUI A:\n"
                                         << a_->Transcript() << "UI B:\n"
                                         << b_->Transcript();
  }

  // The home's engine still runs and serves UIs: it answers discovery.
  ::testing::AssertionResult EngineAnswers(const char* home) {
    UiLink probe(Ns(home), UiLink::Over::kUdp);
    probe.Send("QEV_CLIENT_DISCOVER;");
    if (probe.Saw("QEV_CLIENT_ENGINE_HERE;", seconds(10))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no engine answers in " << Ns(home) << "; rig log:\n"
                                         << Tail(work_ / "rig.log");
  }

  std::string id_;
  std::filesystem::path work_;
  bool up_ = false;
  Mac macA_{}, macB_{};
  // c_: a third home's UI, for the tests whose rig has one.
  std::unique_ptr<UiLink> a_, b_, c_;
};

class TwoHomes : public ::testing::Test, public HomesRig {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    Open();
  }

  void TearDown() override { Close(); }
};

}  // namespace qev::e2e
