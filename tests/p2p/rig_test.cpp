// Rigs: real engines with the real peer transport in network namespaces made
// here. Two engines ping each other and pass a console frame over a veth
// onto a console's segment; a real miniupnpd as the home router receives the
// engine's port mapping. Root only; skipped elsewhere.

#include "engine/core/engine.h"
#include "engine/p2p/engine_peer.h"
#include "tests/p2p/packet_injector.h"
#include "tests/support/engine_harness.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace qev {
namespace {

using namespace std::chrono_literals;
using test::Netns;
using test::NsThread;

int ClassOf(const std::uint8_t* mac) {
  if (mac[0] == 0xff && mac[1] == 0xff && mac[2] == 0xff) return 255;
  if (mac[0] == 0x00 && mac[1] == 0x50 && mac[2] == 0xf2) return 2;
  return 0;
}

// An engine object whose I/O thread lives in a namespace, with the real
// transport bound to 0.0.0.0 and a port the system chooses.
class NsEngine {
 public:
  NsEngine(const Netns& ns, const std::string& injectOn = "") : thread_(ns) {
    if (!thread_.entered()) return;
    thread_.Call([&] {
      time_ = std::make_unique<AsioTimeSource>(thread_.io());
      PeerWiring wiring;
      wiring.portInUse = [this](std::uint16_t p) { port = p; };
      engine = std::make_unique<CQevEngine>(
          EngineServices{thread_.io(), *time_, ui, orbital, MakeEnginePeerTransport(wiring), {}},
          testing::TestSettings());
      engine->consoleClassOf = ClassOf;
      if (!injectOn.empty()) {
        auto capture = std::make_unique<test::PacketInjector>(injectOn);
        injector = capture.get();
        engine->pcapture = std::move(capture);
      }
    });
  }
  ~NsEngine() {
    if (thread_.entered()) thread_.Call([&] { engine.reset(); });
  }

  bool ok() const { return engine != nullptr; }
  template <class F>
  auto Do(F fn) { return thread_.Call([&] { return fn(*engine); }); }
  // Waits for `done` (asked on the engine's thread).
  bool Await(const std::function<bool(CQevEngine&)>& done, std::chrono::seconds limit = 10s) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (Do(done)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::uint16_t port = 0;
  testing::RecordingUi ui;
  testing::RecordingOrbital orbital;
  test::PacketInjector* injector = nullptr;
  std::unique_ptr<CQevEngine> engine;

 private:
  NsThread thread_;
  std::unique_ptr<AsioTimeSource> time_;
};

class PeerRig : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(PeerRig, TwoEnginesPingAndPassAConsoleFrameOverAVeth) {
  Netns homeA("qa"), homeB("qb"), console("qc");
  ASSERT_TRUE(homeA.Ok() && homeB.Ok() && console.Ok());
  ASSERT_TRUE(test::Link(homeA, "wan0", "10.93.0.1/24", homeB, "wan0", "10.93.0.2/24"));
  ASSERT_TRUE(test::Link(homeB, "lan0", "", console, "con0", ""));

  NsEngine a(homeA), b(homeB, "lan0");
  ASSERT_TRUE(a.ok() && b.ok() && b.injector && b.injector->ok());
  NsThread consoleThread(console);
  auto reader = consoleThread.Call([] { return std::make_unique<test::FrameReader>("con0"); });
  ASSERT_TRUE(reader->ok());

  a.Do([&](CQevEngine& e) {
    e.AddMessengerContact(L"bob");
    e.SetOnlineContact(L"bob", L"10.93.0.2", b.port);
    return 0;
  });
  b.Do([&](CQevEngine& e) {
    e.AddMessengerContact(L"alice");
    e.SetOnlineContact(L"alice", L"10.93.0.1", a.port);
    e.currentArena = L"";
    return 0;
  });

  // Pings both ways.
  a.Do([](CQevEngine& e) { e.RequeryMessengerConnections(); return 0; });
  b.Do([](CQevEngine& e) { e.RequeryMessengerConnections(); return 0; });
  ASSERT_TRUE(a.Await([](CQevEngine& e) {
    auto bob = e.GetMessengerContact(L"bob");
    return !bob->pingSentAt && bob->linkQuality >= 3 && bob->statusText.empty();
  }));
  ASSERT_TRUE(b.Await([](CQevEngine& e) { return e.GetMessengerContact(L"alice")->linkQuality >= 3; }));
  EXPECT_EQ(a.Do([](CQevEngine& e) { return e.reachability; }), Reachability::Yes);
  EXPECT_EQ(b.Do([](CQevEngine& e) { return e.reachability; }), Reachability::Yes);

  // A console's broadcast ARP leaves engine A and lands on B's console segment.
  std::vector<std::uint8_t> frame(60, 0);
  std::fill(frame.begin(), frame.begin() + 6, 0xff);
  const std::uint8_t consoleMac[] = {0x00, 0x50, 0xf2, 0x0a, 0x0b, 0x0c};
  std::copy(consoleMac, consoleMac + 6, frame.begin() + 6);
  frame[12] = 0x08;
  frame[13] = 0x06;
  frame[20] = 0x55;  // something to recognise
  a.Do([&](CQevEngine& e) {
    std::vector<std::uint8_t> d = {'X', ';'};
    d.insert(d.end(), frame.begin(), frame.end());
    e.GetMessengerContact(L"bob")->Send(d.data(), d.size());
    return 0;
  });
  auto got = reader->Next(0x0806, 10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, frame);
  EXPECT_EQ(b.Do([](CQevEngine& e) { return e.GetMessengerContact(L"alice")->devices.size(); }), 1u);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(PeerRig, RealRouterMapsThePeerPortToTheEngine) {
  char dirTemplate[] = "/tmp/qevupnpXXXXXX";
  ASSERT_TRUE(mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { std::filesystem::remove_all(path); }
  } removeDir{dir};

  Netns router("qr"), home("qe");
  ASSERT_TRUE(router.Ok() && home.Ok());
  ASSERT_TRUE(test::Link(router, "lan0", "10.94.0.1/24", home, "eth0", "10.94.0.2/24"));
  // The searches are multicast: they need a route, here the default one.
  ASSERT_EQ(home.Run("ip route add default via 10.94.0.1"), 0);
  // The router's outside: an address that is not private, on a veth whose
  // other end stays in the router's namespace. Nothing is ever sent to it.
  ASSERT_EQ(router.Run("ip link add wan0 type veth peer name wan1 && ip addr add 11.22.33.44/24 dev wan0 && "
                       "ip link set wan0 up && ip link set wan1 up"),
            0);
  std::ofstream(dir + "/nft.conf") << R"(table inet filter {
  chain miniupnpd {
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
  chain forward {
    type filter hook forward priority 0; policy accept;
    jump miniupnpd
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
  }
}
)";
  ASSERT_EQ(router.Run("nft -f " + dir + "/nft.conf"), 0);
  std::ofstream(dir + "/miniupnpd.conf") << "ext_ifname=wan0\nlistening_ip=lan0\nport=5000\n"
                                            "enable_upnp=yes\nenable_natpmp=no\nsecure_mode=no\n"
                                            "force_igd_desc_v1=yes\n"
                                            "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                                            "allow 1024-65535 10.94.0.0/24 1024-65535\n"
                                            "deny 0-65535 0.0.0.0/0 0-65535\n";
  const std::string log = dir + "/miniupnpd.log";
  test::Process miniupnpd(router.Name(),
                          {"miniupnpd", "-d", "-f", dir + "/miniupnpd.conf", "-P", dir + "/miniupnpd.pid"}, {}, log);
  ASSERT_TRUE(miniupnpd.Started());
  // The engine searches once only: the router must have joined the SSDP
  // group before the engine starts, or it never hears the search.
  auto ready = [&] {
    return router.Run("ip maddr show dev lan0 | grep -q 239.255.255.250") == 0 &&
           test::ReadFile(log).find("HTTP listening") != std::string::npos;
  };
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!ready() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(ready()) << test::ReadFile(log);

  NsEngine engine(home);
  ASSERT_TRUE(engine.ok());
  engine.Do([](CQevEngine& e) { e.Start(); return 0; });

  // The router answers each search after up to MX (3) seconds.
  const std::string port = std::to_string(engine.port);
  const std::string mapping = "UDP " + port + "->10.94.0.2:" + port + " 'Selvo Qev'";
  std::string listing;
  give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    home.Run("upnpc -u http://10.94.0.1:5000/rootDesc.xml -l", &listing);
    if (listing.find(mapping) != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(listing.find(mapping), std::string::npos) << listing << test::ReadFile(log);
  // upnpc speaks HTTP/1.1; the engine HTTP/1.0.
  const std::string engineFetch = "GET /rootDesc.xml (HTTP/1.0)";
  EXPECT_EQ(Count(test::ReadFile(log), engineFetch), 1u);

  // A second start in this process: the router answers again, but its
  // description is not fetched again.
  NsEngine second(home);
  ASSERT_TRUE(second.ok());
  second.Do([](CQevEngine& e) { e.Start(); return 0; });
  ASSERT_TRUE(second.Await([](CQevEngine& e) { return e.traffic.bytesFromPeers > 0; }, 10s));
  std::this_thread::sleep_for(3500ms);  // the rest of the answers
  EXPECT_EQ(Count(test::ReadFile(log), engineFetch), 1u);
}

}  // namespace
}  // namespace qev
