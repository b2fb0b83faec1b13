// The sealed peer link between two engines, alice and bob, each a real
// PeerSeal with its own key pair, the datagrams carried by hand: the hello
// handshake, payloads both ways, every kind of refusal (damaged, cut,
// reflected, foreign, replayed, behind the window, stale, retired), a
// receiver that restarts, rekeying on either side with the grace of the
// previous epoch, and the rate of hellos. The time is a value the tests step.

#include "engine/core/peer_seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qev {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Epoch = std::array<std::uint8_t, 8>;
using Opened = PeerSeal::Opened;
using std::chrono::milliseconds;

constexpr Epoch kNoEpoch{};

Epoch SenderOf(const Bytes& d) {
  Epoch e;
  std::copy(d.begin() + 1, d.begin() + 9, e.begin());
  return e;
}
Epoch ReceiverOf(const Bytes& d) {
  Epoch e;
  std::copy(d.begin() + 9, d.begin() + 17, e.begin());
  return e;
}
std::uint64_t CounterOf(const Bytes& d) {
  std::uint64_t c = 0;
  for (int i = 17; i < 25; ++i) c = c << 8 | d[i];
  return c;
}

struct Result {
  Opened kind;
  std::string inner;
  Bytes reply;
};

class SealedLink : public ::testing::Test {
 protected:
  SealedLink() {
    aliceKeys = PeerKeyPair::Generate();
    bobKeys = PeerKeyPair::Generate();
    alice = PeerSeal::Create(aliceKeys, bobKeys.publicKey, now);
    bob = PeerSeal::Create(bobKeys, aliceKeys.publicKey, now);
  }

  Bytes Seal(PeerSeal& from, const std::string& payload) {
    Bytes out;
    from.Seal(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), now, out);
    return out;
  }
  // Opens a copy: the caller keeps the datagram as it went over the wire.
  Result Open(PeerSeal& at, Bytes datagram) {
    Result r;
    std::size_t length = 99;
    r.kind = at.Open(datagram.data(), datagram.size(), now, length, r.reply);
    if (r.kind == Opened::kPayload) r.inner.assign(datagram.begin(), datagram.begin() + length);
    else EXPECT_EQ(length, 0u);
    return r;
  }
  // The first Seal's hello, bob's answer and alice taking it.
  void Handshake() {
    const Bytes hello = Seal(*alice, "lost");
    ASSERT_EQ(hello.size(), kSealOverhead);
    const Result atBob = Open(*bob, hello);
    ASSERT_EQ(atBob.kind, Opened::kHello);
    ASSERT_EQ(Open(*alice, atBob.reply).kind, Opened::kHello);
  }
  // A payload one way, as the receiver sees it.
  std::string Carry(PeerSeal& from, PeerSeal& to, const std::string& payload) {
    const Result r = Open(to, Seal(from, payload));
    return r.kind == Opened::kPayload ? r.inner : "<" + std::to_string(static_cast<int>(r.kind)) + ">";
  }

  TimePoint now{std::chrono::hours(24 * 365 * 54)};
  PeerKeyPair aliceKeys, bobKeys;
  std::unique_ptr<PeerSeal> alice, bob;
};

TEST_F(SealedLink, TheFirstSealIsAHelloAndOneRoundTripOpensTheLinkBothWays) {
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(alice->TheirKey(), bobKeys.publicKey);

  // Alice knows nothing of bob's epoch: her frame is dropped for a hello to
  // epoch zero.
  const Bytes hello = Seal(*alice, "frame one");
  ASSERT_EQ(hello.size(), kSealOverhead);
  EXPECT_EQ(hello[0], static_cast<std::uint8_t>(kSealedKind));
  EXPECT_EQ(ReceiverOf(hello), kNoEpoch);
  EXPECT_NE(SenderOf(hello), kNoEpoch);

  // Bob learns her epoch and tells her his.
  const Result atBob = Open(*bob, hello);
  ASSERT_EQ(atBob.kind, Opened::kHello);
  ASSERT_EQ(atBob.reply.size(), kSealOverhead);
  EXPECT_EQ(ReceiverOf(atBob.reply), SenderOf(hello));
  const Result atAlice = Open(*alice, atBob.reply);
  EXPECT_EQ(atAlice.kind, Opened::kHello);
  EXPECT_TRUE(atAlice.reply.empty()) << "a hello to a live epoch is not answered";

  // A frame with every byte value, so that its bytes would show in the clear.
  std::string frame;
  for (int i = 0; i < 256; ++i) frame.push_back(static_cast<char>(i));
  const Bytes sealed = Seal(*alice, frame);
  ASSERT_EQ(sealed.size(), frame.size() + kSealOverhead);
  EXPECT_EQ(SenderOf(sealed), SenderOf(hello));
  EXPECT_EQ(ReceiverOf(sealed), SenderOf(atBob.reply));
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), frame.begin() + 100, frame.begin() + 116), sealed.end());
  const Result opened = Open(*bob, sealed);
  ASSERT_EQ(opened.kind, Opened::kPayload);
  EXPECT_EQ(opened.inner, frame);
  EXPECT_TRUE(opened.reply.empty());

  EXPECT_EQ(Carry(*bob, *alice, "X;pong"), "X;pong");
  EXPECT_EQ(Carry(*alice, *bob, std::string(1514, 'r')), std::string(1514, 'r'));
  EXPECT_EQ(alice->Counters().sealed, 2u);
  EXPECT_EQ(bob->Counters().opened, 2u);
  EXPECT_EQ(alice->Counters().opened, 1u);
  EXPECT_EQ(bob->Counters().droppedForged + bob->Counters().droppedReplay + bob->Counters().droppedStale, 0u);
}

TEST_F(SealedLink, KeysThatCannotMakeALinkMakeNone) {
  EXPECT_EQ(PeerSeal::Create(aliceKeys, aliceKeys.publicKey, now), nullptr);
  // All zeros is a point of small order: the key exchange refuses it.
  EXPECT_EQ(PeerSeal::Create(aliceKeys, PeerPublicKey{}, now), nullptr);
}

TEST_F(SealedLink, ADatagramReflectedToItsSenderIsRefused) {
  // Each direction has its own key: what alice sealed for bob does not open
  // at alice, even though it names her epochs the other way round.
  Handshake();
  const Bytes toBob = Seal(*alice, "to bob");
  Bytes swapped = toBob;
  std::copy(toBob.begin() + 9, toBob.begin() + 17, swapped.begin() + 1);
  std::copy(toBob.begin() + 1, toBob.begin() + 9, swapped.begin() + 9);
  for (const Bytes& d : {toBob, swapped}) {
    const Result r = Open(*alice, d);
    EXPECT_EQ(r.kind, Opened::kDropped);
    EXPECT_TRUE(r.reply.empty());
  }
  EXPECT_EQ(alice->Counters().droppedForged, 2u);
  EXPECT_EQ(Carry(*alice, *bob, "still fine"), "still fine");
}

TEST_F(SealedLink, DamagedOrCutDatagramsAreRefusedWithoutAnswerAndLeaveTheWindowAlone) {
  Handshake();
  const Bytes good = Seal(*alice, std::string(60, 'f'));
  std::uint64_t refused = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t bit : {0x01, 0x80}) {
      Bytes d = good;
      d[i] ^= bit;
      const Result r = Open(*bob, d);
      EXPECT_EQ(r.kind, Opened::kDropped) << "byte " << i;
      EXPECT_TRUE(r.reply.empty()) << "byte " << i;
      ++refused;
    }
  }
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Result r = Open(*bob, Bytes(good.begin(), good.begin() + n));
    EXPECT_EQ(r.kind, Opened::kDropped) << "cut at " << n;
    EXPECT_TRUE(r.reply.empty()) << "cut at " << n;
    ++refused;
  }
  EXPECT_EQ(bob->Counters().droppedForged, refused);
  EXPECT_EQ(bob->Counters().droppedReplay, 0u);
  // None of them used up the counter of the genuine one.
  EXPECT_EQ(Open(*bob, good).kind, Opened::kPayload);
}

TEST_F(SealedLink, RefusalsOfGenuineLookingDatagrams) {
  // Mallory has a key pair of her own and a link with bob under it.
  const PeerKeyPair malloryKeys = PeerKeyPair::Generate();
  struct Case {
    const char* name;
    std::function<std::vector<Bytes>()> datagrams;  // all but the last are opened first
    std::uint64_t SealCounters::*counter;
  };
  const Case cases[] = {
      {"a datagram replayed",
       [this] {
         const Bytes d = Seal(*alice, "once");
         return std::vector<Bytes>{d, d};
       },
       &SealCounters::droppedReplay},
      {"a counter behind the window",
       [this] {
         const Bytes first = Seal(*alice, "old");
         for (int i = 0; i < 2000; ++i) Seal(*alice, "lost");
         return std::vector<Bytes>{Seal(*alice, "new"), first};
       },
       &SealCounters::droppedReplay},
      {"another key pair's datagram",
       [this, &malloryKeys] {
         auto mallory = PeerSeal::Create(malloryKeys, bobKeys.publicKey, now);
         auto bobForMallory = PeerSeal::Create(bobKeys, malloryKeys.publicKey, now);
         const Bytes hello = Seal(*mallory, "");
         Open(*mallory, Open(*bobForMallory, hello).reply);
         return std::vector<Bytes>{hello, Seal(*mallory, "from mallory")};
       },
       &SealCounters::droppedForged},
      {"a datagram of the wrong kind",
       [this] {
         Bytes d = Seal(*alice, "x");
         d[0] = 'X';
         return std::vector<Bytes>{d};
       },
       &SealCounters::droppedForged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alice = PeerSeal::Create(aliceKeys, bobKeys.publicKey, now);
    bob = PeerSeal::Create(bobKeys, aliceKeys.publicKey, now);
    Handshake();
    std::vector<Bytes> ds = c.datagrams();
    for (std::size_t i = 0; i + 1 < ds.size(); ++i) Open(*bob, ds[i]);
    const SealCounters before = bob->Counters();
    const Result r = Open(*bob, ds.back());
    EXPECT_EQ(r.kind, Opened::kDropped);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(bob->Counters().*c.counter, before.*c.counter + 1);
    EXPECT_EQ(Carry(*alice, *bob, "after"), "after");
  }
}

TEST_F(SealedLink, DatagramsOutOfOrderWithinTheWindowAreTakenOnce) {
  Handshake();
  std::vector<Bytes> sent;
  for (int i = 0; i < 300; ++i) sent.push_back(Seal(*alice, "n" + std::to_string(i)));
  // The newest first, then the rest newest to oldest: 299 behind at the end.
  ASSERT_EQ(Open(*bob, sent.back()).inner, "n299");
  for (int i = 298; i >= 0; --i) {
    const Result r = Open(*bob, sent[i]);
    ASSERT_EQ(r.kind, Opened::kPayload) << i;
    EXPECT_EQ(r.inner, "n" + std::to_string(i));
  }
  for (int i : {0, 150, 299}) EXPECT_EQ(Open(*bob, sent[i]).kind, Opened::kDropped);
  EXPECT_EQ(bob->Counters().droppedReplay, 3u);
}

TEST_F(SealedLink, ARestartedReceiverRefusesWhatWasRecordedBeforeAndTheSenderComesAround) {
  Handshake();
  const Bytes recorded = Seal(*alice, "recorded");
  ASSERT_EQ(Open(*bob, recorded).kind, Opened::kPayload);

  // Bob's engine starts again: same keys, a new epoch, nothing known.
  now += milliseconds(5000);
  bob = PeerSeal::Create(bobKeys, aliceKeys.publicKey, now);
  const Result replayed = Open(*bob, recorded);
  EXPECT_EQ(replayed.kind, Opened::kDropped);
  EXPECT_EQ(bob->Counters().droppedStale, 1u);
  ASSERT_EQ(replayed.reply.size(), kSealOverhead) << "a genuine stale datagram is answered with a hello";
  EXPECT_EQ(ReceiverOf(replayed.reply), kNoEpoch);

  // Alice goes on sending now and then; whatever bob answers reaches her.
  std::vector<Bytes> toAlice{replayed.reply};
  std::string delivered;
  for (int step = 0; step < 10 && delivered.empty(); ++step) {
    for (const Bytes& d : toAlice) {
      const Result r = Open(*alice, d);
      if (!r.reply.empty()) {
        const Result back = Open(*bob, r.reply);
        if (!back.reply.empty()) Open(*alice, back.reply);
      }
    }
    toAlice.clear();
    now += milliseconds(100);
    const Result r = Open(*bob, Seal(*alice, "frame"));
    if (r.kind == Opened::kPayload) delivered = r.inner;
    if (!r.reply.empty()) toAlice.push_back(r.reply);
  }
  EXPECT_EQ(delivered, "frame");
  EXPECT_EQ(Carry(*alice, *bob, "again"), "again");
  EXPECT_EQ(Carry(*bob, *alice, "and back"), "and back");
  EXPECT_EQ(Open(*bob, recorded).kind, Opened::kDropped);
}

TEST_F(SealedLink, ARestartedSenderIsTakenAtItsFirstDatagram) {
  Handshake();
  ASSERT_EQ(Carry(*alice, *bob, "before"), "before");
  now += std::chrono::seconds(3);
  alice = PeerSeal::Create(aliceKeys, bobKeys.publicKey, now);
  const Result atBob = Open(*bob, Seal(*alice, "lost"));
  ASSERT_EQ(atBob.kind, Opened::kHello);
  ASSERT_EQ(Open(*alice, atBob.reply).kind, Opened::kHello);
  EXPECT_EQ(Carry(*alice, *bob, "after"), "after");
  EXPECT_EQ(Carry(*bob, *alice, "back"), "back");
}

TEST_F(SealedLink, AnOldHelloReplayedDoesNotTakeTheLinkFromTheLivePeer) {
  // A hello of an alice that never got further, kept by someone on the path.
  const Bytes oldHello = Seal(*alice, "");
  alice = PeerSeal::Create(aliceKeys, bobKeys.publicKey, now);
  Handshake();
  ASSERT_EQ(Carry(*alice, *bob, "live"), "live");

  now += milliseconds(1000);
  const Result r = Open(*bob, oldHello);
  EXPECT_EQ(r.kind, Opened::kHello);
  EXPECT_EQ(Carry(*bob, *alice, "still to the live one"), "still to the live one");
  EXPECT_EQ(Carry(*alice, *bob, "and from it"), "and from it");
}

TEST_F(SealedLink, EitherSideRekeysAfterItsEpochsLifeAndTrafficGoesOn) {
  Handshake();
  const Bytes before = Seal(*alice, "before");
  ASSERT_EQ(Open(*bob, before).kind, Opened::kPayload);

  // Alice rekeys at her next Seal: a new epoch, counted from 0 again, which
  // bob takes at once as it names his live epoch.
  now += PeerSeal::kEpochLife;
  const Bytes rekeyed = Seal(*alice, "after alice's rekey");
  EXPECT_NE(SenderOf(rekeyed), SenderOf(before));
  EXPECT_EQ(CounterOf(rekeyed), 0u);
  // (bob rekeys as well on this Open: the datagram names his epoch before.)
  const Result r = Open(*bob, rekeyed);
  ASSERT_EQ(r.kind, Opened::kPayload);
  EXPECT_EQ(r.inner, "after alice's rekey");
  // Bob tells alice his new epoch at once, since she wrote to the old one.
  ASSERT_EQ(r.reply.size(), kSealOverhead);
  EXPECT_EQ(ReceiverOf(r.reply), SenderOf(rekeyed));
  EXPECT_NE(SenderOf(r.reply), ReceiverOf(rekeyed));
  EXPECT_EQ(Open(*alice, r.reply).kind, Opened::kHello);
  const Bytes next = Seal(*alice, "to bob's new epoch");
  EXPECT_EQ(ReceiverOf(next), SenderOf(r.reply));
  EXPECT_EQ(Open(*bob, next).inner, "to bob's new epoch");
  EXPECT_EQ(Carry(*bob, *alice, "back"), "back");
  EXPECT_EQ(bob->Counters().droppedStale + alice->Counters().droppedStale, 0u);
}

TEST_F(SealedLink, ThePreviousEpochIsTakenDuringItsGraceOnly) {
  // Alice's engine started a minute after bob's, so bob alone rekeys.
  now += std::chrono::minutes(1);
  alice = PeerSeal::Create(aliceKeys, bobKeys.publicKey, now);
  Handshake();
  std::vector<Bytes> inFlight;
  for (int i = 0; i < 3; ++i) inFlight.push_back(Seal(*alice, "in flight " + std::to_string(i)));

  now += PeerSeal::kEpochLife - std::chrono::minutes(1);
  Bytes fromBob = Seal(*bob, "bob rekeyed");
  ASSERT_NE(SenderOf(fromBob), ReceiverOf(inFlight[0]));

  now += PeerSeal::kPreviousEpochGrace - milliseconds(1);
  const Result inGrace = Open(*bob, inFlight[0]);
  EXPECT_EQ(inGrace.kind, Opened::kPayload);
  EXPECT_EQ(inGrace.inner, "in flight 0");
  EXPECT_EQ(Open(*bob, inFlight[0]).kind, Opened::kDropped) << "the previous epoch keeps its window";

  now += milliseconds(1);
  const Result late = Open(*bob, inFlight[1]);
  EXPECT_EQ(late.kind, Opened::kDropped);
  EXPECT_EQ(bob->Counters().droppedStale, 1u);
  // Answered (the hello of the grace one went out 1 ms ago, so wait for the rate).
  now += PeerSeal::kHelloEvery;
  const Result later = Open(*bob, inFlight[2]);
  EXPECT_EQ(later.kind, Opened::kDropped);
  ASSERT_EQ(later.reply.size(), kSealOverhead);
  EXPECT_EQ(Open(*alice, later.reply).kind, Opened::kHello);
  EXPECT_EQ(Carry(*alice, *bob, "caught up"), "caught up");
}

TEST_F(SealedLink, ARetiredSenderEpochIsRefusedAsAReplay) {
  Handshake();
  const Bytes fromOldEpoch = Seal(*alice, "never delivered");
  now += PeerSeal::kEpochLife;
  // Bob sees alice's new epoch first (taking it retires the old one)...
  ASSERT_EQ(Carry(*alice, *bob, "new epoch"), "new epoch");
  // ...and then what her old epoch sent, which names his previous epoch
  // within its grace: genuine, but the epoch is over.
  const SealCounters before = bob->Counters();
  const Result r = Open(*bob, fromOldEpoch);
  EXPECT_EQ(r.kind, Opened::kDropped);
  EXPECT_TRUE(r.reply.empty());
  EXPECT_EQ(bob->Counters().droppedReplay, before.droppedReplay + 1);
  EXPECT_EQ(Carry(*alice, *bob, "still"), "still");
}

TEST_F(SealedLink, HellosGoAtMostOncePerInterval) {
  const Bytes first = Seal(*alice, "a");
  ASSERT_FALSE(first.empty());
  now += PeerSeal::kHelloEvery - milliseconds(1);
  EXPECT_TRUE(Seal(*alice, "b").empty()) << "nothing to send yet";
  now += milliseconds(1);
  const Bytes second = Seal(*alice, "c");
  ASSERT_EQ(second.size(), kSealOverhead);
  EXPECT_EQ(CounterOf(second), CounterOf(first) + 1);

  // Bob answers a hello once per interval, however often it comes.
  EXPECT_FALSE(Open(*bob, first).reply.empty());
  EXPECT_TRUE(Open(*bob, second).reply.empty());
  EXPECT_TRUE(Open(*bob, first).reply.empty());
  now += PeerSeal::kHelloEvery;
  EXPECT_FALSE(Open(*bob, first).reply.empty());
}

TEST(PeerKeys, HexRoundTripsAndAnythingElseIsNoKey) {
  const PeerKeyPair pair = PeerKeyPair::Generate();
  const std::string hex = PeerKeyToHex(pair.publicKey);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(PeerKeyFromHex(hex), pair.publicKey);
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(PeerKeyFromHex(upper), pair.publicKey);
  for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", hex.substr(0, 63) + "g",
                                 " " + hex.substr(1), hex.substr(0, 32) + std::string(1, '\0') + hex.substr(33)})
    EXPECT_FALSE(PeerKeyFromHex(bad)) << bad;

  // A stored secret gives back the same public key.
  EXPECT_EQ(PeerKeyPair::FromSecret(pair.secretKey).publicKey, pair.publicKey);
  EXPECT_NE(PeerKeyPair::Generate().publicKey, pair.publicKey);
}

}  // namespace
}  // namespace qev
