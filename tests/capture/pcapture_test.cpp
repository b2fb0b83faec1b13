// The capture manager with devices and adapters made by the test: device
// choice, the adapter identifier, the capture threads and frame pool, the
// adapter selection, and PSP mode's following of ad-hoc networks.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <map>
#include <thread>

#include "common/login_hash.h"
#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/capture/frame_pool.h"
#include "engine/capture/pcapture.h"
#include "tests/capture/kit/lan_kit.h"

namespace qev::test {
namespace {

// Each test builds _pcapture from the fixture's io context, fake host, the engine's frame switch,
// fake devices and pool; settle is the delay before a scan's network list is read.
class Capture : public ::testing::Test {
 protected:
  std::unique_ptr<_pcapture> Make(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
    return std::make_unique<_pcapture>(io, host, engine.frameSwitch, devices, pool, settle);
  }
  // The interface names of the adapters held open, in order.
  std::vector<std::string> OpenNames(const _pcapture& c) {
    std::vector<std::string> names;
    for (auto& a : c.adapters()) names.push_back(a->interfaceName());
    return names;
  }

  boost::asio::io_context io;
  FakeHost host;
  LanTestEngine engine;
  FakeDevices devices;
  FramePool pool;
};

TEST_F(Capture, OpensEveryEligibleDevice) {
  // lo can be opened (third field true) yet is not, and neither are the monitor devices or the
  // tunnel interface below; only eth0 and eth1 are eligible.
  devices.devices.push_back({"lo", L"", true});
  for (const char* monitor : {"any", "bluetooth-monitor", "nflog", "nfqueue", "dbus-system", "dbus-session",
                              "usbmon1", "\\Device\\NPF_GenericDialupAdapter"})
    devices.Add(monitor, L"");
  devices.Add("tun0", L"MS Tunnel Interface Driver");
  devices.Add("eth0", L"Onboard Ethernet");
  devices.Add("eth1", L"");
  auto c = Make();
  c->ActivateAdapters(false);
  EXPECT_EQ(devices.opened, (std::vector<std::string>{"eth0", "eth1"}));
  EXPECT_EQ(OpenNames(*c), (std::vector<std::string>{"eth0", "eth1"}));
  EXPECT_EQ(c->adapters()[0]->displayName, L"Onboard Ethernet");
  // With no description, the interface name serves as the display name.
  EXPECT_EQ(c->adapters()[1]->displayName, L"eth1");
  // Automatic detection names no adapter until console traffic shows up,
  // but says where it listens.
  EXPECT_EQ(host.activeAdapterName, L"No Traffic Yet");
  EXPECT_EQ(host.detectingOn, (std::vector<std::string>{"eth0", "eth1"}));
  EXPECT_TRUE(host.fatal.empty());

  // The settings page offers exactly these, each with its name and a
  // description (the platform's own where the library gives none).
  std::vector<std::pair<std::string, std::wstring>> list;
  c->ListAdapters(list);
  // ListAdapters gives the same list as the static EligibleDevices.
  EXPECT_EQ(list, _pcapture::EligibleDevices(devices));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (std::pair<std::string, std::wstring>{"eth0", L"eth0 \u2014 Onboard Ethernet"}));
  EXPECT_EQ(list[1].first, "eth1");
  // eth1 has no library description, so its text starts with the 7-character "eth1 — " and must
  // carry something after it.
  EXPECT_EQ(list[1].second.rfind(L"eth1 \u2014 ", 0), 0u) << WideToUtf8(list[1].second);
  EXPECT_GT(list[1].second.size(), 7u);

  // Selecting an adapter makes it the active one and clears the detection list.
  c->SelectAdapter(*c->adapters()[1]);
  EXPECT_EQ(host.activeAdapterName, L"eth1");
  EXPECT_TRUE(host.detectingOn.empty());
}

TEST_F(Capture, ConfiguredAdapterOrAutomaticDetection) {
  devices.Add("eth0", L"first");
  devices.Add("eth1", L"second");
  {
    // A setting that matches a device opens only that device and shows its description as the
    // active name.
    host.adapterSetting = L"eth1";
    auto c = Make();
    c->ActivateAdapters(false);
    EXPECT_EQ(OpenNames(*c), std::vector<std::string>{"eth1"});
    EXPECT_EQ(host.activeAdapterName, L"second");
    EXPECT_EQ(host.adapterSetting, L"eth1");
  }
  {
    // A setting naming no present device is cleared, and detection falls back to every eligible
    // device without a fatal error.
    host.adapterSetting = L"wlan7";
    auto c = Make();
    c->ActivateAdapters(false);
    EXPECT_EQ(OpenNames(*c), (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_TRUE(host.adapterSetting.empty());
    EXPECT_TRUE(host.fatal.empty());
  }
}

TEST_F(Capture, DevicesThatDoNotOpen) {
  devices.devices.push_back({"eth9", L"Broken NIC", false});
  devices.Add("eth1", L"Good NIC");
  {
    auto c = Make();
    c->ActivateAdapters(false);
    // A device that fails to open gives one message with its description and is skipped; the
    // others still open.
    EXPECT_EQ(host.messages, std::vector<std::wstring>{L"ID_ERROR_7(Broken NIC)"});
    EXPECT_EQ(OpenNames(*c), std::vector<std::string>{"eth1"});
  }
  // With the fake's adapters cleared nothing opens, and that is reported as fatal error 6.
  devices.adapters.clear();
  host.messages.clear();
  {
    auto c = Make();
    c->ActivateAdapters(false);
    EXPECT_EQ(host.fatal, std::vector<std::wstring>{L"ID_ERROR_6(%1%)"});
  }
}

TEST_F(Capture, LackOfRightsGivesTheAdviceAndEnds) {
  devices.Add("eth0", L"");
  for (bool enumerationFails : {true, false}) {
    SCOPED_TRACE(enumerationFails);
    host.fatal.clear();
    // Both paths (enumeration failing, or enumeration working but opening denied) print the same
    // setcap advice to stdout, report fatal error 14 and keep no adapters.
    devices.enumerates = !enumerationFails;
    devices.denied = !enumerationFails;
    auto c = Make();
    ::testing::internal::CaptureStdout();
    c->ActivateAdapters(false);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Insufficient privileges when accessing network adapters. Please run as root "
              "(sudo) or grant cap_net_admin capability to the engine with:\n"
              "setcap cap_net_raw,cap_net_admin=eip /opt/qev/qevEngine\n");
    EXPECT_EQ(host.fatal, std::vector<std::wstring>{L"ID_ERROR_14(%1%)"});
    EXPECT_TRUE(c->adapters().empty());
  }
}

TEST_F(Capture, AdapterIdGrowsByEightCharactersPerAdapterWithAnAddress) {
  const Mac a = MacOf("00:1f:32:0a:0b:0c"), b = MacOf("00:04:1f:12:34:56");
  devices.Add("eth0", L"", a);
  devices.Add("eth1", L"", Mac{});  // virtual, no address
  devices.Add("eth2", L"", b);
  auto c = Make();
  c->ActivateAdapters(false);
  // Only eth0 and eth2 add to the identifier, eight characters each, in device order.
  ASSERT_EQ(host.adapterId.size(), 16u);
  EXPECT_EQ(host.adapterId.substr(0, 8), AdapterIdPart(a.data()));
  EXPECT_EQ(host.adapterId.substr(8), AdapterIdPart(b.data()));
  // The same eight characters as the two base64 groups, in another order.
  std::string plain = Base64Encode(std::string(a.begin(), a.begin() + 3)) +
                      Base64Encode(std::string(a.begin() + 3, a.end()));
  // Each 3-byte half of a MAC base64-encodes to 4 characters; AdapterIdPart yields the same 8
  // characters but not in plain order, so the two match only once sorted.
  std::string part = AdapterIdPart(a.data());
  EXPECT_NE(part, plain);
  std::sort(part.begin(), part.end());
  std::sort(plain.begin(), plain.end());
  EXPECT_EQ(part, plain);
  EXPECT_NE(AdapterIdPart(a.data()), AdapterIdPart(b.data()));
}

TEST_F(Capture, FramesReachProcessingThroughThePoolAndLongOnesAreDiscarded) {
  LogRecorder log(log::BufferPool());
  auto eth0 = devices.Add("eth0", L"");
  // 42 header bytes (Ethernet, IPv4, UDP) plus 1558 payload bytes make exactly 1600; the other
  // frame is one byte longer, 1601, and is discarded with a log line.
  Bytes fits = UdpFrame(kBroadcastMac, kWii, Ip(10, 254, 11, 11), 0, 1, 1, Bytes(1600 - 42, 0xAB));
  Bytes tooLong =
      UdpFrame(kBroadcastMac, kWiiU, Ip(10, 254, 11, 12), 0, 1, 1, Bytes(1601 - 42, 0xAB));
  ASSERT_EQ(fits.size(), 1600u);
  eth0->playback = {tooLong, fits};
  auto c = Make();
  c->ActivateAdapters(false);
  // The capture thread plays its frames and ends; its tasks wait for us.
  for (int i = 0; i < 400 && !engine.IsLocalDevice(kWii.data()); ++i) {
    // Polls every 5 ms, up to 400 times (about 2 s), until the Wii shows up as local.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An io_context that ran out of work stays stopped until restarted, so every poll needs a
    // restart first.
    io.restart();
    io.poll();
  }
  EXPECT_TRUE(engine.IsLocalDevice(kWii.data()));
  // The 1601-byte frame never reaches processing, so the Wii U stays unknown.
  EXPECT_FALSE(engine.IsLocalDevice(kWiiU.data()));
  EXPECT_TRUE(log.Contains("Discarding 1601 byte packet: No available buffer of that size"));
}

// Frames cross to the I/O thread in bursts; a burst the pool cannot hold
// whole must still arrive, every frame once and in the order captured.
TEST_F(Capture, FramesArriveInCaptureOrderWhenABurstOutgrowsThePool) {
  // Stands in for the engine and records each frame handed over, so the order and the contents can
  // be compared.
  struct RecordingSink : LanFrameSink {
    std::vector<Bytes> frames;
    void OnLocalEthernet(SelvoAdapter&, const std::uint8_t* f, std::size_t n) override {
      frames.emplace_back(f, f + n);
    }
  } sink;
  auto eth0 = devices.Add("eth0", L"");
  for (int i = 0; i < 300; ++i) {
    Bytes frame(60, 0);
    // The first two bytes number the frame, so a duplicate, a loss or a swap shows in the
    // comparison.
    frame[0] = static_cast<std::uint8_t>(i);
    frame[1] = static_cast<std::uint8_t>(i >> 8);
    eth0->playback.push_back(frame);
  }
  // 4 buffers of 100 bytes against 300 frames, so the capture side runs out of buffers in the
  // middle of the burst.
  FramePool small(4, 100);
  _pcapture c(io, host, sink, devices, small, std::chrono::milliseconds(0));
  c.ActivateAdapters(false);
  for (int i = 0; i < 2000 && sink.frames.size() < eth0->playback.size(); ++i) {
    io.restart();
    // Sleeps only when no handler ran, so draining is not slowed; the 2000 rounds bound the wait.
    if (io.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sink.frames, eth0->playback);
}

TEST_F(Capture, SelectingAnAdapterClosesTheOthers) {
  auto eth0 = devices.Add("eth0", L"first");
  auto eth1 = devices.Add("eth1", L"second");
  auto c = Make();
  c->ActivateAdapters(false);
  engine.AddContact(false, L"friend");
  // The adapter on which console traffic is forwarded wins.
  c->SelectAdapter(*eth1);
  // Every other open adapter gets Close called; the chosen one stays open and its description
  // becomes the active name.
  EXPECT_TRUE(eth0->closeCalled);
  EXPECT_FALSE(eth1->closeCalled);
  EXPECT_EQ(OpenNames(*c), std::vector<std::string>{"eth1"});
  EXPECT_EQ(host.activeAdapterName, L"second");
}

TEST(FramePool, ClaimsRoundRobinAndWaitsForARelease) {
  FramePool pool(2, 100);
  std::uint8_t frame[100] = {1, 2, 3};
  // 101 bytes exceed the 100-byte buffers, so the claim fails at once instead of waiting.
  EXPECT_EQ(pool.Claim(frame, 101), nullptr);
  FramePool::Buffer* a = pool.Claim(frame, 100);
  // A claim copies the frame into its buffer and records its length.
  FramePool::Buffer* b = pool.Claim(frame, 3);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->length, 3u);
  EXPECT_EQ(b->data[2], 3);
  // Full: a claim gives up when told to, else waits for the I/O thread.
  EXPECT_EQ(pool.Claim(frame, 3, [] { return true; }), nullptr);
  std::thread io([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FramePool::Release(a);
  });
  // Both buffers are taken, so this claim blocks until the thread releases a; it then gets a back,
  // refilled with 50 bytes.
  FramePool::Buffer* c = pool.Claim(frame, 50);
  io.join();
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->length, 50u);
}

// ------------------------------------------------------------- PSP mode

class Psp : public Capture {
 protected:
  // Every PSP test starts with wlan0 reporting the wireless-LAN medium; adapters added later keep
  // their own medium.
  void SetUp() override {
    wlan = devices.Add("wlan0", L"Wireless");
    wlan->medium = kMediumWirelessLan;
  }
  std::shared_ptr<RecordingAdapter> wlan;
};

TEST_F(Psp, WirelessAdapterIsPreparedForAdHocOnChannelOne) {
  auto wired = devices.Add("eth0", L"Wired");
  wired->medium = 0;
  auto native = devices.Add("wlan1", L"Native");
  native->medium = kMediumNative80211;
  auto unknown = devices.Add("wlan2", L"No answer");
  auto c = Make();
  c->ActivateAdapters(true);
  EXPECT_TRUE(wlan->pspActive);
  // Only the wireless-LAN adapter is prepared, with these requests in this order, ending on
  // channel one at 2412000 kHz.
  EXPECT_EQ(wlan->requests,
            (std::vector<std::string>{"Disassociate", "SetEncryptionStatus 1",
                                      "SetAuthenticationMode 0", "SetInfrastructureMode 0",
                                      "SetChannelKHz 2412000"}));
  // The wired adapter, the native 802.11 one and the one left at its default medium get no
  // requests.
  for (auto& other : {wired, native, unknown}) {
    EXPECT_FALSE(other->pspActive);
    EXPECT_TRUE(other->requests.empty());
  }
  EXPECT_EQ(host.messages, std::vector<std::wstring>{L"ID_ERROR_15(%1%)"});
  // Without PSP mode nothing is asked of the wireless adapter.
  wlan->requests.clear();
  wlan->pspActive = false;
  auto plain = Make();
  plain->ActivateAdapters(false);
  EXPECT_FALSE(wlan->pspActive);
  EXPECT_TRUE(wlan->requests.empty());
}

TEST_F(Psp, SilentAdapterScansEveryFourthTickAndTrafficStopsScanning) {
  auto c = Make();
  c->ActivateAdapters(true);
  wlan->requests.clear();
  std::string scans;
  for (int tick = 1; tick <= 9; ++tick) {
    std::size_t before = wlan->requests.size();
    // S marks a tick that added a request; a silent adapter scans on the first tick and then on
    // every fourth, that is ticks 1, 5 and 9.
    c->SsidTick();
    scans += wlan->requests.size() > before ? 'S' : '.';
  }
  EXPECT_EQ(scans, "S...S...S");
  // While frames arrive no scan is made.
  std::string busy;
  for (int tick = 1; tick <= 5; ++tick) {
    // Each tick sees 3 received packets, makes no scan and resets the count to zero.
    wlan->packetsReceived = 3;
    std::size_t before = wlan->requests.size();
    c->SsidTick();
    busy += wlan->requests.size() > before ? 'S' : '.';
    EXPECT_EQ(wlan->packetsReceived, 0u);
  }
  EXPECT_EQ(busy, ".....");
  c->SsidTick();  // silence again: the count was reset, so a scan at once
  EXPECT_EQ(wlan->requests.back(), "Scan");
}

TEST_F(Psp, JoinsVisiblePspNetworks) {
  auto c = Make();
  c->ActivateAdapters(true);
  wlan->requests.clear();
  // HomeWifi and psp_lower are seen but not joined; only PSP_AULJM05001_L_Lobby is.
  wlan->networks = {{"HomeWifi", 2437}, {"PSP_AULJM05001_L_Lobby", 2412}, {"psp_lower", 2412}};
  c->SsidTick();
  EXPECT_EQ(wlan->requests,
            (std::vector<std::string>{"Scan", "SetSSID PSP_AULJM05001_L_Lobby"}));
  EXPECT_EQ(wlan->currentSsid, "PSP_AULJM05001_L_Lobby");
  EXPECT_EQ(host.pspSsid, L"PSP_AULJM05001_L_Lobby");
  // Joining tells the host the SSID and posts one status notice.
  EXPECT_EQ(host.notices,
            std::vector<std::wstring>{L"ID_QEVENGINE(%1%): ID_STATUS_SSID(PSP_AULJM05001_L_Lobby)"});
  // The joined network is not joined again; of several new ones the last
  // stays joined.
  wlan->requests.clear();
  wlan->networks.push_back({"PSP_B", 2412});
  wlan->networks.push_back({"PSP_C", 2412});
  c->SsidTick();
  EXPECT_EQ(wlan->requests, (std::vector<std::string>{"SetSSID PSP_B", "SetSSID PSP_C"}));
  EXPECT_EQ(wlan->currentSsid, "PSP_C");
}

TEST_F(Psp, NetworkListIsReadAfterTheScanSettles) {
  auto c = Make(std::chrono::milliseconds(30));
  c->ActivateAdapters(true);
  wlan->networks = {{"PSP_X", 2412}};
  // With a 30 ms settle the tick only starts the scan; the list is read when io runs the timer.
  c->SsidTick();
  EXPECT_TRUE(wlan->currentSsid.empty());
  io.run_one();  // the settle timer
  EXPECT_EQ(wlan->currentSsid, "PSP_X");
}

}  // namespace
}  // namespace qev::test
