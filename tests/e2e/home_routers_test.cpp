// Two homes behind home routers that translate addresses (tests/rig/homes.sh
// with QEV_RIG_NAT_A / QEV_RIG_NAT_B): console frames cross only where the
// engines' pings open a direct path through both routers. Each router keeps
// the usual home-router firewall, so nothing comes in that does not answer
// the home's own traffic or a port mapping.

#include "tests/e2e/two_homes.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace qev::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string RouterEnv(const char* natA, const char* natB) {
  return std::string("QEV_RIG_NAT_A=") + natA + " QEV_RIG_NAT_B=" + natB;
}

// A system-link search from a console and the answer of the other host; the
// same frames as the meeting without routers.
Frame Search(const Mac& from) {
  return UdpFrame(kBroadcast, from, {0, 0, 0, 1}, {255, 255, 255, 255}, 3074, 3074,
                  std::string("system link search \x01\x02\x03", 22) + std::string(40, '\x5a'));
}
Frame Answer(const Mac& to, const Mac& from) {
  return UdpFrame(to, from, {0, 0, 0, 1}, {0, 0, 0, 1}, 3074, 3074, "session offer " + std::string(60, '\xa5'));
}

// Which path the consoles' frames take. An engine with the system's choice
// of peer port registers port 0, so the server hands its contacts the public
// port it saw. Behind port-preserving NAT that is the engine's own port for
// every peer, and the two engines' pings open the direct path. Behind a
// symmetric NAT it is a port made for the server alone, and the other home's
// pings to it are dropped by the router. An engine whose router confirmed a
// UPnP mapping registers the mapped port instead, which every home reaches;
// what comes to it from a symmetric NAT's port of the moment is known by the
// path token its contact was given. Without either, the engines find no
// direct answer and go through the server's relay.
struct PathCase {
  const char* name;
  const char* natA;
  const char* natB;
  bool viaServer;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.natA << "/" << c.natB; }

const PathCase kPathCases[] = {
    {"ConeCone", "cone", "cone", false},
    {"UpnpCone", "upnp", "cone", false},
    {"UpnpSymmetric", "upnp", "symmetric", false},
    {"SymmetricCone", "symmetric", "cone", true},
    {"SymmetricSymmetric", "symmetric", "symmetric", true},
};

// The server's last logged relay count ("relay: N datagrams ..."), empty
// while it has relayed nothing.
class RouterHomes : public TwoHomes {
 protected:
  std::string LastRelayCount() {
    const std::string log = Tail(work_ / "orbital.log", 1 << 20);
    const std::size_t at = log.rfind("relay: ");
    return at == std::string::npos ? "" : log.substr(at, log.find(" datagrams", at) - at);
  }
};

class HomeRouters : public RouterHomes, public ::testing::WithParamInterface<PathCase> {
 protected:
  // Home A's router forwards a port to the home: miniupnpd took the engine's
  // mapping request, made as the engine started.
  ::testing::AssertionResult RouterForwardsAPortToHomeA() {
    std::string rules;
    test::Shell("ip netns exec " + Ns("qra") + " nft list chain inet filter prerouting_miniupnpd", &rules);
    if (rules.find("dnat ip to 192.168.1.2:") != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no port mapping on home A's router:\n"
                                         << rules << Tail(work_ / "miniupnpd-a.log");
  }
};

TEST_P(HomeRouters, ConsoleFramesCrossBothWaysDirectOrThroughTheServer) {
  const PathCase& c = GetParam();
  ASSERT_TRUE(Up(kXbox360A, kXbox360B, RouterEnv(c.natA, c.natB)));
  ASSERT_TRUE(SignInBoth());
  ASSERT_TRUE(AddEachOther());
  if (std::string(c.natA) == "upnp") {
    EXPECT_TRUE(RouterForwardsAPortToHomeA());
  }

  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  if (c.viaServer) {
    // Each engine finds no direct answer and says so to its interface.
    EXPECT_TRUE(a_->Saw("QEV_CLIENT_LINK_PATH;bob;1;", seconds(20))) << a_->Transcript();
    EXPECT_TRUE(b_->Saw("QEV_CLIENT_LINK_PATH;alice;1;", seconds(20))) << b_->Transcript();
  }
  ASSERT_TRUE(PingsAnswered());
  ASSERT_TRUE(FrameCrosses(consoleA, Search(macA_), consoleB));
  ASSERT_TRUE(FrameCrosses(consoleB, Answer(macA_, macB_), consoleA));
  // The server's own count: it logs its relay counters when they change.
  if (c.viaServer) {
    bool logged = false;
    for (int i = 0; i < 100 && !(logged = !LastRelayCount().empty()); ++i)
      std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(logged) << Tail(work_ / "orbital.log");
  } else {
    for (auto [ui, other] : {std::pair{a_.get(), "bob"}, std::pair{b_.get(), "alice"}})
      EXPECT_FALSE(ui->Saw("QEV_CLIENT_LINK_PATH;" + std::string(other) + ";1;", seconds(0)))
          << "a direct path never goes through the server";
    // Long enough for a count to be logged, were there one.
    std::this_thread::sleep_for(seconds(6));
    EXPECT_EQ(LastRelayCount(), "") << "the server relayed nothing:\n" << Tail(work_ / "orbital.log");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HomeRouters, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// A UDP socket bound to `port` inside a namespace.
class UdpEnd {
 public:
  UdpEnd(const std::string& netns, std::uint16_t port) {
    test::InNamespace inside(netns);
    if (!inside.Ok()) return;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  }
  ~UdpEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpEnd(const UdpEnd&) = delete;
  UdpEnd& operator=(const UdpEnd&) = delete;

  bool Ok() const { return ok_; }

  void SendTo(const sockaddr_in& to) { ::sendto(fd_, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to); }

  // Where the next datagram came from, if one comes within two seconds.
  std::optional<sockaddr_in> Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return std::nullopt;
    char byte;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (::recvfrom(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0) return std::nullopt;
    return from;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

sockaddr_in Address(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

class ChangingRouters : public RouterHomes {};

// Home B's router stops giving each destination a port of its own: the
// engine there sees the server report a new public port, tells alice, and
// the path that went through the server goes direct.
TEST_F(ChangingRouters, ARelayedPathGoesDirectWhenTheRouterStopsChoosingAPortPerDestination) {
  ASSERT_TRUE(Up(kXbox360A, kXbox360B, RouterEnv("cone", "symmetric")));
  ASSERT_TRUE(SignInBoth());
  ASSERT_TRUE(AddEachOther());
  ASSERT_TRUE(Line(*a_, "QEV_CLIENT_LINK_PATH;bob;1;", seconds(30)));
  ASSERT_TRUE(Line(*b_, "QEV_CLIENT_LINK_PATH;alice;1;", seconds(30)));
  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  ASSERT_TRUE(FrameCrosses(consoleA, Search(macA_), consoleB)) << "through the server";

  a_->Forget();
  b_->Forget();
  ASSERT_TRUE(Homes("nat " + id_ + " b cone")) << Tail(work_ / "rig.log");
  // The engine re-registers with every keepalive (15 s) while it relays.
  ASSERT_TRUE(Line(*a_, "QEV_CLIENT_LINK_PATH;bob;0;", seconds(60)));
  ASSERT_TRUE(Line(*b_, "QEV_CLIENT_LINK_PATH;alice;0;", seconds(60)));
  // Past the grace time of the new endpoint: had the direct pings found no
  // answer, the path would be back on the server by now.
  std::this_thread::sleep_for(seconds(6));
  EXPECT_FALSE(a_->Saw("QEV_CLIENT_LINK_PATH;bob;1;", seconds(0))) << a_->Transcript();
  EXPECT_FALSE(b_->Saw("QEV_CLIENT_LINK_PATH;alice;1;", seconds(0))) << b_->Transcript();

  // Frames cross both ways and the server's count stays where it was.
  const std::string before = LastRelayCount();
  ASSERT_TRUE(FrameCrosses(consoleA, Search(macA_), consoleB));
  ASSERT_TRUE(FrameCrosses(consoleB, Answer(macA_, macB_), consoleA));
  std::this_thread::sleep_for(seconds(6));
  EXPECT_EQ(LastRelayCount(), before) << Tail(work_ / "orbital.log");
}

// A router changed while a flow is under way (homes.sh nat) treats that
// flow's next datagrams as its new kind: a test can open or shut a path
// without the homes starting anything anew.
TEST_F(ChangingRouters, ANewKindTakesOverAFlowAlreadyUnderWay) {
  up_ = true;
  ASSERT_TRUE(
      Homes("up " + id_ + " '" + work_.string() + "'", "QEV_RIG_ENGINES=0 " + RouterEnv("symmetric", "none")))
      << Tail(work_ / "rig.log");
  constexpr std::uint16_t kHomePort = 40123;
  UdpEnd home(Ns("qha"), kHomePort), server(Ns("qsrv"), 40124);
  ASSERT_TRUE(home.Ok() && server.Ok());
  const sockaddr_in toServer = Address("10.77.0.1", 40124);

  // One exchange: the port the server sees, once its answer came home.
  auto publicPort = [&]() -> std::optional<std::uint16_t> {
    home.SendTo(toServer);
    const auto seen = server.Receive();
    if (!seen) return std::nullopt;
    server.SendTo(*seen);
    if (!home.Receive()) return std::nullopt;
    return ntohs(seen->sin_port);
  };

  // A symmetric NAT picks a random port (the home's own only by a chance of
  // one in tens of thousands).
  const auto symmetric = publicPort();
  ASSERT_TRUE(symmetric);
  EXPECT_NE(*symmetric, kHomePort);
  EXPECT_EQ(publicPort(), symmetric) << "one flow keeps its port";

  ASSERT_TRUE(Homes("nat " + id_ + " a cone")) << Tail(work_ / "rig.log");
  EXPECT_EQ(publicPort(), kHomePort);

  ASSERT_TRUE(Homes("nat " + id_ + " a symmetric")) << Tail(work_ / "rig.log");
  const auto again = publicPort();
  ASSERT_TRUE(again);
  EXPECT_NE(*again, kHomePort);
}

}  // namespace
}  // namespace qev::e2e
