// Sealed peer datagrams as an engine opens them: arbitrary bytes handed to
// the two ends of a sealed link, alice and bob, whose handshake is done and
// whose keys are fixed. Randomness is a fixed sequence started again for
// every input, so that the link, its epochs and the datagrams alice sealed
// are the same in every run and every input is a finding of its own alone.
//
// Input: records, each a step byte, a two-byte length and the bytes. The
// step's low 3 bits move the time (none, 1 ms, 300 ms, 20 s, an epoch's life,
// an epoch's life and grace, back one minute, an hour); bit 3 hands the
// bytes to alice instead of bob; bit 4 hands the answer, if any, to the
// other side.
//
// Properties: only bytes alice really sealed are ever delivered, each once,
// and whole; alice, to whom bob sealed nothing, never delivers anything;
// every refusal is counted once under one reason, and nothing else is;
// answers are hellos (a header and a tag, nothing inside).
//
// With QEV_SEALED_SEEDS_TO=<folder> in the environment, the program writes
// its seed inputs there and exits (fuzz/corpus/sealed_datagrams is made so).

#include "engine/core/peer_seal.h"
#include "fuzz/engine/fuzz_check.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qev::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// splitmix64, started again for every input.
std::uint64_t rngState = 0;
std::uint64_t Next() {
  std::uint64_t z = (rngState += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
const char* RngName() { return "qev-fuzz-fixed"; }
std::uint32_t RngRandom() { return static_cast<std::uint32_t>(Next()); }
void RngBuf(void* const buf, const std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(buf);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(Next());
}
randombytes_implementation kFixedRandom = {RngName, RngRandom, nullptr, nullptr, RngBuf, nullptr};

constexpr int kSealedByAlice = 3;

struct Link {
  std::unique_ptr<PeerSeal> alice, bob;
  std::array<Bytes, kSealedByAlice> sealed;  // "payload N", to bob
  std::array<Bytes, kSealedByAlice> payloads;
  Bytes aliceHello;  // a hello of a restarted alice, to epoch zero
  TimePoint now{std::chrono::hours(24 * 365 * 55)};
};

PeerKeyPair FixedPair(std::uint8_t fill) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(fill);
  return PeerKeyPair::FromSecret(secret);
}

// The same link for every input: the keys are made once, the rest again.
Link MakeLink() {
  static const bool installed = [] {
    randombytes_set_implementation(&kFixedRandom);
    return sodium_init() >= 0;
  }();
  Require(installed, "libsodium starts");
  static const PeerKeyPair aliceKeys = FixedPair(0x41), bobKeys = FixedPair(0x42);
  rngState = 0x5eed;
  Link link;
  link.alice = PeerSeal::Create(aliceKeys, bobKeys.publicKey, link.now);
  link.bob = PeerSeal::Create(bobKeys, aliceKeys.publicKey, link.now);
  Require(link.alice && link.bob, "the link is made");
  Bytes hello, reply;
  std::size_t length = 0;
  link.alice->Seal(nullptr, 0, link.now, hello);
  Require(link.bob->Open(hello.data(), hello.size(), link.now, length, reply) == PeerSeal::Opened::kHello,
          "bob takes alice's hello");
  Bytes none;
  Require(link.alice->Open(reply.data(), reply.size(), link.now, length, none) == PeerSeal::Opened::kHello,
          "alice takes bob's answer");
  for (int i = 0; i < kSealedByAlice; ++i) {
    const std::string text = "payload " + std::to_string(i);
    link.payloads[i].assign(text.begin(), text.end());
    link.alice->Seal(link.payloads[i].data(), text.size(), link.now, link.sealed[i]);
  }
  auto restarted = PeerSeal::Create(aliceKeys, bobKeys.publicKey, link.now);
  restarted->Seal(nullptr, 0, link.now, link.aliceHello);
  link.now += std::chrono::seconds(1);
  return link;
}

Micros StepOf(std::uint8_t step) {
  using namespace std::chrono;
  switch (step & 7) {
    case 0: return Micros(0);
    case 1: return milliseconds(1);
    case 2: return milliseconds(300);
    case 3: return seconds(20);
    case 4: return PeerSeal::kEpochLife;
    case 5: return PeerSeal::kEpochLife + PeerSeal::kPreviousEpochGrace;
    case 6: return -minutes(1);
    default: return hours(1);
  }
}

std::uint64_t Dropped(const SealCounters& c) { return c.droppedForged + c.droppedReplay + c.droppedStale; }

void CheckAnswer(const Bytes& reply) {
  Require(reply.empty() || (reply.size() == kSealOverhead && reply[0] == static_cast<std::uint8_t>(kSealedKind)),
          "answers are hellos");
}

// Opens `d` at `at` in place; true when something was delivered.
bool OpenChecked(PeerSeal& at, Bytes& d, TimePoint now, Bytes& reply, std::size_t& innerLength) {
  const SealCounters before = at.Counters();
  const PeerSeal::Opened kind = at.Open(d.data(), d.size(), now, innerLength, reply);
  const SealCounters& after = at.Counters();
  CheckAnswer(reply);
  Require(after.sealed == before.sealed, "opening seals nothing");
  switch (kind) {
    case PeerSeal::Opened::kPayload:
      Require(after.opened == before.opened + 1 && Dropped(after) == Dropped(before),
              "a delivery is counted as one");
      Require(innerLength > 0 && innerLength == d.size() - kSealOverhead, "the whole inner datagram is delivered");
      return true;
    case PeerSeal::Opened::kHello:
      Require(after.opened == before.opened && Dropped(after) == Dropped(before), "a hello is no refusal");
      Require(innerLength == 0, "a hello delivers nothing");
      return false;
    case PeerSeal::Opened::kDropped:
      Require(after.opened == before.opened && Dropped(after) == Dropped(before) + 1,
              "a refusal is counted once");
      Require(innerLength == 0, "a refusal delivers nothing");
      return false;
  }
  Require(false, "Open answers one of its three");
  return false;
}

void WriteSeeds(const char* folder) {
  Link link = MakeLink();
  auto record = [](Bytes& input, std::uint8_t step, const Bytes& d) {
    input.push_back(step);
    input.push_back(static_cast<std::uint8_t>(d.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(d.size()));
    input.insert(input.end(), d.begin(), d.end());
  };
  auto write = [&](const char* name, const Bytes& input) {
    std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  };
  Bytes input;
  record(input, 0, link.sealed[0]);
  write("sealed_datagram", input);
  input.clear();
  record(input, 0x10, link.aliceHello);
  write("hello_of_a_restarted_peer", input);
  input.clear();
  record(input, 0, link.sealed[2]);
  record(input, 1, link.sealed[0]);
  record(input, 1, link.sealed[2]);
  write("out_of_order_and_replayed", input);
  input.clear();
  record(input, 4, link.sealed[1]);
  record(input, 0x15, link.sealed[2]);
  write("stale_after_rekey_and_grace", input);
  input.clear();
  record(input, 0x08, link.sealed[0]);
  write("reflected_to_alice", input);
}

}  // namespace
}  // namespace qev::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("QEV_SEALED_SEEDS_TO")) {
    qev::fuzz::WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qev;
  using namespace qev::fuzz;
  Link link = MakeLink();
  std::array<bool, kSealedByAlice> delivered{};
  Bytes reply, back;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t step = data[at++];
    std::size_t len = at + 1 < size ? (std::size_t{data[at]} << 8 | data[at + 1]) : 0;
    at = std::min(at + 2, size);
    len = std::min(len, size - at);
    const Bytes d(data + at, data + at + len);
    Bytes opened = d;
    at += len;

    link.now += StepOf(step);
    const bool toAlice = (step & 8) != 0;
    PeerSeal& receiver = toAlice ? *link.alice : *link.bob;
    PeerSeal& other = toAlice ? *link.bob : *link.alice;
    std::size_t innerLength = 0;
    if (OpenChecked(receiver, opened, link.now, reply, innerLength)) {
      Require(!toAlice, "bob sealed nothing for alice to deliver");
      const auto it = std::find(link.sealed.begin(), link.sealed.end(), d);
      Require(it != link.sealed.end(), "only what alice sealed is delivered");
      const std::size_t i = static_cast<std::size_t>(it - link.sealed.begin());
      Require(!delivered[i], "each datagram is delivered once");
      delivered[i] = true;
      Require(Bytes(opened.begin(), opened.begin() + innerLength) == link.payloads[i], "delivered as sealed");
    }
    if ((step & 0x10) && !reply.empty()) {
      std::size_t ignored = 0;
      Require(!OpenChecked(other, reply, link.now, back, ignored), "an answer delivers nothing");
    }
  }
  return 0;
}
