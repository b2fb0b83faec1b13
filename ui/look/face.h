#pragma once
// The pictures qevUI draws, by role. The screen model names them; the window
// turns each into a bitmap drawn by ui/look (our own art, made in code), so
// the model stays free of any toolkit.

namespace qev {

// 16 by 16 faces of bitmap buttons. A button shows its marked face while it
// is marked (the mode button of the current mode, a favourite already kept).
enum class Face {
  kHelp,            // the blue "?"
  kDiagnostics,     // a gauge
  kArena,           // a globe
  kMessenger,       // two heads
  kHome,            // a house
  kBack,            // an arrow up-left, to the parent arena
  kSwitchView,      // a folder
  kCreateArena,     // a door with a plus
  kArenaStatus,     // a flag
  kAddContact,      // a head with a plus
  kGo,              // the green arrow: enter, sign in, accept, confirm
  kClose,           // a grey cross: close, cancel
  kDelete,          // a red cross
  kAddFavourite,    // a star
  kDescription,     // a page of text
  kKick,            // a boot
  kBan,             // a barred circle
  kDisconnect,      // a broken link
  kPrivateMessage,  // a speech bubble
  kVoice,           // a microphone
  kInvite,          // an envelope
  kRegister,        // a pen
  kInfo,            // an "i"
  kEnterBehaviour,  // a return key: what Enter does in the chat input
  kTimestamps,      // a clock
};

// 50 by 50 pictures at a row's left (drawn 26 by 26 for small rows), the
// stand-ins while a row's picture file is missing.
enum class PictureKind {
  kSignIn,
  kHelp,
  kArena,          // an arena without its own picture
  kPrivateArena,
  kUser,           // an arena user or contact without an avatar
  kContactOffline,
  kFavourite,
  kArenaStatus,
  kProblem,
  kInvitation,
  kHint,           // the heading row of an empty list
  // Diagnostics rows.
  kDiagnostics,    // the heading: a gauge
  kPublicAddress,  // a globe
  kNetworkCard,
  kTraffic,        // arrows both ways
  kVersion,        // a page
  // Consoles by family, on the device list.
  kXbox,
  kGameCube,
  kPlayStation,
  kPsp,
  kSwitch,
  kNone,           // no picture: the row's text starts at its left
};

// The two thin expand buttons: the chat pane's on the right edge (6 by 50)
// and the info area's at the bottom (50 by 6).
enum class ExpandFace { kChatClosed, kChatOpen, kInfoHidden, kInfoShown };

// The activity indicator cycles through this many frames.
constexpr int kActivityFrames = 8;

enum class Sound { kJoin, kInvitation, kMessage };

}  // namespace qev
