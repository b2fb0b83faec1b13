// The frame switch wired to the real engine object and its capture manager:
// its clock, modes, device registries, contacts, counters, address-assignment
// lines and the adapter it keeps.

#include <gtest/gtest.h>

#include "common/text.h"
#include "engine/capture/frame_pool.h"
#include "engine/core/engine.h"
#include "engine/core/engine_capture.h"
#include "tests/capture/kit/lan_kit.h"
#include "tests/support/engine_harness.h"

namespace qev::test {
namespace {

using std::chrono::seconds;
using Lines = std::vector<std::wstring>;

class EngineLan : public ::testing::Test {
 protected:
  EngineLan() {
    adapter = devices.Add("eth0", L"Onboard");
    settings.qevDHCPAssignWiiU = true;
    e.pcapture = MakeEngineCapture(e, host, devices, pool, templates, catalogue, settings);
    e.pcapture->ActivateAdapters(false);
    h.time.Advance(seconds(6));
    e.AddMessengerContact(L"amy");
    e.SetOnlineContact(L"amy", L"192.0.2.10", 4000);
    e.AddMessengerContact(L"bob");  // offline
    h.ClearRecords();
  }
  void Process(const Bytes& f) { e.frameSwitch.OnLocalEthernet(*adapter, f.data(), f.size()); }
  std::vector<std::string> Sent() {
    std::vector<std::string> all;
    for (auto& d : h.peers.sent) all.push_back(d.to.address().to_string() + " " + d.bytes.substr(0, 2));
    return all;
  }

  testing::EngineHarness h;
  CQevEngine& e = h.engine;
  FakeHost host;
  FakeDevices devices;
  FramePool pool{4, 1600};
  ReplyTemplates templates;
  ConsoleCatalogue catalogue = [] {
    ConsoleCatalogue c;
    AddTestConsoles(c);
    return c;
  }();
  LanSettings settings;
  std::shared_ptr<RecordingAdapter> adapter;
};

const std::wstring kPs3Text = L"00041F123456";

TEST_F(EngineLan, ConsoleBroadcastGoesToOnlineContactsAndIsCounted) {
  Bytes f = UdpFrame(kBroadcastMac, kPs3, Ip(10, 253, 52, 86), Ip(10, 253, 255, 255), 3658, 3658);
  Process(f);
  EXPECT_EQ(Sent(), std::vector<std::string>{"192.0.2.10 p;"});
  EXPECT_EQ(h.peers.sent[0].bytes.substr(2), std::string(f.begin(), f.end()));
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_LOCAL_DEVICE;" + kPs3Text + L";"});
  EXPECT_EQ(e.traffic.forwardedBroadcast, 1u);
  EXPECT_EQ(e.traffic.bytesSentToPeers, f.size() + 2);
  EXPECT_EQ(e.lastArenaActivity, h.time.Now());
  EXPECT_EQ(host.activeAdapterName, L"Onboard");

  // In an arena, for five seconds nothing; then every arena contact.
  e.currentArena = L"Arena/Lobby";
  e.arenaEnteredAt = h.time.Now();
  e.AddArenaContact(L"zed", L"192.0.2.20", 4001);
  h.peers.sent.clear();
  Process(f);
  EXPECT_TRUE(h.peers.sent.empty());
  h.time.Advance(seconds(5));
  Process(f);
  EXPECT_EQ(Sent(), std::vector<std::string>{"192.0.2.20 q;"});

  // Frames of a contact's console are the engine's own injections.
  e.arenaContacts[L"zed"]->devices.insert(MacKeyFromBytes(kPs3.data()));
  h.peers.sent.clear();
  Process(f);
  EXPECT_TRUE(h.peers.sent.empty());
}

TEST_F(EngineLan, WrongAddressIsReportedOnceAndTheRightOneRecovers) {
  Bytes wrong = UdpFrame(kBroadcastMac, kPs3, Ip(192, 168, 1, 7), 0, 1, 1);
  Process(wrong);
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_LOCAL_DEVICE;" + kPs3Text + L";",
                               L"QEV_CLIENT_DHCP_FAILURE;" + kPs3Text + L";"}));
  EXPECT_FALSE(e.IsLocalDevice(kPs3.data()));
  EXPECT_TRUE(e.IsFailedAssignment(kPs3.data()));
  EXPECT_TRUE(h.peers.sent.empty());

  // Recorded again when next seen, as a success (also when that frame
  // carries the wrong address again, which then fails once more).
  h.ui.lines.clear();
  Process(UdpFrame(kBroadcastMac, kPs3, Ip(10, 253, 52, 86), 0, 1, 1));
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_LOCAL_DEVICE;" + kPs3Text + L";",
                               L"QEV_CLIENT_LOCAL_DEVICE;" + kPs3Text + L";",
                               L"QEV_CLIENT_DHCP_SUCCESS;" + kPs3Text + L";"}));
  EXPECT_FALSE(e.IsFailedAssignment(kPs3.data()));
}

TEST_F(EngineLan, DhcpIsAnsweredAndFramesAreInjected) {
  Process(DhcpFrame(kWiiU, 1, 0x0BADF00D));
  ASSERT_EQ(adapter->sent.size(), 1u);
  EXPECT_EQ(adapter->sent[0].size(), 346u);
  EXPECT_EQ(Get32(adapter->sent[0].data(), 58), Ip(10, 254, 11, 12));
  EXPECT_EQ(Get32(adapter->sent[0].data(), 46), 0x0BADF00Du);
  EXPECT_TRUE(h.peers.sent.empty());

  Bytes peerFrame = UdpFrame(kBroadcastMac, kXbox360, 0, 0, 3074, 3074);
  e.pcapture->InjectFrame(peerFrame.data(), peerFrame.size());
  // Injected frames leave together once the task that injects them ends.
  EXPECT_EQ(adapter->sent.size(), 1u);
  e.io.poll();
  ASSERT_EQ(adapter->sent.size(), 2u);
  EXPECT_EQ(adapter->sent[1], peerFrame);
}

}  // namespace
}  // namespace qev::test
