/*
 * Checks when the engine injects a frame from a peer datagram into the local network and what it
 * records as it does. Each datagram is a kind letter, a ';' and an Ethernet frame, as built by
 * Datagram. The engine classes the frame's MACs through the ClassOf table and takes the frame only
 * if the kind fits those classes, the sender is an online contact of the current mode, and the
 * source is not one of this machine's own consoles. Injected frames land in RecordingCapture.
 * Remote devices are reported as UI lines, and the traffic counters are split by cast.
 */
#include "engine/core/engine.h"
#include "tests/support/engine_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qev {
namespace {

using Endpoint = boost::asio::ip::udp::endpoint;
using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

using testing::Ep;

// Consoles by manufacturer prefix, as the catalogue would class them.
const Mac k360{0x00, 0x50, 0xf2, 0x01, 0x02, 0x03};     // class 2
const Mac k360b{0x00, 0x50, 0xf2, 0x04, 0x05, 0x06};    // class 2
const Mac kXboxOne{0x00, 0x0d, 0x3a, 0x01, 0x02, 0x03}; // class 3
const Mac kPsp{0x00, 0x1c, 0x26, 0x01, 0x02, 0x03};     // class 4
const Mac kPs3{0x00, 0x04, 0x1f, 0x12, 0x34, 0x56};     // class 7
const Mac kWii{0x00, 0x1f, 0x32, 0x0a, 0x0b, 0x0c};     // class 11
const Mac kBroadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const Mac kMulticast{0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
const Mac kUnknown{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// Looks up the first three MAC bytes as one 24-bit prefix; for example, 00 50 f2 gives 0x0050f2
// and class 2. The broadcast prefix ff ff ff gives 255 and 01 00 5e gives 254; any prefix not in
// the table gives 0.
int ClassOf(const std::uint8_t* mac) {
  static const std::map<std::uint32_t, int> prefixes = {
      {0x0050f2, 2}, {0x000d3a, 3}, {0x001c26, 4}, {0x00041f, 7},
      {0x001f32, 11}, {0xffffff, 255}, {0x01005e, 254}};
  auto it = prefixes.find(std::uint32_t(mac[0]) << 16 | mac[1] << 8 | mac[2]);
  return it == prefixes.end() ? 0 : it->second;
}

// Keeps a byte copy of every frame the engine injects so the tests can compare it with what was
// received; ActivateAdapters does nothing here.
struct RecordingCapture : CaptureManager {
  void ActivateAdapters(bool) override {}
  void InjectFrame(const std::uint8_t* frame, std::size_t size) override {
    injected.emplace_back(frame, frame + size);
  }
  std::vector<Bytes> injected;
};

// A frame datagram: kind, ';', Ethernet header, then `payload` bytes of
// which the UDP ports (frame offsets 34 and 36) are set when asked.
Bytes Datagram(char kind, const Mac& dst, const Mac& src, std::uint16_t etherType = 0x0800,
               std::size_t frameLength = 60, std::uint16_t srcPort = 0, std::uint16_t dstPort = 0) {
  // Zero-filled, so any byte not set below reads as 0; the default 60-byte frame gives a 62-byte
  // datagram because of the kind and ';' prefix.
  Bytes d(2 + frameLength, 0);
  d[0] = static_cast<std::uint8_t>(kind);
  d[1] = ';';
  std::uint8_t* f = d.data() + 2;
  std::copy(dst.begin(), dst.end(), f);
  std::copy(src.begin(), src.end(), f + 6);
  f[12] = etherType >> 8;
  f[13] = etherType & 0xff;
  // Port bytes are written only where the frame reaches them. A 36-byte frame keeps its source
  // port but has no room for the destination port at offsets 36 and 37.
  if (frameLength >= 36) { f[34] = srcPort >> 8; f[35] = srcPort & 0xff; }
  if (frameLength >= 38) { f[36] = dstPort >> 8; f[37] = dstPort & 0xff; }
  return d;
}

class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    e.consoleClassOf = ClassOf;
    auto capture = std::make_unique<RecordingCapture>();
    cap = capture.get();
    // The engine owns the capture; cap stays usable only while e.pcapture holds it.
    e.pcapture = std::move(capture);
    e.AddMessengerContact(L"bob");
    e.SetOnlineContact(L"bob", L"81.2.3.4", 34523);
    e.AddMessengerContact(L"olga");  // offline
    h.ClearRecords();
  }
  void Receive(const Bytes& d, const Endpoint& from) {
    e.HandleIncomingP2PFrame(d.data(), d.size(), from);
  }
  // Naming an arena switches the engine to arena contacts, so carol's frames count and bob's no
  // longer do.
  void EnterArena() {
    e.currentArena = L"Xbox/Halo";
    e.AddArenaContact(L"carol", L"82.1.1.1", 40000);
    h.ClearRecords();
  }

  testing::EngineHarness h;
  CQevEngine& e = h.engine;
  RecordingCapture* cap = nullptr;
  const Endpoint bob = Ep("81.2.3.4", 34523);
  const Endpoint carol = Ep("82.1.1.1", 40000);
  const Endpoint stranger = Ep("203.0.113.9", 34523);
};

struct KindCase {
  const char* what;
  Bytes datagram;
  bool injected;
};

// The kind letter decides which console classes may appear as source and destination. Broadcast
// and multicast destinations pass for the kinds that allow them, and 'X' also checks the UDP ports
// when the frame is IPv4.
TEST_F(Routing, KindMustFitTheConsoleClassesOfTheFrame) {
  const KindCase cases[] = {
      {"X: 360 ARP broadcast", Datagram('X', kBroadcast, k360, 0x0806), true},
      {"X: 360 system-link ports", Datagram('X', k360b, k360, 0x0800, 60, 3074, 3074), true},
      {"X: 360 ports 14000 to 3074", Datagram('X', kBroadcast, k360, 0x0800, 60, 14000, 3074), true},
      {"X: 360 other port", Datagram('X', kBroadcast, k360, 0x0800, 60, 3074, 80), false},
      {"X: ports beyond a short frame", Datagram('X', kBroadcast, k360, 0x0800, 36, 3074, 3074), false},
      {"X: PS3 ARP", Datagram('X', kBroadcast, kPs3, 0x0806), false},
      {"X: 360 to a Wii", Datagram('X', kWii, k360, 0x0806), false},
      {"G: any classes", Datagram('G', kUnknown, kUnknown), true},
      {"A: One to One", Datagram('A', kXboxOne, kXboxOne), true},
      {"A: One to broadcast", Datagram('A', kBroadcast, kXboxOne), true},
      {"A: One to multicast", Datagram('A', kMulticast, kXboxOne), true},
      {"A: 360 to One", Datagram('A', kXboxOne, k360), false},
      {"C: Wii to broadcast", Datagram('C', kBroadcast, kWii), true},
      {"C: Wii to multicast", Datagram('C', kMulticast, kWii), true},
      {"C: to a Wii from anything", Datagram('C', kWii, kUnknown), true},
      {"C: Wii to a PS3", Datagram('C', kPs3, kWii), false},
      {"p: PSP to PS3", Datagram('p', kPs3, kPsp), true},
      {"p: PSP to broadcast", Datagram('p', kBroadcast, kPsp), true},
      {"p: PS3 to multicast", Datagram('p', kMulticast, kPs3), true},
      {"p: PSP to a Wii", Datagram('p', kWii, kPsp), false},
      {"p: Wii to broadcast", Datagram('p', kBroadcast, kWii), false},
      {"unknown kind", Datagram('Z', kBroadcast, kWii), false},
  };
  // Each case starts with an empty capture, so a count of one belongs to this datagram only.
  for (const auto& c : cases) {
    cap->injected.clear();
    Receive(c.datagram, bob);
    EXPECT_EQ(cap->injected.size(), c.injected ? 1u : 0u) << c.what;
    // Guarded so a failed count does not index an empty vector; the injected bytes must be the
    // frame without its two-byte prefix.
    if (c.injected && !cap->injected.empty()) {
      EXPECT_EQ(cap->injected[0], Bytes(c.datagram.begin() + 2, c.datagram.end())) << c.what;
    }
  }
}

// A 14-byte frame is just the Ethernet header, which makes a 16-byte datagram. One byte fewer is
// dropped.
TEST_F(Routing, ShortestFrameIsFourteenBytes) {
  Bytes sixteen = Datagram('G', kBroadcast, k360, 0x0800, 14);
  Bytes fifteen(sixteen.begin(), sixteen.end() - 1);
  Receive(fifteen, bob);
  EXPECT_TRUE(cap->injected.empty());
  Receive(sixteen, bob);
  ASSERT_EQ(cap->injected.size(), 1u);
  EXPECT_EQ(cap->injected[0].size(), 14u);
}

// A MAC registered as a local device is not echoed back onto the LAN, and no remote-device line is
// sent for it.
TEST_F(Routing, OwnConsolesAreNeverInjected) {
  e.AddLocalDevice(k360.data());
  h.ClearRecords();
  Receive(Datagram('X', kBroadcast, k360, 0x0806), bob);
  EXPECT_TRUE(cap->injected.empty());
  EXPECT_TRUE(h.ui.lines.empty());
}

// The first two frames share the 360 source, so only one device line is sent for it; the Wii frame
// adds a second. The three destinations give one broadcast, one directed and one multicast
// injection.
TEST_F(Routing, NewConsoleBehindAMessengerContactIsRecordedAndInjected) {
  Receive(Datagram('X', kBroadcast, k360, 0x0806), bob);
  Receive(Datagram('X', k360b, k360, 0x0806), bob);
  Receive(Datagram('C', kMulticast, kWii), bob);
  EXPECT_EQ(cap->injected.size(), 3u);
  EXPECT_EQ(h.ui.lines, (std::vector<std::wstring>{L"QEV_CLIENT_REMOTE_DEVICE;bob;0050F2010203;",
                                                  L"QEV_CLIENT_REMOTE_DEVICE;bob;001F320A0B0C;"}));
  EXPECT_EQ(e.GetMessengerContact(L"bob")->devices,
            (std::set<MacKey>{MacKeyFromBytes(k360.data()), MacKeyFromBytes(kWii.data())}));
  EXPECT_EQ(e.traffic.injectedBroadcast, 1u);
  EXPECT_EQ(e.traffic.injectedDirected, 1u);
  EXPECT_EQ(e.traffic.injectedMulticast, 1u);
}

TEST_F(Routing, FramesFromAnyoneButAnOnlineContactOfTheModeAreDropped) {
  const Endpoint olga = e.GetMessengerContact(L"olga")->endpoint;  // offline: 0.0.0.0:0
  Receive(Datagram('X', kBroadcast, k360, 0x0806), stranger);
  Receive(Datagram('X', kBroadcast, k360, 0x0806), olga);
  EXPECT_TRUE(cap->injected.empty());
  EXPECT_TRUE(h.ui.lines.empty());

  // Once bob's console is known, its address alone does not open the LAN.
  Receive(Datagram('X', kBroadcast, k360, 0x0806), bob);
  ASSERT_EQ(cap->injected.size(), 1u);
  Receive(Datagram('X', kBroadcast, k360, 0x0806), stranger);
  EXPECT_EQ(cap->injected.size(), 1u);

  // Nor does being in the arena list while the engine is in messenger mode.
  e.AddArenaContact(L"carol", L"82.1.1.1", 40000);
  Receive(Datagram('R', kBroadcast, kPs3, 0x0806), carol);
  EXPECT_EQ(cap->injected.size(), 1u);
}

// In an arena, each frame stamps the sender with the time of its cast, and the UI line names the
// arena device rather than a messenger device.
TEST_F(Routing, ArenaFramesRefreshTheSendersTimesByCast) {
  EnterArena();
  auto c = e.GetArenaContact(L"carol");
  Receive(Datagram('R', kBroadcast, k360, 0x0806), carol);
  EXPECT_EQ(c->lastBroadcastAt, e.Now());
  EXPECT_FALSE(c->lastDirectedAt);
  EXPECT_EQ(h.ui.lines, std::vector<std::wstring>{L"QEV_CLIENT_REMOTE_ARENA_DEVICE;carol;0050F2010203;"});

  // The clock moves between frames so each timestamp shows which field the frame updated.
  h.time.Advance(std::chrono::seconds(3));
  Receive(Datagram('R', k360b, k360, 0x0800, 60, 3074, 3074), carol);
  EXPECT_EQ(c->lastDirectedAt, e.Now());
  h.time.Advance(std::chrono::seconds(3));
  Receive(Datagram('D', kMulticast, kWii), carol);
  EXPECT_EQ(c->lastBroadcastAt, e.Now()) << "multicast counts as broadcast in an arena";

  EXPECT_EQ(cap->injected.size(), 3u);
  // A count of two means the multicast frame was counted with the broadcasts in arena mode.
  EXPECT_EQ(e.traffic.injectedBroadcast, 2u);
  EXPECT_EQ(e.traffic.injectedDirected, 1u);

  // bob is a messenger contact, not in this arena.
  Receive(Datagram('R', kBroadcast, kPs3, 0x0806), bob);
  Receive(Datagram('R', kBroadcast, k360, 0x0806), stranger);
  EXPECT_EQ(cap->injected.size(), 3u);
}

// With no capture, the frame cannot be injected, but the device is still reported: one UI line.
TEST_F(Routing, WithoutCaptureNothingIsInjectedButTheDeviceIsRecorded) {
  e.pcapture.reset();
  Receive(Datagram('X', kBroadcast, k360, 0x0806), bob);
  EXPECT_EQ(h.ui.lines.size(), 1u);
}

}  // namespace
}  // namespace qev
