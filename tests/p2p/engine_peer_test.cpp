// The real transport plugged into real engine objects, on loopback: pings
// between two engines, frames into routing, the router searches and the
// whole port-mapping exchange with a scripted router.

#include "common/text.h"
#include "engine/core/engine.h"
#include "engine/core/manual_time.h"
#include "engine/p2p/engine_peer.h"
#include "tests/p2p/loopback_peers.h"
#include "engine/p2p/port_mapping.h"
#include "tests/support/engine_harness.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qev {
namespace {

using udp = boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

using test::Loopback;
using test::RecordingCapture;

// One engine with the real transport on 127.0.0.1. Its router searches go
// to `discovery`, a loopback socket: never to the SSDP group.
struct LoopbackEngine {
  // `engine` is declared last, so io, time, ui, orbital and portInUse already exist when its
  // constructor uses them. This matters if the transport reports its port during construction.
  explicit LoopbackEngine(boost::asio::io_context& io, const udp::endpoint& discovery)
      : io(io), engine(EngineServices{io, time, ui, orbital, Factory(discovery), {}},
                       testing::TestSettings()) {
    // A first MAC byte of 0xff, as in broadcast, gives class 255. The prefix 00:50:f2 gives 2, and
    // anything else gives 0. The frame test's source MAC 00:50:F2:01:02:03 therefore counts as
    // class 2.
    engine.consoleClassOf = [](const std::uint8_t* mac) {
      return mac[0] == 0xff ? 255 : (mac[0] == 0x00 && mac[1] == 0x50 && mac[2] == 0xf2) ? 2 : 0;
    };
    // The raw pointer is taken before ownership moves into the engine. It stays valid only while
    // `engine` lives.
    auto c = std::make_unique<RecordingCapture>();
    capture = c.get();
    engine.pcapture = std::move(c);
  }
  PeerTransportFactory Factory(const udp::endpoint& discovery) {
    PeerWiring w;
    w.bindAddress = "127.0.0.1";
    w.discoveryTarget = discovery;
    w.portInUse = [this](std::uint16_t p) { portInUse = p; };
    return MakeEnginePeerTransport(w);
  }
  // This is meaningful only after the transport has reported its port; before that, it names port
  // 0.
  udp::endpoint Endpoint() const { return Loopback(portInUse); }
  // The cast holds only because `engine.peerTransport` was made by the factory above.
  _p2p& Transport() { return static_cast<EnginePeerTransport&>(*engine.peerTransport).Transport(); }

  boost::asio::io_context& io;
  ManualTimeSource time;
  testing::RecordingUi ui;
  testing::RecordingOrbital orbital;
  std::uint16_t portInUse = 0;
  RecordingCapture* capture = nullptr;
  CQevEngine engine;
};

// Two engines share one io_context, and both aim their router searches at one loopback socket.
// That socket is bound to a free port before either engine is built, so its endpoint can be passed
// to them.
class EnginePeers : public ::testing::Test {
 protected:
  EnginePeers() {
    discovery.open(udp::v4());
    discovery.bind(Loopback(0));
    a = std::make_unique<LoopbackEngine>(io, discovery.local_endpoint());
    b = std::make_unique<LoopbackEngine>(io, discovery.local_endpoint());
  }
  // The shared io_context is run in 5 ms slices until the condition holds or 10 s of wall time
  // pass. The result is the condition's final value, so a timeout returns false.
  bool RunUntil(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_for(std::chrono::milliseconds(5));
    return done();
  }
  // Each engine lists the other as an online messenger contact at its real loopback port. The UI
  // lines are cleared so tests see only the lines their own actions cause.
  void Befriend() {
    a->engine.AddMessengerContact(L"bob");
    a->engine.SetOnlineContact(L"bob", L"127.0.0.1", b->portInUse);
    b->engine.AddMessengerContact(L"alice");
    b->engine.SetOnlineContact(L"alice", L"127.0.0.1", a->portInUse);
    a->ui.lines.clear();
    b->ui.lines.clear();
  }

  boost::asio::io_context io;
  udp::socket discovery{io};
  std::unique_ptr<LoopbackEngine> a, b;
};

// b's arena comes back in its ping answer and becomes bob's status text on a. a counts the
// answer's payload, "2;Xbox/Halo;;7.4.34;", which is 20 bytes.
TEST_F(EnginePeers, ContactPingCrossesToTheOtherEngineAndBack) {
  Befriend();
  b->engine.currentArena = L"Xbox/Halo";
  a->engine.RequeryMessengerConnections();
  auto bob = a->engine.GetMessengerContact(L"bob");
  ASSERT_TRUE(RunUntil([&] { return bob->statusText == L"Xbox/Halo"; }));
  EXPECT_EQ(b->engine.reachability, Reachability::Yes);
  EXPECT_EQ(bob->linkQuality, 3);  // the manual clock stood still: 0 ms
  EXPECT_FALSE(bob->pingSentAt);
  EXPECT_EQ(a->ui.lines,
            std::vector<std::wstring>{L"QEV_CLIENT_CONTACT_PING;bob;Xbox/Halo;0;;7.4.34;"});
  EXPECT_EQ(a->engine.traffic.bytesFromPeers, std::string("2;Xbox/Halo;;7.4.34;").size());
}

// Both engines sit in the same arena. b's status numbers 2 and 5 reach a's contact record and its
// UI line.
TEST_F(EnginePeers, ArenaPingCarriesTheStatusNumbers) {
  for (auto* e : {a.get(), b.get()}) e->engine.currentArena = L"Xbox/Halo";
  a->engine.AddArenaContact(L"bob", L"127.0.0.1", b->portInUse);
  b->engine.AddArenaContact(L"alice", L"127.0.0.1", a->portInUse);
  b->engine.arenaStatus = 2;
  b->engine.arenaStatusDetail = 5;
  a->engine.RequeryArenaConnections();
  auto bob = a->engine.GetArenaContact(L"bob");
  ASSERT_TRUE(RunUntil([&] { return bob->lastSeenAt.has_value(); }));
  EXPECT_EQ(bob->remoteStatus, 2);
  EXPECT_EQ(bob->remoteDetail, 5);
  EXPECT_EQ(a->ui.lines, std::vector<std::wstring>{L"QEV_CLIENT_ARENA_PING;bob;0;2;5;;7.4.34;"});
}

TEST_F(EnginePeers, FramesReachTheOtherEnginesLanOnlyInTheirMode) {
  Befriend();
  // The frame is 60 bytes: a broadcast destination, the console MAC as source, and EtherType
  // 0x0806 at bytes 12–13, with the rest zeros.
  Bytes frame(60, 0);
  std::fill(frame.begin(), frame.begin() + 6, 0xff);
  const std::uint8_t console[] = {0x00, 0x50, 0xf2, 0x01, 0x02, 0x03};
  std::copy(console, console + 6, frame.begin() + 6);
  frame[12] = 0x08;
  frame[13] = 0x06;
  // Each send is the letter `kind`, a ';', then the raw frame, sent through a's messenger contact
  // for bob.
  auto send = [&](char kind) {
    Bytes d;
    d.push_back(static_cast<std::uint8_t>(kind));
    d.push_back(';');
    d.insert(d.end(), frame.begin(), frame.end());
    a->engine.GetMessengerContact(L"bob")->Send(d.data(), d.size());
  };
  send('X');
  ASSERT_TRUE(RunUntil([&] { return b->capture->injected.size() == 1; }));
  EXPECT_EQ(b->capture->injected[0], frame);
  EXPECT_EQ(b->ui.lines, std::vector<std::wstring>{L"QEV_CLIENT_REMOTE_DEVICE;alice;0050F2010203;"});

  // In an arena the messenger letter is dropped by the transport; the next
  // ping shows the frame would have been taken in by now.
  b->engine.currentArena = L"Xbox/Halo";
  send('X');
  a->engine.RequeryMessengerConnections();
  auto bob = a->engine.GetMessengerContact(L"bob");
  ASSERT_TRUE(RunUntil([&] { return !bob->pingSentAt; }));
  EXPECT_EQ(b->capture->injected.size(), 1u);
}

// Start sends one datagram per entry of kRouterSearchTargets, in that order. Each is read from the
// shared discovery socket and compared with RouterSearchDatagram.
TEST_F(EnginePeers, StartSendsTheFourRouterSearchesInOrder) {
  a->engine.Start();
  for (const char* target : kRouterSearchTargets) {
    ASSERT_TRUE(RunUntil([&] { return discovery.available() > 0; }));
    // The buffer is 2048 bytes and is then cut to the size actually received.
    std::string got(2048, '\0');
    udp::endpoint from;
    got.resize(discovery.receive_from(boost::asio::buffer(got), from));
    EXPECT_EQ(got, RouterSearchDatagram(target));
    EXPECT_EQ(from.port(), a->portInUse) << "searches leave from the peer socket";
  }
}

// A router's description: a WAN IP connection service in each of two
// embedded devices, a PPP one that gets nothing, and one without a control
// path.
std::string Description() {
  return "<?xml version=\"1.0\"?>\r\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
         "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<deviceList><device><deviceList><device><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
         "<controlURL>/ctl/PPP</controlURL></service>"
         "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<controlURL>/ctl/IPConn</controlURL></service>"
         "</serviceList></device></deviceList></device>"
         "<device><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType></service>"
         "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<controlURL>/ctl/IPConn2</controlURL></service>"
         "</serviceList></device></deviceList></device></root>";
}

// Three answers name one location, yet a fetches the description once. It then posts
// AddPortMapping only to the WANIPConnection services that have a control URL, in document order:
// /ctl/IPConn, then /ctl/IPConn2. That makes exactly three requests.
TEST_F(EnginePeers, RouterAnswerLeadsToOneDescriptionFetchAndAMappingPerService) {
  test::LoopbackHttpServer router;
  router.Enqueue(test::ScriptedResponse::Http(200, "OK", Description()));
  // The answerer is bound on loopback, so it counts as a neighbour.
  udp::socket answerer(io, Loopback(0));
  const std::string location =
      "http://127.0.0.1:" + std::to_string(router.Port()) + "/rootDesc-" + std::to_string(a->portInUse) + ".xml";
  auto answer = [&](const std::string& header, const std::string& value) {
    std::string d = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n" + header + " " + value +
                    "\r\nST: upnp:rootdevice\r\n\r\n";
    answerer.send_to(boost::asio::buffer(d), a->Endpoint());
  };
  a->Transport().SearchRouters();
  // Header names carry no letter case; each search brings another answer.
  answer("LOCATION:", location);
  answer("Location:", location);
  answer("location:", location);
  // The test waits until all three requests have arrived and no mapping is still pending.
  ASSERT_TRUE(RunUntil([&] { return router.Requests().size() >= 3 && a->Transport().Mapping().Pending() == 0; }));
  auto requests = router.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].rfind("GET /rootDesc-" + std::to_string(a->portInUse) + ".xml HTTP/1.0\r\n", 0), 0u)
      << requests[0];
  // The expected SOAP body comes from the same builder, using a's address and port.
  const std::string body = WideToUtf8(BuildAddPortMapping(L"127.0.0.1", a->portInUse));
  const char* controls[] = {"/ctl/IPConn", "/ctl/IPConn2"};
  for (int i = 0; i < 2; ++i) {
    const std::string& r = requests[1 + i];
    EXPECT_EQ(r.rfind(std::string("POST ") + controls[i] + " HTTP/1.0\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("\r\nContent-Type: text/xml\r\nSOAPAction: "
                     "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n\r\n" + body),
              std::string::npos)
        << r;
  }

  // A second engine in this process with the same router fetches nothing.
  b->Transport().SearchRouters();
  // The test waits until b has counted the answer, then runs 50 ms more so that any fetch b
  // started would reach the router.
  answerer.send_to(boost::asio::buffer("HTTP/1.1 200 OK\r\nLocation: " + location + "\r\n\r\n"),
                   b->Endpoint());
  ASSERT_TRUE(RunUntil([&] { return b->engine.traffic.bytesFromPeers > 0; }));
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(router.Connections(), 3u);
}

TEST_F(EnginePeers, RouterAnswerNamingAnotherHostIsNotFollowedNorRemembered) {
  test::LoopbackHttpServer router;
  router.SetDefault(test::ScriptedResponse::Http(200, "OK", "<root/>"));
  const std::string answer = "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:" +
                             std::to_string(router.Port()) + "/d-" + std::to_string(a->portInUse) +
                             ".xml\r\n\r\n";
  a->Transport().SearchRouters();
  // From 127.0.0.2, naming 127.0.0.1: someone pointing the engine elsewhere.
  udp::socket stranger(io, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.2"), 0));
  stranger.send_to(boost::asio::buffer(answer), a->Endpoint());
  ASSERT_TRUE(RunUntil([&] { return a->engine.traffic.bytesFromPeers > 0; }));
  EXPECT_EQ(a->Transport().Mapping().Pending(), 0u);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(router.Connections(), 0u);

  // The same location from the host it names is still followed.
  udp::socket named(io, Loopback(0));
  named.send_to(boost::asio::buffer(answer), a->Endpoint());
  ASSERT_TRUE(RunUntil([&] { return router.Requests().size() == 1; }));
}

// Anyone can reach the peer port. Router answers count only while a search
// waits for them and only from a neighbour; what is remembered of them is
// bounded, however many arrive.
TEST_F(EnginePeers, RouterAnswersCountOnlyDuringASearchFromNeighboursAndStayBounded) {
  // Before any search, an answer is counted as received bytes but is not followed.
  test::LoopbackHttpServer router;
  router.SetDefault(test::ScriptedResponse::Http(200, "OK", "<root/>"));
  auto answer = [&](const std::string& path) {
    return "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:" + std::to_string(router.Port()) + path + "\r\n\r\n";
  };
  udp::socket named(io, Loopback(0));
  const std::string unasked = answer("/unasked-" + std::to_string(a->portInUse) + ".xml");
  named.send_to(boost::asio::buffer(unasked), a->Endpoint());
  ASSERT_TRUE(RunUntil([&] { return a->engine.traffic.bytesFromPeers > 0; }));
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(router.Connections(), 0u) << "no search was waiting";

  a->Transport().SearchRouters();
  // RememberedLocations is read on PortMapping itself, not on one engine's instance.
  const std::size_t before = PortMapping::RememberedLocations();
  // From the internet, whatever the answer names: nothing is followed or kept.
  for (int i = 0; i < 2000; ++i) {
    std::string d = answer("/far-" + std::to_string(i) + ".xml") + std::string(1200, 'x');
    _p2ppacket p(reinterpret_cast<std::uint8_t*>(d.data()), d.size(),
                 udp::endpoint(boost::asio::ip::make_address_v4("203.0.113.9"), 1900));
    a->Transport().Mapping().HandleRouterAnswer(p);
  }
  EXPECT_EQ(PortMapping::RememberedLocations(), before);
  EXPECT_EQ(a->Transport().Mapping().Pending(), 0u);

  // A neighbour naming ever new locations: each is followed, few are kept.
  for (std::size_t i = 0; i < 2 * PortMapping::kMaxRememberedLocations; ++i) {
    std::string d = answer("/near-" + std::to_string(a->portInUse) + "-" + std::to_string(i) + ".xml");
    _p2ppacket p(reinterpret_cast<std::uint8_t*>(d.data()), d.size(), Loopback(1900));
    a->Transport().Mapping().HandleRouterAnswer(p);
  }
  EXPECT_LE(PortMapping::RememberedLocations(), PortMapping::kMaxRememberedLocations);
  ASSERT_TRUE(RunUntil([&] { return a->Transport().Mapping().Pending() == 0; }));
  EXPECT_EQ(router.Connections(), 2 * PortMapping::kMaxRememberedLocations);
}

}  // namespace
}  // namespace qev
