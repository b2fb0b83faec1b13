// The frame switch's outgoing side: which console frames captured on the
// LAN are answered, dropped or forwarded, and with which frame kind.

#include <gtest/gtest.h>

#include <functional>

#include "engine/capture/reply_frames.h"
#include "tests/capture/kit/lan_kit.h"

namespace qev::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Tests that loop over cases reuse one engine and one recording adapter, so each case clears the
// state it checks (local devices, failed assignments, datagrams, UI lines, sent frames) before it
// runs.
class LanPacket : public ::testing::Test {
 protected:
  // Feeds a frame as if captured on the adapter; any reply the engine makes lands in adapter.sent,
  // and forwarded copies land in the contacts' datagrams.
  void Process(const Bytes& f) { engine.Feed(adapter, f); }

  // The frame kinds of all datagrams contacts received, each checked to
  // carry ';' and the whole frame.
  std::string Kinds(const Bytes& f) {
    std::string kinds;
    for (const Bytes& d : engine.AllDatagrams()) {
      // Each datagram is the kind byte, ';' and then the frame unchanged, so a 60-byte frame
      // becomes 62 bytes.
      EXPECT_EQ(d.size(), f.size() + 2);
      EXPECT_EQ(d[1], ';');
      EXPECT_TRUE(std::equal(f.begin(), f.end(), d.begin() + 2));
      kinds += static_cast<char>(d[0]);
    }
    return kinds;
  }

  LanTestEngine engine;
  RecordingAdapter adapter;
};

// Frames are ignored until five seconds after start and, in arena mode, also until five seconds
// after entering the arena: 5000 ms is handled and 4999 ms is not, in both clocks.
TEST_F(LanPacket, NothingHappensInTheFirstFiveSeconds) {
  struct Case {
    milliseconds sinceStart;
    std::optional<milliseconds> sinceArena;
    bool handled;
  } cases[] = {
      {milliseconds(4999), std::nullopt, false},
      {milliseconds(5000), std::nullopt, true},
      {seconds(60), milliseconds(4999), false},
      {seconds(60), milliseconds(5000), true},
  };
  // A 360 system link broadcast is forwarded even from a foreign address, so only the timing
  // decides each case.
  Bytes f = UdpFrame(kBroadcastMac, kXbox360, Ip(1, 2, 3, 4), Ip(255, 255, 255, 255), 3074, 3074);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sinceStart.count());
    // Each case gets a fresh engine with one arena contact and one messenger contact, so either
    // mode has a receiver.
    LanTestEngine e;
    e.AddContact(true, L"peer");
    e.AddContact(false, L"friend");
    // Times are set back from the engine's own now: sinceStart 4999 ms puts startedAt 4999 ms in
    // the past, and the 60 s cases leave only the arena clock to decide.
    e.startedAt = e.now - c.sinceStart;
    e.arena = c.sinceArena.has_value();
    if (c.sinceArena) e.arenaEnteredAt = e.now - *c.sinceArena;
    e.Feed(adapter, f);
    // Handled means the console is recorded as local and exactly one datagram goes out across both
    // contacts.
    EXPECT_EQ(e.localDevices.size(), c.handled ? 1u : 0u);
    EXPECT_EQ(e.AllDatagrams().size(), c.handled ? 1u : 0u);
  }
}

// Console class and kind decisions, in messenger and in arena mode.
TEST_F(LanPacket, ClassAndKindDecisions) {
  // Consoles behind the contact, destinations of directed frames.
  const Mac someone = MacOf("02:00:03:00:09:09");  // an Xbox One
  // These four are added to the contact's devices below, so a frame addressed to any of them is
  // directed to that contact.
  const Mac their360 = MacOf("02:00:02:00:09:09");
  const Mac theirPs3 = MacOf("00:04:1f:00:09:09");
  const Mac theirWii = MacOf("02:00:0b:00:09:09");
  struct Case {
    const char* what;
    std::function<Bytes()> frame;
    std::function<void(LanSettings&)> settings;
    const char* kinds;  // messenger, arena; "" when not forwarded
  } cases[] = {
      {"360 system link 3074, home-brew off, foreign address",
       [] { return UdpFrame(kBroadcastMac, kXbox360, Ip(192, 168, 1, 5), Ip(255, 255, 255, 255), 3074, 3074); },
       nullptr, "XR"},
      {"360 system link 14000 to 3074",
       [] { return UdpFrame(kBroadcastMac, kXbox360, 0, 0, 14000, 3074); }, nullptr, "XR"},
      {"Xbox ARP is system link",
       [] { return ArpFrame(kBroadcastMac, kXbox, 1, Ip(5, 5, 5, 5), Ip(5, 5, 5, 6)); }, nullptr, "XR"},
      {"Xbox One system link to a 360",
       [=] { return UdpFrame(their360, kXboxOne, 0, 0, 3074, 3074); }, nullptr, "XR"},
      {"360 other traffic, home-brew off",
       [] { return UdpFrame(kBroadcastMac, kXbox360, Ip(10, 252, 1, 2), 0, 5000, 5000); }, nullptr, ""},
      {"360 other traffic, home-brew on",
       [] { return UdpFrame(kBroadcastMac, kXbox360, Ip(10, 252, 1, 2), 0, 5000, 5000); },
       [](LanSettings& s) { s.qevEnableXBox360HomeBrew = true; }, "GH"},
      {"Xbox home-brew multicast",
       [] { return UdpFrame(MacOf("01:00:5e:00:00:fb"), kXbox, Ip(10, 252, 0, 1), 0, 5353, 5353); },
       [](LanSettings& s) { s.qevEnableXBoxHomeBrew = true; }, "GH"},
      {"Xbox home-brew from port 80",
       [] { return UdpFrame(kBroadcastMac, kXbox, Ip(10, 252, 0, 1), 0, 80, 5000); },
       [](LanSettings& s) { s.qevEnableXBoxHomeBrew = true; }, ""},
      {"Xbox home-brew to port 731",
       [] { return UdpFrame(kBroadcastMac, kXbox, Ip(10, 252, 0, 1), 0, 5000, 731); },
       [](LanSettings& s) { s.qevEnableXBoxHomeBrew = true; }, ""},
      {"Xbox home-brew to a Playstation",
       [=] { return UdpFrame(theirPs3, kXbox, Ip(10, 252, 0, 1), 0, 5000, 5000); },
       [](LanSettings& s) { s.qevEnableXBoxHomeBrew = true; }, ""},
      {"Xbox One other traffic",
       [] { return UdpFrame(kBroadcastMac, kXboxOne, Ip(10, 252, 3, 4), 0, 5000, 5000); }, nullptr, "AB"},
      {"Xbox One to another Xbox One",
       [=] { return UdpFrame(someone, kXboxOne, Ip(10, 252, 3, 4), 0, 5000, 5000); }, nullptr, "AB"},
      {"Xbox One to a 360 (not system link)",
       [=] { return UdpFrame(their360, kXboxOne, Ip(10, 252, 3, 4), 0, 5000, 5000); }, nullptr, ""},
      {"PSP broadcast", [] { return UdpFrame(kBroadcastMac, kPsp, 0, 0, 1000, 1000); }, nullptr, "pq"},
      {"PSP from port 68", [] { return UdpFrame(kBroadcastMac, kPsp, 0, 0, 68, 67); }, nullptr, ""},
      {"PSP to a PS3", [=] { return UdpFrame(theirPs3, kPsp, 0, 0, 1000, 1000); }, nullptr, ""},
      {"PS2 broadcast", [] { return UdpFrame(kBroadcastMac, kPs2, Ip(10, 253, 6, 6), 0, 1, 1); }, nullptr, "pq"},
      {"PS4 multicast", [] { return UdpFrame(MacOf("01:00:5e:7f:ff:fa"), kPs4, Ip(10, 253, 8, 8), 0, 1, 1); }, nullptr, "pq"},
      {"PS3 to a Wii", [=] { return UdpFrame(theirWii, kPs3, Ip(10, 253, 52, 86), 0, 1, 1); }, nullptr, ""},
      {"Gamecube broadcast", [] { return UdpFrame(kBroadcastMac, kGamecube, Ip(10, 254, 9, 9), 0, 1, 1); }, nullptr, "CD"},
      {"Switch broadcast", [] { return UdpFrame(kBroadcastMac, kSwitch, Ip(10, 254, 10, 10), 0, 1, 1); }, nullptr, "CD"},
      {"Wii U to a PS3 (any destination class)",
       [=] { return UdpFrame(theirPs3, kWiiU, Ip(10, 254, 11, 12), 0, 1, 1); }, nullptr, "CD"},
      {"Wii with a foreign address", [] { return UdpFrame(kBroadcastMac, kWii, Ip(192, 168, 0, 2), 0, 1, 1); }, nullptr, ""},
      {"unknown console", [] { return UdpFrame(kBroadcastMac, kUnknown, 0, 0, 3074, 3074); }, nullptr, ""},
  };
  // Each case runs twice, in messenger and arena mode; kinds holds one letter per mode, so "XR"
  // expects 'X' in messenger mode and 'R' in arena mode.
  for (const Case& c : cases) {
    for (bool arena : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (arena ? " (arena)" : " (messenger)"));
      LanTestEngine e;
      if (c.settings) c.settings(e.settings);
      e.arena = arena;
      // The single contact is in the arena only in arena mode, so it is the receiver in both runs.
      auto& contact = e.AddContact(arena, L"peer");
      // Directed frames go to the contact owning the destination.
      for (const Mac* m : {&someone, &their360, &theirPs3, &theirWii}) {
        contact.devices.insert(MacKeyOf(m->data()));
      }
      Bytes f = c.frame();
      e.Feed(adapter, f);
      std::string kinds;
      for (const Bytes& d : e.AllDatagrams()) {
        EXPECT_EQ(d[1], ';');
        EXPECT_TRUE(std::equal(f.begin(), f.end(), d.begin() + 2));
        kinds += static_cast<char>(d[0]);
      }
      // An empty kinds string means nothing is forwarded; otherwise exactly one datagram goes out,
      // led by the letter for the mode.
      EXPECT_EQ(kinds, *c.kinds ? std::string(1, c.kinds[arena ? 1 : 0]) : std::string());
      // selected grows by one exactly when the frame is forwarded.
      EXPECT_EQ(e.selected.size(), *c.kinds ? 1u : 0u);
    }
  }
}

TEST_F(LanPacket, Ps3IsAcceptedOnlyAtItsOwnAddress) {
  engine.AddContact(false, L"friend");
  struct Case {
    std::uint32_t source;
    bool accepted;
  } cases[] = {{Ip(10, 253, 52, 86), true}, {Ip(10, 253, 52, 87), false},
               {Ip(10, 252, 52, 86), false}, {Ip(192, 168, 1, 20), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    engine.localDevices.clear();
    engine.failedAssignments.clear();
    engine.messengerContacts[0].datagrams.clear();
    engine.uiLines.clear();
    Process(UdpFrame(kBroadcastMac, kPs3, c.source, Ip(255, 255, 255, 255), 3658, 3658));
    EXPECT_EQ(engine.messengerContacts[0].datagrams.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(engine.IsLocalDevice(kPs3.data()), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(engine.uiLines, std::vector<std::string>{"QEV_CLIENT_LOCAL_DEVICE;00041F123456;"});
    } else {
      // On rejection the local-device line still comes first, followed by a DHCP failure line,
      // while IsLocalDevice stays false and nothing is forwarded.
      EXPECT_EQ(engine.uiLines, (std::vector<std::string>{"QEV_CLIENT_LOCAL_DEVICE;00041F123456;",
                                                          "QEV_CLIENT_DHCP_FAILURE;00041F123456;"}));
    }
  }
}

TEST_F(LanPacket, ArpProbeFromNoAddressPassesAndGatewayArpIsAnswered) {
  engine.AddContact(false, L"friend");
  // A probe for the console's own new address.
  Process(ArpFrame(kBroadcastMac, kPs3, 1, 0, Ip(10, 253, 52, 86)));
  EXPECT_TRUE(engine.failedAssignments.empty());
  EXPECT_TRUE(adapter.sent.empty());
  EXPECT_EQ(engine.messengerContacts[0].datagrams.size(), 1u);

  // The gateway's ARP is answered here and still forwarded.
  Process(ArpFrame(kBroadcastMac, kPs3, 1, Ip(10, 253, 52, 86), Ip(10, 253, 0, 1)));
  ASSERT_EQ(adapter.sent.size(), 1u);
  // The ARP reply is 60 bytes; offset 38 is the target protocol address (14 Ethernet bytes + 24),
  // which must be the console's 10.253.52.86.
  EXPECT_EQ(adapter.sent[0].size(), 60u);
  EXPECT_EQ(Get32(adapter.sent[0].data(), 38), Ip(10, 253, 52, 86));
  EXPECT_EQ(engine.messengerContacts[0].datagrams.size(), 2u);

  // Xbox families answer no gateway ARP (except the Xbox One).
  engine.settings.qevEnableXBox360HomeBrew = true;
  // A 360 with its home-brew switch on asks for the gateway, and no reply is added.
  Process(ArpFrame(kPs3, kXbox360, 1, Ip(10, 252, 1, 2), Ip(10, 252, 0, 1)));
  EXPECT_EQ(adapter.sent.size(), 1u);
  // A broadcast ARP of an Xbox One is system link and forwarded before any
  // answer; a directed one (a cache refresh) is answered.
  Process(ArpFrame(kBroadcastMac, kXboxOne, 1, Ip(10, 252, 3, 4), Ip(10, 252, 0, 1)));
  EXPECT_EQ(adapter.sent.size(), 1u);
  // With adapter.mac as destination the ARP is directed, and this one gets the second reply.
  Process(ArpFrame(adapter.mac, kXboxOne, 1, Ip(10, 252, 3, 4), Ip(10, 252, 0, 1)));
  EXPECT_EQ(adapter.sent.size(), 2u);
}

TEST_F(LanPacket, DhcpRequestsOfEnabledFamiliesAreAnsweredNotForwarded) {
  engine.AddContact(false, L"friend");
  struct Case {
    Mac console;
    std::function<void(LanSettings&)> enable;
    // The expected second octet of both the server address and the offered address: 254 for the
    // Wii U and Switch, 253 for the PS3, 252 for the Xbox families.
    std::uint8_t s;
  } cases[] = {
      {kWiiU, [](LanSettings& s) { s.qevDHCPAssignWiiU = true; }, 254},
      {kSwitch, [](LanSettings& s) { s.qevDHCPAssignSwitch = true; }, 254},
      {kPs3, [](LanSettings& s) { s.qevDHCPAssignPS3 = true; }, 253},
      {kXboxOne, [](LanSettings& s) { s.qevDHCPAssignXBoxOne = true; }, 252},
      {kXbox360,
       [](LanSettings& s) { s.qevEnableXBox360HomeBrew = s.qevDHCPAssignXBox360HomeBrew = true; },
       252},
  };
  // Settings are reset for each case so that only the one family is switched on; the 360 also
  // needs its home-brew switch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    engine.settings = LanSettings{};
    c.enable(engine.settings);
    adapter.sent.clear();
    engine.messengerContacts[0].datagrams.clear();
    Process(DhcpFrame(c.console, 1, 42));
    ASSERT_EQ(adapter.sent.size(), 1u);
    // Offset 27 is the second octet of the reply's IPv4 source (14 + 12 + 1), and offset 59 is the
    // second octet of the DHCP yiaddr (42 + 16 + 1).
    EXPECT_EQ(adapter.sent[0][27], c.s);
    EXPECT_EQ(adapter.sent[0][59], c.s);
    EXPECT_TRUE(engine.messengerContacts[0].datagrams.empty());
  }
  // Switched off, the request is an ordinary frame (from 0.0.0.0: a wrong
  // address) and gets no answer.
  engine.settings = LanSettings{};
  adapter.sent.clear();
  Process(DhcpFrame(kWiiU, 1, 42));
  EXPECT_TRUE(adapter.sent.empty());
  EXPECT_TRUE(engine.failedAssignments.count(MacKeyOf(kWiiU.data())));
  // The PSP never gets an address.
  Process(DhcpFrame(kPsp, 1, 42));
  EXPECT_TRUE(adapter.sent.empty());
}

TEST_F(LanPacket, ConnectionTestIsAnsweredAndStillForwarded) {
  engine.AddContact(false, L"friend");
  const Mac gatewayMac = MacOf("02:00:00:00:00:01");
  const std::uint32_t wii = Ip(10, 254, 11, 11), gateway = Ip(10, 254, 0, 1);
  struct Case {
    const char* what;
    Bytes frame;
    std::size_t replySize;  // 0: no reply
  } cases[] = {
      {"ctest query", DnsQuery(gatewayMac, kWii, wii, gateway, "ctest.example.net", 9), DnsReplyTemplate().size()},
      {"other name", DnsQuery(gatewayMac, kWii, wii, gateway, "www.example.net", 9), 0},
      {"ctest to another server", DnsQuery(gatewayMac, kWii, wii, Ip(10, 254, 0, 2), "ctest.x", 9), 0},
      {"SYN to port 80", TcpFrame(gatewayMac, kWii, wii, gateway, 50000, 80, 1000, 0x02), 74},
      {"SYN-ACK to port 80", TcpFrame(gatewayMac, kWii, wii, gateway, 50000, 80, 1000, 0x12), 0},
      {"SYN to port 443", TcpFrame(gatewayMac, kWii, wii, gateway, 50000, 443, 1000, 0x02), 0},
  };
  // The gateway MAC belongs to the contact, so every query addressed to it is forwarded once,
  // whether or not a reply is made.
  engine.messengerContacts[0].devices.insert(MacKeyOf(gatewayMac.data()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    adapter.sent.clear();
    engine.messengerContacts[0].datagrams.clear();
    Process(c.frame);
    ASSERT_EQ(adapter.sent.size(), c.replySize ? 1u : 0u);
    if (c.replySize) {
      EXPECT_EQ(adapter.sent[0].size(), c.replySize);
      // A reply goes back to the Wii: its first six bytes, the destination MAC, equal kWii. Only a
      // ctest name asked of the gateway's DNS, or a bare SYN (0x02) to the gateway's port 80, gets
      // one.
      EXPECT_TRUE(std::equal(kWii.begin(), kWii.end(), adapter.sent[0].begin()));
    }
    EXPECT_EQ(engine.messengerContacts[0].datagrams.size(), 1u);
  }
}

TEST_F(LanPacket, ForwardingByDestination) {
  auto& online = engine.AddContact(false, L"online");
  // The third argument false makes this contact offline; it owns kPs2, the destination of toKnown.
  auto& offline = engine.AddContact(false, L"offline", false);
  auto& inArena = engine.AddContact(true, L"arena");
  offline.devices.insert(MacKeyOf(kPs2.data()));
  const Bytes broadcast = UdpFrame(kBroadcastMac, kPs3, Ip(10, 253, 52, 86), 0, 1, 1);
  const Bytes multicast = UdpFrame(MacOf("01:00:5e:00:00:01"), kPs3, Ip(10, 253, 52, 86), 0, 1, 1);
  const Bytes toKnown = UdpFrame(kPs2, kPs3, Ip(10, 253, 52, 86), 0, 1, 1);
  const Bytes toUnknown = UdpFrame(kPs4, kPs3, Ip(10, 253, 52, 86), 0, 1, 1);

  // Messenger mode: broadcasts skip offline contacts; a directed frame goes
  // to its owner even offline; one to an unknown console goes nowhere.
  for (const Bytes* f : {&broadcast, &multicast, &toKnown, &toUnknown}) Process(*f);
  // online gets the broadcast and the multicast (2), and offline gets only toKnown (1). toUnknown
  // reaches no one but still counts as directed, so directedCount is 2.
  EXPECT_EQ(online.datagrams.size(), 2u);
  EXPECT_EQ(offline.datagrams.size(), 1u);
  EXPECT_TRUE(inArena.datagrams.empty());
  EXPECT_EQ(engine.broadcastCount, 1u);
  EXPECT_EQ(engine.multicastCount, 1u);
  EXPECT_EQ(engine.directedCount, 2u);
  // All four frames are the same size, so the three datagrams sent add up to 3 × (frame + 2 header
  // bytes).
  EXPECT_EQ(engine.lanBytesOut, 3 * (broadcast.size() + 2));
  EXPECT_EQ(engine.lastArenaActivity, engine.now);
  EXPECT_EQ(engine.selected.size(), 4u);

  // Arena mode: every arena contact, online or not.
  engine.arena = true;
  Process(broadcast);
  EXPECT_EQ(inArena.datagrams.size(), 1u);
  // A PS3 frame in arena mode has kind 'q', the second letter of the "pq" pair; online is not an
  // arena contact and gets nothing more.
  EXPECT_EQ(inArena.datagrams[0][0], 'q');
  EXPECT_EQ(online.datagrams.size(), 2u);
}

TEST_F(LanPacket, FramesOfContactConsolesAreNotSentBack) {
  auto& peer = engine.AddContact(false, L"peer");
  peer.devices.insert(MacKeyOf(kXbox360.data()));
  engine.AddContact(false, L"other");
  Process(UdpFrame(kBroadcastMac, kXbox360, 0, 0, 3074, 3074));
  // A source MAC owned by a contact is forwarded to no one, not even the other contact, and is not
  // recorded as local.
  EXPECT_TRUE(engine.AllDatagrams().empty());
  EXPECT_FALSE(engine.IsLocalDevice(kXbox360.data()));
  // In arena mode only arena contacts' devices count.
  engine.arena = true;
  engine.AddContact(true, L"arena");
  Process(UdpFrame(kBroadcastMac, kXbox360, 0, 0, 3074, 3074));
  // In arena mode peer's devices no longer count, so the same frame goes out to the arena contact.
  EXPECT_EQ(engine.AllDatagrams().size(), 1u);
}

TEST_F(LanPacket, ShortAndMissingFramesAreHarmless) {
  engine.AddContact(false, L"friend");
  // A null frame of length 0, and then every prefix of a full frame from 0 bytes up, must pass
  // without harm.
  engine.frameSwitch.OnLocalEthernet(adapter, nullptr, 0);
  Bytes full = UdpFrame(kBroadcastMac, kWii, Ip(10, 254, 0, 11), Ip(10, 254, 0, 1), 53, 53);
  for (std::size_t len = 0; len <= full.size(); ++len) {
    engine.frameSwitch.OnLocalEthernet(adapter, full.data(), len);
  }
  Bytes shortFrame(full.begin(), full.begin() + 13);
  Process(shortFrame);
  // 13 bytes is one short of an Ethernet header, so the frame is dropped before its source is
  // noted.
  EXPECT_FALSE(engine.IsLocalDevice(kWii.data()));
  // Cut frames read missing fields as zero (here: a wrong address).
  Process(Bytes(full.begin(), full.begin() + 14));
  // At 14 bytes the header is whole and the source is noted, but the missing IPv4 source reads as
  // 0.0.0.0.
  EXPECT_TRUE(engine.failedAssignments.count(MacKeyOf(kWii.data())));
}

}  // namespace
}  // namespace qev::test
