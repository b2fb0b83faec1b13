// The path to each contact: direct first, the orbital server's relay for a
// contact that sent nothing straight within the grace time and that the
// server says it relays for, a direct probe while relayed, and back to
// direct at the first datagram that comes straight; path tokens that name a
// contact speaking from a port nobody announced; a public endpoint that
// moves is announced again.

#include "engine/core/engine.h"

#include "common/text.h"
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

// dan is a messenger contact whose router gives each destination its own
// port (a symmetric NAT): the server announced one port, his datagrams come
// from another.
class PathTokens : public RelayPath {
 protected:
  PathTokens() {
    dan = h.engine.AddMessengerContact(L"dan");
    h.engine.SetOnlineContact(L"dan", L"198.51.100.9", 4000, kDansToken);
    h.ClearRecords();
  }
  void Proof(const std::string& token, const Endpoint& from) { h.engine.PathProof(token, from); }
  std::size_t SentTo(const Endpoint& to, const std::string& bytes) const {
    std::size_t n = 0;
    for (const auto& d : h.peers.sent) n += d.to == to && d.bytes == bytes;
    return n;
  }

  static constexpr const wchar_t* kDansToken = L"00112233445566ff";
  const Endpoint announced = testing::Ep("198.51.100.9", 4000);
  const Endpoint realPort = testing::Ep("198.51.100.9", 61011);
  CQevEngine::MessengerPtr dan;
};

TEST_F(PathTokens, TheTokenAContactGaveGoesStraightToItWithEveryPingOfTheGraceAndEveryProbe) {
  EXPECT_EQ(dan->tokenTaken, "00112233445566ff");
  Tick(milliseconds(1000));
  EXPECT_EQ(SentTo(announced, "1;0;7.4.34;"), 1u);
  EXPECT_EQ(SentTo(announced, "~;00112233445566ff;"), 1u);
  Tick(milliseconds(2000));
  h.engine.RelayAnswer(L"dan", true);
  h.ClearRecords();
  Tick(milliseconds(1000));
  EXPECT_EQ(SentTo(announced, "~;00112233445566ff;"), 1u) << "the relayed contact's probe";

  // A field that is no token is not kept, and nothing goes without one.
  for (const wchar_t* bad : {L"", L"0011", L"00112233445566FF", L"0011223344556677889", L"0011223344556g"}) {
    h.engine.SetOnlineContact(L"dan", L"198.51.100.9", 4000, bad);
    EXPECT_EQ(dan->tokenTaken, "") << WideToUtf8(bad);
  }
  h.ClearRecords();
  Tick(milliseconds(1000));
  for (const auto& d : h.peers.sent) EXPECT_NE(d.bytes[0], '~');
}

TEST_F(PathTokens, OnlyTheTokenGivenToAnOnlineContactNamesItsNewPort) {
  h.engine.DeliverAddress(L"dan");
  const std::string given = dan->tokenGiven;
  ASSERT_TRUE(CQevEngine::IsPathToken(WidenBytes(given))) << given;
  EXPECT_NE(given, "00112233445566ff") << "each engine makes its own";

  // Someone else's token, a token cut short or dan's token from before his
  // last sign-out name nobody.
  Proof("00112233445566ff", realPort);
  Proof(given.substr(0, 15), realPort);
  EXPECT_EQ(dan->endpoint, announced);
  h.engine.SetOfflineContact(L"dan");
  Proof(given, realPort);
  EXPECT_EQ(dan->endpoint, Endpoint());

  h.engine.SetOnlineContact(L"dan", L"198.51.100.9", 4000, kDansToken);
  Tick(milliseconds(3000));
  h.engine.RelayAnswer(L"dan", true);
  ASSERT_TRUE(h.engine.RelayRouteTo(announced));
  h.ui.lines.clear();
  // His token from his router's real port: that is dan, straight, and what
  // goes to him goes there now.
  Proof(given, realPort);
  EXPECT_EQ(dan->endpoint, realPort);
  EXPECT_FALSE(h.engine.RelayRouteTo(realPort));
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_LINK_PATH;dan;0;"});
  h.orbital.lines.clear();
  Tick(milliseconds(5000));
  EXPECT_EQ(Questions(), Lines{}) << "a direct contact is not asked about";
}

TEST_F(PathTokens, AMovedPublicEndpointOrAConfirmedPortMappingIsAnnouncedToOnlineContacts) {
  h.engine.orbitalServers.push_back(&server);
  h.engine.reflectedAddress = L"203.0.113.50";
  h.engine.reflectedPort = 40000;
  auto deliveries = [&] {
    std::vector<std::wstring> out;
    for (const auto& l : h.orbital.lines)
      if (l.rfind(L"QEV_DELIVER;", 0) == 0) out.push_back(l.substr(0, l.size() - 19));  // without "token;0;"
    return out;
  };
  // While a contact is relayed, the keepalive carries a registration too;
  // the answer tells where the server sees this engine now.
  Tick(milliseconds(3000));
  h.engine.RelayAnswer(L"dan", true);
  h.ClearRecords();
  h.engine.CleanMessengerContacts();
  EXPECT_EQ(SentTo(server.udpEndpoint, "K;"), 1u);
  EXPECT_EQ(SentTo(server.udpEndpoint, "QEV_ORBITAL_REGISTER;me;0;;0;"), 1u);

  h.engine.HandleOrbHello({"0", "203.0.113.50", "40000", ""}, server.udpEndpoint, false);
  EXPECT_EQ(deliveries(), Lines{}) << "nothing moved";
  h.engine.HandleOrbHello({"0", "203.0.113.50", "40001", ""}, server.udpEndpoint, false);
  EXPECT_EQ(deliveries(), Lines{L"QEV_DELIVER;dan;6;me;203.0.113.50;40001;"});
  EXPECT_EQ(h.engine.reflectedPort, 40001);

  // A router that confirms a port mapping: the server and dan learn that
  // port at once.
  h.ClearRecords();
  h.engine.PortMapped(34523);
  EXPECT_EQ(SentTo(server.udpEndpoint, "QEV_ORBITAL_REGISTER;me;34523;;0;"), 1u);
  EXPECT_EQ(deliveries(), Lines{L"QEV_DELIVER;dan;6;me;203.0.113.50;34523;"});
  h.ClearRecords();
  h.engine.HandleOrbHello({"0", "203.0.113.50", "40001", ""}, server.udpEndpoint, false);
  EXPECT_EQ(deliveries(), Lines{}) << "the mapped port is the one to announce";
}

}  // namespace
}  // namespace qev
