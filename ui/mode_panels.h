#pragma once
// The rows of Arena and Messenger mode: what each remembers beside its
// title and text, and how it writes its text from that.

#include <chrono>
#include <string>

#include "ui/panel.h"

namespace qev {

// A row of the sub-arena list. Counts of -1 are unknown.
struct CQevArenaSubPanel : CQevPanel {
  std::wstring path;
  int users = -1;
  int privateArenas = -1;
  bool isPrivate = false;
  bool passworded = false;
  int maxPlayers = 0;
  std::wstring description;
  // `updated`: the wording of a count update (a full stop after the
  // no-maximum form).
  void WriteText(bool updated);
};

// A user in the current arena.
struct CQevArenaOnlinePanel : CQevPanel {
  std::wstring user;
  std::wstring history;
  std::chrono::steady_clock::time_point joined;
  bool linked = false;
  int hosting = -1;
  int players = -1;
  int microsoft = 0, nintendoGameCube = 0, nintendoSwitch = 0, sony = 0;
  // "N Microsoft\r\nN Nintendo\r\nN Sony - N Players", then " - Hosting"
  // or " - Server" for a user who hosts.
  void WriteConsoleText();
};

// An online contact as Arena mode lists it.
struct CQevArenaBuddyPanel : CQevPanel {
  std::wstring user;
  std::wstring arena;
  bool voice = false;
};

// A favourite arena.
struct CQevFavouritePanel : CQevPanel {
  std::wstring path;
  int users = -1;
  int privateArenas = -1;
  void WriteText();
};

struct CQevMessengerOnlinePanel : CQevPanel {
  CQevMessengerOnlinePanel() : CQevPanel(kPanelOnlineContact) {}
  std::wstring history;
  bool voice = false;
};

struct CQevMessengerOfflinePanel : CQevPanel {
  CQevMessengerOfflinePanel() : CQevPanel(kPanelOfflineContact) {}
};

// A member of the chat room; its role is read from the privilege lists
// whenever they change.
struct CQevChatUserPanel : CQevPanel {
  std::wstring user;
};

// The private-message panel of the info area.
struct CQevPMPanel : CQevPanel {
  CQevPMPanel() : CQevPanel(kPanelPrivateMessage) { newestLast = true; }
  std::wstring partner;
  bool arena = false;  // an arena user, else a contact
};

// A console the engine reported, configured by its address assignment or
// not.
struct CQevDevicePanel : CQevPanel {
  std::wstring address;
  bool configured = false;
};

// "%d users\r\n%d private arenas", with "?" for unknown counts.
std::wstring ArenaCountText(int users, int privateArenas);
// What an arena user's status says of hosting, as the row shows it after
// the player count: "Hosting", "Server" (a dedicated host), or nothing for a
// user looking for a game (and an unknown status).
std::wstring ArenaHostingText(int hosting);
// The text after the last "/".
std::wstring ShownArenaName(const std::wstring& path);

}  // namespace qev
