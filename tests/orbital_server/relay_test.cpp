// The relay against a real qevOrbital on loopback: engines that announced it
// get peer datagrams relayed byte for byte between arena mates and mutual
// contacts; everything else is dropped and counted.

#include "services/orbital/relay.h"
#include "tests/orbital_server/orbital_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qev::orbital {
namespace {

using namespace test;

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"alice", "bob", "carol"}) AddAccount(settings, n, std::string("pw-") + n);
  }
  void Start() { server = std::make_unique<RunningServer>(settings, arenas); }
  // Signed in, registered from its peer socket, and (unless told otherwise)
  // with the relay announced.
  struct Engine {
    std::unique_ptr<EngineClient> tcp;
    std::unique_ptr<PeerSocket> udp;
  };
  Engine SignIn(const std::string& name, bool relay = true) {
    Engine e{std::make_unique<EngineClient>(server->Tcp()), std::make_unique<PeerSocket>(server->Udp())};
    EXPECT_EQ(e.tcp->Login(name, "pw-" + name)[0], "#") << name;
    e.udp->Register(name);
    if (relay) e.tcp->Send("QEV_RELAY_CAPABLE;1;");
    e.tcp->Sync();
    return e;
  }
  void Enter(Engine& e, const std::string& arena) {
    e.tcp->Send("QEV_VECTOR;" + arena + ";;");
    e.tcp->Expect("G");
  }
  RelayCounters Counters() {
    RelayCounters c;
    server->OnServer([&] { c = server->server().relayCounters(); });
    return c;
  }

  TempDir dir;
  Settings settings = TestSettings(dir.path());
  ArenaTree arenas = ArenaTree::Parse(kTestArenas);
  std::unique_ptr<RunningServer> server;
};

const std::string kPayload("p\x01\x00\xff frame", 11);

TEST_F(RelayTest, ArenaMatesAndMutualContactsWhoAnnouncedItAreRelayedForAndNoOneElse) {
  Start();
  Engine alice = SignIn("alice"), bob = SignIn("bob"), carol = SignIn("carol", false);
  Enter(alice, "Arena/XBox/Halo 2");
  Enter(bob, "Arena/XBox/Halo 2");

  // Byte for byte both ways, with the sender's name as its account spells it.
  alice.udp->Send("QEV_RELAY;BOB;" + kPayload);
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;" + kPayload);
  bob.udp->Send("QEV_RELAY;alice;" + kPayload);
  EXPECT_EQ(alice.udp->Receive(), "QEV_RELAYED;bob;" + kPayload);

  // carol shares no arena and is no contact; then she is in the arena but
  // has not announced the relay; then she has. A datagram relayed from the
  // same socket shows the server has taken the ones before it.
  alice.udp->Send("QEV_RELAY;carol;refused");
  Enter(carol, "Arena/XBox/Halo 2");
  alice.udp->Send("QEV_RELAY;carol;refused");
  alice.udp->Send("QEV_RELAY;bob;mark");
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;mark");
  carol.tcp->Send("QEV_RELAY_CAPABLE;1;");
  carol.tcp->Sync();
  alice.udp->Send("QEV_RELAY;carol;through");
  EXPECT_EQ(carol.udp->Receive(), "QEV_RELAYED;alice;through");

  // Mutual contacts outside any arena: only once both list each other.
  Enter(carol, "Arena/XBox");
  bob.tcp->Send("QEV_ADD_CONTACT;carol;");
  bob.tcp->Expect("/");
  bob.udp->Send("QEV_RELAY;carol;one-sided");
  bob.udp->Send("QEV_RELAY;alice;mark");
  EXPECT_EQ(alice.udp->Receive(), "QEV_RELAYED;bob;mark");
  carol.tcp->Send("QEV_ADD_CONTACT;bob;");
  carol.tcp->Expect("/");
  bob.udp->Send("QEV_RELAY;carol;mutual");
  EXPECT_EQ(carol.udp->Receive(), "QEV_RELAYED;bob;mutual");

  // A datagram from a socket that registered no one is not relayed, whatever
  // it claims; nor is one to a user who is not signed in.
  PeerSocket stranger(server->Udp());
  stranger.Send("QEV_RELAY;bob;spoofed");
  alice.udp->Send("QEV_RELAY;nobody;x");
  alice.udp->Send("QEV_RELAY;bob;after");
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;after");

  alice.tcp->Send("QEV_RELAY_QUERY;bob;");
  EXPECT_EQ(alice.tcp->Expect("QEV_RELAY_PEER"), (Fields{"QEV_RELAY_PEER", "bob", "1", ""}));
  alice.tcp->Send("QEV_RELAY_QUERY;nobody;");
  EXPECT_EQ(alice.tcp->Expect("QEV_RELAY_PEER"), (Fields{"QEV_RELAY_PEER", "nobody", "0", ""}));

  const RelayCounters c = Counters();
  EXPECT_EQ(c.relayed, 7u);
  EXPECT_EQ(c.droppedUnknownSender, 1u);
  EXPECT_EQ(c.droppedRefused, 4u);
  EXPECT_EQ(c.droppedRate, 0u);
}

TEST_F(RelayTest, ASendersCapDropsAndCountsWhatIsBeyondIt) {
  settings.relayDatagramsPerSecond = 10;
  Start();
  Engine alice = SignIn("alice"), bob = SignIn("bob");
  Enter(alice, "Arena/XBox/Halo 2");
  Enter(bob, "Arena/XBox/Halo 2");
  for (int i = 0; i < 40; ++i) alice.udp->Send("QEV_RELAY;bob;" + std::to_string(i));
  // bob's answer is his own allowance, untouched by alice's.
  bob.udp->Send("QEV_RELAY;alice;back");
  EXPECT_EQ(alice.udp->Receive(), "QEV_RELAYED;bob;back");
  const RelayCounters c = Counters();
  EXPECT_EQ(c.relayed + c.droppedRate, 41u);
  // A second's worth at most, and a little refill while the 40 arrive.
  EXPECT_GE(c.droppedRate, 25u);
  EXPECT_LE(c.relayed, 16u);
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;0");
}

}  // namespace
}  // namespace qev::orbital
