// The frame switch in both directions: what a captured frame of each console
// family is forwarded as, to which destinations, and which received frames a
// receiver puts on its LAN; then the round trip between the two, which must
// agree.

#include "engine/core/frame_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/capture/kit/lan_kit.h"

namespace qev::test {
namespace {

// One console of each family (not the sending consoles of the kit: those
// are local), then an address of no family and the two group addresses. The
// order is the order of the columns below.
struct Destination {
  const char* name;
  Mac mac;
};
const Destination kDestinations[] = {
    {"Xbox", MacOf("02:00:01:00:07:07")},      {"Xbox 360", MacOf("02:00:02:00:07:07")},
    {"Xbox One", MacOf("02:00:03:00:07:07")},  {"PSP", MacOf("02:00:04:00:07:07")},
    {"PS Vita", MacOf("02:00:05:00:07:07")},   {"PS2", MacOf("02:00:06:00:07:07")},
    {"PS3", MacOf("00:04:1f:00:07:07")},       {"PS4", MacOf("02:00:08:00:07:07")},
    {"Gamecube", MacOf("02:00:09:00:07:07")},  {"Switch", MacOf("02:00:0a:00:07:07")},
    {"Wii", MacOf("02:00:0b:00:07:07")},       {"Wii U", MacOf("00:1f:32:00:07:07")},
    {"no family", MacOf("02:99:99:00:07:07")}, {"multicast", MacOf("01:00:5e:00:00:fb")},
    {"broadcast", kBroadcastMac},
};
constexpr std::size_t kColumns = sizeof kDestinations / sizeof kDestinations[0];

struct Source {
  const char* name;
  Mac mac;
};
// The kit's consoles (made when first asked for: they are another file's).
const std::vector<Source>& Sources() {
  static const std::vector<Source> sources = {
      {"Xbox", kXbox},         {"Xbox 360", kXbox360}, {"Xbox One", kXboxOne},
      {"PSP", kPsp},           {"PS Vita", MacOf("02:00:05:00:05:05")},
      {"PS2", kPs2},           {"PS3", kPs3},          {"PS4", kPs4},
      {"Gamecube", kGamecube}, {"Switch", kSwitch},    {"Wii", kWii},
      {"Wii U", kWiiU},        {"no family", kUnknown},
  };
  return sources;
}

// The arena letter of each messenger letter.
char ArenaLetter(char messenger) {
  static const std::map<char, char> pairs = {
      {'X', 'R'}, {'G', 'H'}, {'A', 'B'}, {'p', 'q'}, {'C', 'D'}};
  return pairs.at(messenger);
}

enum class Shape { kPlain, kSystemLinkPorts, kArp };

const char* NameOf(Shape shape) {
  switch (shape) {
    case Shape::kPlain: return "UDP";
    case Shape::kSystemLinkPorts: return "UDP 3074";
    case Shape::kArp: return "ARP";
  }
  return "";
}

// A frame from `src` at its family's own address, so that it passes the
// address check: UDP between ordinary ports, UDP between the system-link
// ports, or an ARP request.
Bytes FrameOf(const Mac& dst, const Mac& src, Shape shape) {
  ConsoleCatalogue catalogue;
  AddTestConsoles(catalogue);
  const std::uint8_t s = SubnetOf(catalogue.FamilyOf(src.data()));
  const std::uint32_t own = Ip(10, s, src[4], src[5]);
  const std::uint32_t other = Ip(10, s, 9, 9);
  switch (shape) {
    case Shape::kPlain:
      return UdpFrame(dst, src, own, other, 5000, 5000);
    case Shape::kSystemLinkPorts:
      return UdpFrame(dst, src, own, other, 3074, 3074);
    case Shape::kArp:
      return ArpFrame(dst, src, 1, own, other);
  }
  return {};
}

// A sending engine with home-brew traffic on and one contact per mode that
// owns every destination console, so that directed frames have somewhere to
// go.
struct Sender {
  explicit Sender(FrameMode mode) {
    engine.arena = mode == FrameMode::kArena;
    engine.settings.qevEnableXBoxHomeBrew = engine.settings.qevEnableXBox360HomeBrew = true;
    for (bool arena : {false, true}) {
      auto& contact = engine.AddContact(arena, arena ? L"arena peer" : L"peer");
      for (const Destination& d : kDestinations) contact.devices.insert(MacKeyOf(d.mac.data()));
    }
  }
  // The datagrams the frame is forwarded as.
  std::vector<Bytes> Forward(const Bytes& frame) {
    engine.Feed(adapter, frame);
    return engine.AllDatagrams();
  }
  LanTestEngine engine;
  RecordingAdapter adapter;
};

// A receiving engine whose contact rules take every console.
struct Receiver {
  explicit Receiver(FrameMode mode) { engine.arena = mode == FrameMode::kArena; }
  bool Injects(const Bytes& datagram) {
    engine.injected.clear();
    engine.frameSwitch.OnRemotePacket(datagram.data(), datagram.size(), SwitchHost::Endpoint());
    return !engine.injected.empty();
  }
  LanTestEngine engine;
};

Bytes Datagram(char kind, const Bytes& frame) {
  std::vector<std::uint8_t> d;
  BuildFrameDatagram(kind, frame.data(), frame.size(), d);
  return d;
}

std::string Spaced(const std::string& cells) {
  std::string out;
  for (char c : cells) out += std::string(out.empty() ? "" : " ") + c;
  return out;
}

// Per source and frame shape: the messenger letter each destination gets
// ('.': not forwarded), and whether a receiver puts a frame of the row's
// letter on its LAN ('+') for each destination. In an arena the letters are
// the arena ones.
struct Row {
  const char* source;
  Shape shape;
  const char* sends;
  char letter;
  const char* accepts;
};
const Row kTable[] = {
    //                                   Xb 360 One PSP Vita PS2 PS3 PS4 GC Sw Wii WiiU - Mc Bc
    {"Xbox", Shape::kPlain,             "G G . . . . . . . . . . . G G", 'G', "+ + + + + + + + + + + + + + +"},
    {"Xbox 360", Shape::kPlain,         "G G . . . . . . . . . . . G G", 'G', "+ + + + + + + + + + + + + + +"},
    {"Xbox 360", Shape::kSystemLinkPorts, "X X X . . . . . . . . . . G X", 'X', "+ + + . . . . . . . . . . . +"},
    {"Xbox One", Shape::kPlain,         ". . A . . . . . . . . . . A A", 'A', ". . + . . . . . . . . . . + +"},
    {"Xbox One", Shape::kArp,           "X X X . . . . . . . . . . A X", 'X', "+ + + . . . . . . . . . . . +"},
    {"PSP", Shape::kPlain,              ". . . p p . . . . . . . . . p", 'p', ". . . + + + + + . . . . . + +"},
    {"PS Vita", Shape::kPlain,          ". . . p p . . . . . . . . . p", 'p', ". . . + + + + + . . . . . + +"},
    {"PS2", Shape::kPlain,              ". . . . . p p p . . . . . p p", 'p', ". . . + + + + + . . . . . + +"},
    {"PS3", Shape::kPlain,              ". . . . . p p p . . . . . p p", 'p', ". . . + + + + + . . . . . + +"},
    {"PS4", Shape::kArp,                ". . . . . p p p . . . . . p p", 'p', ". . . + + + + + . . . . . + +"},
    {"Gamecube", Shape::kPlain,         "C C C C C C C C C C C C C C C", 'C', ". . . . . . . . + + + + . + +"},
    {"Switch", Shape::kPlain,           "C C C C C C C C C C C C C C C", 'C', ". . . . . . . . + + + + . + +"},
    {"Wii", Shape::kPlain,              "C C C C C C C C C C C C C C C", 'C', ". . . . . . . . + + + + . + +"},
    {"Wii U", Shape::kArp,              "C C C C C C C C C C C C C C C", 'C', ". . . . . . . . + + + + . + +"},
    // A console of no family sends nothing; received, some kinds are taken
    // from any console, others only from their own families'.
    {"no family", Shape::kPlain,        ". . . . . . . . . . . . . . .", 'G', "+ + + + + + + + + + + + + + +"},
    {"no family", Shape::kPlain,        ". . . . . . . . . . . . . . .", 'C', ". . . . . . . . + + + + . + +"},
    {"no family", Shape::kPlain,        ". . . . . . . . . . . . . . .", 'A', ". . . . . . . . . . . . . . ."},
    {"no family", Shape::kPlain,        ". . . . . . . . . . . . . . .", 'p', ". . . . . . . . . . . . . . ."},
    {"no family", Shape::kArp,          ". . . . . . . . . . . . . . .", 'X', ". . . . . . . . . . . . . . ."},
};

const Mac& SourceMac(const char* name) {
  for (const Source& s : Sources()) {
    if (std::strcmp(s.name, name) == 0) return s.mac;
  }
  throw std::logic_error(name);
}

TEST(FrameSwitch, TableOfBothDirections) {
  for (const Row& row : kTable) {
    for (FrameMode mode : {FrameMode::kMessenger, FrameMode::kArena}) {
      const bool arena = mode == FrameMode::kArena;
      SCOPED_TRACE(std::string(row.source) + (arena ? " in an arena" : " in messenger mode") +
                   " letter " + row.letter);
      std::string sends, accepts, otherMode;
      for (const Destination& d : kDestinations) {
        const Bytes frame = FrameOf(d.mac, SourceMac(row.source), row.shape);
        Sender sender(mode);
        const std::vector<Bytes> sent = sender.Forward(frame);
        std::string kinds;
        for (const Bytes& datagram : sent) kinds += static_cast<char>(datagram[0]);
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
        sends += kinds.empty() ? std::string(".") : kinds;

        const char letter = arena ? ArenaLetter(row.letter) : row.letter;
        const char wrongMode = arena ? row.letter : ArenaLetter(row.letter);
        Receiver receiver(mode);
        accepts += receiver.Injects(Datagram(letter, frame)) ? '+' : '.';
        otherMode += receiver.Injects(Datagram(wrongMode, frame)) ? '+' : '.';
      }
      std::string expectedSends = row.sends;
      if (arena) {
        for (char& c : expectedSends) {
          if (c != '.' && c != ' ') c = ArenaLetter(c);
        }
      }
      EXPECT_EQ(Spaced(sends), expectedSends);
      EXPECT_EQ(Spaced(accepts), row.accepts);
      EXPECT_EQ(otherMode, std::string(kColumns, '.')) << "a letter of the other mode is never taken";
    }
  }
}

// Every frame a sender forwards must be one that the receiver puts on its
// LAN: anything else is bandwidth spent on a frame every receiver drops.
// Every source, destination, frame shape and mode.
TEST(FrameSwitch, WhatASenderForwardsAReceiverTakes) {
  // Left as it is: a Nintendo console's frame to a console of another
  // family (or of none) crosses, since the sender does not look at the
  // destination for these, and is refused on the other side.
  std::set<std::string> expectedRefusals;
  for (const char* nintendo : {"Gamecube", "Switch", "Wii", "Wii U"}) {
    for (const char* other : {"Xbox", "Xbox 360", "Xbox One", "PSP", "PS Vita", "PS2", "PS3",
                              "PS4", "no family"}) {
      expectedRefusals.insert(std::string(nintendo) + " to " + other);
    }
  }

  std::set<std::string> refusals;
  std::map<std::string, int> forwarded;
  for (FrameMode mode : {FrameMode::kMessenger, FrameMode::kArena}) {
    for (const Source& source : Sources()) {
      for (const Destination& d : kDestinations) {
        for (Shape shape : {Shape::kPlain, Shape::kSystemLinkPorts, Shape::kArp}) {
          const Bytes frame = FrameOf(d.mac, source.mac, shape);
          Sender sender(mode);
          for (const Bytes& datagram : sender.Forward(frame)) {
            ++forwarded[source.name];
            Receiver receiver(mode);
            if (!receiver.Injects(datagram)) {
              const std::string crossing = std::string(source.name) + " to " + d.name;
              if (!expectedRefusals.count(crossing)) {
                ADD_FAILURE() << crossing << " is forwarded as '" << static_cast<char>(datagram[0])
                              << "' and refused on receipt (" << NameOf(shape)
                              << (mode == FrameMode::kArena ? ", in an arena)" : ", messenger mode)");
              }
              refusals.insert(crossing);
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(refusals, expectedRefusals);
  for (const Source& source : Sources()) {
    if (std::strcmp(source.name, "no family") == 0) {
      EXPECT_EQ(forwarded[source.name], 0);
    } else {
      EXPECT_GT(forwarded[source.name], 0) << source.name;
    }
  }
}

TEST(FrameSwitch, FrameKindsOfEachMode) {
  auto sorted = [](std::string s) {
    std::sort(s.begin(), s.end());
    return s;
  };
  EXPECT_EQ(sorted(FrameKinds(FrameMode::kMessenger)), sorted("XGApC"));
  EXPECT_EQ(sorted(FrameKinds(FrameMode::kArena)), sorted("RHBqD"));
  for (char k : std::string("XGApC")) {
    EXPECT_TRUE(IsFrameKind(k, FrameMode::kMessenger)) << k;
    EXPECT_FALSE(IsFrameKind(k, FrameMode::kArena)) << k;
  }
  // The text datagrams' kinds are no frame kinds.
  for (char k : {'1', '2', '3', '4', 'K', 'Q', 'P', 'M', '0', 'f', '^', '$', '}', '\0'}) {
    EXPECT_FALSE(IsFrameKind(k, FrameMode::kMessenger) || IsFrameKind(k, FrameMode::kArena)) << k;
  }
}

TEST(FrameSwitch, FrameDatagramIsKindSeparatorAndTheWholeFrame) {
  std::vector<std::uint8_t> frame(60);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
  std::vector<std::uint8_t> out{9, 9, 9};
  BuildFrameDatagram('X', frame.data(), frame.size(), out);
  ASSERT_EQ(out.size(), 62u);
  EXPECT_EQ(out[0], 'X');
  EXPECT_EQ(out[1], ';');
  EXPECT_EQ(0, std::memcmp(out.data() + 2, frame.data(), frame.size()));
}

}  // namespace
}  // namespace qev::test
