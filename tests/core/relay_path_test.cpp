// The path to each contact: direct first, the orbital server's relay for a
// contact that sent nothing straight within the grace time and that the
// server says it relays for, a direct probe while relayed, and back to
// direct at the first datagram that comes straight.

#include "engine/core/engine.h"

#include "tests/support/engine_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qev {
namespace {

using std::chrono::milliseconds;
using testing::EngineHarness;
using Lines = std::vector<std::wstring>;
using Endpoint = boost::asio::ip::udp::endpoint;

class RelayPath : public ::testing::Test {
 protected:
  RelayPath() {
    h.LogIn();
    h.engine.orbEndpoint = &server;
    bob = h.engine.AddArenaContact(L"bob", L"198.51.100.2", 4000);
    carol = h.engine.AddArenaContact(L"carol", L"198.51.100.3", 4000);
    h.ClearRecords();
  }
  void Tick(milliseconds step) {
    h.time.Advance(step);
    h.engine.ChoosePaths();
  }
  std::vector<std::wstring> Questions() {
    std::vector<std::wstring> out;
    for (const auto& l : h.orbital.lines)
      if (l.rfind(L"QEV_RELAY_QUERY;", 0) == 0) out.push_back(l);
    return out;
  }

  EngineHarness h;
  OrbitalServer server{L"1", L"Orbital One", L"203.0.113.5", 10};
  CQevEngine::ArenaPtr bob, carol;
};

TEST_F(RelayPath, AContactWithoutDirectAnswerGoesThroughTheServerAndComesBackAtTheFirstDirectDatagram) {
  const Endpoint bobAt = bob->endpoint;
  // Both are pinged straight every second of the grace time; carol answers,
  // bob never does.
  Tick(milliseconds(1000));
  ASSERT_EQ(h.peers.sent.size(), 2u);
  EXPECT_EQ(h.peers.sent[0].bytes, "3;7.4.34;");
  h.engine.NoteDirect(carol->endpoint);
  Tick(milliseconds(1000));
  EXPECT_EQ(Questions(), Lines{});
  Tick(milliseconds(1000));
  EXPECT_EQ(Questions(), Lines{L"QEV_RELAY_QUERY;bob;"});
  // Asked once per probe period, not every second.
  Tick(milliseconds(1000));
  EXPECT_EQ(Questions().size(), 1u);
  EXPECT_FALSE(h.engine.RelayRouteTo(bobAt));

  // The server relays for bob: datagrams for him go to the server, named.
  h.engine.RelayAnswer(L"bob", true);
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_LINK_PATH;bob;1;"});
  auto route = h.engine.RelayRouteTo(bobAt);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->server, server.udpEndpoint);
  EXPECT_EQ(route->name, "bob");
  EXPECT_FALSE(h.engine.RelayRouteTo(carol->endpoint));
  EXPECT_EQ(h.engine.PathText(*bob), L"via server");

  // What the server relays from bob stands for bob's endpoint; from anyone
  // else, or for a stranger, it is no relayed datagram.
  const std::string relayed = "QEV_RELAYED;bob;3;7.4.34;";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(relayed.data());
  auto unwrapped = h.engine.UnwrapRelayed(bytes, relayed.size(), server.udpEndpoint);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(unwrapped->first, bobAt);
  EXPECT_EQ(relayed.substr(unwrapped->second), "3;7.4.34;");
  EXPECT_FALSE(h.engine.UnwrapRelayed(bytes, relayed.size(), carol->endpoint));
  const std::string stranger = "QEV_RELAYED;zed;3;7.4.34;";
  EXPECT_FALSE(h.engine.UnwrapRelayed(reinterpret_cast<const std::uint8_t*>(stranger.data()), stranger.size(),
                                      server.udpEndpoint));

  // While relayed, the direct path is probed every ten seconds, never
  // through the relay.
  h.ClearRecords();
  Tick(milliseconds(1000));
  ASSERT_EQ(h.peers.sent.size(), 1u);
  EXPECT_EQ(h.peers.sent[0].to, bobAt);
  Tick(milliseconds(9000));
  EXPECT_EQ(h.peers.sent.size(), 1u);
  Tick(milliseconds(1000));
  EXPECT_EQ(h.peers.sent.size(), 2u);

  // The first datagram straight from bob brings the direct path back.
  h.ui.lines.clear();
  h.engine.NoteDirect(bobAt);
  EXPECT_FALSE(h.engine.RelayRouteTo(bobAt));
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_LINK_PATH;bob;0;"});
  EXPECT_EQ(h.engine.PathText(*bob), L"direct");
}

TEST_F(RelayPath, NoRelayWhenTheServerSaysNoOrWithoutASession) {
  Tick(milliseconds(3000));
  h.engine.RelayAnswer(L"bob", false);
  EXPECT_FALSE(h.engine.RelayRouteTo(bob->endpoint));
  // An answer that comes after a direct datagram changes nothing.
  h.engine.NoteDirect(carol->endpoint);
  h.engine.RelayAnswer(L"carol", true);
  EXPECT_FALSE(h.engine.RelayRouteTo(carol->endpoint));
  EXPECT_EQ(h.ui.lines, Lines{});

  // Signed out: nothing is asked and nothing relayed.
  h.engine.RelayAnswer(L"bob", true);
  ASSERT_TRUE(h.engine.RelayRouteTo(bob->endpoint));
  h.engine.loggedIn = 0;
  EXPECT_FALSE(h.engine.RelayRouteTo(bob->endpoint));
  h.orbital.lines.clear();
  Tick(milliseconds(20000));
  EXPECT_EQ(Questions(), Lines{});
}

}  // namespace
}  // namespace qev
