// Two players' homes and the orbital server, each in network namespaces of
// the test's own (tests/rig/homes.sh): real qevEngine processes capturing
// their home LANs, the real qevOrbital, UIs talking the UI protocol from
// inside the homes, and consoles that are raw sockets on the far end of
// each LAN. Every wait is "until this line or frame arrives", with a
// generous deadline that only a fault reaches.

#include "tests/e2e/raw_console.h"
#include "tests/e2e/ui_link.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace qev::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const char* kXbox360A = "00:12:5a:0a:00:01";
const char* kXbox360B = "00:12:5a:0b:00:02";
const char* kPs3A = "00:19:c5:0a:12:34";
const char* kPs3B = "00:19:c5:0b:56:78";

// The tail of a log file, for failure messages.
std::string Tail(const fs::path& file, std::size_t bytes = 3000) {
  const std::string text = test::ReadFile(file.string());
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

class TwoHomes : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    id_ = test::UniqueSuffix();
    work_ = fs::temp_directory_path() / ("qev-e2e-" + id_);
    fs::create_directories(work_);
  }

  void TearDown() override {
    a_.reset();
    b_.reset();
    if (up_) Homes("down " + id_);
    if (!work_.empty()) fs::remove_all(work_);
  }

  // Runs homes.sh with the arguments, its output appended to rig.log.
  bool Homes(const std::string& args, const std::string& env = "") {
    const std::string command = "QEV_BUILD_DIR='" QEV_BUILD_DIR "' " + env + " '" QEV_SOURCE_DIR
                                "/tests/rig/homes.sh' " + args + " >>'" + (work_ / "rig.log").string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Builds the rig with these console MACs and opens both UIs: alice's over
  // datagrams in home A, bob's over the stream in home B.
  ::testing::AssertionResult Up(const char* macA = kXbox360A, const char* macB = kXbox360B) {
    macA_ = ParseMac(macA);
    macB_ = ParseMac(macB);
    up_ = true;
    if (!Homes("up " + id_ + " '" + work_.string() + "'",
               std::string("QEV_RIG_MAC_A=") + macA + " QEV_RIG_MAC_B=" + macB))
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
    const char home = &ui == a_.get() ? 'a' : 'b';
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

  // alice and bob list each other; both engines learn the other's address
  // and ping it.
  ::testing::AssertionResult BecomeContacts() {
    a_->Send("QEV_CLIENT_ADD_CONTACT;bob;");
    b_->Send("QEV_CLIENT_ADD_CONTACT;alice;");
    for (auto [ui, other] : {std::pair{a_.get(), "bob"}, std::pair{b_.get(), "alice"}}) {
      const std::string name = other;
      if (auto r = Line(*ui, "QEV_CLIENT_CONTACT_ONLINE;" + name + ";"); !r) return r;
      if (auto r = Line(*ui, "QEV_CLIENT_CONTACT_PING;" + name + ";"); !r) return r;
    }
    return ::testing::AssertionSuccess();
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
  fs::path work_;
  bool up_ = false;
  Mac macA_{}, macB_{};
  std::unique_ptr<UiLink> a_, b_;
};

TEST_F(TwoHomes, MessengerContactsCarrySystemLinkBothWays) {
  ASSERT_TRUE(Up());
  ASSERT_TRUE(SignInBoth());
  ASSERT_TRUE(BecomeContacts());

  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  // A system-link search: broadcast from 0.0.0.1, UDP 3074 to 3074.
  const Frame search = UdpFrame(kBroadcast, macA_, {0, 0, 0, 1}, {255, 255, 255, 255}, 3074, 3074,
                                std::string("system link search \x01\x02\x03", 22) + std::string(40, '\x5a'));
  ASSERT_TRUE(FrameCrosses(consoleA, search, consoleB));
  // B's host answers A's console directly.
  const Frame answer =
      UdpFrame(macA_, macB_, {0, 0, 0, 1}, {0, 0, 0, 1}, 3074, 3074, "session offer " + std::string(60, '\xa5'));
  ASSERT_TRUE(FrameCrosses(consoleB, answer, consoleA));

  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_REMOTE_DEVICE;alice;" + MacDigits(macA_) + ";"));
  EXPECT_TRUE(Line(*a_, "QEV_CLIENT_REMOTE_DEVICE;bob;" + MacDigits(macB_) + ";"));
}

TEST_F(TwoHomes, ArenaMeetingWithPlaystationBroadcastChatMessageAndInvitation) {
  ASSERT_TRUE(Up(kPs3A, kPs3B));
  ASSERT_TRUE(SignInBoth());

  const std::string arena = "Arena/PlayStation/PS3/Warhawk";
  for (UiLink* ui : {a_.get(), b_.get()}) {
    ui->Send("QEV_CLIENT_VECTOR;" + arena + ";;");
    ASSERT_TRUE(Line(*ui, "QEV_CLIENT_VECTOR;" + arena + ";"));
    // A UI follows its arena with the arena's chat room.
    ui->Send("QEV_CLIENT_CHATMODE;" + arena + ";");
  }
  ASSERT_TRUE(Line(*a_, "QEV_CLIENT_JOINS_VECTOR;bob;"));
  ASSERT_TRUE(Line(*b_, "QEV_CLIENT_JOINS_VECTOR;alice;"));
  EXPECT_TRUE(Line(*a_, "QEV_CLIENT_ARENA_PING;bob;"));
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_ARENA_PING;alice;"));

  // A PS3 on its family's subnet (10.253 and the MAC's last two bytes)
  // looking for games.
  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  const Frame lookup = UdpFrame(kBroadcast, macA_, {10, 253, macA_[4], macA_[5]}, {255, 255, 255, 255}, 3658, 3658,
                                "warhawk lobby query " + std::string(30, '\x33'));
  ASSERT_TRUE(FrameCrosses(consoleA, lookup, consoleB));
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_REMOTE_ARENA_DEVICE;alice;" + MacDigits(macA_) + ";"));

  ASSERT_TRUE(Line(*a_, "QEV_CLIENT_JOINS_CHAT;" + arena + ";bob;"));
  a_->Send("QEV_CLIENT_CHAT;Ready when you are;");
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_CHAT;" + arena + ";alice;Ready when you are;"));

  b_->Send("QEV_CLIENT_PM;alice;see you on the ground;");
  EXPECT_TRUE(Line(*a_, "QEV_CLIENT_PM;bob;see you on the ground;"));

  a_->Send("QEV_CLIENT_INVITE;bob;" + arena + ";join my game;");
  // The UI shows the fourth field as the invitation's message.
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_INVITE;alice;" + arena + ";join my game;"));
}

TEST_F(TwoHomes, ConsoleTakesItsAddressFromItsEngineThenIsHeardAcross) {
  ASSERT_TRUE(Up(kXbox360A, kPs3B));
  ASSERT_TRUE(SignInBoth());
  ASSERT_TRUE(BecomeContacts());

  // busybox's DHCP client as console B; its script only reports the lease.
  const fs::path script = work_ / "lease.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                           "[ \"$1\" = bound ] && echo \"lease ip=$ip subnet=$subnet router=$router dns=$dns\"\n"
                           "exit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path out = work_ / "udhcpc.txt";
  const std::string command = "ip netns exec " + Ns("qcb") + " busybox udhcpc -i con0 -q -n -t 20 -T 2 -s '" +
                              script.string() + "' >'" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // 10.253 is the Playstation families' subnet; the MAC's last two bytes
  // make the rest.
  const std::string ip = "10.253." + std::to_string(macB_[4]) + "." + std::to_string(macB_[5]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << test::ReadFile(out.string()) << Tail(work_ / "engine-b.log");
  EXPECT_NE(
      test::ReadFile(out.string()).find("lease ip=" + ip + " subnet=255.255.0.0 router=10.253.0.1 dns=10.253.0.1"),
      std::string::npos)
      << test::ReadFile(out.string());
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_LOCAL_DEVICE;" + MacDigits(macB_) + ";"));

  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  const Frame announce = UdpFrame(kBroadcast, macB_, {10, 253, macB_[4], macB_[5]}, {255, 255, 255, 255}, 3658,
                                  3658, "game announcement " + std::string(30, '\x44'));
  ASSERT_TRUE(FrameCrosses(consoleB, announce, consoleA));
}

TEST_F(TwoHomes, LosingTheOrbitalServerDetachesUisAndBothSignInAgainWhenItReturns) {
  ASSERT_TRUE(Up());
  ASSERT_TRUE(SignInBoth());
  a_->Forget();
  b_->Forget();

  ASSERT_TRUE(Homes("orbital stop " + id_ + " '" + work_.string() + "'"));
  EXPECT_TRUE(Line(*a_, "QEV_CLIENT_DETACH;"));
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_DETACH;"));
  EXPECT_TRUE(EngineAnswers("qha"));
  EXPECT_TRUE(EngineAnswers("qhb"));

  ASSERT_TRUE(Homes("orbital start " + id_ + " '" + work_.string() + "'")) << Tail(work_ / "rig.log");
  // The detached UIs are gone; new ones attach and sign in.
  a_ = std::make_unique<UiLink>(Ns("qha"), UiLink::Over::kUdp);
  b_.reset();
  b_ = std::make_unique<UiLink>(Ns("qhb"), UiLink::Over::kTcp);
  ASSERT_TRUE(a_->Ok() && b_->Ok());
  ASSERT_TRUE(SignInBoth());
}

}  // namespace
}  // namespace qev::e2e
