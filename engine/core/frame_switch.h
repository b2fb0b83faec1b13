#pragma once
// The frame switch: the one place where console frames cross between the
// consoles' segment and the peers, in both directions.
//
//   OnLocalEthernet: a frame captured on an adapter. The switch recognises
//     the console, answers what the console asks of its gateway (address
//     assignment, the gateway's ARP, a connection test), and forwards the
//     rest to the contacts of the current mode as a frame datagram: a frame
//     kind letter, ';' and the whole frame. The adapter that forwarded
//     becomes the one the engine injects on.
//   OnRemotePacket: a frame datagram from a peer. The switch checks its kind
//     against the frame's console families and hands the console to the
//     engine's contact rules before the frame is injected.
//
// Both directions read one table (frame_switch.cpp): per console family the
// kind letters of each mode, the destinations a sender forwards to, the
// destinations a receiver accepts, and whether its system-link traffic
// travels under the system-link letters. Reading the two sides in one place
// is what keeps a sender from spending bandwidth on frames every receiver
// drops.
//
// Thread: the I/O thread only.

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/capture/console_family.h"
#include "engine/capture/lan_frame_sink.h"
#include "engine/core/time.h"

namespace qev {

class CaptureManager;
class SelvoAdapter;
struct DhcpFamilyTemplates;
struct ReplyTemplates;

// The settings the switch follows (file keys of the user configuration).
struct LanSettings {
  bool qevEnableXBoxHomeBrew = false;
  bool qevEnableXBox360HomeBrew = false;
  bool qevDHCPAssignXBoxHomeBrew = false;
  bool qevDHCPAssignXBox360HomeBrew = false;
  bool qevDHCPAssignXBoxOne = false;
  bool qevDHCPAssignPS2 = false;
  bool qevDHCPAssignPS3 = false;
  bool qevDHCPAssignPS4 = false;
  bool qevDHCPAssignGamecube = false;
  bool qevDHCPAssignSwitch = false;
  bool qevDHCPAssignWii = false;
  bool qevDHCPAssignWiiU = false;
};

enum class FrameCast { kBroadcast, kMulticast, kDirected };

// Messenger mode: the engine is in no arena and its frames go to its
// messenger contacts. Arena mode: they go to the arena's other users.
enum class FrameMode { kMessenger, kArena };

// The two letters of a frame kind: the first byte of its frame datagrams in
// each mode. A receiver takes a letter only while in that letter's mode.
struct KindPair {
  char messenger;
  char arena;
  constexpr char For(FrameMode mode) const {
    return mode == FrameMode::kArena ? arena : messenger;
  }
};

// Xbox system-link traffic (ARP, or UDP between the system-link ports) of
// the families whose row says so, between two such consoles or to the
// broadcast address.
constexpr KindPair kSystemLinkKinds{'X', 'R'};

// A set of console families; `Any()` also holds numbers no family has.
class Families {
 public:
  constexpr Families() = default;
  constexpr Families(std::initializer_list<ConsoleFamily> families) {
    for (ConsoleFamily f : families) Add(f);
  }
  static constexpr Families Any() {
    Families all;
    all.any_ = true;
    return all;
  }
  constexpr Families operator|(const Families& other) const {
    Families both = *this;
    both.any_ = any_ || other.any_;
    for (int i = 0; i < 4; ++i) both.words_[i] |= other.words_[i];
    return both;
  }
  constexpr bool Has(ConsoleFamily family) const {
    const int n = NumberOf(family);
    if (any_) return true;
    if (n < 0 || n > 255) return false;
    return ((words_[n / 64] >> (n % 64)) & 1u) != 0;
  }

 private:
  constexpr void Add(ConsoleFamily family) {
    const int n = NumberOf(family);
    if (n >= 0 && n <= 255) words_[n / 64] |= std::uint64_t{1} << (n % 64);
  }
  bool any_ = false;
  std::uint64_t words_[4] = {0, 0, 0, 0};
};

// How the frames of one console family cross between engines.
struct FrameRoute {
  ConsoleFamily family;
  KindPair kinds;
  // Destinations a captured frame of the family is forwarded to.
  Families sendsTo;
  // Destinations a received frame of these kinds may have.
  Families acceptsTo;
  // A received frame of these kinds is taken from a console of any family,
  // not only from this one.
  bool fromAnyFamily;
  // Its system-link frames travel under kSystemLinkKinds instead.
  bool systemLink;
};

// The row of a family; null for the group entries and unknown numbers,
// whose frames never cross.
const FrameRoute* RouteOf(ConsoleFamily family);

// The frame kind letters of a mode, system link first.
std::string FrameKinds(FrameMode mode);
bool IsFrameKind(char kind, FrameMode mode);

// Whether a frame between consoles of `src` and `dst` is system-link
// traffic. The ports are read only where the frame has them.
bool IsSystemLinkFrame(const std::uint8_t* frame, std::size_t length, ConsoleFamily src,
                       ConsoleFamily dst);

// The receiver's check: whether a frame of `kind`, received in `mode`,
// between consoles of `src` and `dst` may be put on the LAN.
bool AcceptsRemoteFrame(char kind, FrameMode mode, const std::uint8_t* frame, std::size_t length,
                        ConsoleFamily src, ConsoleFamily dst);

// Frame datagrams: kind letter, ';', then the frame from its destination MAC on.
constexpr std::size_t kFrameDatagramHeader = 2;
// Writes kind, ';' and the frame into `out` (resized).
void BuildFrameDatagram(char kind, const std::uint8_t* frame, std::size_t length,
                        std::vector<std::uint8_t>& out);

// The engine as the switch sees it: its clock and mode, its consoles and
// contacts, its counters and its capture manager. The engine object is the
// switch's host (routing.cpp); tests bring their own.
class SwitchHost {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;

  virtual TimePoint Now() const = 0;
  virtual TimePoint StartedAt() const = 0;
  // Set while the engine is in an arena.
  virtual OptionalTime ArenaEnteredAt() const = 0;
  // Arena mode (the current arena is set) rather than messenger mode.
  virtual bool InArena() const = 0;

  // The catalogue's family of an address: its exact entry, else its
  // manufacturer prefix's.
  virtual ConsoleFamily FamilyOf(const std::uint8_t* mac) const = 0;
  virtual bool IsLocalDevice(const std::uint8_t* mac) const = 0;
  virtual void AddLocalDevice(const std::uint8_t* mac) = 0;
  // Whether the MAC is a device behind a contact of the current mode.
  virtual bool IsContactDevice(const std::uint8_t* mac) const = 0;
  virtual void FailedAssign(const std::uint8_t* mac) = 0;
  virtual void HandleDHCPCall(const std::uint8_t* frame, std::size_t length,
                              DhcpFamilyTemplates& templates, std::uint8_t s,
                              SelvoAdapter& adapter) = 0;

  // Sends a datagram to every contact of the current mode (messenger
  // contacts only while online); returns how many were sent.
  virtual std::size_t SendToAllContacts(const std::uint8_t* data, std::size_t length) = 0;
  // Sends to the contact of the current mode owning the device `mac`, with
  // no online check; false (and `contactName` untouched) when none owns it.
  virtual bool SendToDeviceOwner(const std::uint8_t* mac, const std::uint8_t* data,
                                 std::size_t length, std::wstring& contactName) = 0;
  // A console frame is being forwarded: the arena activity time is now and
  // the frame's cast counter goes up by one.
  virtual void NoteForwarding(FrameCast cast) = 0;
  virtual void CountLanBytesOut(std::size_t bytes) = 0;
  // A received frame passed the switch's check: true when `sender` is a
  // contact of the current mode that may put console `mac` on the LAN (the
  // console is then recorded behind it and the frame counted by `cast`);
  // false drops the frame.
  virtual bool AdmitRemoteConsole(const Endpoint& sender, const std::uint8_t* mac,
                                  FrameCast cast) = 0;

  // The capture manager that injects and keeps the chosen adapter; null
  // while the engine captures nothing.
  virtual CaptureManager* Capture() = 0;

 protected:
  ~SwitchHost() = default;
};

class FrameSwitch final : public LanFrameSink {
 public:
  using Endpoint = SwitchHost::Endpoint;

  // What the switch answers consoles with and the settings it follows; the
  // capture side attaches them for as long as it runs. Without them captured
  // frames are ignored, received ones still checked.
  struct Lan {
    ReplyTemplates& templates;
    // Held by reference: a settings save changes it on this same thread and
    // the next frame follows the new switches.
    const LanSettings& settings;
  };

  explicit FrameSwitch(SwitchHost& host);
  FrameSwitch(const FrameSwitch&) = delete;
  FrameSwitch& operator=(const FrameSwitch&) = delete;

  void AttachLan(const Lan* lan) { lan_ = lan; }

  void OnLocalEthernet(SelvoAdapter& from, const std::uint8_t* frame, std::size_t length) override;
  void OnRemotePacket(const std::uint8_t* datagram, std::size_t length, const Endpoint& sender);

 private:
  FrameMode Mode() const;
  // What the engine does in place of the console's gateway before a frame
  // may cross; false when the frame ends here.
  bool ServeAsGateway(SelvoAdapter& from, const std::uint8_t* frame, std::size_t length,
                      ConsoleFamily src);
  void Forward(SelvoAdapter& from, const std::uint8_t* frame, std::size_t length, char kind);

  SwitchHost& host_;
  const Lan* lan_ = nullptr;
  // The outgoing datagram, reused for every forwarded frame.
  std::vector<std::uint8_t> datagram_;
};

}  // namespace qev
