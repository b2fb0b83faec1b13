// Frames per second through the engine's LAN path: a console stand-in sends
// broadcast frames on its end of a veth pair, the engine side captures them
// with libpcap, runs LAN processing on the I/O thread and forwards each as a
// peer datagram over UDP (to loopback inside the engine's namespace). Both
// ends live in network namespaces the benchmark makes and deletes; it needs
// root and reports a skip otherwise.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>

#include "common/text.h"
#include "engine/capture/frame_pool.h"
#include "engine/capture/pcap_adapter.h"
#include "engine/capture/pcapture.h"
#include "tests/capture/kit/lan_kit.h"
#include "tests/capture/kit/netns_rig.h"

namespace {

using namespace qev;
using namespace qev::test;

const Mac kConsole = MacOf("00:1f:32:0a:0b:0c");

class BenchHost : public CaptureHost {
 public:
  explicit BenchHost(std::string iface) : iface_(std::move(iface)) {}
  std::wstring AdapterSetting() const override { return WidenBytes(iface_); }
  void ClearAdapterSetting() override { iface_.clear(); }
  std::wstring LanguageText(const char* id) const override { return WidenBytes(id); }
  void ShowMessage(const std::wstring&) override {}
  void FatalError(const std::wstring& text) override { failed = true; }
  void TrayNotification(const std::wstring&, const std::wstring&) override {}
  void AppendAdapterId(const std::string&) override {}
  void SetActiveAdapterName(const std::wstring&) override {}
  void SetDetectingOn(const std::vector<std::string>&) override {}
  void SetPspSsid(const std::wstring&) override {}
  std::string ProgramPath() const override { return {}; }
  bool failed = false;

 private:
  std::string iface_;
};

// The engine side: its own thread in the engine's namespace, where the
// capture thread it starts lives too.
class EngineSide {
 public:
  explicit EngineSide(const NetnsRig& rig) {
    std::atomic<int> state{0};
    thread_ = std::thread([&, ns = rig.engineNs->Name(), iface = rig.engineIf] {
      InNamespace inside(ns);
      if (!inside.Ok()) {
        state = -1;
        return;
      }
      udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in peer{};
      peer.sin_family = AF_INET;
      peer.sin_port = htons(34523);
      peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      engine_.now = std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
      engine_.startedAt = engine_.now - std::chrono::minutes(10);
      engine_.AddContact(false, L"peer");
      engine_.transport = [this, peer](const LanTestEngine::Contact&, const std::uint8_t* d,
                                       std::size_t n) {
        sendto(udp_, d, n, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        forwarded.fetch_add(1, std::memory_order_relaxed);
      };
      BenchHost host(iface);
      PcapDeviceSource devices;
      capture_ = std::make_unique<_pcapture>(io_, host, engine_.frameSwitch, devices, pool_);
      capture_->ActivateAdapters(false);
      state = host.failed || capture_->adapters().empty() ? -1 : 1;
      auto work = boost::asio::make_work_guard(io_);
      if (state == 1) io_.run();
      capture_.reset();
      close(udp_);
    });
    while (state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok_ = state == 1;
  }
  ~EngineSide() {
    io_.stop();
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::atomic<std::uint64_t> forwarded{0};

 private:
  boost::asio::io_context io_;
  LanTestEngine engine_;
  FramePool pool_;
  std::unique_ptr<_pcapture> capture_;
  int udp_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

// A raw socket on the console's end of the veth.
int ConsoleSocket(const NetnsRig& rig, int& ifindex) {
  InNamespace inside(rig.consoleNs->Name());
  if (!inside.Ok()) return -1;
  ifindex = static_cast<int>(if_nametoindex(rig.consoleIf.c_str()));
  return socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
}

void BM_CaptureProcessForward(benchmark::State& state) {
  NetnsRig rig;
  if (!rig.unavailable().empty()) {
    state.SkipWithError(rig.unavailable().c_str());
    return;
  }
  rig.consoleNs->Run("ip link set dev " + rig.consoleIf + " address 00:1f:32:0a:0b:0c");
  EngineSide engine(rig);
  int ifindex = 0;
  int fd = ConsoleSocket(rig, ifindex);
  if (!engine.ok() || fd < 0) {
    state.SkipWithError("capture side did not start");
    if (fd >= 0) close(fd);
    return;
  }
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  Bytes frame = UdpFrame(kBroadcastMac, kConsole, Ip(10, 254, 11, 12), Ip(10, 254, 255, 255), 5000,
                         5000, Bytes(length - 42, 0x5A));
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = ifindex;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, kBroadcastMac.data(), 6);

  constexpr int kBatch = 256;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
          static_cast<ssize_t>(frame.size())) {
        ++sent;
      }
    }
    // Wait for the batch to come out of the far end (frames the kernel
    // dropped are counted as lost once the path goes quiet).
    std::uint64_t last = engine.forwarded.load();
    auto quietSince = std::chrono::steady_clock::now();
    while (engine.forwarded.load() < sent) {
      std::this_thread::yield();
      std::uint64_t now = engine.forwarded.load();
      if (now != last) {
        last = now;
        quietSince = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(200)) {
        break;
      }
    }
  }
  close(fd);
  const std::uint64_t forwarded = engine.forwarded.load();
  state.SetItemsProcessed(static_cast<std::int64_t>(forwarded));
  state.SetBytesProcessed(static_cast<std::int64_t>(forwarded * frame.size()));
  state.counters["lost"] = static_cast<double>(sent - std::min(sent, forwarded));
}

BENCHMARK(BM_CaptureProcessForward)->Arg(64)->Arg(590)->Arg(1514)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
