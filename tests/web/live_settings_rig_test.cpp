// Settings saved through the web UI's settings endpoint act at once: the
// real qevEngine alone in a namespace of the test's own answers a console's
// DHCP request (busybox udhcpc) while address assignment for its family is
// on, stops when a save turns it off and answers again when one turns it
// back on, all without a restart.

#include "tests/rig/engine_alone.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qev {
namespace {

class LiveSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::system("command -v busybox >/dev/null && command -v curl >/dev/null") != 0)
      GTEST_SKIP() << "needs busybox (udhcpc) and curl";
    rig::EngineAloneSetup setup("qevls", QEV_ENGINE_PATH, QEV_ORBITAL_PATH, QEV_SOURCE_DIR);
    setup.serverConfig = test::ServerConfig(test::kPlaystation3Console);
    // Only the LAN end: the console's end of the pair is the console.
    setup.settings = "qevAdapter=lan0\n";
    rig_ = std::make_unique<rig::EngineAlone>(setup);
    ASSERT_TRUE(rig_->Ok()) << rig_->Error();
    ASSERT_EQ(rig_->Ns().Run("ip link set con0 address 00:19:c5:12:34:56"), 0);
  }

  // Whether the console gets a lease within a few seconds (its first
  // requests may go out before the engine has seen it).
  bool ConsoleGetsALease() {
    return rig_->Ns().Run("busybox udhcpc -i con0 -q -n -t 8 -T 1 -s /bin/true >/dev/null 2>&1") == 0;
  }
  std::string Save(const std::string& form) {
    const std::string out = "/tmp/qevls-save-" + test::UniqueSuffix();
    rig_->Ns().Run("curl -s -m 10 -d '" + form + "' http://127.0.0.1:34522/connector/saveconfig >" + out);
    std::string reply = test::ReadFile(out);
    std::remove(out.c_str());
    return reply;
  }

  std::unique_ptr<rig::EngineAlone> rig_;
};

TEST_F(LiveSettings, AddressAssignmentFollowsASaveWithoutARestart) {
  EXPECT_TRUE(ConsoleGetsALease()) << rig_->EngineOutput();
  EXPECT_EQ(Save("qevDHCPAssignPS3=0"), "OK");
  EXPECT_FALSE(ConsoleGetsALease());
  EXPECT_EQ(Save("qevDHCPAssignPS3=1"), "OK");
  EXPECT_TRUE(ConsoleGetsALease()) << rig_->EngineOutput();
  EXPECT_TRUE(rig_->Engine().Running());
}

}  // namespace
}  // namespace qev
