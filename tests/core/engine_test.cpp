/*
 * Drives CQevEngine through EngineHarness, which supplies a manual clock, a recording UI, a
 * recording orbital connection and a peer transport that records every datagram sent. Tests set
 * engine fields directly to build state. They advance the manual clock to fire the PeriodicTimers,
 * then compare the recorded UI lines, orbital lines and datagrams with exact expected text.
 * ClearRecords is called between setup and the step under test, so only that step's output is
 * compared. Start order, teardown order, contact bookkeeping, ping scheduling, idle clean-up,
 * session reset and I/O-thread affinity are each covered.
 */
#include "engine/core/engine.h"

#include "common/text.h"
#include "tests/support/engine_harness.h"
#include "tests/support/logger_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <string>
#include <vector>

namespace qev {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Datagram;
using testing::EngineHarness;
using Lines = std::vector<std::wstring>;
using Endpoint = boost::asio::ip::udp::endpoint;

using testing::Ep;

// The expected lines show these addresses as twelve upper-case hex digits with no separators, for
// example 001F320A0B0C.
const MacAddress kConsoleA{0x00, 0x1f, 0x32, 0x0a, 0x0b, 0x0c};
const MacAddress kConsoleB{0x00, 0x50, 0xf2, 0x00, 0x00, 0x01};

// Each test gets a fresh harness; e aliases its engine so fields can be read and set without going
// through the harness.
class Engine : public ::testing::Test {
 protected:
  EngineHarness h;
  CQevEngine& e = h.engine;
};

TEST_F(Engine, StartsWithTheInitialStateAndSendsNothing) {
  EXPECT_EQ(e.loggedIn, 0);
  EXPECT_EQ(e.orbName, L"Unknown / Error");
  EXPECT_EQ(e.reachability, Reachability::NotYet);
  EXPECT_EQ(e.ReachabilityText(), L"Not yet") << "the language text of ID_NOTYET";
  EXPECT_EQ(e.arenaStatus, 1);
  EXPECT_EQ(e.arenaStatusDetail, 1);
  EXPECT_EQ(e.gcnCast, 4);
  EXPECT_TRUE(e.firstChat);
  EXPECT_FALSE(e.debugMode);
  EXPECT_EQ(e.orbEndpoint, nullptr);
  EXPECT_FALSE(e.lastArenaActivity);
  EXPECT_EQ(e.startedAt, h.time.Now());
  ASSERT_NE(e.peerTransport, nullptr);
  EXPECT_EQ(e.pcapture, nullptr);

  // Timers are built with their periods but stay stopped until Start. Periods are in milliseconds:
  // keepalive's 120000 is two minutes.
  struct {
    const PeriodicTimer& timer;
    std::uint32_t period;
  } timers[] = {{e.messengerPingTimer, 1000}, {e.contactCleanTimer, 15000}, {e.arenaPingTimer, 5000},
                {e.trafficTimer, 1000},       {e.keepaliveTimer, 120000},   {e.statsTimer, 60000},
                {e.requeryOrbsTimer, 15000}};
  for (const auto& t : timers) {
    EXPECT_EQ(t.timer.Period(), t.period);
    EXPECT_FALSE(t.timer.IsRunning());
  }
  // Construction alone sends nothing to the UI, the orbital server or any peer.
  EXPECT_TRUE(h.ui.lines.empty());
  EXPECT_TRUE(h.orbital.lines.empty());
  EXPECT_TRUE(h.peers.sent.empty());
}

// ---- Start ----------------------------------------------------------------

struct FakeCapture : CaptureManager {
  // Writes each overridden call, and its own destruction, into a log shared with the test so that
  // call order can be compared; injected frames are ignored.
  explicit FakeCapture(std::vector<std::string>& log) : log(log) {}
  ~FakeCapture() override { log.push_back("capture destroyed"); }
  void StartWirelessNameTimer() override { log.push_back("wireless timer"); }
  void ActivateAdapters(bool psp) override { log.push_back(psp ? "activate psp" : "activate"); }
  void InjectFrame(const std::uint8_t*, std::size_t) override {}
  std::vector<std::string>& log;
};

// PSP mode adds the wireless name timer right after capture and makes adapter activation pass
// true. The outdated web UI flag appends a download as the very last step.
TEST(EngineStart, RunsItsStepsInOrderAndTheOptionalOnesOnlyWhenSet) {
  struct Case {
    bool psp, outdated;
    std::vector<std::string> want;
  } cases[] = {
      {false, false, {"capture", "orbital", "router", "activate"}},
      {true, false, {"capture", "wireless timer", "orbital", "router", "activate psp"}},
      {false, true, {"capture", "orbital", "router", "activate", "download"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    EngineSettings settings = testing::TestSettings();
    settings.pspMode = c.psp;
    settings.webUIOutdated = c.outdated;
    EngineStartHooks hooks;
    // The hook logs before returning, so capture is the first entry in every expected sequence.
    hooks.createCapture = [&](CQevEngine&) {
      log.push_back("capture");
      return std::make_unique<FakeCapture>(log);
    };
    hooks.createOrbitalConnection = [&](CQevEngine& engine) {
      // The peer transport exists and is listening before anything is sent.
      EXPECT_NE(engine.peerTransport, nullptr);
      log.push_back("orbital");
    };
    hooks.downloadWebUI = [&](CQevEngine&) { log.push_back("download"); };
    // The hooks are passed in at construction and only run when Start is called on the next line.
    EngineHarness h(settings, hooks);
    h.engine.Start();
    const int searches = h.peers.routerSearches;
    // The router search is the transport's; splice it into the log at its place.
    EXPECT_EQ(searches, 1);
    auto it = std::find(log.begin(), log.end(), "orbital");
    ASSERT_NE(it, log.end());
    log.insert(it + 1, "router");
    EXPECT_EQ(log, c.want);
    // Start keeps the capture object that the hook returned.
    ASSERT_NE(h.engine.pcapture, nullptr);
  }
}

TEST_F(Engine, StartPingsOnceAndRunsEveryTimerButTheOrbitalRequery) {
  // One online messenger contact and one arena contact exist, so Start's initial pings can be
  // checked.
  e.AddMessengerContact(L"bob");
  e.SetOnlineContact(L"bob", L"192.0.2.7", 4000);
  e.AddArenaContact(L"zed", L"192.0.2.9", 4001);
  h.ClearRecords();
  e.Start();  // with all hooks empty
  // The two payloads differ by kind: 1;0;7.4.34; goes to the messenger contact and 3;7.4.34; to
  // the arena contact, one datagram each.
  EXPECT_EQ(h.peers.sent,
            (std::vector<Datagram>{{Ep("192.0.2.7", 4000), "1;0;7.4.34;"}, {Ep("192.0.2.9", 4001), "3;7.4.34;"}}));
  for (const PeriodicTimer* t : {&e.messengerPingTimer, &e.contactCleanTimer, &e.arenaPingTimer, &e.trafficTimer,
                                 &e.keepaliveTimer, &e.statsTimer})
    EXPECT_TRUE(t->IsRunning());
  // The orbital requery timer is the only one that Start leaves stopped.
  EXPECT_FALSE(e.requeryOrbsTimer.IsRunning());

  int keepalive = 0, stats = 0;
  e.onKeepaliveTick = [&] { ++keepalive; };
  e.onStatsTick = [&] { ++stats; };
  // In 120 seconds the 120000 ms keepalive fires once and the 60000 ms stats timer twice.
  h.time.Advance(seconds(120));
  EXPECT_EQ(keepalive, 1);
  EXPECT_EQ(stats, 2);

  // Each second's counts become the last second's and start again from 0.
  e.traffic.forwardedBroadcast = 7;
  e.traffic.bytesFromPeers = 900;
  // One 1000 ms traffic tick copies the counters into trafficLastSecond and then zeroes them.
  h.time.Advance(seconds(1));
  EXPECT_EQ(e.trafficLastSecond.forwardedBroadcast, 7u);
  EXPECT_EQ(e.trafficLastSecond.bytesFromPeers, 900u);
  EXPECT_EQ(e.traffic.forwardedBroadcast, 0u);
  h.time.Advance(seconds(1));
  // On the next tick nothing has been counted, so the copied value is zero.
  EXPECT_EQ(e.trafficLastSecond.bytesFromPeers, 0u);
}

// Both the capture and the transport come from factories whose objects log their destructors.
// Leaving the block must destroy the capture first, then the peer transport.
TEST(EngineLifetime, CaptureGoesBeforeThePeerTransport) {
  std::vector<std::string> log;
  struct LoggingTransport : PeerTransport {
    explicit LoggingTransport(std::vector<std::string>& log) : log(log) {}
    ~LoggingTransport() override { log.push_back("transport destroyed"); }
    void Send(const Endpoint&, const void*, std::size_t) override {}
    std::vector<std::string>& log;
  };
  {
    boost::asio::io_context io;
    ManualTimeSource time;
    testing::RecordingUi ui;
    testing::RecordingOrbital orbital;
    EngineStartHooks hooks;
    hooks.createCapture = [&](CQevEngine&) { return std::make_unique<FakeCapture>(log); };
    // The first argument bundles the I/O context, time source, UI, orbital connection, a peer
    // transport factory and the start hooks.
    CQevEngine engine({io, time, ui, orbital, [&](CQevEngine&) { return std::make_unique<LoggingTransport>(log); },
                       hooks},
                      testing::TestSettings());
    engine.Start();
    // Clearing after Start leaves only the destruction order in the log.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"capture destroyed", "transport destroyed"}));
}

// ---- Local consoles ---------------------------------------------------------

TEST_F(Engine, LocalDeviceLinesAndFailedAssignmentRecovery) {
  e.AddLocalDevice(kConsoleA.data());
  // The duplicate add sends no second LOCAL_DEVICE line.
  e.AddLocalDevice(kConsoleA.data());
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_LOCAL_DEVICE;001F320A0B0C;"}));
  EXPECT_TRUE(e.IsLocalDevice(kConsoleA.data()));

  h.ClearRecords();
  // Marking the MAC as a failed assignment before it is added changes what the add reports.
  e.failedAssignments.insert(MacKeyFromBytes(kConsoleB.data()));
  e.AddLocalDevice(kConsoleB.data());
  // For a previously failed MAC the UI gets LOCAL_DEVICE twice, then DHCP_SUCCESS, and the failed
  // mark is cleared.
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_LOCAL_DEVICE;0050F2000001;", L"QEV_CLIENT_LOCAL_DEVICE;0050F2000001;",
                               L"QEV_CLIENT_DHCP_SUCCESS;0050F2000001;"}));
  EXPECT_FALSE(e.IsFailedAssignment(kConsoleB.data()));
  EXPECT_TRUE(h.orbital.lines.empty()) << "not logged in: nothing to the server";
}

TEST_F(Engine, ConsoleSeenBeforeLoginIsNotAnnouncedAgainAfterIt) {
  e.AddLocalDevice(kConsoleA.data());
  // A console is recorded as reported even before login; that record is what stops a second
  // announcement later.
  EXPECT_TRUE(e.IsReportedConsole(kConsoleA.data()));

  // Logged in but not yet synchronised: still nothing goes out.
  e.loggedIn = 1;
  e.AddLocalDevice(kConsoleB.data());
  EXPECT_TRUE(h.orbital.lines.empty());
  // Clearing localDevices lets the same MACs be added again, while the reported-console record
  // stays.
  e.localDevices.clear();

  h.LogIn();
  // Both MACs are already recorded as reported, so AddLocalConsole sends nothing for either.
  e.AddLocalConsole(kConsoleA.data());
  e.AddLocalConsole(kConsoleB.data());
  EXPECT_TRUE(h.orbital.lines.empty()) << "the login handler announces the consoles seen before";

  const MacAddress fresh{0x00, 0x1f, 0x32, 0x00, 0x00, 0x09};
  e.AddLocalDevice(fresh.data());
  e.localDevices.clear();
  // fresh is added twice with localDevices cleared in between. The server hears of it once,
  // because the reported-console record survives the clear.
  e.AddLocalDevice(fresh.data());
  EXPECT_EQ(h.orbital.lines, (Lines{L"QEV_LOCAL_CONSOLE;001F32000009;"}));
}

// ---- Messenger contacts -----------------------------------------------------

TEST_F(Engine, AddingAKnownContactKeepsItsItemButSendsBothLinesAgain) {
  e.userName = L"me";
  e.reflectedAddress = L"198.51.100.4";
  e.reflectedPort = 34523;
  auto first = e.AddMessengerContact(L"bob");
  e.SetOnlineContact(L"bob", L"192.0.2.7", 4000);
  // A second add returns the same shared item rather than replacing it.
  auto second = e.AddMessengerContact(L"bob");
  EXPECT_EQ(second, first);
  EXPECT_EQ(e.GetMessengerContact(L"bob"), first);
  EXPECT_EQ(first->online, 1) << "the registered item keeps its state";
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_ADD_CONTACT;bob;", L"QEV_CLIENT_CONTACT_ONLINE;bob;",
                               L"QEV_CLIENT_ADD_CONTACT;bob;"}));
  // Both deliveries carry the contact's one path token.
  const std::wstring token = WidenBytes(first->tokenGiven);
  EXPECT_TRUE(CQevEngine::IsPathToken(token)) << first->tokenGiven;
  // The delivery carries the user name and the reflected address and port set above, followed by
  // the token.
  const std::wstring deliver = L"QEV_DELIVER;bob;6;me;198.51.100.4;34523;" + token + L";0;";
  EXPECT_EQ(h.orbital.lines, (Lines{deliver, deliver}));
}

TEST_F(Engine, OnlineAndOfflineUpdateTheContactAndUnknownNamesDoNothing) {
  auto bob = e.AddMessengerContact(L"bob");
  // These fields are set first so that SetOnlineContact can be seen resetting link quality, status
  // text and both ping times.
  bob->linkQuality = 3;
  bob->statusText = L"busy";
  bob->pingSentAt = h.time.Now();
  h.time.Advance(milliseconds(10));
  h.ClearRecords();

  e.SetOnlineContact(L"bob", L"192.0.2.7", 4000);
  EXPECT_EQ(bob->online, 1);
  EXPECT_EQ(bob->linkQuality, 0);
  EXPECT_EQ(bob->statusText, L"_unknown_");
  EXPECT_EQ(bob->endpoint, Ep("192.0.2.7", 4000));
  EXPECT_EQ(bob->lastHeardAt, h.time.Now());
  EXPECT_FALSE(bob->pingSentAt);
  EXPECT_FALSE(bob->pingAnsweredAt);

  // An address that is not dotted IPv4 leaves no endpoint to send to.
  for (const wchar_t* bad : {L"", L"host.example", L"192.0.2", L"192.0.2.300", L"\u013192.0.2.7"}) {
    e.SetOnlineContact(L"bob", bad, 4000);
    EXPECT_EQ(bob->endpoint, Endpoint()) << WideToUtf8(bad);
    EXPECT_EQ(bob->online, 1);
  }

  bob->pingAnsweredAt = h.time.Now();
  bob->linkQuality = 2;
  e.SetOfflineContact(L"bob");
  EXPECT_EQ(bob->online, 0);
  EXPECT_EQ(bob->linkQuality, 0);
  EXPECT_EQ(bob->endpoint, Endpoint());
  EXPECT_FALSE(bob->pingAnsweredAt);
  EXPECT_EQ(e.GetMessengerContact(L"bob"), bob) << "an offline contact stays listed";

  h.ClearRecords();
  // Online and offline updates for a name that is not listed change nothing and send no UI line.
  e.SetOnlineContact(L"nobody", L"192.0.2.8", 1);
  e.SetOfflineContact(L"nobody");
  EXPECT_TRUE(h.ui.lines.empty());
  EXPECT_EQ(e.messengerContacts.size(), 1u);

  // Removal sends REMOVE_CONTACT even for a name that was never listed.
  e.RemoveMessengerContact(L"nobody");
  e.RemoveMessengerContact(L"bob");
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_REMOVE_CONTACT;nobody;", L"QEV_CLIENT_REMOVE_CONTACT;bob;"}));
  EXPECT_TRUE(e.messengerContacts.empty());
  // The shared pointer outlives its map entry, and Send on it still goes out through the peer
  // transport.
  bob->Send(std::string("x"));  // still usable by whoever held it
  EXPECT_EQ(h.peers.sent.size(), 1u);
}

// ---- Lookups and remote devices --------------------------------------------

TEST_F(Engine, LookupsByEndpointAndDeviceTakeTheFirstInKeyOrder) {
  e.AddMessengerContact(L"carol");
  e.AddMessengerContact(L"bob");
  e.SetOnlineContact(L"carol", L"192.0.2.7", 4000);
  // Both contacts share one endpoint. Lookup returns bob, the first in key order, although carol
  // was set online first.
  e.SetOnlineContact(L"bob", L"192.0.2.7", 4000);
  EXPECT_EQ(e.GetMessengerContactFromEndpoint(Ep("192.0.2.7", 4000))->name, L"bob");
  // Both the port and the address must match; either one alone finds nothing.
  EXPECT_EQ(e.GetMessengerContactFromEndpoint(Ep("192.0.2.7", 4001)), nullptr);
  EXPECT_EQ(e.GetMessengerContactFromEndpoint(Ep("192.0.2.8", 4000)), nullptr);

  h.ClearRecords();
  // A known endpoint succeeds, a repeat sends the UI line again, and an endpoint no contact holds
  // fails without a line.
  EXPECT_TRUE(e.AddRemoteDevice(Ep("192.0.2.7", 4000), kConsoleA.data()));
  EXPECT_TRUE(e.AddRemoteDevice(Ep("192.0.2.7", 4000), kConsoleA.data()));
  EXPECT_FALSE(e.AddRemoteDevice(Ep("192.0.2.99", 4000), kConsoleB.data()));
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_REMOTE_DEVICE;bob;001F320A0B0C;",
                               L"QEV_CLIENT_REMOTE_DEVICE;bob;001F320A0B0C;"}));
  // Inserting straight into carol's device set shows that device lookup searches every contact's
  // set.
  e.GetMessengerContact(L"carol")->devices.insert(MacKeyFromBytes(kConsoleB.data()));
  EXPECT_EQ(e.GetMessengerContactFromDevice(kConsoleA.data())->name, L"bob");
  EXPECT_EQ(e.GetMessengerContactFromDevice(kConsoleB.data())->name, L"carol");
  const MacAddress unknown{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(e.GetMessengerContactFromDevice(unknown.data()), nullptr);
  EXPECT_EQ(e.GetArenaContactFromDevice(kConsoleA.data()), nullptr) << "the two maps never mix";

  h.ClearRecords();
  ASSERT_NE(e.AddArenaContact(L"zed", L"192.0.2.9", 4001), nullptr);
  EXPECT_EQ(e.AddRemoteArenaDevice(Ep("192.0.2.9", 4001), kConsoleB.data())->name, L"zed");
  // With debugMode on, adding an arena device also posts a DEBUG chat line from Local Qev Engine
  // that names the contact and the MAC.
  e.debugMode = true;
  EXPECT_EQ(e.AddRemoteArenaDevice(Ep("192.0.2.9", 4001), kConsoleA.data()), e.GetArenaContact(L"zed"));
  // No arena contact holds that endpoint, so the result is nullptr and no line is sent.
  EXPECT_EQ(e.AddRemoteArenaDevice(Ep("192.0.2.7", 4000), kConsoleA.data()), nullptr);
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_REMOTE_ARENA_DEVICE;zed;0050F2000001;",
                               L"QEV_CLIENT_REMOTE_ARENA_DEVICE;zed;001F320A0B0C;"}));
  EXPECT_EQ(h.ui.chats, (std::vector<std::pair<std::wstring, std::wstring>>{
                            {L"Local Qev Engine", L"DEBUG: zed 001F320A0B0C"}}));
  EXPECT_EQ(e.GetArenaContactFromDevice(kConsoleA.data())->name, L"zed");
}

TEST_F(Engine, ArenaContactNeedsADottedAddressAndKeepsAnEarlierEntry) {
  // An address that does not parse adds no entry at all.
  EXPECT_EQ(e.AddArenaContact(L"zed", L"not an address", 4001), nullptr);
  EXPECT_TRUE(e.arenaContacts.empty());
  auto zed = e.AddArenaContact(L"zed", L"192.0.2.9", 4001);
  ASSERT_NE(zed, nullptr);
  EXPECT_EQ(zed->endpoint, Ep("192.0.2.9", 4001));
  // Adding a name that already exists returns the first item and keeps its original endpoint.
  EXPECT_EQ(e.AddArenaContact(L"zed", L"192.0.2.10", 5000), zed);
  EXPECT_EQ(zed->endpoint, Ep("192.0.2.9", 4001));
  EXPECT_EQ(e.GetArenaContactFromEndpoint(Ep("192.0.2.9", 4001)), zed);
  e.ClearArenaContacts();
  EXPECT_EQ(e.GetArenaContact(L"zed"), nullptr);
  // Neither adding nor clearing arena contacts sends UI lines.
  EXPECT_TRUE(h.ui.lines.empty());
}

// ---- Pings ------------------------------------------------------------------

TEST_F(Engine, MessengerPingsGoRoundRobinOverOnlineContactsOnly) {
  for (const wchar_t* name : {L"ann", L"bob", L"cat"}) e.AddMessengerContact(name);
  e.SetOnlineContact(L"bob", L"192.0.2.2", 4002);
  e.messengerPingTimer.Start();

  // Only bob is online, so all three 1000 ms ticks in 3000 ms ping him.
  h.time.Advance(milliseconds(3000));
  const Datagram ping{Ep("192.0.2.2", 4002), "1;0;7.4.34;"};
  EXPECT_EQ(h.peers.sent, (std::vector<Datagram>{ping, ping, ping}));
  EXPECT_EQ(e.lastPingedContact, L"bob");
  EXPECT_EQ(e.GetMessengerContact(L"bob")->pingSentAt, h.time.Now());

  // Two online: they alternate, the offline one in between is skipped.
  e.SetOnlineContact(L"cat", L"192.0.2.3", 4003);
  h.ClearRecords();
  // The rotation carries on after bob: cat, then bob, then cat.
  h.time.Advance(milliseconds(3000));
  ASSERT_EQ(h.peers.sent.size(), 3u);
  EXPECT_EQ(h.peers.sent[0].to, Ep("192.0.2.3", 4003));
  EXPECT_EQ(h.peers.sent[1].to, Ep("192.0.2.2", 4002));
  EXPECT_EQ(h.peers.sent[2].to, Ep("192.0.2.3", 4003));

  // None online: nothing is sent, and the timer keeps ticking.
  e.SetOfflineContact(L"bob");
  e.SetOfflineContact(L"cat");
  h.ClearRecords();
  h.time.Advance(milliseconds(5000));
  EXPECT_TRUE(h.peers.sent.empty());
  EXPECT_TRUE(e.messengerPingTimer.IsRunning());
  // The ticks keep running while nobody is online, so the next one pings the contact that just
  // came online.
  e.SetOnlineContact(L"ann", L"192.0.2.1", 4001);
  h.time.Advance(milliseconds(1000));
  EXPECT_EQ(h.peers.sent, (std::vector<Datagram>{{Ep("192.0.2.1", 4001), "1;0;7.4.34;"}}));
}

TEST_F(Engine, ArenaPingPeriodFollowsTheNumberOfArenaContacts) {
  struct Case {
    int contacts;
    std::uint32_t period;
  } cases[] = {{1, 800}, {33, 800}, {34, 600}, {66, 600}, {67, 400}, {100, 400}, {101, 200}};
  for (const auto& c : cases) {
    e.ClearArenaContacts();
    for (int i = 0; i < c.contacts; ++i)
      e.AddArenaContact(L"user" + std::to_wstring(i), L"192.0.2." + std::to_wstring(1 + i % 200), 4000 + i);
    // The period is reset to 5000 first, so each case shows only the value RequeryArenaConnections
    // sets.
    e.arenaPingTimer.SetPeriod(5000);
    e.RequeryArenaConnections();
    EXPECT_EQ(e.arenaPingTimer.Period(), c.period) << c.contacts << " contacts";
  }
  e.ClearArenaContacts();
  e.arenaPingTimer.SetPeriod(5000);
  h.ClearRecords();
  e.RequeryArenaConnections();
  EXPECT_EQ(e.arenaPingTimer.Period(), 5000u) << "no contacts: the period is left alone";
  EXPECT_TRUE(h.peers.sent.empty());
}

TEST_F(Engine, ArenaPingsEveryContactInTurnWhateverItsState) {
  e.AddArenaContact(L"amy", L"192.0.2.1", 4001);
  e.AddArenaContact(L"ben", L"192.0.2.2", 4002);
  e.arenaPingTimer.Start();
  // Three pings in 6600 ms mean ticks at 5000, 5800 and 6600 ms. The first tick runs at the
  // starting period; after it the period is the 800 ms that two contacts give.
  h.time.Advance(milliseconds(5000 + 800 + 800));
  EXPECT_EQ(h.peers.sent, (std::vector<Datagram>{{Ep("192.0.2.1", 4001), "3;7.4.34;"},
                                                  {Ep("192.0.2.2", 4002), "3;7.4.34;"},
                                                  {Ep("192.0.2.1", 4001), "3;7.4.34;"}}));
  EXPECT_EQ(e.lastPingedArenaContact, L"amy");
  // The contact pinged last left: the next ping starts from the first again.
  e.arenaContacts.erase(L"amy");
  e.AddArenaContact(L"cy", L"192.0.2.3", 4003);
  h.ClearRecords();
  h.time.Advance(milliseconds(800));
  // With amy gone, ben is first in key order, ahead of cy.
  EXPECT_EQ(h.peers.sent.at(0).to, Ep("192.0.2.2", 4002));
}

// ---- Contact clean-up ---------------------------------------------------------

TEST_F(Engine, ContactUnheardForMoreThanThirtySecondsGoesOfflineAndIsRedelivered) {
  // Logging in first is what makes the offline transition below also send a delivery to the
  // orbital server.
  h.LogIn();
  e.reflectedAddress = L"198.51.100.4";
  e.reflectedPort = 34523;
  e.AddMessengerContact(L"bob");
  e.AddMessengerContact(L"cat");
  e.SetOnlineContact(L"bob", L"192.0.2.2", 4002);
  h.time.Advance(milliseconds(1));
  e.SetOnlineContact(L"cat", L"192.0.2.3", 4003);
  h.time.Advance(milliseconds(29999));  // bob: 30000 ms, cat: 29999 ms
  h.ClearRecords();
  // At exactly 30000 ms bob is still online: the limit is strictly more than 30 seconds.
  e.CleanMessengerContacts();
  EXPECT_EQ(e.GetMessengerContact(L"bob")->online, 1);
  EXPECT_TRUE(h.ui.lines.empty());

  h.time.Advance(milliseconds(1));  // bob: 30001 ms
  e.CleanMessengerContacts();
  EXPECT_EQ(e.GetMessengerContact(L"bob")->online, 0);
  EXPECT_EQ(e.GetMessengerContact(L"cat")->online, 1);
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_CONTACT_OFFLINE;bob;"}));
  // Going offline re-sends the contact's delivery line, with the same token, to the orbital
  // server.
  EXPECT_EQ(h.orbital.lines, (Lines{L"QEV_DELIVER;bob;6;me;198.51.100.4;34523;" +
                                    WidenBytes(e.GetMessengerContact(L"bob")->tokenGiven) + L";0;"}));
}

TEST_F(Engine, IdleArenaExitOnlyBelowStatusThreeAfterMoreThanHalfAnHour) {
  struct Case {
    std::int32_t status;
    std::wstring arena;
    bool activitySet;
    Micros idle;
    bool leaves;
  } cases[] = {
      {1, L"Xbox/Halo", true, seconds(1801), true},
      {2, L"Xbox/Halo", true, seconds(1801), true},
      {1, L"Xbox/Halo", true, seconds(1800) + milliseconds(999), false},  // whole seconds
      {3, L"Xbox/Halo", true, seconds(100000), false},
      {4, L"Xbox/Halo", true, seconds(100000), false},
      {1, L"", true, seconds(100000), false},
      {1, L"Xbox/Halo", false, seconds(100000), false},
  };
  for (const auto& c : cases) {
    // Each case builds its own harness, hiding the fixture's, so state from earlier cases cannot
    // carry over.
    EngineHarness h;
    CQevEngine& e = h.engine;
    e.arenaStatus = c.status;
    e.currentArena = c.arena;
    if (c.activitySet) e.lastArenaActivity = h.time.Now();
    h.time.Advance(c.idle);
    e.CleanMessengerContacts();
    const std::wstring what = L"status " + std::to_wstring(c.status) + L" arena '" + c.arena + L"'";
    if (c.leaves) {
      // Leaving the arena sends QEV_CHATMODE;; and then QEV_VECTOR;;;, and restarts the idle
      // clock.
      EXPECT_EQ(h.orbital.lines, (Lines{L"QEV_CHATMODE;;", L"QEV_VECTOR;;;"})) << WideToUtf8(what);
      EXPECT_EQ(e.lastArenaActivity, h.time.Now());
    } else {
      EXPECT_TRUE(h.orbital.lines.empty()) << WideToUtf8(what);
    }
  }
}

TEST_F(Engine, CleanUpSendsTheOrbitalUdpKeepaliveOnlyWhileLoggedIn) {
  OrbitalServer server(L"1", L"Orbital One", L"203.0.113.5", 10);
  e.orbEndpoint = &server;
  e.contactCleanTimer.Start();
  // Before login, the 15000 ms clean-up tick sends nothing to the server.
  h.time.Advance(milliseconds(15000));
  EXPECT_TRUE(h.peers.sent.empty());
  h.LogIn();
  h.time.Advance(milliseconds(30000));
  // After login every clean-up tick sends K; to the server's UDP endpoint on port 34525, so 30000
  // ms gives two.
  EXPECT_EQ(h.peers.sent,
            (std::vector<Datagram>{{Ep("203.0.113.5", 34525), "K;"}, {Ep("203.0.113.5", 34525), "K;"}}));
}

// ---- Session reset --------------------------------------------------------------

TEST_F(Engine, ResetSessionStateRestoresTheSessionButKeepsWhatOutlivesIt) {
  OrbitalServer server(L"1", L"Orbital One", L"203.0.113.5", 10);
  e.loggedIn = 1;
  e.userName = L"me";
  e.loginPassword = L"secret";
  e.sessionKey = L"key";
  e.orbName = L"Orbital One";
  e.reflectedAddress = L"198.51.100.4";
  e.reflectedPort = 34523;
  e.orbEndpoint = &server;
  e.orbReplyCount = 2;
  e.reachability = Reachability::Yes;
  e.currentArena = L"Xbox/Halo";
  e.arenaLine = L"QEV_CLIENT_VECTOR;Xbox/Halo;1;";
  e.arenaStatus = 2;
  e.arenaStatusDetail = 5;
  e.arenaHasPeers = true;
  e.arenaEnteredAt = h.time.Now();
  e.lastArenaActivity = h.time.Now();
  e.chatMode = L"lobby";
  e.chatMembers = {L"bob"};
  e.lastChatLine = L"hi";
  e.adminPrivileges = L"a";
  e.moderatorPrivileges = L"m";
  e.pendingLines = {L"QEV_CLIENT_PM;bob;hi;"};
  e.lastPingedContact = L"bob";
  e.lastPingedArenaContact = L"zed";
  e.debugMode = true;
  e.routingMode = 3;
  e.gcnCast = -1;
  e.firstChat = false;
  e.AddMessengerContact(L"bob");
  e.AddArenaContact(L"zed", L"192.0.2.9", 4001);
  e.AddLocalDevice(kConsoleA.data());
  e.failedAssignments.insert(MacKeyFromBytes(kConsoleB.data()));
  // Start runs the timers, so the test can show that the reset leaves them running.
  e.Start();

  e.ResetSessionState();

  // A fresh harness supplies the default values that the reset state is compared against.
  EngineHarness fresh;
  const CQevEngine& f = fresh.engine;
  EXPECT_EQ(e.loggedIn, f.loggedIn);
  EXPECT_EQ(e.userName, f.userName);
  EXPECT_EQ(e.loginPassword, f.loginPassword);
  EXPECT_EQ(e.orbName, f.orbName);
  EXPECT_EQ(e.reflectedAddress, f.reflectedAddress);
  EXPECT_EQ(e.reflectedPort, f.reflectedPort);
  EXPECT_EQ(e.orbEndpoint, nullptr);
  EXPECT_EQ(e.orbReplyCount, 0);
  EXPECT_EQ(e.reachability, Reachability::NotYet);
  EXPECT_EQ(e.currentArena, f.currentArena);
  EXPECT_EQ(e.arenaLine, f.arenaLine);
  // The arena status values and gcnCast are checked against literals, which match the initial
  // values the first test asserts.
  EXPECT_EQ(e.arenaStatus, 1);
  EXPECT_EQ(e.arenaStatusDetail, 1);
  EXPECT_EQ(e.arenaHasPeers, false);
  EXPECT_FALSE(e.arenaEnteredAt);
  EXPECT_EQ(e.chatMode, f.chatMode);
  EXPECT_TRUE(e.chatMembers.empty());
  EXPECT_EQ(e.lastChatLine, f.lastChatLine);
  EXPECT_EQ(e.adminPrivileges, f.adminPrivileges);
  EXPECT_EQ(e.moderatorPrivileges, f.moderatorPrivileges);
  EXPECT_TRUE(e.pendingLines.empty());
  EXPECT_EQ(e.lastPingedContact, f.lastPingedContact);
  EXPECT_EQ(e.lastPingedArenaContact, f.lastPingedArenaContact);
  EXPECT_EQ(e.debugMode, false);
  EXPECT_EQ(e.routingMode, 0);
  EXPECT_EQ(e.gcnCast, 4);
  EXPECT_EQ(e.firstChat, true);
  EXPECT_TRUE(e.messengerContacts.empty());
  EXPECT_TRUE(e.arenaContacts.empty());
  EXPECT_TRUE(e.localDevices.empty());
  EXPECT_TRUE(e.failedAssignments.empty());

  // These outlive the session: the session key, the idle clock, the reported-console record and
  // the running timers.
  EXPECT_EQ(e.sessionKey, L"key");
  EXPECT_EQ(e.lastArenaActivity, h.time.Now());
  EXPECT_TRUE(e.IsReportedConsole(kConsoleA.data()));
  EXPECT_TRUE(e.messengerPingTimer.IsRunning());
  EXPECT_TRUE(e.contactCleanTimer.IsRunning());
}

// ---- Orbital server records -------------------------------------------------

// Only texts that resolve without asking a name server: tests send nothing
// beyond loopback.
// Engine state belongs to its I/O thread: in the build the tests run, an
// entry point called from another thread ends the process and says where.
TEST(EngineThreadDeathTest, EntryPointsCalledOffTheIoThreadEndTheProcess) {
#if QEV_THREAD_CHECKS
  // The threadsafe style re-runs the test binary for each death statement, which suits statements
  // that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        EngineHarness h;
        std::thread([&h] { h.engine.SendUiLine(L"QEV_CLIENT_DETACH;"); }).join();
      },
      "CQevEngine::SendUiLine called off the engine's I/O thread");
  EXPECT_DEATH(
      {
        EngineHarness h;
        std::thread([&h] { h.engine.ResetSessionState(); }).join();
      },
      "CQevEngine::ResetSessionState called off");
  // On its own thread the same calls are fine.
  EngineHarness h;
  h.engine.SendUiLine(L"QEV_CLIENT_DETACH;");
  h.engine.ResetSessionState();
  // On the owning thread the UI line is delivered, and ResetSessionState leaves the recorded line
  // in place.
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_DETACH;"});
#else
  GTEST_SKIP() << "thread checks are off in this build";
#endif
}

TEST(OrbitalServer, AddressTextResolvesOnceToBothEndpointsOnTheOrbitalPort) {
  struct Case {
    const wchar_t* text;
    const char* address;
  } cases[] = {
      {L"203.0.113.5", "203.0.113.5"},
      {L"localhost", "127.0.0.1"},
      {L"", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    OrbitalServer server(L"eu1", L"Europe One", c.text, 12);
    EXPECT_EQ(server.udpEndpoint.address().to_string(), c.address);
    EXPECT_EQ(server.tcpEndpoint.address().to_string(), c.address);
    EXPECT_EQ(server.udpEndpoint.port(), 34525);
    EXPECT_EQ(server.tcpEndpoint.port(), 34525);
  }
  OrbitalServer server(L"eu1", L"Europe One", L"203.0.113.5", 12);
  EXPECT_EQ(server.id, L"eu1");
  EXPECT_EQ(server.name, L"Europe One");
  EXPECT_EQ(server.load, 12);
  // A new server starts with helloOrder -1, no round trip and no registration time.
  EXPECT_EQ(server.helloOrder, -1);
  EXPECT_EQ(server.roundTrip, 0);
  EXPECT_FALSE(server.registrationSentAt);
}

// ---- Log ----------------------------------------------------------------------

TEST_F(Engine, LogNamesEachOperationWithItsArgumentsAndTheContactFoundByDevice) {
  // The capture collects what the engineLog logger writes, so the expected lines can be searched
  // for.
  testing::LoggerCapture capture("engineLog");
  e.Start();
  e.AddMessengerContact(L"bob");
  e.SetOnlineContact(L"bob", L"192.0.2.7", 4000);
  e.AddRemoteDevice(Ep("192.0.2.7", 4000), kConsoleA.data());
  // The lookup by device writes the Found messenger contact line, naming the contact and the
  // matched MAC.
  e.GetMessengerContactFromDevice(kConsoleA.data());
  for (const char* line : {"Entering CQevEngine::Start()", "Exiting CQevEngine::Start()",
                           "Entering CQevEngine::SetOnlineContact(bob, 192.0.2.7, 4000)",
                           "Entering CQevEngine::AddRemoteDevice(192.0.2.7:4000, 001F320A0B0C)",
                           "Found messenger contact: Contact Name=bob; Console MAC Found=001F320A0B0C;"})
    EXPECT_TRUE(capture.Has(line)) << line;
}

}  // namespace
}  // namespace qev
