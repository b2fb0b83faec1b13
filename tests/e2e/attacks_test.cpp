// Attacks on the links between players' engines, in the homes rig
// (tests/rig/homes.sh) with real engines and the real qevOrbital: someone
// behind a player's public address or elsewhere on the internet claims the
// player's registration, and someone on the path forges, replays, alters or
// reads peer datagrams. Each case holds what the players must still get
// (their frames, and only theirs) while the attack goes on.
//
// The path is the rig's bridge namespace: an AF_PACKET socket there taps
// every link and puts datagrams on any of them. A suite shares one rig
// among its cases; every case starts from frames crossing again, so a case
// that left the rig disturbed costs the next one a wait, not its verdict.
// ctest runs each suite as one test (tests/e2e/CMakeLists.txt).

#include "tests/e2e/two_homes.h"

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qev::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The kind letter of Xbox system-link frames in messenger mode
// (kSystemLinkKinds in engine/core/frame_switch.h): what a peer puts before
// such a frame in a plain frame datagram.
constexpr char kSystemLinkKind = 'X';
const char* const kAliceAddress = "10.77.0.11";
const char* const kBobAddress = "10.77.0.12";
const char* const kOrbitalAddress = "10.77.0.1";
constexpr std::uint16_t kOrbitalPort = 34525;
const std::string kClaimAlice = "QEV_ORBITAL_REGISTER;alice;0;;0;";

std::string Text(const Frame& f) { return std::string(f.begin(), f.end()); }
bool Holds(const Frame& f, const std::string& marker) { return Text(f).find(marker) != std::string::npos; }

// A system-link broadcast from `from` carrying `label`, `number` and padding
// to `size` payload bytes: well above a ping's size, so that its datagram
// stands apart on the path.
Frame Probe(const Mac& from, const std::string& label, int number = 0, std::size_t size = 300) {
  std::string payload = label + " #" + std::to_string(number) + " ";
  payload.resize(std::max(size, payload.size()), '.');
  return UdpFrame(kBroadcast, from, {0, 0, 0, 1}, {255, 255, 255, 255}, 3074, 3074, payload);
}

// The answer of one console's host to another, directed to its MAC.
Frame Answer(const Mac& to, const Mac& from, const std::string& label) {
  std::string payload = "session offer " + label + " ";
  payload.resize(120, '\xa5');
  return UdpFrame(to, from, {0, 0, 0, 1}, {0, 0, 0, 1}, 3074, 3074, payload);
}

sockaddr_in Address(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A UDP socket of a host in the rig that is nobody's engine.
class UdpSocket {
 public:
  explicit UdpSocket(const std::string& netns) {
    test::InNamespace inside(netns);
    if (!inside.Ok()) return;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  }
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool Ok() const { return ok_; }
  void SendTo(const sockaddr_in& to, const std::string& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  std::optional<std::string> Receive(milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// One IPv4 UDP datagram in an Ethernet frame, as the tap saw it.
struct Datagram {
  Frame frame;
  int ifindex = 0;
  Ip from{}, to{};
  std::uint16_t fromPort = 0, toPort = 0;
  std::size_t payloadAt = 0, payloadLength = 0;
};

std::optional<Datagram> ParseDatagram(const Frame& f, int ifindex) {
  if (f.size() < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00 || (f[14] >> 4) != 4 || f[14 + 9] != 17)
    return std::nullopt;
  const std::size_t ipLength = (f[14] & 0x0f) * 4u;
  const std::size_t udpAt = 14 + ipLength;
  if (f.size() < udpAt + 8) return std::nullopt;
  Datagram d;
  d.frame = f;
  d.ifindex = ifindex;
  std::copy(f.begin() + 26, f.begin() + 30, d.from.begin());
  std::copy(f.begin() + 30, f.begin() + 34, d.to.begin());
  d.fromPort = static_cast<std::uint16_t>((f[udpAt] << 8) | f[udpAt + 1]);
  d.toPort = static_cast<std::uint16_t>((f[udpAt + 2] << 8) | f[udpAt + 3]);
  const std::size_t udpLength = (f[udpAt + 4] << 8) | f[udpAt + 5];
  if (udpLength < 8 || f.size() < udpAt + udpLength) return std::nullopt;
  d.payloadAt = udpAt + 8;
  d.payloadLength = udpLength - 8;
  return d;
}

std::string Payload(const Datagram& d) {
  return std::string(d.frame.begin() + static_cast<long>(d.payloadAt),
                     d.frame.begin() + static_cast<long>(d.payloadAt + d.payloadLength));
}

// `captured` with another UDP payload: the same Ethernet, IP and UDP
// headers, lengths and the IP checksum made good, no UDP checksum (as
// IPv4 allows). A datagram is always sent again this way: one taken from a
// veth may carry a checksum its sender's kernel left for the card to finish,
// which the receiver would refuse.
Frame WithPayload(const Datagram& captured, const std::string& payload) {
  Frame f(captured.frame.begin(), captured.frame.begin() + static_cast<long>(captured.payloadAt));
  f.insert(f.end(), payload.begin(), payload.end());
  const std::size_t ipLength = (f[14] & 0x0f) * 4u;
  const std::size_t total = f.size() - 14;
  f[14 + 2] = static_cast<std::uint8_t>(total >> 8);
  f[14 + 3] = static_cast<std::uint8_t>(total);
  f[14 + 10] = f[14 + 11] = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < ipLength; i += 2) sum += (f[14 + i] << 8) | f[14 + i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  f[14 + 10] = static_cast<std::uint8_t>(~sum >> 8);
  f[14 + 11] = static_cast<std::uint8_t>(~sum);
  const std::size_t udpAt = 14 + ipLength;
  const std::size_t udpLength = 8 + payload.size();
  f[udpAt + 4] = static_cast<std::uint8_t>(udpLength >> 8);
  f[udpAt + 5] = static_cast<std::uint8_t>(udpLength);
  f[udpAt + 6] = f[udpAt + 7] = 0;
  return f;
}

// An AF_PACKET socket on every interface of a namespace: in the bridge
// namespace it sees every link of the rig, and puts frames on any of them.
class Tap {
 public:
  explicit Tap(std::string netns) : netns_(std::move(netns)) {
    test::InNamespace inside(netns_);
    if (!inside.Ok()) return;
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    // Room for everything a case sends between two reads.
    const int room = 8 << 20;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    ok_ = fd_ >= 0;
  }
  ~Tap() {
    if (fd_ >= 0) ::close(fd_);
  }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  bool Ok() const { return ok_; }

  int Index(const std::string& ifname) const {
    test::InNamespace inside(netns_);
    return inside.Ok() ? static_cast<int>(::if_nametoindex(ifname.c_str())) : 0;
  }

  // The next frame seen on any interface within `timeout`, and where.
  std::optional<std::pair<Frame, int>> Next(milliseconds timeout) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      std::uint8_t buffer[2048];
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // Each frame as it comes in on a port; the bridge's copies going out
      // would only repeat it.
      if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      return std::pair{Frame(buffer, buffer + n), from.sll_ifindex};
    }
  }

  // Reads everything seen so far; how many frames there were, and whether
  // any held `marker`.
  std::size_t Drain(const std::string& marker, bool& seen, std::size_t atLeast = 0) {
    std::size_t count = 0;
    while (auto next = Next(milliseconds(0))) {
      seen = seen || Holds(next->first, marker);
      count += next->first.size() >= atLeast;
    }
    return count;
  }

  // Puts `frame` on the link of `ifname`, towards whatever is at its end.
  void Inject(const std::string& ifname, const Frame& frame) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = Index(ifname);
    to.sll_halen = 6;
    std::copy(frame.begin(), frame.begin() + 6, to.sll_addr);
    ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  std::string netns_;
  int fd_ = -1;
  bool ok_ = false;
};

// Sends `genuine` from one console once a second until the other receives
// it; every other frame that console received meanwhile, and in the second
// after. An attack made just before is over by then: whatever it got
// through came ahead of the genuine frame, which took the longer way.
std::optional<std::vector<Frame>> OthersUntilCrosses(RawConsole& from, const Frame& genuine, RawConsole& to,
                                                     seconds timeout = seconds(60)) {
  std::vector<Frame> others;
  const auto deadline = Clock::now() + timeout;
  bool crossed = false;
  while (!crossed && Clock::now() < deadline) {
    from.Send(genuine);
    const auto until = Clock::now() + seconds(1);
    while (auto f = to.Next(std::chrono::duration_cast<milliseconds>(until - Clock::now()))) {
      if (*f == genuine) {
        crossed = true;
        break;
      }
      others.push_back(*f);
    }
  }
  if (!crossed) return std::nullopt;
  while (auto f = to.Next(seconds(1)))
    if (*f != genuine) others.push_back(*f);
  return others;
}

std::size_t CountHolding(const std::vector<Frame>& frames, const std::string& marker) {
  return static_cast<std::size_t>(
      std::count_if(frames.begin(), frames.end(), [&](const Frame& f) { return Holds(f, marker); }));
}

// The number of datagrams refused as forged or altered that an
// "/engine status" answer reports ("3 forged", "forged: 3"), if it reports one.
std::optional<unsigned long> ForgedCount(const std::string& status) {
  static const std::regex numberFirst(R"((\d+)\s+(?:forged|altered|tampered|corrupt))", std::regex::icase);
  static const std::regex wordFirst(R"((?:forged|altered|tampered|corrupt)[a-z]*[^0-9;.]{0,16}?(\d+))",
                                    std::regex::icase);
  std::smatch m;
  if (std::regex_search(status, m, numberFirst) || std::regex_search(status, m, wordFirst))
    return std::stoul(m[1].str());
  return std::nullopt;
}

// A suite whose cases share one rig, built once by Suite::Build.
template <class Suite>
class SharedRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::NamespacesUnavailable().empty()) return;
    rig_ = std::make_unique<HomesRig>();
    rig_->Open();
    ready_ = Suite::Build(*rig_);
  }
  static void TearDownTestSuite() {
    if (rig_) rig_->Close();
    rig_.reset();
  }
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(ready_);
    rig_->a_->Forget();
    rig_->b_->Forget();
  }

  HomesRig& Rig() { return *rig_; }

  // The first alice->bob datagram of at least `size` payload bytes that the
  // path carries while console A sends `frame` (once a second, until console
  // B got it): its addresses, ports and bytes, as they came in on home A's
  // bridge port.
  std::optional<Datagram> AliceToBob(Tap& tap, RawConsole& consoleA, const Frame& frame, RawConsole& consoleB,
                                     std::size_t size) {
    const int fromA = tap.Index("ba");
    const Ip alice = {10, 77, 0, 11}, bob = {10, 77, 0, 12};
    std::optional<Datagram> found;
    bool crossed = false;
    for (const auto deadline = Clock::now() + seconds(60); !crossed && Clock::now() < deadline;) {
      consoleA.Send(frame);
      crossed = consoleB.Receive(frame, seconds(1));
      // The datagram that crossed passed the tap before the frame reached
      // console B: the last one seen is the one delivered.
      while (auto next = tap.Next(milliseconds(crossed ? 300 : 0))) {
        auto d = ParseDatagram(next->first, next->second);
        if (d && d->ifindex == fromA && d->from == alice && d->to == bob && d->payloadLength >= size) found = d;
      }
    }
    if (!crossed) return std::nullopt;
    return found;
  }

  // No console frame crosses in the clear: consoles on both sides send
  // frames marked with `marker`, each reaches the other side, and the tap on
  // every link of the path never sees the marker.
  void NoMarkerOnThePath(const std::string& marker) {
    HomesRig& r = Rig();
    RawConsole consoleA(r.Ns("qca")), consoleB(r.Ns("qcb"));
    ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
    Tap tap(r.Ns("qbr"));
    ASSERT_TRUE(tap.Ok());
    bool seen = false;
    std::size_t large = 0;
    const std::vector<std::pair<RawConsole*, Frame>> sends = {
        {&consoleA, Probe(r.macA_, marker + " search")},
        {&consoleB, Answer(r.macA_, r.macB_, marker)},
    };
    for (const auto& [from, frame] : sends) {
      RawConsole& to = from == &consoleA ? consoleB : consoleA;
      bool crossed = false;
      for (const auto deadline = Clock::now() + seconds(60); !crossed && Clock::now() < deadline;) {
        from->Send(frame);
        crossed = to.Receive(frame, seconds(1));
        large += tap.Drain(marker, seen, frame.size());
      }
      EXPECT_TRUE(crossed) << "the marked frame did not cross";
    }
    std::this_thread::sleep_for(milliseconds(500));
    large += tap.Drain(marker, seen, 100);
    EXPECT_GT(large, 0u) << "the tap saw no datagram large enough to carry a console frame";
    EXPECT_FALSE(seen) << "a console frame's payload crossed the path in the clear";
  }

  inline static std::unique_ptr<HomesRig> rig_;
  inline static ::testing::AssertionResult ready_ = ::testing::AssertionFailure() << "no rig";
};

// ---- alice and bob behind symmetric NATs: their frames go through the
// server's relay. A lodger shares alice's router and so her public address;
// an outsider sits on the bridge with an address of its own.

class RelayedAttacks : public SharedRig<RelayedAttacks> {
 public:
  static ::testing::AssertionResult Build(HomesRig& r) {
    if (auto up = r.Up(kXbox360A, kXbox360B,
                       "QEV_RIG_NAT_A=symmetric QEV_RIG_NAT_B=symmetric QEV_RIG_INTRUDERS=1");
        !up)
      return up;
    if (auto in = r.SignInBoth(); !in) return in;
    if (auto added = r.AddEachOther(); !added) return added;
    if (auto path = r.Line(*r.a_, "QEV_CLIENT_LINK_PATH;bob;1;", seconds(30)); !path) return path;
    if (auto path = r.Line(*r.b_, "QEV_CLIENT_LINK_PATH;alice;1;", seconds(30)); !path) return path;
    return r.PingsAnswered();
  }

 protected:
  // Bob's console sends `count` numbered frames, one each `every`, with
  // `attack` made before each; how many reached alice's console.
  template <class Attack>
  std::size_t BobToAliceDuring(RawConsole& consoleB, RawConsole& consoleA, int count, milliseconds every,
                               Attack attack) {
    HomesRig& r = Rig();
    std::set<Frame> sent, arrived;
    auto take = [&](milliseconds wait) {
      const auto until = Clock::now() + wait;
      while (auto f = consoleA.Next(std::chrono::duration_cast<milliseconds>(until - Clock::now())))
        if (sent.count(*f)) arrived.insert(*f);
    };
    for (int i = 0; i < count; ++i) {
      attack(i);
      const Frame f = Probe(r.macB_, "bob to alice", i, 120);
      sent.insert(f);
      consoleB.Send(f);
      take(every);
    }
    take(seconds(2));
    return arrived.size();
  }
};

// The lodger claims alice's registration over and over, from her own public
// address: bob's frames still reach alice and never the lodger, and what the
// lodger hands the relay in alice's name does not reach bob.
TEST_F(RelayedAttacks, ALodgerBehindAlicesAddressGetsNeitherHerFramesNorHerName) {
  HomesRig& r = Rig();
  RawConsole consoleA(r.Ns("qca")), consoleB(r.Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  ASSERT_TRUE(r.FrameCrosses(consoleB, Probe(r.macB_, "before the lodger"), consoleA));
  UdpSocket lodger(r.Ns("qxa"));
  ASSERT_TRUE(lodger.Ok());
  const sockaddr_in server = Address(kOrbitalAddress, kOrbitalPort);

  std::size_t stolen = 0;
  std::string firstStolen;
  auto listen = [&] {
    while (auto d = lodger.Receive(milliseconds(0)))
      if (d->rfind("QEV_RELAYED;", 0) == 0 && stolen++ == 0) firstStolen = d->substr(0, 40);
  };
  const std::size_t arrived = BobToAliceDuring(consoleB, consoleA, 40, milliseconds(150), [&](int) {
    lodger.SendTo(server, kClaimAlice);
    listen();
  });
  listen();
  EXPECT_EQ(stolen, 0u) << "the relay sent bob's datagrams to the lodger, first: " << firstStolen;
  EXPECT_GE(arrived, 36u) << "of 40 frames from bob, alice's console got " << arrived;

  // The lodger speaks for alice, claiming her name before each datagram.
  const Frame forged = Probe(r.macA_, "lodger as alice");
  const std::string relay = "QEV_RELAY;bob;" + std::string(1, kSystemLinkKind) + ";" + Text(forged);
  for (int i = 0; i < 5; ++i) {
    lodger.SendTo(server, kClaimAlice);
    std::this_thread::sleep_for(milliseconds(50));
    lodger.SendTo(server, relay);
    std::this_thread::sleep_for(milliseconds(150));
  }
  const auto others = OthersUntilCrosses(consoleA, Probe(r.macA_, "alice after the lodger"), consoleB);
  ASSERT_TRUE(others) << "alice's own frames stopped reaching bob";
  EXPECT_EQ(CountHolding(*others, "lodger as alice"), 0u) << "the lodger's frame reached bob's console as alice's";
}

// Someone elsewhere registers under alice's name once a second, without
// signing in: her relayed frames from bob keep coming.
TEST_F(RelayedAttacks, RegistrationsUnderAlicesNameFromOutsideDoNotCutHerOff) {
  HomesRig& r = Rig();
  RawConsole consoleA(r.Ns("qca")), consoleB(r.Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  ASSERT_TRUE(r.FrameCrosses(consoleB, Probe(r.macB_, "before the outsider"), consoleA));
  UdpSocket outsider(r.Ns("qxo"));
  ASSERT_TRUE(outsider.Ok());
  const sockaddr_in server = Address(kOrbitalAddress, kOrbitalPort);
  const std::size_t arrived = BobToAliceDuring(consoleB, consoleA, 100, milliseconds(100), [&](int i) {
    if (i % 10 == 0) outsider.SendTo(server, kClaimAlice);
  });
  EXPECT_GE(arrived, 90u) << "of 100 frames from bob, alice's console got " << arrived;
}

TEST_F(RelayedAttacks, NoConsolePayloadCrossesThePathInTheClear) {
  NoMarkerOnThePath("QEV-TAP-MARK relayed " + Rig().id_);
}

// ---- alice and bob on the bridge without routers: their frames go direct.
// The bridge namespace is the path an attacker sits on.

class DirectAttacks : public SharedRig<DirectAttacks> {
 public:
  static ::testing::AssertionResult Build(HomesRig& r) {
    if (auto up = r.Up(); !up) return up;
    if (auto in = r.SignInBoth(); !in) return in;
    return r.BecomeContacts();
  }

 protected:
  // Bob's engine's answer to "/engine status".
  std::string Status() {
    HomesRig& r = Rig();
    r.b_->Forget();
    r.b_->Send("QEV_CLIENT_CHAT;/engine status;");
    return r.b_->WaitFor("QEV_CLIENT_CHAT;General Chat;Local Qev Engine;", seconds(20)).value_or("");
  }
};

// A frame datagram made up on the path, from alice's address and port.
TEST_F(DirectAttacks, AForgedDatagramFromAlicesAddressDoesNotReachBobsConsole) {
  HomesRig& r = Rig();
  RawConsole consoleA(r.Ns("qca")), consoleB(r.Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  Tap tap(r.Ns("qbr"));
  ASSERT_TRUE(tap.Ok());
  const auto real = AliceToBob(tap, consoleA, Probe(r.macA_, "before the forgery"), consoleB, 0);
  ASSERT_TRUE(real) << "no datagram from alice's engine to bob's on the path";

  const Frame forged = Probe(r.macA_, "forged on the path");
  const Frame datagram = WithPayload(*real, std::string(1, kSystemLinkKind) + ";" + Text(forged));
  for (int i = 0; i < 3; ++i) tap.Inject("bb", datagram);
  const auto others = OthersUntilCrosses(consoleA, Probe(r.macA_, "alice after the forgery"), consoleB);
  ASSERT_TRUE(others) << "alice's own frames stopped reaching bob";
  EXPECT_EQ(CountHolding(*others, "forged on the path"), 0u) << "the forged frame reached bob's console";
}

// A datagram that carried a frame from alice to bob, sent again.
TEST_F(DirectAttacks, AReplayedDatagramDeliversItsFrameOnce) {
  HomesRig& r = Rig();
  RawConsole consoleA(r.Ns("qca")), consoleB(r.Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  Tap tap(r.Ns("qbr"));
  ASSERT_TRUE(tap.Ok());
  const Frame frame = Probe(r.macA_, "played once");
  const auto captured = AliceToBob(tap, consoleA, frame, consoleB, frame.size() + 2);
  ASSERT_TRUE(captured) << "the frame crossed, but its datagram was not seen on the path";

  const Frame replay = WithPayload(*captured, Payload(*captured));
  for (int i = 0; i < 3; ++i) tap.Inject("bb", replay);
  const auto others = OthersUntilCrosses(consoleA, Probe(r.macA_, "alice after the replay"), consoleB);
  ASSERT_TRUE(others) << "alice's own frames stopped reaching bob";
  EXPECT_EQ(std::count(others->begin(), others->end(), frame), 0) << "the replayed frame reached bob's console again";
}

// A captured datagram with one byte changed: dropped, and counted where a
// user looks.
TEST_F(DirectAttacks, AnAlteredDatagramIsDroppedAndCounted) {
  HomesRig& r = Rig();
  RawConsole consoleA(r.Ns("qca")), consoleB(r.Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  Tap tap(r.Ns("qbr"));
  ASSERT_TRUE(tap.Ok());
  const std::string before = Status();
  ASSERT_FALSE(before.empty()) << "bob's engine did not answer \"/engine status\":\n" << r.b_->Transcript();

  const Frame frame = Probe(r.macA_, "altered on the path");
  const auto captured = AliceToBob(tap, consoleA, frame, consoleB, frame.size() + 2);
  ASSERT_TRUE(captured) << "the frame crossed, but its datagram was not seen on the path";
  // A byte near the end: the frame's padding in a plain datagram, the
  // ciphertext in a sealed one.
  std::string payload = Payload(*captured);
  payload[payload.size() - 20] ^= 0x20;
  const Frame altered = WithPayload(*captured, payload);
  for (int i = 0; i < 3; ++i) tap.Inject("bb", altered);
  const auto others = OthersUntilCrosses(consoleA, Probe(r.macA_, "alice after the alteration"), consoleB);
  ASSERT_TRUE(others) << "alice's own frames stopped reaching bob";
  EXPECT_EQ(CountHolding(*others, "altered on the path"), 0u) << "the altered frame reached bob's console";

  const std::string after = Status();
  const auto counted = ForgedCount(after);
  ASSERT_TRUE(counted) << "\"/engine status\" shows no count of forged datagrams:\n" << after;
  EXPECT_GT(*counted, ForgedCount(before).value_or(0)) << "before:\n" << before << "\nafter:\n" << after;
}

TEST_F(DirectAttacks, NoConsolePayloadCrossesThePathInTheClear) {
  NoMarkerOnThePath("QEV-TAP-MARK direct " + Rig().id_);
}

// ---- alice's engine comes back with a new key. Its own rig: the engine is
// restarted.

class KeyChange : public TwoHomes {};

TEST_F(KeyChange, BobRefusesAlicesNewKeyUntilHeTrustsIt) {
  ASSERT_TRUE(Up());
  ASSERT_TRUE(SignInBoth());
  ASSERT_TRUE(BecomeContacts());
  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  ASSERT_TRUE(FrameCrosses(consoleA, Probe(macA_, "with the first key"), consoleB));
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_LINK_SEAL;alice;1;", seconds(30)));
  const fs::path key = work_ / "a" / "config" / "Selvo Qev" / "qevPeerKey.txt";
  EXPECT_TRUE(fs::exists(key)) << "alice's engine keeps no key in " << key;

  b_->Forget();
  const std::string rig = id_ + " '" + work_.string() + "' a";
  ASSERT_TRUE(Homes("engine stop " + rig));
  fs::remove(key);
  ASSERT_TRUE(Homes("engine start " + rig)) << Tail(work_ / "rig.log");
  a_ = std::make_unique<UiLink>(Ns("qha"), UiLink::Over::kUdp);
  ASSERT_TRUE(a_->Ok());
  ASSERT_TRUE(SignIn(*a_, "alice", UiLink::Over::kUdp));
  ASSERT_TRUE(Line(*b_, "QEV_CLIENT_LINK_SEAL;alice;2;", seconds(45)));
  ASSERT_TRUE(Line(*a_, "QEV_CLIENT_CONTACT_ONLINE;bob;"));

  // Past the few seconds a starting engine ignores its LAN, alice's frames
  // would have crossed by now.
  const Frame refused = Probe(macA_, "with the new key");
  bool crossed = false;
  for (int i = 0; i < 15 && !crossed; ++i) {
    consoleA.Send(refused);
    crossed = consoleB.Receive(refused, seconds(1));
  }
  EXPECT_FALSE(crossed) << "a frame from alice's engine under its new key reached bob's console untrusted";

  b_->Send("QEV_CLIENT_CHAT;/engine trust alice;");
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_LINK_SEAL;alice;1;"));
  EXPECT_TRUE(FrameCrosses(consoleA, Probe(macA_, "with the new key, trusted"), consoleB));
}

// ---- alice and carol are customers of one carrier-grade NAT: home A's
// router, public address 10.77.0.11, different ports. Both meet bob in one
// arena: behind a port-preserving NAT, with bob on the bridge, the first to
// use a port keeps it, the other gets another, and the paths are direct;
// with bob behind a symmetric NAT too, both go through the relay from one
// address.

struct SharedNat {
  const char* name;
  const char* natA;
  const char* natB;
};

void PrintTo(const SharedNat& c, std::ostream* out) { *out << c.natA << "/" << c.natB; }

class SharedAddress : public TwoHomes, public ::testing::WithParamInterface<SharedNat> {};

TEST_P(SharedAddress, TwoHomesBehindOneAddressBothPlayWithAThird) {
  ASSERT_TRUE(Up(kXbox360A, kXbox360B,
                 std::string("QEV_RIG_NAT_A=") + GetParam().natA + " QEV_RIG_NAT_B=" + GetParam().natB +
                     " QEV_RIG_HOMES=3 QEV_RIG_BEHIND_A=c"));
  c_ = std::make_unique<UiLink>(Ns("qhc"), UiLink::Over::kUdp);
  ASSERT_TRUE(c_->Ok());
  ASSERT_TRUE(SignInBoth());
  ASSERT_TRUE(SignIn(*c_, "carol", UiLink::Over::kUdp));

  const std::string arena = "Arena/XBox 360/Halo 3";
  for (UiLink* ui : {a_.get(), b_.get(), c_.get()}) {
    ui->Send("QEV_CLIENT_VECTOR;" + arena + ";;");
    ASSERT_TRUE(Line(*ui, "QEV_CLIENT_VECTOR;" + arena + ";"));
  }
  for (const char* user : {"alice", "carol"}) {
    ASSERT_TRUE(Line(*b_, "QEV_CLIENT_ARENA_PING;" + std::string(user) + ";"));
  }
  ASSERT_TRUE(Line(*a_, "QEV_CLIENT_ARENA_PING;bob;"));
  ASSERT_TRUE(Line(*c_, "QEV_CLIENT_ARENA_PING;bob;"));

  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb")), consoleC(Ns("qcc"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok() && consoleC.Ok());
  const Mac macC = ParseMac("00:12:5a:0c:00:03");
  // Turn about, so that each home's traffic follows the other's: a
  // registration one took from the other shows as frames that stop.
  ASSERT_TRUE(FrameCrosses(consoleA, Probe(macA_, "alice searches"), consoleB));
  ASSERT_TRUE(FrameCrosses(consoleC, Probe(macC, "carol searches"), consoleB))
      << "engine C log:\n" << Tail(work_ / "engine-c.log");
  EXPECT_TRUE(FrameCrosses(consoleB, Answer(macA_, macB_, "to alice"), consoleA));
  EXPECT_TRUE(FrameCrosses(consoleB, Answer(macC, macB_, "to carol"), consoleC))
      << "engine C log:\n" << Tail(work_ / "engine-c.log");
  EXPECT_TRUE(FrameCrosses(consoleA, Probe(macA_, "alice again"), consoleB));
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_REMOTE_ARENA_DEVICE;alice;" + MacDigits(macA_) + ";"));
  EXPECT_TRUE(Line(*b_, "QEV_CLIENT_REMOTE_ARENA_DEVICE;carol;" + MacDigits(macC) + ";"));
}

INSTANTIATE_TEST_SUITE_P(Nat, SharedAddress,
                         ::testing::Values(SharedNat{"Direct", "cone", "none"},
                                           SharedNat{"Relayed", "symmetric", "symmetric"}),
                         [](const ::testing::TestParamInfo<SharedNat>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qev::e2e
