// Frame routing, incoming side: console frames that peers send us are
// checked, their consoles recorded behind the sending contact, and put on
// the LAN through the capture manager. (The outgoing side lives in LAN
// packet processing, which builds the frame datagrams.)
//
// Runs on the I/O thread, once per frame datagram.

#include "engine/core/engine.h"

#include "common/text.h"
#include "engine/app/loggers.h"

namespace qev {
namespace {

constexpr std::size_t kDatagramHeader = 2;   // kind letter and ';'
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kDstMac = 0;
constexpr std::size_t kSrcMac = 6;
constexpr std::size_t kEtherType = 12;
constexpr std::size_t kSrcPort = 34;
constexpr std::size_t kDstPort = 36;

constexpr int kBroadcastClass = 255;
constexpr int kMulticastClass = 254;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

bool SystemLinkPort(std::uint16_t port) { return port == 3074 || port == 14000; }
bool XboxFamily(int c) { return c >= 1 && c <= 3; }
bool PlaystationFamily(int c) { return c >= 4 && c <= 8; }

// Xbox system-link traffic: ARP, or UDP between the system-link ports. The
// ports are read only where the frame has them: a short frame from a peer
// must not be judged by bytes beyond its end.
bool IsSystemLinkFrame(const std::uint8_t* frame, std::size_t length, int src, int dst) {
  if (!XboxFamily(src) || !(XboxFamily(dst) || dst == kBroadcastClass)) return false;
  if (Be16(frame + kEtherType) == 0x0806) return true;
  return length >= kDstPort + 2 && SystemLinkPort(Be16(frame + kSrcPort)) &&
         SystemLinkPort(Be16(frame + kDstPort));
}

bool KindFitsClasses(char kind, const std::uint8_t* frame, std::size_t length, int src, int dst) {
  switch (kind) {
    case 'A':
    case 'B':
      return src == 3 && (dst == 3 || dst == kBroadcastClass);
    case 'C':
    case 'D':
      return (dst >= 9 && dst <= 12) || dst == kBroadcastClass || dst == kMulticastClass;
    case 'R':
    case 'X':
      return IsSystemLinkFrame(frame, length, src, dst);
    case 'p':
    case 'q':
      return PlaystationFamily(src) && (PlaystationFamily(dst) || dst == kBroadcastClass);
    case 'G':
    case 'H':
      return true;
    default:
      return false;
  }
}

}  // namespace

int CQevEngine::PrefixConsoleClass(const std::uint8_t* mac) const {
  if (!consoleClassOf) return 0;
  // The manufacturer prefix alone: exact-address entries of the catalogue
  // count only when their last three bytes are zero.
  const std::uint8_t prefix[6] = {mac[0], mac[1], mac[2], 0, 0, 0};
  return consoleClassOf(prefix);
}

void CQevEngine::HandleIncomingP2PFrame(const std::uint8_t* datagram, std::size_t length,
                                        const Endpoint& sender) {
  if (length < kDatagramHeader + kEthernetHeader) return;
  const char kind = static_cast<char>(datagram[0]);
  const std::uint8_t* frame = datagram + kDatagramHeader;
  const std::size_t frameLength = length - kDatagramHeader;
  const std::uint8_t* src = frame + kSrcMac;
  const std::uint8_t* dst = frame + kDstMac;

  // A frame of one of our own consoles that came back.
  if (IsLocalDevice(src)) return;

  const int srcClass = PrefixConsoleClass(src);
  const int dstClass = PrefixConsoleClass(dst);
  if (!KindFitsClasses(kind, frame, frameLength, srcClass, dstClass)) return;

  // Frames are taken only from a contact of the current mode, also once the
  // console is known: otherwise anyone who guesses a console's address could
  // put frames on the user's LAN.
  if (currentArena.empty()) {
    auto contact = GetMessengerContactFromEndpoint(sender);
    if (!contact || contact->online != 1) {
      QEV_DEBUG(log::Engine(), "Frame from a non-contact dropped: " << sender);
      return;
    }
    if (!GetMessengerContactFromDevice(src) && !AddRemoteDevice(sender, src)) {
      QEV_DEBUG(log::Engine(),
                log::W(Fmt(std::wstring(L"(!thisContact) && (AddRemoteDevice(%1%, %2%)==false)"),
                           WidenBytes(sender.address().to_string()) + L":" + std::to_wstring(sender.port()),
                           FormatMAC(src))));
      return;
    }
    if (dstClass == kBroadcastClass) {
      ++traffic.injectedBroadcast;
    } else if (dstClass == kMulticastClass) {
      ++traffic.injectedMulticast;
    } else {
      ++traffic.injectedDirected;
    }
  } else {
    if (!GetArenaContactFromEndpoint(sender)) {
      QEV_DEBUG(log::Engine(), "Frame from a non-member of the arena dropped: " << sender);
      return;
    }
    ArenaPtr contact = GetArenaContactFromDevice(src);
    if (!contact) contact = AddRemoteArenaDevice(sender, src);
    if (!contact) {
      QEV_DEBUG(log::Engine(),
                log::W(Fmt(std::wstring(L"!AddRemoteArenaDevice(%1%, %2%)"),
                           WidenBytes(sender.address().to_string()) + L":" + std::to_wstring(sender.port()),
                           FormatMAC(src))));
      return;
    }
    if (dstClass == kBroadcastClass || dstClass == kMulticastClass) {
      contact->lastBroadcastAt = Now();
      ++traffic.injectedBroadcast;
    } else {
      contact->lastDirectedAt = Now();
      ++traffic.injectedDirected;
    }
  }

  QEV_DEBUG(log::Engine(), log::W(Fmt(std::wstring(L"Injecting %1% byte frame.  SrcMAC=%2% DestMAC=%3%"),
                                      frameLength, FormatMAC(src), FormatMAC(dst))));
  if (pcapture) pcapture->InjectFrame(frame, frameLength);
}

}  // namespace qev
