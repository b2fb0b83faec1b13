/*
 * Tests the peer transport _p2p over real loopback UDP sockets, with TransportFixture supplying
 * the transport, a FakeHost and sockets named peer, peer2 and stranger. Each test feeds datagrams
 * through Deliver, send_to or HandleDatagram and drives the io_context. It then checks what the
 * host recorded: frames, hellos, UI lines, pending lines and contact fields. Replies the transport
 * sent back are read with Next or Waiting. SetUp makes peer the messenger contact bob and peer2
 * the arena contact carol, so a datagram's source endpoint decides which handlers accept it.
 */
#include "tests/p2p/transport_fixture.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/netns.h"

namespace qev {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using udp = boost::asio::ip::udp;

class PeerTransport : public ::testing::Test, public test::TransportFixture {
 protected:
  // A datagram counts as coming from bob or carol only when its source endpoint matches these
  // exactly; stranger matches neither.
  void SetUp() override {
    host.messenger[L"bob"].endpoint = peer.local_endpoint();
    host.arenaContacts[L"carol"].endpoint = peer2.local_endpoint();
  }
  // Builds a kind byte, a ';' and frameBytes filler bytes, so Frame('X', 14) is 16 bytes: "X;"
  // followed by fourteen 0x11 bytes.
  std::string Frame(char kind, std::size_t frameBytes) {
    std::string d(2 + frameBytes, '\x11');
    d[0] = kind;
    d[1] = ';';
    return d;
  }
};

TEST_F(PeerTransport, BindsTheSystemsPortWhenAskedForZeroAndReportsIt) {
  EXPECT_NE(p2p->PortInUse(), 0);
  EXPECT_EQ(host.portInUse, p2p->PortInUse());
}

TEST_F(PeerTransport, BindFailureNamesTheStep) {
  try {
    // Binding the port the fixture's transport already holds must throw, and the message must
    // begin with the name of the step that failed.
    _p2p second(io, host, "127.0.0.1", p2p->PortInUse());
    FAIL() << "bound a port already in use";
  } catch (const std::runtime_error& e) {
    // rfind starting at position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("bind: ", 0), 0u) << e.what();
  }
}

// The system picks a peer port from its ephemeral range, which holds the UI
// protocol's datagram port; a namespace whose range is only that port and
// its neighbour shows that the pick never keeps it.
TEST(PeerPort, ASystemChosenPortIsNeverTheUiDatagramPort) {
  const std::string why = test::NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  test::Netns ns("qevpp");
  ASSERT_TRUE(ns.Ok());
  // The range is narrowed to two ports. Each of the twenty transports must land on the neighbour
  // port, and each is destroyed at the end of its iteration, which frees the port for the next.
  ASSERT_EQ(ns.Run("sysctl -qw net.ipv4.ip_local_port_range='34522 34523'"), 0);
  test::InNamespace inside(ns.Name());
  ASSERT_TRUE(inside.Ok());
  boost::asio::io_context io;
  test::FakeHost host;
  for (int i = 0; i < 20; ++i) {
    _p2p p(io, host, "0.0.0.0", 0);
    EXPECT_EQ(p.PortInUse(), _p2p::kUiDatagramPort + 1);
  }
}

TEST_F(PeerTransport, FullSizeDatagramArrivesWholeWithItsTerminatingZero) {
  // Frame adds two bytes, so this datagram is exactly kMaxPeerDatagram bytes long.
  Deliver(peer, Frame('X', kMaxPeerDatagram - 2));
  ASSERT_EQ(host.frames.size(), 1u);
  EXPECT_EQ(host.frames[0].bytes.size(), kMaxPeerDatagram);
  EXPECT_TRUE(host.frames[0].zeroAfter);
  EXPECT_EQ(host.frames[0].sender, peer.local_endpoint());
  EXPECT_EQ(host.receivedBytes, kMaxPeerDatagram);
}

// The socket is read many datagrams a pass; what is still waiting after a
// pass must be read without another datagram arriving to wake the loop.
TEST_F(PeerTransport, DatagramsWaitingBeforeTheLoopRunsAreAllTakenInOrder) {
  constexpr int kWaiting = 150;
  for (int i = 0; i < kWaiting; ++i) {
    std::string d = Frame('X', 14);
    // The third byte carries the index, so the order of arrival can be checked against the order
    // of sending.
    d[2] = static_cast<char>(i);
    peer.send_to(boost::asio::buffer(d), target);
  }
  // All 150 datagrams are queued before the loop runs, so reaching the count shows the reader
  // keeps draining without new arrivals to wake it.
  ASSERT_TRUE(RunUntil([&] { return host.frames.size() == kWaiting; })) << host.frames.size();
  for (int i = 0; i < kWaiting; ++i) EXPECT_EQ(host.frames[i].bytes[2], static_cast<std::uint8_t>(i)) << i;
}

TEST_F(PeerTransport, DatagramsLeaveInTheOrderTheyWereQueued) {
  for (int i = 0; i < 200; ++i) p2p->SendTo(peer.local_endpoint(), "n" + std::to_string(i));
  for (int i = 0; i < 200; ++i) {
    auto got = Next(peer);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, "n" + std::to_string(i));
  }
}

// Frames reach the transport as tasks posted to the I/O thread; their
// datagrams must all have left once that run of tasks is over, not one per
// pass through the tasks queued behind them (under load that piled frames
// up by the second).
TEST_F(PeerTransport, PostedSendsHaveLeftWhenTheirRunOfTasksEnds) {
  constexpr int kTasks = 100;
  for (int i = 0; i < kTasks; ++i)
    boost::asio::post(io, [this, i] { p2p->SendTo(peer.local_endpoint(), "f" + std::to_string(i)); });
  // The tasks, then the one task they left behind them.
  for (int i = 0; i <= kTasks; ++i) ASSERT_EQ(io.run_one(), 1u);
  for (int i = 0; i < kTasks; ++i) {
    // available() reports only what the kernel has queued, so a datagram still held in the
    // transport's own queue fails here.
    ASSERT_GT(peer.available(), 0u) << "datagram " << i << " still waits";
    std::string buf(64, '\0');
    udp::endpoint from;
    buf.resize(peer.receive_from(boost::asio::buffer(buf), from));
    EXPECT_EQ(buf, "f" + std::to_string(i));
  }
}

TEST_F(PeerTransport, SendCopiesTheCallersBytes) {
  std::string buffer = "first";
  p2p->SendTo(peer.local_endpoint(), buffer.data(), buffer.size());
  // Overwriting the buffer after SendTo shows that the transport sent its own copy of the bytes.
  buffer = "XXXXX";
  EXPECT_EQ(Next(peer), "first");
}

TEST_F(PeerTransport, QueuedSendsOutlivingTheTransportAreDroppedSafely) {
  for (int i = 0; i < 50; ++i) p2p->SendTo(peer.local_endpoint(), std::string(1000, 'z'));
  // Destroying the transport with sends still queued and then running the loop must complete
  // without a crash; there is nothing else to assert.
  p2p.reset();
  io.run_for(std::chrono::milliseconds(20));
}

struct DispatchCase {
  std::string datagram;
  bool inArena;
  bool toFrames;
};

TEST_F(PeerTransport, FrameDatagramsReachRoutingOnlyInTheirOwnMode) {
  // X frames are routed only outside an arena and R frames only inside one. G, A, p and C are
  // taken outside an arena, while H, B and D are taken inside; q is dropped.
  const DispatchCase cases[] = {
      {Frame('X', 60), false, true},  {Frame('X', 60), true, false},
      {Frame('R', 60), true, true},   {Frame('R', 60), false, false},
      {Frame('G', 14), false, true},  {Frame('H', 14), true, true},
      {Frame('A', 14), false, true},  {Frame('B', 14), true, true},
      {Frame('p', 14), false, true},  {Frame('q', 14), false, false},
      {Frame('C', 14), false, true},  {Frame('D', 14), true, true},
      // A router answer is not an arena frame of families 1-2.
      {"HTTP/1.1 200 OK\r\nST:upnp:rootdevice\r\n\r\n", true, false},
      // Kinds without a handler.
      {"K;", false, false}, {"K;", true, false},
      {"QEV_ORBITAL_REGISTER;eve;0;;0;", false, false},
      {"M-SEARCH * HTTP/1.1\r\n\r\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    host.frames.clear();
    // An empty arena string means the host is in no arena. The frames are cleared each time, so
    // the count applies to one datagram only.
    host.arena = c.inArena ? L"Xbox/Halo" : L"";
    Deliver(peer, c.datagram);
    EXPECT_EQ(host.frames.size(), c.toFrames ? 1u : 0u)
        << c.datagram.substr(0, 4) << " in arena " << c.inArena;
  }
  EXPECT_TRUE(host.hellos.empty());
  EXPECT_TRUE(host.uiLines.empty());
  // None of the dispatch cases may draw a reply to bob.
  EXPECT_FALSE(Waiting(peer));
}

TEST_F(PeerTransport, OrbitalServerAnswersGoToTheHelloHandler) {
  // Kind 0 yields its split fields, including the empty one after the last separator. Kind f is
  // recorded as a refused answer.
  Deliver(stranger, "0;81.2.3.4;34523;");
  Deliver(stranger, "f;");
  Deliver(stranger, "0");  // a single element: dropped
  ASSERT_EQ(host.hellos.size(), 2u);
  EXPECT_EQ(host.hellos[0].fields, (std::vector<std::string>{"0", "81.2.3.4", "34523", ""}));
  EXPECT_FALSE(host.hellos[0].refused);
  EXPECT_EQ(host.hellos[0].sender, stranger.local_endpoint());
  EXPECT_TRUE(host.hellos[1].refused);
}

TEST_F(PeerTransport, ContactPingIsAnsweredOnlyForAMessengerContact) {
  host.arena = L"Xbox/Halo";
  // A stranger's ping draws no reply and does not mark the host reachable.
  Deliver(stranger, "1;0;7.4.1;");
  EXPECT_FALSE(Waiting(stranger));
  EXPECT_FALSE(host.reachable);
  Deliver(peer2, "1;0;7.4.1;");  // an arena contact is not a messenger contact
  EXPECT_FALSE(Waiting(peer2));

  Deliver(peer, "1");  // even a bare ping is answered
  // The answer names the host's arena, an empty field and 7.4.34, not the version the ping
  // carried.
  EXPECT_EQ(Waiting(peer), "2;Xbox/Halo;;7.4.34;");
  EXPECT_TRUE(host.reachable);
}

TEST_F(PeerTransport, ArenaPingIsAnsweredOnlyForAnArenaContactWithTheStatusNumbers) {
  Deliver(peer, "3;7.4.1;");  // bob is a messenger contact only
  EXPECT_FALSE(Waiting(peer));
  EXPECT_FALSE(host.reachable);

  const std::pair<int, std::string> cases[] = {
      {1, "4;0;9;;7.4.34;"}, {2, "4;2;9;;7.4.34;"}, {3, "4;3;9;;7.4.34;"}, {4, "4;0;9;;7.4.34;"}};
  host.arenaStatusDetail = 9;
  for (const auto& [status, answer] : cases) {
    host.arenaStatus = status;
    Deliver(peer2, "3;7.4.1;");
    EXPECT_EQ(Waiting(peer2), answer);
  }
  EXPECT_TRUE(host.reachable);
}

struct ContactAnswerCase {
  std::wstring statusBefore;
  std::string datagram;
  std::wstring line;  // empty: no report
  std::wstring statusAfter;
};

TEST_F(PeerTransport, ContactPingAnswerMeasuresAndReportsOnlyAChangedStatus) {
  const ContactAnswerCase cases[] = {
      // Unchanged status: times and link quality updated, no line.
      {L"", "2;;;7.4.33;", L"", L""},
      {L"Xbox/Halo", "2;Xbox/Halo;", L"", L"Xbox/Halo"},
      // Five elements: the long form with the peer's version.
      {L"_unknown_", "2;Xbox/Halo;;7.4.33;", L"QEV_CLIENT_CONTACT_PING;bob;Xbox/Halo;44;;7.4.33;",
       L"Xbox/Halo"},
      {L"_unknown_", "2;Halo;x", L"QEV_CLIENT_CONTACT_PING;bob;Halo;44;x;", L"Halo"},
      {L"_unknown_", "2;;", L"QEV_CLIENT_CONTACT_PING;bob;;44;;", L""},
  };
  for (const auto& c : cases) {
    // bob is reset to a fresh FakeMessenger on each pass, so fields changed by one case cannot
    // leak into the next.
    auto& bob = host.messenger[L"bob"];
    bob = test::FakeMessenger{};
    bob.endpoint = peer.local_endpoint();
    bob.statusText = c.statusBefore;
    // A ping sent 44 ms before host.now produces the 44 in the reported line and in the link
    // quality.
    bob.pingSentAt = host.now - milliseconds(44);
    host.uiLines.clear();
    Deliver(peer, c.datagram);
    if (c.line.empty()) {
      EXPECT_TRUE(host.uiLines.empty()) << c.datagram;
    } else {
      EXPECT_EQ(host.uiLines, std::vector<std::wstring>{c.line}) << c.datagram;
    }
    EXPECT_EQ(bob.statusText, c.statusAfter);
    EXPECT_EQ(bob.linkQuality, 5) << c.datagram;  // 3 + 44 / 15
    EXPECT_EQ(bob.lastHeardAt, host.now);
    // The answer clears both ping timestamps, so a repeat answer would count as unsolicited.
    EXPECT_FALSE(bob.pingSentAt.has_value());
    EXPECT_FALSE(bob.pingAnsweredAt.has_value());
  }
}

TEST_F(PeerTransport, ContactPingAnswerFromANonContactOrTooShortIsDropped) {
  auto& bob = host.messenger[L"bob"];
  bob.pingSentAt = host.now - milliseconds(44);
  Deliver(stranger, "2;Xbox/Halo;;7.4.33;");
  Deliver(peer, "2");
  EXPECT_TRUE(host.uiLines.empty());
  // Neither the stranger's answer nor the bare "2" from bob changes anything: the status stays
  // _unknown_ and the ping stays outstanding.
  EXPECT_EQ(bob.statusText, L"_unknown_");
  EXPECT_EQ(bob.linkQuality, 0);
  EXPECT_TRUE(bob.pingSentAt.has_value());
}

TEST_F(PeerTransport, UnsolicitedContactPingAnswerLeavesTheLinkQuality) {
  auto& bob = host.messenger[L"bob"];
  bob.linkQuality = 7;
  Deliver(peer, "2;Xbox/Halo;;7.4.33;");
  // With no ping outstanding, the reported round trip is 0 and the link quality stays 7, but
  // lastHeardAt and the status line still update.
  EXPECT_EQ(bob.linkQuality, 7);
  EXPECT_EQ(bob.lastHeardAt, host.now);
  EXPECT_EQ(host.uiLines, std::vector<std::wstring>{L"QEV_CLIENT_CONTACT_PING;bob;Xbox/Halo;0;;7.4.33;"});
}

struct ArenaAnswerCase {
  std::string datagram;
  std::int32_t gcnCast;
  std::wstring line;
  std::int32_t status, detail, pingClass;
  std::wstring text;
};

TEST_F(PeerTransport, ArenaPingAnswerStoresTheNumbersAndAlwaysReports) {
  const ArenaAnswerCase cases[] = {
      {"4;2;1;;7.4.33;", 4, L"QEV_CLIENT_ARENA_PING;carol;44;2;1;;7.4.33;", 2, 1, 4, L""},
      // Exactly three elements: the kept remote text is cleared.
      {"4;3;7", 4, L"QEV_CLIENT_ARENA_PING;carol;44;3;7;;", 3, 7, 4, L""},
      {"4;x;1;note;", 4, L"QEV_CLIENT_ARENA_PING;carol;44;0;1;note;", 0, 1, 4, L"note"},
      // Dynamic cast: the ping class is -1.
      {"4;2;1;;7.4.33;", -1, L"QEV_CLIENT_ARENA_PING;carol;44;2;1;;7.4.33;", 2, 1, -1, L""},
  };
  for (const auto& c : cases) {
    auto& carol = host.arenaContacts[L"carol"];
    carol = test::FakeArena{};
    carol.endpoint = peer2.local_endpoint();
    carol.remoteText = L"old";
    carol.pingSentAt = host.now - milliseconds(44);
    // In the cases shown, gcnCast passes straight into carol's ping class: 4 gives 4 and -1 gives
    // -1.
    host.gcnCast = c.gcnCast;
    host.uiLines.clear();
    Deliver(peer2, c.datagram);
    EXPECT_EQ(host.uiLines, std::vector<std::wstring>{c.line}) << c.datagram;
    EXPECT_EQ(carol.roundTrip, 44);
    EXPECT_EQ(carol.remoteStatus, c.status);
    EXPECT_EQ(carol.remoteDetail, c.detail);
    EXPECT_EQ(carol.pingClass, c.pingClass) << c.datagram;
    EXPECT_EQ(carol.remoteText, c.text);
    EXPECT_EQ(carol.lastSeenAt, host.now);
    EXPECT_FALSE(carol.pingSentAt.has_value());
  }
  // Neither a two-element answer nor one arriving from bob's endpoint may produce a line.
  host.uiLines.clear();
  Deliver(peer2, "4;2");          // too short
  Deliver(peer, "4;2;1;;7.4.33;");  // not an arena contact
  EXPECT_TRUE(host.uiLines.empty());
}

struct DirectCase {
  std::string datagram;
  int from;  // 0 bob's endpoint, 1 carol's, 2 a stranger
  bool attached;
  std::wstring line;     // reported to the UIs
  std::wstring pending;  // kept for the next UI
};

TEST_F(PeerTransport, DirectMessagesAreTakenOnlyFromTheNamedContactsEndpoint) {
  const DirectCase cases[] = {
      {"P;bob;hello;", 0, true, L"QEV_CLIENT_PM;bob;hello;", L""},
      {"P;bob;hello;", 0, false, L"", L"QEV_CLIENT_PM_BACKLOG;bob;hello;"},
      {"P;bob;hello;", 1, true, L"", L""},
      {"P;bob;hello;", 2, true, L"", L""},
      {"P;bob", 0, true, L"", L""},
      {"P;bob;", 0, true, L"QEV_CLIENT_PM;bob;;", L""},
      {"$;carol;gg;", 1, true, L"QEV_CLIENT_ARENA_PM;carol;gg;", L""},
      {"$;carol;gg;", 0, true, L"", L""},
      {"$;bob;gg;", 0, true, L"", L""},
      {"};bob;Xbox/Halo;", 0, true, L"QEV_CLIENT_INVITE;bob;Xbox/Halo;;", L""},
      {"};bob;Xbox/Halo;come", 0, true, L"QEV_CLIENT_INVITE;bob;Xbox/Halo;come;", L""},
      {"};carol;Xbox/Halo;come;", 1, true, L"QEV_CLIENT_INVITE;carol;Xbox/Halo;come;come;", L""},
      {"};bob;Xbox/Halo;come;", 0, false, L"", L"QEV_CLIENT_INVITE_BACKLOG;bob;Xbox/Halo;come;"},
      {"};bob;Xbox/Halo;come;", 2, true, L"", L""},
      {"};carol;Xbox/Halo;come;", 0, true, L"", L""},
      {"};bob", 0, true, L"", L""},
  };
  // The from field of each case picks the sending socket: bob's, carol's or the stranger's.
  udp::socket* senders[] = {&peer, &peer2, &stranger};
  for (const auto& c : cases) {
    host.uiLines.clear();
    host.pendingLines.clear();
    // With no UI attached, an accepted message goes to pendingLines under its _BACKLOG name
    // instead of to uiLines.
    host.uiAttached = c.attached;
    Deliver(*senders[c.from], c.datagram);
    EXPECT_EQ(host.uiLines, c.line.empty() ? std::vector<std::wstring>{}
                                           : std::vector<std::wstring>{c.line})
        << c.datagram << " from " << c.from;
    EXPECT_EQ(host.pendingLines, c.pending.empty() ? std::set<std::wstring>{}
                                                   : std::set<std::wstring>{c.pending})
        << c.datagram << " from " << c.from;
  }
}

// Contacts live on the internet, not on loopback: datagrams handed to the
// transport with their senders, as the socket would hand them over.
TEST_F(PeerTransport, ContactsOnTheInternetAreKnownByAddressAndPortTogether) {
  auto at = [](const char* address, unsigned short port) {
    return udp::endpoint(boost::asio::ip::make_address_v4(address), port);
  };
  host.messenger[L"dora"].endpoint = at("203.0.113.5", 34523);
  const std::pair<udp::endpoint, bool> senders[] = {
      {at("203.0.113.5", 34523), true}, {at("203.0.113.5", 34524), false}, {at("203.0.113.6", 34523), false}};
  const std::string datagram = "P;dora;hi;";
  for (const auto& [sender, taken] : senders) {
    host.uiLines.clear();
    // Calling HandleDatagram directly allows any sender. Only the exact address and port pair
    // registered for dora is accepted; a different port or address alone is rejected.
    p2p->HandleDatagram(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size(), sender);
    EXPECT_EQ(host.uiLines.size(), taken ? 1u : 0u) << sender;
  }
  // Longer than the receive buffer: cut as the socket cuts it.
  const std::string frame = Frame('X', 1700);
  // The frame is 1702 bytes and only kMaxPeerDatagram of them are kept, followed by a terminating
  // zero.
  p2p->HandleDatagram(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size(), senders[0].first);
  ASSERT_EQ(host.frames.size(), 1u);
  EXPECT_EQ(host.frames[0].bytes.size(), kMaxPeerDatagram);
  EXPECT_TRUE(host.frames[0].zeroAfter);
  EXPECT_EQ(host.frames[0].sender, senders[0].first);
}

TEST_F(PeerTransport, BacklogHoldsAtMostSixteenLines) {
  host.uiAttached = false;
  // Forty lines are delivered with no UI attached, but only the first sixteen messages, m0 to m15,
  // are kept. Every later message and all twenty invites are dropped.
  for (int i = 0; i < 20; ++i) Deliver(peer, "P;bob;m" + std::to_string(i) + ";");
  for (int i = 0; i < 20; ++i) Deliver(peer, "};bob;A" + std::to_string(i) + ";");
  EXPECT_EQ(host.pendingLines.size(), 16u);
  EXPECT_EQ(host.pendingLines.count(L"QEV_CLIENT_PM_BACKLOG;bob;m15;"), 1u);
  EXPECT_EQ(host.pendingLines.count(L"QEV_CLIENT_PM_BACKLOG;bob;m16;"), 0u);
  EXPECT_TRUE(host.uiLines.empty());
}

struct RefreshCase {
  bool inArena;
  int routingMode;
  std::string datagram;
  int from;
  bool refreshed;
};

TEST_F(PeerTransport, RouteRefreshOnlyInAHostManagedArenaFromThatUser) {
  const RefreshCase cases[] = {
      {true, 5, "^;carol;", 1, true},
      {true, 4, "^;carol;", 1, false},
      {false, 5, "^;carol;", 1, false},
      {true, 5, "^;carol;", 0, false},
      {true, 5, "^;dave;", 1, false},
      {true, 5, "^", 1, false},
  };
  for (const auto& c : cases) {
    auto& carol = host.arenaContacts[L"carol"];
    // lastDirectedAt is cleared on each pass; a refresh sets it to ten seconds after host.now.
    carol.lastDirectedAt.reset();
    host.arena = c.inArena ? L"Xbox/Halo" : L"";
    host.routingMode = c.routingMode;
    // Only routing mode 5, in an arena, sent from carol's endpoint and naming carol, refreshes.
    // Mode 4, no arena, bob's endpoint, another name or a bare "^" do not.
    Deliver(c.from == 0 ? peer : peer2, c.datagram);
    EXPECT_EQ(carol.lastDirectedAt, c.refreshed ? OptionalTime(host.now + seconds(10)) : OptionalTime())
        << c.datagram << " mode " << c.routingMode << " arena " << c.inArena;
  }
}

}  // namespace
}  // namespace qev
