// Two real engines with their real transports on loopback, each with a key
// pair, talking through a tap: a socket of the test that both engines take
// for the other's endpoint. It passes every datagram on, keeps a copy, and
// can send one again or altered, as anyone on the path could.

#include "common/text.h"
#include "engine/core/engine.h"
#include "engine/core/manual_time.h"
#include "engine/p2p/engine_peer.h"
#include "tests/p2p/loopback_peers.h"
#include "tests/support/engine_harness.h"
#include "tests/support/recording_session_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qev {
namespace {

using udp = boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

using test::Loopback;
using test::RecordingCapture;

struct KeyedEngine {
  KeyedEngine(boost::asio::io_context& io, const std::filesystem::path& folder, std::optional<PeerKeyPair> key)
      : engine(EngineServices{io, time, ui, orbital, Factory(), {}}, Settings(key)) {
    engine.sessionSettings.dataFolder = folder.string() + "/";
    engine.sessionHost = &host;
    engine.consoleClassOf = [](const std::uint8_t* mac) { return mac[0] == 0xff ? 255 : 2; };
    auto c = std::make_unique<RecordingCapture>();
    capture = c.get();
    engine.pcapture = std::move(c);
  }
  static EngineSettings Settings(std::optional<PeerKeyPair> key) {
    EngineSettings s = testing::TestSettings();
    s.peerKey = key;
    return s;
  }
  PeerTransportFactory Factory() {
    PeerWiring w;
    w.bindAddress = "127.0.0.1";
    w.discoveryTarget = Loopback(9);  // never started: no router search here
    w.portInUse = [this](std::uint16_t p) { port = p; };
    return MakeEnginePeerTransport(w);
  }
  std::vector<std::wstring> SealLines() const {
    std::vector<std::wstring> out;
    for (const auto& l : ui.lines)
      if (l.rfind(L"QEV_CLIENT_LINK_SEAL;", 0) == 0) out.push_back(l);
    return out;
  }

  ManualTimeSource time;
  testing::RecordingUi ui;
  testing::RecordingOrbital orbital;
  testing::RecordingSessionHost host;
  std::uint16_t port = 0;
  RecordingCapture* capture = nullptr;
  CQevEngine engine;
};

// Passes datagrams between the two engines and keeps what it saw.
class Tap {
 public:
  explicit Tap(boost::asio::io_context& io) : socket_(io, Loopback(0)) { Receive(); }
  udp::endpoint Endpoint() const { return socket_.local_endpoint(); }
  void Join(const udp::endpoint& a, const udp::endpoint& b) {
    a_ = a;
    b_ = b;
  }
  // Sends bytes on as if they were the next datagram from `from`'s side.
  void SendOn(const udp::endpoint& from, const Bytes& d) {
    socket_.send_to(boost::asio::buffer(d), from == a_ ? b_ : a_);
  }
  std::vector<std::pair<udp::endpoint, Bytes>> seen;
  bool pass = true;

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), from_, [this](auto ec, std::size_t n) {
      if (ec) return;
      Bytes d(buffer_.begin(), buffer_.begin() + n);
      seen.emplace_back(from_, d);
      if (pass) SendOn(from_, d);
      Receive();
    });
  }
  udp::socket socket_;
  std::array<std::uint8_t, 2048> buffer_{};
  udp::endpoint from_, a_, b_;
};

const std::uint8_t kConsole[] = {0x00, 0x50, 0xf2, 0x01, 0x02, 0x03};
constexpr char kMarker[] = "console-payload-marker";

// A broadcast frame of console kConsole whose payload carries kMarker and `n`.
Bytes FrameDatagram(int n) {
  Bytes d{'X', ';'};
  Bytes frame(60, 0);
  std::fill(frame.begin(), frame.begin() + 6, 0xff);
  std::copy(std::begin(kConsole), std::end(kConsole), frame.begin() + 6);
  frame[12] = 0x08;
  frame[13] = 0x06;
  std::copy(kMarker, kMarker + sizeof kMarker - 1, frame.begin() + 14);
  frame[50] = static_cast<std::uint8_t>(n);
  d.insert(d.end(), frame.begin(), frame.end());
  return d;
}

bool Contains(const Bytes& hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class SealedPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("qev-sealed-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "a");
    std::filesystem::create_directories(folder_ / "b");
    aliceKey_ = PeerKeyPair::Generate();
    bobKey_ = PeerKeyPair::Generate();
    a = std::make_unique<KeyedEngine>(io, folder_ / "a", aliceKey_);
    b = std::make_unique<KeyedEngine>(io, folder_ / "b", bobKey_);
    tap.Join(Loopback(a->port), Loopback(b->port));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Each engine knows the other as an online contact at the tap, and, when
  // both have keys, has the other's key from the server.
  void Meet(bool keys = true) {
    a->engine.userName = L"alice";
    b->engine.userName = L"bob";
    if (keys && a->engine.settings.peerKey && b->engine.settings.peerKey) {
      a->engine.PeerKeyOf(L"bob", WidenBytes(PeerKeyToHex(b->engine.settings.peerKey->publicKey)));
      b->engine.PeerKeyOf(L"alice", WidenBytes(PeerKeyToHex(a->engine.settings.peerKey->publicKey)));
    }
    a->engine.AddMessengerContact(L"bob");
    a->engine.SetOnlineContact(L"bob", L"127.0.0.1", tap.Endpoint().port());
    b->engine.AddMessengerContact(L"alice");
    b->engine.SetOnlineContact(L"alice", L"127.0.0.1", tap.Endpoint().port());
  }
  void SendFrame(int n) {
    const Bytes d = FrameDatagram(n);
    a->engine.GetMessengerContact(L"bob")->Send(d.data(), d.size());
  }
  bool RunUntil(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_for(std::chrono::milliseconds(5));
    return done();
  }
  void Settle() { io.run_for(std::chrono::milliseconds(100)); }
  // Until a frame from alice reaches bob's LAN: the first sends meet the
  // handshake.
  void Handshake() {
    for (int i = 0; i < 50 && b->capture->injected.empty(); ++i) {
      SendFrame(0);
      a->time.Advance(PeerSeal::kHelloEvery);
      b->time.Advance(PeerSeal::kHelloEvery);
      io.run_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(b->capture->injected.empty());
    b->capture->injected.clear();
  }
  // The last datagram alice sent through the tap.
  Bytes LastFromAlice() {
    for (auto it = tap.seen.rbegin(); it != tap.seen.rend(); ++it)
      if (it->first.port() == a->port) return it->second;
    return {};
  }

  std::filesystem::path folder_;
  PeerKeyPair aliceKey_, bobKey_;
  boost::asio::io_context io;
  Tap tap{io};
  std::unique_ptr<KeyedEngine> a, b;
};

TEST_F(SealedPeers, FramesAndPingsCrossSealedAndTheTapSeesNoPayload) {
  Meet();
  Handshake();
  SendFrame(1);
  ASSERT_TRUE(RunUntil([&] { return b->capture->injected.size() == 1; }));
  EXPECT_EQ(b->capture->injected[0][14 + 36], 1);
  a->engine.RequeryMessengerConnections();
  auto bob = a->engine.GetMessengerContact(L"bob");
  ASSERT_TRUE(RunUntil([&] { return !bob->pingSentAt; }));

  ASSERT_FALSE(tap.seen.empty());
  for (const auto& [from, d] : tap.seen) {
    EXPECT_EQ(d[0], static_cast<std::uint8_t>(kSealedKind));
    EXPECT_FALSE(Contains(d, kMarker));
    EXPECT_FALSE(Contains(d, "7.4.34")) << "a ping's version in the clear";
  }
  EXPECT_EQ(a->SealLines(), std::vector<std::wstring>{L"QEV_CLIENT_LINK_SEAL;bob;1;"});
  EXPECT_EQ(a->engine.SealText(L"Bob"), L"sealed");
}

TEST_F(SealedPeers, ReplayedAlteredAndPlainDatagramsFromThePathAreRefusedAndCounted) {
  Meet();
  Handshake();
  SendFrame(7);
  ASSERT_TRUE(RunUntil([&] { return b->capture->injected.size() == 1; }));
  const Bytes captured = LastFromAlice();
  ASSERT_FALSE(captured.empty());

  tap.SendOn(Loopback(a->port), captured);
  Bytes flipped = captured;
  flipped[flipped.size() / 2] ^= 0x01;
  tap.SendOn(Loopback(a->port), flipped);
  tap.SendOn(Loopback(a->port), FrameDatagram(9));  // plaintext from alice's endpoint
  Settle();

  EXPECT_EQ(b->capture->injected.size(), 1u);
  const SealCounters t = b->engine.SealTotals();
  EXPECT_EQ(t.droppedReplay, 1u);
  EXPECT_EQ(t.droppedForged, 1u);
  EXPECT_EQ(t.droppedPlain, 1u);

  // The link goes on.
  SendFrame(8);
  ASSERT_TRUE(RunUntil([&] { return b->capture->injected.size() == 2; }));
}

TEST_F(SealedPeers, AChangedKeyIsShownAndRefusedUntilTrusted) {
  Meet();
  Handshake();
  // Bob's engine comes back with a new key (a reinstall, or a server that
  // swaps keys): alice's engine remembers the first one.
  PeerKeyPair other = PeerKeyPair::Generate();
  b = std::make_unique<KeyedEngine>(io, folder_ / "b", other);
  tap.Join(Loopback(a->port), Loopback(b->port));
  a->ui.lines.clear();
  a->engine.ResetSessionState();
  Meet();
  EXPECT_EQ(a->SealLines(), std::vector<std::wstring>{L"QEV_CLIENT_LINK_SEAL;bob;2;"});
  EXPECT_EQ(a->host.notices.size(), 1u);
  EXPECT_EQ(a->engine.SealText(L"bob"), L"key changed");

  // Nothing goes to bob's engine, and nothing from it is taken.
  const std::size_t before = tap.seen.size();
  SendFrame(1);
  Settle();
  for (std::size_t i = before; i < tap.seen.size(); ++i) EXPECT_NE(tap.seen[i].first.port(), a->port);

  EXPECT_FALSE(a->engine.TrustPeerKey(L"carol"));
  EXPECT_TRUE(a->engine.TrustPeerKey(L"bob"));
  EXPECT_EQ(a->SealLines().back(), L"QEV_CLIENT_LINK_SEAL;bob;1;");
  Handshake();

  // Trusted once, it is remembered: a later session takes it silently.
  auto again = std::make_unique<KeyedEngine>(io, folder_ / "a", aliceKey_);
  again->engine.userName = L"alice";
  again->engine.PeerKeyOf(L"bob", WidenBytes(PeerKeyToHex(other.publicKey)));
  EXPECT_EQ(again->engine.SealOf(L"bob"), CQevEngine::LinkSeal::kSealed);
}

TEST_F(SealedPeers, AnEngineWithoutAKeyIsReachedInTheClearAndShownSo) {
  b = std::make_unique<KeyedEngine>(io, folder_ / "b", std::nullopt);
  tap.Join(Loopback(a->port), Loopback(b->port));
  Meet();
  // The server gives alice no key for bob; bob's engine ignores keys.
  b->engine.PeerKeyOf(L"alice", WidenBytes(PeerKeyToHex(aliceKey_.publicKey)));
  SendFrame(3);
  ASSERT_TRUE(RunUntil([&] { return b->capture->injected.size() == 1; }));
  EXPECT_EQ(LastFromAlice()[0], 'X');
  EXPECT_EQ(a->engine.SealOf(L"bob"), CQevEngine::LinkSeal::kPlain);
  EXPECT_EQ(a->engine.SealText(L"bob"), L"not encrypted");
  EXPECT_TRUE(b->SealLines().empty());
}

}  // namespace
}  // namespace qev
