// The receive path of one engine: a frame datagram from a contact arrives on
// the peer socket, is dispatched, routed and injected as a frame on a veth.
// Reports frames per second (items_per_second). Builds its own network
// namespaces, so it needs root.

#include "engine/core/engine.h"
#include "engine/p2p/engine_peer.h"
#include "tests/p2p/packet_injector.h"
#include "tests/support/engine_harness.h"
#include "tests/support/netns.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qev {
namespace {

// Datagrams sent but not yet injected; kept small so that no socket buffer
// overflows and every datagram sent is one frame injected.
constexpr std::uint64_t kWindow = 64;

void BM_ReceiveDatagramToInjectedFrame(benchmark::State& state) {
  const std::string why = test::NamespacesUnavailable();
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  test::Netns home("bh"), console("bc");
  if (!test::Link(home, "lan0", "", console, "con0", "")) {
    state.SkipWithError("no veth");
    return;
  }
  test::NsThread io(home);
  AsioTimeSource time(io.io());
  testing::RecordingUi ui;
  testing::RecordingOrbital orbital;
  std::uint16_t port = 0;
  test::PacketInjector* injector = nullptr;
  std::unique_ptr<CQevEngine> engine;
  int sender = -1;
  io.Call([&] {
    PeerWiring wiring;
    wiring.portInUse = [&](std::uint16_t p) { port = p; };
    engine = std::make_unique<CQevEngine>(
        EngineServices{io.io(), time, ui, orbital, MakeEnginePeerTransport(wiring), {}},
        testing::TestSettings());
    engine->consoleClassOf = [](const std::uint8_t* mac) { return mac[0] == 0xff ? 255 : 2; };
    auto capture = std::make_unique<test::PacketInjector>("lan0");
    injector = capture.get();
    engine->pcapture = std::move(capture);
    sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    getsockname(sender, reinterpret_cast<sockaddr*>(&local), &len);
    engine->AddMessengerContact(L"bob");
    engine->SetOnlineContact(L"bob", L"127.0.0.1", ntohs(local.sin_port));
  });

  // A system-link ARP broadcast of an Xbox 360, as a frame datagram.
  std::vector<std::uint8_t> datagram = {'X', ';'};
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(state.range(0)), 0);
  std::fill(frame.begin(), frame.begin() + 6, 0xff);
  const std::uint8_t mac[] = {0x00, 0x50, 0xf2, 0x0a, 0x0b, 0x0c};
  std::copy(mac, mac + 6, frame.begin() + 6);
  frame[12] = 0x08;
  frame[13] = 0x06;
  datagram.insert(datagram.end(), frame.begin(), frame.end());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);

  std::uint64_t sent = 0;
  auto waitBelow = [&](std::uint64_t outstanding) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sent - injector->injected.load() > outstanding) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::yield();
    }
    return true;
  };
  const std::uint64_t before = injector->injected.load();
  for (auto _ : state) {
    if (!waitBelow(kWindow - 1)) {
      state.SkipWithError("a datagram was lost");
      break;
    }
    sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ++sent;
  }
  waitBelow(0);
  state.SetItemsProcessed(static_cast<std::int64_t>(injector->injected.load() - before));
  state.SetBytesProcessed(static_cast<std::int64_t>((injector->injected.load() - before) * frame.size()));

  io.Call([&] { engine.reset(); });
  close(sender);
}

BENCHMARK(BM_ReceiveDatagramToInjectedFrame)->Arg(60)->Arg(1514)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qev

BENCHMARK_MAIN();
