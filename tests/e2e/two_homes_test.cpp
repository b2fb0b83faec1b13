// Two players' homes and the orbital server, each in network namespaces of
// the test's own (tests/rig/homes.sh): real qevEngine processes capturing
// their home LANs, the real qevOrbital, UIs talking the UI protocol from
// inside the homes, and consoles that are raw sockets on the far end of
// each LAN.

#include "tests/e2e/two_homes.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qev::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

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
