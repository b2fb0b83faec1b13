// The engine's capture side for the rig tests, run inside the test's own
// network namespace:
//   qev_lan_rig_helper capture IFACE LOGDIR   capture on IFACE until SIGTERM;
//       prints "ready" once the adapter is open and "forward KIND LENGTH" for
//       every datagram sent to the one (online) contact.
//   qev_lan_rig_helper send IFACE LENGTH SRCMAC [COUNT]   sends COUNT (1)
//       broadcast frames of LENGTH bytes from SRCMAC (a console) on IFACE,
//       back to back.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/capture/frame_pool.h"
#include "engine/capture/pcap_adapter.h"
#include "engine/capture/pcapture.h"
#include "engine/platform/process.h"
#include "tests/capture/kit/lan_kit.h"

namespace {

using namespace qev;
using namespace qev::test;

// Wall time truncated to microseconds, used both as the engine's clock and for its start time.
TimePoint WallClock() {
  return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

class RigEngine : public LanTestEngine {
 public:
  RigEngine() {
    // Backdating the start by ten minutes means the engine counts ten minutes of running time from
    // its first frame on.
    startedAt = WallClock() - std::chrono::minutes(10);
    // These flags turn on DHCP answering for the families the rig tests use.
    settings.qevDHCPAssignWiiU = settings.qevDHCPAssignWii = true;
    settings.qevDHCPAssignSwitch = settings.qevDHCPAssignGamecube = true;
    settings.qevDHCPAssignPS3 = true;
    AddContact(false, L"peer");
    // Each datagram for the contact is reported as its first byte as a character plus its length,
    // e.g. "forward C 1602" after a 1600-byte send. Flushing makes the line visible to the test
    // while the process keeps running.
    transport = [](const Contact&, const std::uint8_t* d, std::size_t n) {
      std::printf("forward %c %zu\n", d[0], n);
      std::fflush(stdout);
    };
  }
  TimePoint Now() const override { return WallClock(); }
};

class RigHost : public CaptureHost {
 public:
  explicit RigHost(std::string iface) : iface_(std::move(iface)) {}
  std::wstring AdapterSetting() const override { return WidenBytes(iface_); }
  void ClearAdapterSetting() override { iface_.clear(); }
  std::wstring LanguageText(const char* id) const override { return WidenBytes(id); }
  void ShowMessage(const std::wstring& text) override {
    std::cout << "message " << NarrowBytes(text) << std::endl;
  }
  // Prints the text and ends at once with status 255 without running destructors; the rights test
  // expects both that status and that text.
  void FatalError(const std::wstring& text) override {
    std::cout << NarrowBytes(text) << std::endl;
    std::_Exit(255);
  }
  void TrayNotification(const std::wstring&, const std::wstring&) override {}
  void AppendAdapterId(const std::string&) override {}
  void SetActiveAdapterName(const std::wstring&) override {}
  void SetDetectingOn(const std::vector<std::string>&) override {}
  void SetPspSsid(const std::wstring&) override {}
  std::string ProgramPath() const override { return platform::ProgramPath(); }

 private:
  std::string iface_;
};

// Logging is set up first. The capture is bound to the engine's frame switch and then handed back
// to the engine, and "ready" is printed only after the adapters are open, which the rig test waits
// for. io.run() blocks until SIGTERM or SIGINT stops it, and the locals are then destroyed in
// reverse order: capture before pool, devices, host and engine.
int Capture(const std::string& iface, const std::string& logDir) {
  log::Configure(true, logDir);
  boost::asio::io_context io;
  RigEngine engine;
  RigHost host(iface);
  PcapDeviceSource devices;
  FramePool pool;
  _pcapture capture(io, host, engine.frameSwitch, devices, pool);
  engine.pcapture = &capture;
  capture.ActivateAdapters(false);
  std::printf("ready\n");
  std::fflush(stdout);
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}

int Send(const std::string& iface, std::size_t length, const std::string& srcMac, int count) {
  // A raw packet socket sends the frame as built, Ethernet header included.
  int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) {
    std::perror("socket");
    return 1;
  }
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
  to.sll_halen = 6;
  Mac src = MacOf(srcMac.c_str());
  // A console's broadcast from its own address (10.254.M4.M5).
  Bytes frame = UdpFrame(kBroadcastMac, src, Ip(10, 254, src[4], src[5]), Ip(10, 254, 255, 255),
                         5000, 5000, Bytes(length > 42 ? length - 42 : 0, 0x5A));
  std::memcpy(to.sll_addr, kBroadcastMac.data(), 6);
  // COUNT frames go out back to back; a short or failed send stops the loop at once with status 1.
  for (int i = 0; i < count; ++i) {
    ssize_t n =
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != static_cast<ssize_t>(frame.size())) {
      std::perror("sendto");
      close(fd);
      return 1;
    }
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Anything but the two accepted argument shapes prints the usage and returns 2.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "capture" && argc == 4) return Capture(argv[2], argv[3]);
  if (mode == "send" && (argc == 5 || argc == 6)) {
    return Send(argv[2], std::stoul(argv[3]), argv[4], argc == 6 ? std::stoi(argv[5]) : 1);
  }
  std::fprintf(stderr, "usage: %s capture IFACE LOGDIR | send IFACE LENGTH SRCMAC\n", argv[0]);
  return 2;
}
