// Frames captured on the consoles' segment as the frame switch takes them in:
// console recognition, the engine's own DHCP, ARP, DNS and connection-test
// replies, and forwarding to contacts, with the capture test kit's engine
// (real registries, contacts with consoles) and a recording adapter.
//
// Input: byte 0 picks the engine's state (1 arena mode, 2 the adapter's
// address cannot be read, 4 and 8 together: within five seconds of the
// start, 16 home-brew Xbox traffic on, 32 home-brew Xbox DHCP on, 64 the
// other families' DHCP on, 128 the messenger contact with consoles is
// offline); then frames, each a two-byte length and its bytes.
//
// Properties: every frame the adapter sends is a complete Ethernet frame of
// at most 1514 bytes from the adapter to the console that asked, with the
// subnet of the console's family: a 60-byte ARP reply for the gateway, or
// IPv4 whose header checksum holds, whose lengths agree with the frame and
// with its UDP length or TCP checksum, and, for DHCP, the console's own
// address, hardware address and transaction. Every datagram a contact gets
// is a frame kind of the console's family and the mode, ";" and the whole
// frame, and goes to every contact of the mode (online, in messenger mode)
// for broadcast and multicast, to the owner of the destination otherwise.
// Frames from a contact's consoles and frames in the first five seconds
// change nothing. No console is both a local device and a failed
// assignment.

#include "engine/capture/frame_bytes.h"
#include "engine/capture/reply_frames.h"
#include "fuzz/engine/fuzz_check.h"
#include "tests/capture/kit/lan_kit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace qev::fuzz {
namespace {

using namespace qev::test;
using frame::U8;
using frame::U16;
using frame::U32;

const Mac kAdapterMac = MacOf("02:00:00:00:00:01");

bool SameMac(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

bool BroadcastOrMulticast(const std::uint8_t* f) {
  static const std::uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return SameMac(f, kAll) || (f[0] == 0x01 && f[1] == 0x00 && f[2] == 0x5E);
}

// The kinds a console family forwards with, in messenger or arena mode.
std::string KindsOf(ConsoleFamily family, bool arena) {
  using F = ConsoleFamily;
  switch (family) {
    case F::kXbox:
    case F::kXbox360: return arena ? "RH" : "XG";
    case F::kXboxOne: return arena ? "RB" : "XA";
    case F::kPsp: case F::kPsVita: case F::kPs2: case F::kPs3: case F::kPs4: return arena ? "q" : "p";
    case F::kGamecube: case F::kSwitch: case F::kWii: case F::kWiiU: return arena ? "D" : "C";
    default: return "";
  }
}

void CheckReply(const Bytes& s, const std::uint8_t* f, std::size_t len, ConsoleFamily family, const Mac& adapterMac) {
  const std::uint8_t* r = s.data();
  const std::size_t n = s.size();
  const std::uint8_t sub = SubnetOf(family);
  Require(sub != 0, "replies go only to consoles with a subnet");
  Require(n >= 60 && n <= 1514, "a reply is a whole Ethernet frame");
  Require(SameMac(r, f + 6) && SameMac(r + 6, adapterMac.data()), "a reply goes from the adapter to the asker");
  const std::uint16_t type = U16(r, n, 12);
  if (type == frame::kEtherArp) {
    static const std::uint8_t kHead[8] = {0, 1, 8, 0, 6, 4, 0, 2};
    Require(n == ArpReplyTemplate::kSize && std::memcmp(r + 14, kHead, 8) == 0, "an ARP reply's header");
    Require(SameMac(r + 22, adapterMac.data()) && SameMac(r + 32, f + 6), "an ARP reply's hardware addresses");
    Require(U32(r, n, 28) == ((10u << 24) | (std::uint32_t{sub} << 16) | 1) && r[38] == 10 && r[39] == sub,
            "an ARP reply speaks for the family's gateway");
    return;
  }
  Require(type == frame::kEtherIpv4, "a reply is ARP or IPv4");
  Require(r[14] == 0x45, "IPv4 with a 20-byte header");
  const std::size_t total = U16(r, n, 16);
  Require(total >= 28 && 14 + total <= n, "the IPv4 length lies inside the frame");
  Require(frame::InternetChecksum(r + 14, 20) == 0, "the IPv4 header checksum holds");
  if (r[23] == 17) {
    Require(U16(r, n, 38) == total - 20, "the UDP length agrees with the IPv4 length");
  } else {
    Require(r[23] == 6 && total >= 40, "a reply is UDP or TCP");
    std::uint32_t sum = 6 + static_cast<std::uint32_t>(total - 20);
    for (std::size_t i = 26; i < 34; i += 2) sum += U16(r, n, i);
    Require(frame::InternetChecksum(r + 34, total - 20, sum) == 0, "the TCP checksum holds");
  }
  if (U16(r, n, 34) == 67) {  // DHCP
    Require(r[27] == sub, "the DHCP server is the family's gateway");
    Require(r[58] == 10 && r[59] == sub && r[60] == f[10] && r[61] == f[11], "the console's own address is offered");
    Require(SameMac(r + 70, f + 6) && U32(r, n, 46) == U32(f, len, frame::kDhcpXid), "the console's DHCP transaction");
  }
}

struct Rig {
  explicit Rig(std::uint8_t mode) : adapter("eth0", kAdapterMac) {
    engine.arena = (mode & 1) != 0;
    adapter.macReadable = (mode & 2) == 0;
    if ((mode & 12) == 12) engine.startedAt = engine.now - std::chrono::seconds(4);
    if ((mode & 12) == 8) engine.arenaEnteredAt = engine.now - std::chrono::seconds(4);
    LanSettings& s = engine.settings;
    s.qevEnableXBoxHomeBrew = s.qevEnableXBox360HomeBrew = (mode & 16) != 0;
    s.qevDHCPAssignXBoxHomeBrew = s.qevDHCPAssignXBox360HomeBrew = (mode & 32) != 0;
    s.qevDHCPAssignXBoxOne = s.qevDHCPAssignPS2 = s.qevDHCPAssignPS3 = s.qevDHCPAssignPS4 =
        s.qevDHCPAssignGamecube = s.qevDHCPAssignSwitch = s.qevDHCPAssignWii = s.qevDHCPAssignWiiU = (mode & 64) != 0;
    // Consoles behind contacts share the test consoles' prefixes.
    engine.AddContact(false, L"ann", (mode & 128) == 0).devices = {MacKeyOf(MacOf("02:00:02:00:09:09").data()),
                                                                   MacKeyOf(MacOf("02:00:0b:00:09:09").data())};
    engine.AddContact(false, L"cid", true);
    engine.AddContact(true, L"bob").devices = {MacKeyOf(MacOf("02:00:03:00:09:09").data()),
                                               MacKeyOf(MacOf("00:04:1f:00:09:09").data())};
    engine.AddContact(true, L"eve").devices = {MacKeyOf(MacOf("02:00:0a:00:09:09").data())};
  }

  void Process(const std::uint8_t* f, std::size_t len) {
    const auto devicesBefore = engine.localDevices;
    engine.frameSwitch.OnLocalEthernet(adapter, f, len);
    const bool settling = engine.now - engine.startedAt < std::chrono::seconds(5) ||
                          (engine.arenaEnteredAt && engine.now - *engine.arenaEnteredAt < std::chrono::seconds(5));
    const bool fromContact = len >= 14 && engine.IsContactDevice(f + 6);
    std::size_t datagrams = 0;
    for (auto* list : {&engine.messengerContacts, &engine.arenaContacts}) {
      for (auto& c : *list) datagrams += c.datagrams.size();
    }
    if (settling || fromContact || len < 14) {
      Require(adapter.sent.empty() && datagrams == 0 && engine.localDevices == devicesBefore,
              "frames in the first five seconds, short ones and those of contacts' consoles change nothing");
      return;
    }
    const ConsoleFamily family = engine.FamilyOf(f + 6);
    const Mac adapterMac = adapter.macReadable ? kAdapterMac : Mac{};
    for (const Bytes& s : adapter.sent) CheckReply(s, f, len, family, adapterMac);
    adapter.sent.clear();

    const std::string kinds = KindsOf(family, engine.arena);
    const bool toAll = BroadcastOrMulticast(f);
    for (auto* list : {&engine.messengerContacts, &engine.arenaContacts}) {
      const bool ofMode = (list == &engine.arenaContacts) == engine.arena;
      for (auto& c : *list) {
        for (const Bytes& d : c.datagrams) {
          Require(d.size() == len + 2 && d[1] == ';' && std::equal(f, f + len, d.begin() + 2),
                  "a datagram is the kind, ';' and the whole frame");
          Require(kinds.find(static_cast<char>(d[0])) != std::string::npos, "the kind of the console's family and mode");
          Require(ofMode, "only contacts of the mode get frames");
          Require(toAll ? (engine.arena || c.online) : c.devices.count(MacKeyOf(f)) != 0,
                  "broadcasts go to the mode's contacts, other frames to the destination's owner");
        }
        Require(!toAll || c.datagrams.size() == ((ofMode && (engine.arena || c.online) && datagrams > 0) ? 1u : 0u),
                "a forwarded broadcast reaches every contact of the mode once");
        c.datagrams.clear();
      }
    }
    for (std::uint64_t mac : engine.localDevices)
      Require(engine.failedAssignments.count(mac) == 0, "no console is both local and failed");
    engine.uiLines.clear();
  }

  LanTestEngine engine;
  RecordingAdapter adapter;
};

}  // namespace
}  // namespace qev::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qev::fuzz;
  if (size < 1) return 0;
  Rig rig(data[0]);
  std::size_t at = 1;
  while (at < size) {
    std::size_t len = at + 1 < size ? (std::size_t{data[at]} << 8 | data[at + 1]) : 0;
    at = std::min(at + 2, size);
    len = std::min({len, size - at, std::size_t{1600}});
    // A copy of its own, so that reading past the frame is caught.
    const std::vector<std::uint8_t> frame(data + at, data + at + len);
    rig.Process(frame.data(), frame.size());
    at += len;
  }
  return 0;
}
