// The engine's orbital session: registration, the first hello choosing the
// server, status and statistics lines, timers, loss of the server, the
// goodbye, and the web UI package check.

#include "common/text.h"
#include "engine/core/engine.h"
#include "engine/platform/os_info.h"
#include "tests/support/engine_harness.h"
#include "tests/support/recording_session_host.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace qev {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Datagram;
using testing::EngineHarness;
using testing::RecordingSessionHost;
using Lines = std::vector<std::wstring>;
using Endpoint = boost::asio::ip::udp::endpoint;

using testing::Ep;

// A harness with the given settings and a RecordingSessionHost attached, so notices, detaches and
// launches can be counted.
class Session : public ::testing::Test {
 protected:
  explicit Session(EngineSettings settings = testing::TestSettings()) : h(settings) {
    e.sessionHost = &host;
    // Installs the session timers so that h.time.Advance fires the requery, keepalive and
    // statistics timers.
    e.InstallSessionTimers();
  }

  // Two orbital servers, A then B, in configuration order.
  void TwoServers() {
    // A deque, so the pointers pushed into orbitalServers stay valid as the second server is
    // added.
    servers.emplace_back(L"a", L"A", L"10.0.0.1", 1);
    servers.emplace_back(L"b", L"B", L"10.0.0.2", 1);
    for (auto& s : servers) e.orbitalServers.push_back(&s);
  }
  void Hello(const OrbitalServer& from, std::vector<std::string> fields, bool refused = false) {
    e.HandleOrbHello(fields, from.udpEndpoint, refused);
  }

  EngineHarness h;
  CQevEngine& e = h.engine;
  RecordingSessionHost host;
  std::deque<OrbitalServer> servers;
};

// Registration goes to both servers at once. A answers after 40 ms and B 35 ms later, so the round
// trips are 40 and 40 + 35 = 75. helloOrder counts answers from 0, and the status line lists
// name=round trip/ for each server in configuration order.
TEST_F(Session, TheFirstHelloOfTwoChoosesTheServerAndTheStatusNamesBothRoundTrips) {
  TwoServers();
  e.userName = L"me";
  e.requeryOrbsTimer.Start();
  e.QueryAllOrbs();
  const std::string reg = "QEV_ORBITAL_REGISTER;me;0;;0;";
  EXPECT_EQ(h.peers.sent, (std::vector<Datagram>{{servers[0].udpEndpoint, reg}, {servers[1].udpEndpoint, reg}}));

  h.time.Advance(milliseconds(40));
  Hello(servers[0], {"0", "198.51.100.7", "4000", ""});
  EXPECT_EQ(e.orbEndpoint, &servers[0]);
  EXPECT_EQ(e.reflectedAddress, L"198.51.100.7");
  EXPECT_EQ(e.reflectedPort, 4000);
  EXPECT_FALSE(e.requeryOrbsTimer.IsRunning());
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_STATUS;[ID_STATUS_ATTACHING];"});
  ASSERT_EQ(h.orbital.connects.size(), 1u);
  EXPECT_EQ(h.orbital.connects[0], &servers[0]);

  h.time.Advance(milliseconds(35));
  Hello(servers[1], {"0", "203.0.113.9", "4001", ""});
  EXPECT_EQ(e.orbEndpoint, &servers[0]) << "the first answer wins";
  EXPECT_EQ(e.reflectedAddress, L"198.51.100.7");
  EXPECT_EQ(h.orbital.connects.size(), 1u);
  EXPECT_EQ(servers[0].helloOrder, 0);
  EXPECT_EQ(servers[1].helloOrder, 1);
  EXPECT_EQ(servers[0].roundTrip, 40);
  EXPECT_EQ(servers[1].roundTrip, 75);
  EXPECT_EQ(e.orbReplyCount, 2);

  e.SendOrbAuth();
  ASSERT_EQ(h.orbital.lines.size(), 1u);
  const std::wstring status = h.orbital.lines[0];
  // The engine status carries the OS description, the version and the round-trip list.
  EXPECT_EQ(status, L"QEV_ENGINE_STATUS;" + platform::OsDescription() + L";7.4.34;A=40/B=75/");
}

// A refused hello still stores its 12 ms round trip. helloOrder stays -1, no reply is counted and
// no connection is made.
TEST_F(Session, ARefusalRecordsItsRoundTripAndChoosesNothing) {
  TwoServers();
  e.QueryAllOrbs();
  h.time.Advance(milliseconds(12));
  Hello(servers[1], {"f", ""}, /*refused=*/true);
  EXPECT_EQ(servers[1].helloOrder, -1);
  EXPECT_EQ(servers[1].roundTrip, 12);
  EXPECT_EQ(e.orbEndpoint, nullptr);
  EXPECT_EQ(e.orbReplyCount, 0);
  EXPECT_TRUE(h.orbital.connects.empty());
}

// The sender must equal a server's udpEndpoint exactly; the same address from another port is
// ignored like a stranger.
TEST_F(Session, AHelloFromAnUnknownSenderChangesNothing) {
  TwoServers();
  e.QueryAllOrbs();
  h.time.Advance(milliseconds(5));
  // Right address, wrong port; and a stranger.
  e.HandleOrbHello({"0", "1.2.3.4", "4000", ""}, Ep("10.0.0.1", 34526), false);
  e.HandleOrbHello({"0", "1.2.3.4", "4000", ""}, Ep("10.9.9.9", 34525), false);
  EXPECT_EQ(e.orbEndpoint, nullptr);
  EXPECT_EQ(e.orbReplyCount, 0);
  EXPECT_TRUE(e.reflectedAddress.empty());
  for (const auto& s : servers) {
    EXPECT_EQ(s.helloOrder, -1);
    EXPECT_EQ(s.roundTrip, 0);
  }
  EXPECT_TRUE(h.ui.lines.empty());
  EXPECT_TRUE(h.orbital.connects.empty());
}

// The registered port is the mapped port if there is one, else 0 under pat, else qevPort. The
// reflected port is the mapped port, else a nonzero qevPort, else the port in the hello (4000). So
// 5000 under pat registers 0 yet reflects 5000.
TEST(SessionPorts, RegistrationPortAndReflectedPortFollowQevPortPatAndAPortMapping) {
  // `mapped`: the port a home router confirmed it forwards (0: none).
  struct Case {
    std::uint16_t qevPort;
    bool pat;
    std::uint16_t mapped;
    const char* registered;
    std::int32_t reflected;
  } cases[] = {
      {5000, false, 0, "QEV_ORBITAL_REGISTER;me;5000;;0;", 5000},
      {5000, true, 0, "QEV_ORBITAL_REGISTER;me;0;;0;", 5000},
      {0, false, 0, "QEV_ORBITAL_REGISTER;me;0;;0;", 4000},
      {0, true, 0, "QEV_ORBITAL_REGISTER;me;0;;0;", 4000},
      {0, true, 6000, "QEV_ORBITAL_REGISTER;me;6000;;0;", 6000},
      {5000, true, 5000, "QEV_ORBITAL_REGISTER;me;5000;;0;", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.qevPort) + (c.pat ? " pat" : "") + " mapped " + std::to_string(c.mapped));
    EngineSettings settings = testing::TestSettings();
    settings.qevPort = c.qevPort;
    // A fresh harness and server for each case, so no registration or mapping carries over.
    EngineHarness h(settings);
    OrbitalServer server(L"a", L"A", L"10.0.0.1", 1);
    h.engine.orbitalServers.push_back(&server);
    h.engine.sessionSettings.pat = c.pat;
    // 0 stands for no mapping, per the case comment above.
    h.engine.PortMapped(c.mapped);
    h.engine.userName = L"me";
    h.engine.QueryAllOrbs();
    ASSERT_EQ(h.peers.sent.size(), 1u);
    EXPECT_EQ(h.peers.sent[0].bytes, c.registered);
    h.engine.HandleOrbHello({"0", "1.2.3.4", "4000", ""}, server.udpEndpoint, false);
    EXPECT_EQ(h.engine.reflectedPort, c.reflected);
  }
}

// With orbChoice naming "b", only B is registered and A's registrationSentAt stays unset.
TEST_F(Session, TheOrbChoiceRegistersWithThatServerOnly) {
  TwoServers();
  e.sessionSettings.orbChoice = L"b";
  e.QueryAllOrbs();
  ASSERT_EQ(h.peers.sent.size(), 1u);
  EXPECT_EQ(h.peers.sent[0].to, servers[1].udpEndpoint);
  EXPECT_FALSE(servers[0].registrationSentAt);
}

// After 15 s unanswered, the status turns to requerying and both servers get the registration
// again. Once A answers, 30 s pass with nothing sent, so the answer stopped the timer.
TEST_F(Session, RequeryRepeatsTheRegistrationEveryFifteenSecondsUntilAnswered) {
  TwoServers();
  e.requeryOrbsTimer.Start();
  h.time.Advance(seconds(15));
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_STATUS;[ID_STATUS_REQUERYING];"});
  EXPECT_EQ(h.peers.sent.size(), 2u);
  Hello(servers[0], {"0", "1.2.3.4", "4000", ""});
  h.ClearRecords();
  h.time.Advance(seconds(30));
  EXPECT_TRUE(h.peers.sent.empty());
}

// Before LogIn, 120 s pass with no line, and injectedBytes is left at 100 for the first statistics
// line to report.
TEST_F(Session, KeepaliveAndStatisticsGoOnlyWhileLoggedIn) {
  e.keepaliveTimer.Start();
  e.statsTimer.Start();
  e.injectedBytes = 100;
  h.time.Advance(seconds(120));
  EXPECT_TRUE(h.orbital.lines.empty());
  EXPECT_EQ(e.injectedBytes, 100u) << "kept until a statistics line carries it";
  e.injectedBytes += 50;

  h.LogIn();
  e.reflectedPort = 4000;
  const MacAddress console{0x00, 0x1f, 0x32, 0x0a, 0x0b, 0x0c};
  e.localDevices.insert(MacKeyFromBytes(console.data()));
  e.traffic.bytesSentToPeers = 5;
  e.traffic.bytesFromPeers = 6;
  e.traffic.bytesFromOrbital = 8;
  e.traffic.injectedBroadcast = 11;
  e.traffic.forwardedBroadcast = 12;
  e.traffic.injectedDirected = 13;
  e.traffic.forwardedDirected = 14;
  // The accumulators are zeroed, but the later line still carries 5, 6 and 8, so the measured
  // second is kept for the statistics line.
  e.MeasureTraffic();
  EXPECT_EQ(e.traffic.bytesSentToPeers, 0u) << "the accumulators start the next second empty";
  // 150 in the line is 100 + 50 from before and after login. Sending the line resets injectedBytes
  // to 0.
  h.time.Advance(seconds(60));  // 180 s: statistics only
  ASSERT_EQ(h.orbital.lines.size(), 1u);
  EXPECT_EQ(h.orbital.lines[0], L"QEV_STATS;4000;7.4.34;Linux"
                                    L"/[ID_CONFIG_WINPCAP];5;6;0;8;0;8;11;12;13;14;150;1;"
                                    L"5156452d656e67696e652d73746174732d763121;");
  EXPECT_EQ(e.injectedBytes, 0u);
  // At 240 s the keepalive comes before the statistics line, giving three lines in all.
  h.time.Advance(seconds(60));  // 240 s: keepalive and statistics
  EXPECT_EQ(h.orbital.lines.size(), 3u);
  EXPECT_EQ(h.orbital.lines[1], L"QEV_KEEPALIVE;;");
}

// Only the identifier's form is checked: its length and its lowercase hex digits.
TEST_F(Session, TheStatisticsIdentifierIsFortyLowerCaseHexDigits) {
  const std::string id = CQevEngine::kStatsIdentifier;
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Losing the server notifies the host, detaches the UIs, renews the orbital link once and clears
// the login, user, contacts, local devices and reachability. Reported consoles are kept.
TEST_F(Session, LossOfTheServerDetachesTheUisAndResetsTheSession) {
  TwoServers();
  h.LogIn();
  e.orbEndpoint = &servers[0];
  e.AddMessengerContact(L"friend");
  const MacAddress console{0x00, 0x1f, 0x32, 0x0a, 0x0b, 0x0c};
  e.AddLocalDevice(console.data());
  h.ClearRecords();

  e.HandleOrbLoss();
  EXPECT_EQ(host.notices, (std::vector<std::pair<std::wstring, std::wstring>>{
                              {L"[ID_STATUS_SYNC_LOST]", L"[ID_QEVENGINE]"}}));
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_EQ(h.orbital.renewals, 1);
  EXPECT_EQ(host.detaches, 1);
  EXPECT_EQ(e.loggedIn, 0);
  EXPECT_EQ(e.orbEndpoint, nullptr);
  EXPECT_TRUE(e.userName.empty());
  EXPECT_TRUE(e.messengerContacts.empty());
  EXPECT_TRUE(e.localDevices.empty());
  EXPECT_EQ(e.reachability, Reachability::NotYet);
  EXPECT_TRUE(e.IsReportedConsole(console.data())) << "reported consoles outlive the session";
}

// Only the online contact gets a deliver line with this engine's reflected address. The status
// comes before the detach.
TEST_F(Session, QuietOutSaysGoodbyeToOnlineContactsOnly) {
  h.LogIn();
  e.reflectedAddress = L"1.2.3.4";
  e.reflectedPort = 4000;
  e.AddMessengerContact(L"away");
  e.AddMessengerContact(L"here");
  e.SetOnlineContact(L"here", L"5.6.7.8", 9000);
  h.ClearRecords();
  e.QuietOut();
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_DELIVER;here;8;me;1.2.3.4;4000;;0;"});
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_STATUS;[ID_STATUS_SHUTTING_DOWN];", L"QEV_CLIENT_DETACH;"}));
}

// Asking for contacts shows the downloading status and sends one request line to the server.
TEST_F(Session, GetContactsAsksTheServer) {
  e.GetContacts();
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_STATUS;[ID_STATUS_DOWNLOADING];"});
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_GET_CONTACTS;"});
}

// A good package reloads an attached UI, or launches one if asked and then clears that request.
// Each of four bad packages in a row downloads again. A good one resets the count, and the fifth
// failure in a row is fatal with no new download, hence 4 + 4 = 8.
TEST(SessionWebUI, AGoodPackageReloadsOrLaunchesAndFiveBadOnesInARowAreFatal) {
  int downloads = 0;
  EngineStartHooks hooks;
  hooks.downloadWebUI = [&](CQevEngine&) { ++downloads; };
  EngineHarness h(testing::TestSettings(), hooks);
  RecordingSessionHost host;
  h.engine.sessionHost = &host;

  host.packageGood = true;
  host.attached = true;
  h.engine.UIDownloadComplete();
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_RELOAD;"});
  EXPECT_FALSE(host.webUIOutdated);

  h.ClearRecords();
  host.attached = false;
  host.launchUIAfterDownload = true;
  h.engine.UIDownloadComplete();
  EXPECT_TRUE(h.ui.lines.empty());
  EXPECT_EQ(host.uiLaunches, 1);
  EXPECT_FALSE(host.launchUIAfterDownload);

  host.packageGood = false;
  for (int i = 0; i < 4; ++i) h.engine.UIDownloadComplete();
  EXPECT_EQ(downloads, 4) << "each of the first four failures downloads again at once";
  EXPECT_TRUE(host.fatal.empty());
  host.packageGood = true;
  h.engine.UIDownloadComplete();  // a good package resets the count
  host.packageGood = false;
  for (int i = 0; i < 4; ++i) h.engine.UIDownloadComplete();
  EXPECT_TRUE(host.fatal.empty());
  h.engine.UIDownloadComplete();
  EXPECT_EQ(host.fatal, Lines{L"[ID_ERROR_17]"});
  EXPECT_EQ(downloads, 8);
}

}  // namespace
}  // namespace qev
