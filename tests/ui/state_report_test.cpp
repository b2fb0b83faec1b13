// The state report replayed to a freshly attached UI, and the chat command
// with the engine's console, over real datagrams.

#include "tests/ui/ui_fixture.h"

namespace qev {
namespace {

using testing::Lines;
using testing::UdpUi;

constexpr MacKey kConsoleA = 0x001f320a0b0cULL;  // catalogue family 2
constexpr MacKey kConsoleB = 0x0050f2000001ULL;  // catalogue family 9
// kConsoleC is left out of `consoles` by SetUp; only ConsoleInstructionsByFamily adds it, with a
// different family in each case. Reports print every key as twelve upper-case hex digits, so
// 0x00aabb000102 appears as 00AABB000102.
constexpr MacKey kConsoleC = 0x00aabb000102ULL;  // not in the catalogue

// Each test starts with one UDP UI already attached, so every line the server sends during set-up,
// and not only replies to commands, lands in `ui` until taken.
class StateReport : public testing::UiServerFixture {
 protected:
  // The catalogue gives kConsoleA family 2 and kConsoleB family 9 with display names; it is filled
  // before Start and the attach.
  void SetUp() override {
    consoles[kConsoleA] = {2, L"Console Two"};
    consoles[kConsoleB] = {9, L"Console Nine"};
    Start();
    ui = std::make_unique<UdpUi>(h.io);
    AttachUdp(*ui);
  }
  // Clears the records first, so h.orbital afterwards holds only what this chat caused; returns
  // only the UI's replies, wrapping the text with the trailing ";" that datagram parsing drops.
  Lines Chat(const std::string& text) {
    h.ClearRecords();
    Say(*ui, "QEV_CLIENT_CHAT;" + text + ";");
    return ui->Take();
  }
  std::unique_ptr<UdpUi> ui;
};

// A logged-out report is the NOT_LOGGED_IN line (name, password, auto-login flag: here empty,
// empty, 0), then LOCAL_DEVICE and DHCP_SUCCESS per local device and DHCP_FAILURE per failed
// assignment.
TEST_F(StateReport, LoggedOutReportHasOnlyTheLoginAndDevices) {
  h.engine.localDevices = {kConsoleA};
  h.engine.failedAssignments = {kConsoleB};
  h.engine.pendingLines = {L"QEV_CLIENT_PM;bob;hi;"};
  Say(*ui, "QEV_CLIENT_GETSTATE;");
  EXPECT_EQ(ui->Take(), (Lines{L"QEV_CLIENT_NOT_LOGGED_IN;;;0;", L"QEV_CLIENT_LOCAL_DEVICE;001F320A0B0C;",
                               L"QEV_CLIENT_DHCP_SUCCESS;001F320A0B0C;", L"QEV_CLIENT_DHCP_FAILURE;0050F2000001;"}));
  EXPECT_EQ(h.engine.pendingLines.size(), 1u) << "the backlog waits for a signed-in report";

  // Logged in but not synchronised counts as logged out.
  h.engine.loggedIn = 1;
  // With auto-login on, the stored name and password are reported and the flag becomes 1; the
  // password's UTF-8 bytes come back decoded as ä. Devices are cleared so the report is that
  // single line.
  config.qevAutoLogin = true;
  config.qevUsername = L"ann";
  config.qevPassword = "p\xc3\xa4ss";
  h.engine.localDevices.clear();
  h.engine.failedAssignments.clear();
  Say(*ui, "QEV_CLIENT_GETSTATE;");
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_NOT_LOGGED_IN;ann;p\u00e4ss;1;"});
}

// Fills every part of the engine state the signed-in report replays, then checks the exact order
// of the whole report.
TEST_F(StateReport, LoggedInReportReplaysEverythingInOrderAndTheBacklogOnce) {
  auto& e = h.engine;
  h.LogIn();
  e.sessionKey = L"KEY";
  e.arenaStatus = 2;
  e.arenaStatusDetail = 5;
  e.currentArena = L"Arena/Sub";
  e.arenaLine = L"QEV_CLIENT_VECTOR;Arena/Sub;1;";
  e.chatMode = L"Arena/Sub";
  e.chatMembers = {L"bob", L"ann"};
  e.lastChatLine = L"QEV_CLIENT_CHAT;Arena/Sub;bob;yo;";
  e.adminPrivileges = L"0";
  e.moderatorPrivileges = L"1";
  // zed is added before amy yet reported after her, and chat members given as bob, ann come back
  // as ann, bob: the report orders by name.
  e.AddMessengerContact(L"zed");
  auto amy = e.AddMessengerContact(L"amy");
  amy->online = 1;
  amy->statusText = L"In Arena/Sub";
  amy->devices = {kConsoleB};
  // bob has no lastSeenAt, so he gets a JOINS_VECTOR line but no ARENA_PING; cat, seen now, gets a
  // ping with round trip 42, status 3, detail 4 and text "ready".
  auto bob = e.AddArenaContact(L"bob", L"10.0.0.2", 4000);
  auto cat = e.AddArenaContact(L"cat", L"10.0.0.3", 4000);
  cat->lastSeenAt = h.time.Now();
  cat->roundTrip = 42;
  cat->remoteStatus = 3;
  cat->remoteDetail = 4;
  cat->remoteText = L"ready";
  cat->devices = {kConsoleA, kConsoleB};
  // Stored as PM then INVITE, the backlog is replayed as INVITE then PM, and is emptied by the
  // report.
  e.pendingLines = {L"QEV_CLIENT_PM;bob;one;", L"QEV_CLIENT_INVITE;bob;Arena;"};
  e.localDevices = {kConsoleA};
  ui->Take();  // what the set-up told the attached UI as it happened

  Say(*ui, "QEV_CLIENT_GETSTATE;");
  // The amy contact's status text is not in the report, and afterwards reads "_unknown_".
  const Lines expected = {
      L"QEV_CLIENT_LOGGED_IN;",
      L"QEV_CLIENT_CODEPAGE;1252;",
      L"QEV_CLIENT_SESSION_KEY;KEY;",
      L"QEV_CLIENT_STATUS;<ID_STATUS_ONLINE>;",
      L"QEV_CLIENT_USER_DATA;me;",
      L"QEV_CLIENT_ARENA_STATUS;2;5;",
      L"QEV_CLIENT_VECTOR;Arena/Sub;1;",
      L"QEV_CLIENT_CONNECTED_ARENA;",
      L"QEV_CLIENT_CHATMODE;Arena/Sub;",
      L"QEV_CLIENT_JOINS_CHAT;Arena/Sub;ann;",
      L"QEV_CLIENT_JOINS_CHAT;Arena/Sub;bob;",
      L"QEV_CLIENT_CHAT;Arena/Sub;bob;yo;",
      L"QEV_CLIENT_ADMIN_PRIVILEGES;0;",
      L"QEV_CLIENT_MODERATOR_PRIVILEGES;1;",
      L"QEV_CLIENT_ADD_CONTACT;amy;",
      L"QEV_CLIENT_CONTACT_ONLINE;amy;",
      L"QEV_CLIENT_REMOTE_DEVICE;amy;0050F2000001;",
      L"QEV_CLIENT_ADD_CONTACT;zed;",
      L"QEV_CLIENT_JOINS_VECTOR;bob;",
      L"QEV_CLIENT_JOINS_VECTOR;cat;",
      L"QEV_CLIENT_ARENA_PING;cat;42;3;4;ready;",
      L"QEV_CLIENT_REMOTE_ARENA_DEVICE;cat;001F320A0B0C;",
      L"QEV_CLIENT_REMOTE_ARENA_DEVICE;cat;0050F2000001;",
      L"QEV_CLIENT_INVITE;bob;Arena;",
      L"QEV_CLIENT_PM;bob;one;",
      L"QEV_CLIENT_LOCAL_DEVICE;001F320A0B0C;",
      L"QEV_CLIENT_DHCP_SUCCESS;001F320A0B0C;",
  };
  EXPECT_EQ(ui->Take(), expected);
  EXPECT_EQ(amy->statusText, L"_unknown_");
  EXPECT_TRUE(e.pendingLines.empty());
  (void)bob;

  // Again: the same report without the backlog.
  Say(*ui, "QEV_CLIENT_GETSTATE;");
  Lines again = expected;
  // Indices 23 and 24 are the INVITE and PM backlog lines; a second report lacks exactly those
  // two.
  again.erase(again.begin() + 23, again.begin() + 25);
  EXPECT_EQ(ui->Take(), again);

  // In the messenger the arena lines give way to one line.
  e.currentArena.clear();
  Say(*ui, "QEV_CLIENT_GETSTATE;");
  const Lines messenger = ui->Take();
  ASSERT_GT(messenger.size(), 7u);
  // Index 6 held the VECTOR line; with no current arena, VECTOR and CONNECTED_ARENA collapse into
  // this one line, and no arena contact is reported.
  EXPECT_EQ(messenger[6], L"QEV_CLIENT_CONNECTED_MESSENGER;");
  EXPECT_EQ(std::count(messenger.begin(), messenger.end(), L"QEV_CLIENT_JOINS_VECTOR;bob;"), 0);
}

TEST_F(StateReport, ChatGoesToTheServerOrTheConsole) {
  h.engine.chatMode = L"Lobby";
  const std::string longText(1500, 'y');
  struct Case {
    std::string text;
    Lines orbital;
  };
  // Texts containing "file:" in any case are dropped; "/orb" with words sends them, in any case,
  // as an orbital command; bare "/orb" sends nothing; 1500 characters are cut to 1024.
  const Case cases[] = {
      {"hello", {L"QEV_CHAT;Lobby;hello;"}},
      // "/engine" alone and with only a space are ordinary chat.
      {"/engine", {L"QEV_CHAT;Lobby;/engine;"}},
      {"/engine ", {L"QEV_CHAT;Lobby;/engine ;"}},
      {"/orb Kick Bob Now", {L"QEV_ORB_COMMAND;Kick Bob Now;"}},
      {"/ORB Mixed Case", {L"QEV_ORB_COMMAND;Mixed Case;"}},
      {"/orb", {}},
      {"see FILE:///etc/x", {}},
      {"file:", {}},
      {longText, {L"QEV_CHAT;Lobby;" + std::wstring(1024, L'y') + L";"}},
      {"/engine status", {}},
  };
  for (const Case& c : cases) {
    h.ClearRecords();
    Say(*ui, "QEV_CLIENT_CHAT;" + c.text + ";");
    EXPECT_EQ(h.orbital.lines, c.orbital) << c.text.substr(0, 40);
    // Skips the echo check only for "/engine " followed by more, which the console answers;
    // "/engine " alone is 8 characters and counts as ordinary chat.
    if (c.text.rfind("/engine ", 0) != 0 || c.text.size() <= 8) {
      EXPECT_EQ(ui->Take(), Lines{}) << "no echo for " << c.text.substr(0, 40);
    }
  }
  // At least one of the chats above set the arena activity time.
  EXPECT_TRUE(h.engine.lastArenaActivity.has_value());
  h.ClearRecords();
  // An empty chat field sends nothing to the orbital server.
  Say(*ui, "QEV_CLIENT_CHAT;");
  EXPECT_EQ(h.orbital.lines, Lines{});
}

TEST_F(StateReport, EngineConsoleWordsInAnyCase) {
  // Routing mode 3 adds the dynamic-routing sentence; with 9 it is left out and the trailing space
  // before ";" stays.
  h.engine.routingMode = 3;
  h.engine.AddMessengerContact(L"amy");
  h.engine.chatMembers = {L"a", L"b"};
  ui->Take();  // the new contact, told as it happened
  const std::wstring prefix = L"QEV_CLIENT_CHAT;General Chat;Local Qev Engine;";
  EXPECT_EQ(Chat("/ENGINE STATUS"),
            Lines{prefix + L"I've got 1 messenger contacts, and 0 arena contacts.  I have cached 2 chat users. "
                           L"I'm using dynamic Qev routing.;"});
  h.engine.routingMode = 9;
  EXPECT_EQ(Chat("/engine Status"),
            Lines{prefix + L"I've got 1 messenger contacts, and 0 arena contacts.  I have cached 2 chat users. ;"});

  // The first orbital server answered in 35 ms; the second, never measured, shows "No response".
  servers[0]->roundTrip = 35;
  EXPECT_EQ(Chat("/engine distance"), Lines{prefix + L"orb1: 35ms\norb2: No response\n;"});

  EXPECT_EQ(Chat("/engine debugkernel"), Lines{prefix + L"Remote user debugging is active.;"});
  EXPECT_TRUE(h.engine.debugMode);

  struct Cast {
    const char* text;
    int value;
  };
  for (const Cast& c : {Cast{"/engine gcncast dynamic", -1}, Cast{"/engine gcncast 3", 3},
                        Cast{"/Engine GCNCAST DYNAMIC", -1}}) {
    // Reset to 4 every round, so each check proves the command set the value: "dynamic" in any
    // case gives -1, a number gives itself.
    h.engine.gcnCast = 4;
    EXPECT_EQ(Chat(c.text), Lines{prefix + L"GCN Cast has been set.;"}) << c.text;
    EXPECT_EQ(h.engine.gcnCast, c.value) << c.text;
  }

  // An unknown word is echoed lower-cased and followed by the command list.
  EXPECT_EQ(Chat("/engine Bogus"),
            Lines{prefix + L"Unknown command bogus\nThe following commands are available:\n/engine status\n"
                           L"/engine distance\n/engine consoles\n/engine trust NAME\n;"});
  // The trust name is lower-cased too; with no changed key waiting, nothing is trusted.
  EXPECT_EQ(Chat("/engine trust Bob"), Lines{prefix + L"No changed key of bob waits to be trusted.;"});
  EXPECT_EQ(h.orbital.lines, Lines{});
}

// kConsoleA counts under both Success and Failure. After the two count lines comes one line per
// failed console, each repeating the instructions of all earlier failures: the second holds first
// plus second.
TEST_F(StateReport, ConsoleReportRepeatsTheInstructionsOfEveryFailedConsole) {
  h.engine.localDevices = {kConsoleA};
  h.engine.failedAssignments = {kConsoleA, kConsoleB};
  const std::wstring prefix = L"QEV_CLIENT_CHAT;General Chat;Local Qev Engine;";
  const std::wstring first =
      L"\nManually set the following IP settings on your Console Two 001F320A0B0C\n"
      L"IP Address:  10.252.11.12\nSubnet Mask: 255.255.0.0\nGateway: 10.252.0.1\nPrimary DNS: 10.252.0.1\n"
      L"Secondary DNS: 10.252.0.1 or 0.0.0.0\n\n";
  const std::wstring second =
      L"\nManually set the following IP settings on your Console Nine 0050F2000001\n"
      L"IP Address: 010.254.0.1\nSubnet Mask: 255.255.000.000\nDefault Router: 010.254.000.1\n"
      L"Primary DNS: 010.254.0.1\n\n";
  const std::wstring divider = L"-------------------------------------------";
  EXPECT_EQ(Chat("/engine consoles"),
            (Lines{prefix + L"* Engine Consoles *\nSuccess: 1\nConsole Two 001F320A0B0C\n;",
                   prefix + L"Failure: 2\nConsole Two 001F320A0B0C\nConsole Nine 0050F2000001\n;",
                   prefix + divider + first + L";", prefix + divider + first + second + L";"}));
}

// A single failed console gives three lines, counts then its instructions. Family 7 gets manual IP
// settings; family 4 gets the not-recognised message instead.
TEST_F(StateReport, ConsoleInstructionsByFamily) {
  struct Case {
    int family;
    const wchar_t* text;
  };
  const Case cases[] = {
      {7,
       L"\nManually set the following IP settings on your Box 00AABB000102\nIP Address:  10.253.1.2\n"
       L"Subnet Mask: 255.255.0.0\nDefault Router: 10.253.0.1\nPrimary DNS: 10.253.0.1\n"
       L"Secondary DNS: 10.253.0.1 or 0.0.0.0\n\n"},
      {4,
       L"This console (Box) 00AABB000102 is not recognised correctly! Please contact "
       L"Qev support (Help page of the Qev web UI) with a screenshot\n"},
  };
  for (const Case& c : cases) {
    consoles[kConsoleC] = {c.family, L"Box"};
    h.engine.failedAssignments = {kConsoleC};
    const Lines lines = Chat("/engine consoles");
    ASSERT_EQ(lines.size(), 3u) << c.family;
    EXPECT_EQ(lines[2], L"QEV_CLIENT_CHAT;General Chat;Local Qev Engine;-------------------------------------------" +
                            std::wstring(c.text) + L";")
        << c.family;
  }
}

}  // namespace
}  // namespace qev
