// The cost of the sealed peer link per datagram: sealing and opening one
// console frame (60 bytes, the smallest, and 1514, the largest) on a link
// whose handshake is done, as the transport does for every frame it relays.
// No network: the time is the crypto and the bookkeeping around it.

#include "engine/core/peer_seal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace qev;

struct Link {
  Link() {
    const PeerKeyPair a = PeerKeyPair::Generate(), b = PeerKeyPair::Generate();
    alice = PeerSeal::Create(a, b.publicKey, now);
    bob = PeerSeal::Create(b, a.publicKey, now);
    std::vector<std::uint8_t> hello, reply, none;
    std::size_t length = 0;
    alice->Seal(nullptr, 0, now, hello);
    bob->Open(hello.data(), hello.size(), now, length, reply);
    alice->Open(reply.data(), reply.size(), now, length, none);
  }
  TimePoint now{std::chrono::hours(24 * 365 * 55)};
  std::unique_ptr<PeerSeal> alice, bob;
};

std::vector<std::uint8_t> Frame(std::size_t n) {
  std::vector<std::uint8_t> frame(n);
  for (std::size_t i = 0; i < n; ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  return frame;
}

void BM_Seal(benchmark::State& state) {
  Link link;
  const auto frame = Frame(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> out;
  out.reserve(frame.size() + kSealOverhead);
  for (auto _ : state) {
    link.alice->Seal(frame.data(), frame.size(), link.now, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (link.alice->Counters().sealed != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("not every frame was sealed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Opens in place, as the transport does in its receive buffer: datagrams are
// sealed in batches with the clock stopped, each opened once.
void BM_Open(benchmark::State& state) {
  Link link;
  const auto frame = Frame(static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t kBatch = 2048;
  std::vector<std::vector<std::uint8_t>> batch(kBatch);
  std::size_t next = kBatch;
  std::vector<std::uint8_t> reply;
  reply.reserve(kSealOverhead);
  std::size_t length = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      for (auto& d : batch) link.alice->Seal(frame.data(), frame.size(), link.now, d);
      next = 0;
      state.ResumeTiming();
    }
    auto& d = batch[next++];
    benchmark::DoNotOptimize(link.bob->Open(d.data(), d.size(), link.now, length, reply));
  }
  if (link.bob->Counters().opened != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("not every datagram was opened");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Seal)->Arg(60)->Arg(1514);
BENCHMARK(BM_Open)->Arg(60)->Arg(1514);

}  // namespace

BENCHMARK_MAIN();
