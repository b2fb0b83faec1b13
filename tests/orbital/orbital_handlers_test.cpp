// The handlers of the orbital server's lines, called through the shared
// handler table with lines split as the connection splits them.

#include "common/fields.h"
#include "common/text.h"
#include "engine/orbital/orbital_connection.h"
#include "tests/support/engine_harness.h"
#include "tests/support/recording_session_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qev {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::wstring>;

// Each test gets its own temporary data folder, which holds the persist file. The folder is
// removed afterwards. The connection exists only as the handlers' first argument and has no
// socket.
class Handlers : public ::testing::Test {
 protected:
  Handlers() {
    std::string pattern = (fs::temp_directory_path() / "qev-handlers-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    e.sessionSettings.dataFolder = dir + "/";
    e.sessionHost = &host;
    e.userName = L"me";
  }
  ~Handlers() override { fs::remove_all(dir); }

  // Dispatch splits the line as the connection does and looks up the handler by the narrowed first
  // element. An unknown code is a test failure, not something silently ignored.
  void Dispatch(const std::wstring& line) {
    auto command = std::make_shared<_orbcommand>();
    command->elements = SplitFields(line);
    const auto& table = OrbitalConnection::Handlers();
    auto it = table.find(NarrowBytes(command->elements[0]));
    ASSERT_NE(it, table.end()) << NarrowBytes(line);
    it->second(*conn, command);
  }
  // Everything the engine did that a test can see.
  std::size_t Effects() const {
    // This is the sum of sizes and flags of everything the engine can change. A handler that acts
    // changes the total, but a change that keeps every size the same, such as replacing one entry,
    // would not be seen.
    return h.ui.lines.size() + h.ui.chats.size() + h.orbital.lines.size() + host.notices.size() +
           e.pendingLines.size() + e.messengerContacts.size() + e.arenaContacts.size() + e.chatMembers.size() +
           e.adminPrivileges.size() + e.moderatorPrivileges.size() + e.orbName.size() + e.sessionKey.size() +
           static_cast<std::size_t>(e.loggedIn) + (fs::exists(dir + "/qevEnginePersist.txt") ? 1 : 0);
  }

  std::string dir;
  testing::EngineHarness h;
  CQevEngine& e = h.engine;
  testing::RecordingSessionHost host;
  std::shared_ptr<OrbitalConnection> conn = std::make_shared<OrbitalConnection>(h.io, h.engine);
};

// The table holds 44 codes. The case list below covers 35 of them.
TEST_F(Handlers, TheTableHoldsFortyFourCodes) { EXPECT_EQ(OrbitalConnection::Handlers().size(), 44u); }

// Each code is tried with one element fewer than it needs and then with exactly enough. The first
// run must change nothing and the second must change something.
TEST_F(Handlers, ALineWithTooFewElementsIsIgnoredAndOneMoreIsEnough) {
  // Each code and the elements it needs. Every field is "x": the state below
  // makes each handler act once it has enough of them.
  struct Case {
    const char* code;
    std::size_t needs;
  } cases[] = {
      {"r", 2}, {"]", 3}, {"#", 3}, {"&", 3}, {"G", 5}, {"!", 2}, {"A", 4}, {"/", 2}, {"|", 2}, {"8", 2},
      {"6", 4}, {"7", 4}, {"l", 3}, {"o", 2}, {"K", 4}, {"D", 7}, {"9", 2}, {"+", 4}, {"B", 3}, {"E", 5},
      {"C", 3}, {"F", 3}, {"=", 9}, {")", 2}, {"H", 3}, {"(", 2}, {"ORB_PM", 3}, {"ORB_INVITE", 3},
      {"ORB_FRIEND_REQ_SENT", 3}, {"ORB_FRIEND_REQ_ACCEPTED", 3}, {"ORB_FRIEND_REQ_CANCELLED", 3},
      {"ORB_FRIEND_REQ_IGNORED", 3}, {"ORB_FRIEND_REMOVED", 3}, {"ORB_USER_BLOCKED", 3},
      {"ORB_USER_UNBLOCKED", 3},
  };
  for (const auto& c : cases) {
    // Every needs value is at least 2, so needs − 1 never wraps.
    for (std::size_t elements : {c.needs - 1, c.needs}) {
      SCOPED_TRACE(std::string(c.code) + " with " + std::to_string(elements) + " elements");
      h.ClearRecords();
      host.notices.clear();
      // The persist file counts in Effects, so it is removed and every piece of state is reset
      // before each run.
      fs::remove(dir + "/qevEnginePersist.txt");
      e.ResetSessionState();
      e.sessionKey.clear();
      e.orbName.clear();
      e.userName = L"me";
      // The arena "x", the chat mode "y" and the messenger contact "x" match the "x" fields. This
      // way, handlers that act only on the current arena or a known contact still act.
      e.currentArena = L"x";
      e.chatMode = L"y";
      e.messengerContacts.clear();
      e.messengerContacts[L"x"] = std::make_shared<CQevMessengerItem>(L"x", nullptr);
      const std::size_t before = Effects();

      std::wstring line = WidenBytes(c.code);
      // Every field is followed by ";x" with no trailing ';', so the line splits into exactly
      // `elements` fields, which the ASSERT below confirms.
      for (std::size_t i = 1; i < elements; ++i) line += L";x";
      ASSERT_EQ(SplitFields(line).size(), elements) << NarrowBytes(line);
      Dispatch(line);
      if (elements < c.needs) {
        EXPECT_EQ(Effects(), before) << NarrowBytes(line);
      } else {
        EXPECT_NE(Effects(), before) << NarrowBytes(line);
      }
    }
  }
}

// For "9", a removal is sent when the current arena equals the path with its last segment removed,
// or the whole path if it has no slash. For example, "Lobby/Halo/Room" gives "Lobby/Halo", and
// "Lobby" stays "Lobby". "E" and "F" act only on the current arena, and "E" ignores the user's own
// name.
TEST_F(Handlers, ArenaJoinsLeavesAndSubArenaRemovalFollowTheCurrentArena) {
  struct Case {
    const char* name;
    std::wstring currentArena;
    std::wstring line;
    Lines ui;
  } cases[] = {
      {"E in the current arena", L"Lobby/Halo", L"E;Lobby/Halo;bob;10.1.2.3;4000;",
       {L"QEV_CLIENT_JOINS_VECTOR;bob;"}},
      {"E for the user's own name", L"Lobby/Halo", L"E;Lobby/Halo;me;10.1.2.3;4000;", {}},
      {"E for another arena", L"Lobby/Halo", L"E;Lobby/Other;bob;10.1.2.3;4000;", {}},
      {"F in the current arena", L"Lobby/Halo", L"F;Lobby/Halo;bob;", {L"QEV_CLIENT_LEAVES_VECTOR;bob;"}},
      {"F for another arena", L"Lobby/Halo", L"F;Lobby/Other;bob;", {}},
      {"9 below the current arena", L"Lobby/Halo", L"9;Lobby/Halo/Room;", {L"QEV_CLIENT_REMOVE_SUB_VECTOR;Lobby/Halo/Room;"}},
      {"9 below another arena", L"Lobby", L"9;Lobby/Halo/Room;", {}},
      {"9 without a slash equal to the arena", L"Lobby", L"9;Lobby;", {L"QEV_CLIENT_REMOVE_SUB_VECTOR;Lobby;"}},
      {"9 without a slash, other arena", L"Lobby/Halo", L"9;Lobby;", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.ClearRecords();
    e.arenaContacts.clear();
    e.arenaHasPeers = false;
    e.currentArena = c.currentArena;
    Dispatch(c.line);
    EXPECT_EQ(h.ui.lines, c.ui);
  }
}

// The contact's endpoint comes from the address and port fields. arenaHasPeers stays true until
// the last arena contact leaves. With debugMode set, each line is echoed as a chat from "Local Qev
// Engine" with its elements joined by '-'.
TEST_F(Handlers, AJoinAddsTheArenaContactAndTheLastLeaveClearsThePeersFlag) {
  e.currentArena = L"Lobby/Halo";
  e.debugMode = true;
  Dispatch(L"E;Lobby/Halo;bob;10.1.2.3;4000;");
  Dispatch(L"E;Lobby/Halo;eve;10.1.2.4;4001;");
  ASSERT_TRUE(e.GetArenaContact(L"bob"));
  EXPECT_EQ(e.GetArenaContact(L"bob")->endpoint,
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("10.1.2.3"), 4000));
  EXPECT_TRUE(e.arenaHasPeers);
  ASSERT_EQ(h.ui.chats.size(), 2u);
  EXPECT_EQ(h.ui.chats[0], std::make_pair(std::wstring(L"Local Qev Engine"),
                                          std::wstring(L"DEBUG: E-Lobby/Halo-bob-10.1.2.3-4000--")));
  Dispatch(L"F;Lobby/Halo;bob;");
  EXPECT_TRUE(e.arenaHasPeers);
  Dispatch(L"F;Lobby/Halo;eve;");
  EXPECT_FALSE(e.arenaHasPeers);
  EXPECT_TRUE(e.arenaContacts.empty());
}

// Status 2 is given only when the last path segment matches the user name "me" exactly and
// case-sensitively. Any other path gets 1. The fourth field sets routingMode, old arena contacts
// are cleared, and the entry time comes from the manual clock.
TEST_F(Handlers, EnteringAnArenaSetsItsStatusByTheLastPathSegment) {
  struct Case {
    std::wstring path;
    int status;
  } cases[] = {{L"Lobby/me", 2}, {L"Lobby/xme", 1}, {L"me", 1}, {L"Lobby/me/Room", 1}, {L"Lobby/Me", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(NarrowBytes(c.path));
    h.ClearRecords();
    e.arenaContacts[L"old"] = std::make_shared<CQevArenaItem>(L"old", nullptr);
    Dispatch(L"G;" + c.path + L";Text;3;50;");
    EXPECT_EQ(e.currentArena, c.path);
    EXPECT_EQ(e.arenaStatus, c.status);
    EXPECT_EQ(e.routingMode, 3);
    EXPECT_TRUE(e.arenaContacts.empty());
    EXPECT_EQ(e.arenaEnteredAt, h.time.Now());
    EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_VECTOR;" + c.path + L";Text;",
                                 Fmt(L"QEV_CLIENT_ARENA_STATUS;%1%;1;", c.status)}));
    EXPECT_EQ(e.arenaLine, h.ui.lines[0]);
  }
}

// Up to 1200 characters go to the UI's chat callback. Beyond that, CHAT2 lines are used, each
// ending in "\n" and two flag fields. In the three-line case, two 500-character lines fit in one
// 1002-character piece, and the third goes into a second piece, marked ";0;1;" and then ";1;0;".
TEST_F(Handlers, ChatOfTwelveHundredCharactersIsOneLineLongerChatGoesInPieces) {
  const std::wstring exact(1200, L'a');
  Dispatch(L"A;General Chat;bob;" + exact + L";");
  ASSERT_EQ(h.ui.chats.size(), 1u);
  EXPECT_EQ(h.ui.chats[0].second, exact);
  EXPECT_TRUE(h.ui.lines.empty());

  const std::wstring oneLine(1201, L'b');
  Dispatch(L"A;General Chat;bob;" + oneLine + L";");
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_CHAT2;General Chat;bob;" + oneLine + L"\n;0;0;"});

  h.ClearRecords();
  const std::wstring l(500, L'c');
  Dispatch(L"A;Room;bob;" + l + L"\n" + l + L"\n" + l + L";");
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_CHAT2;Room;bob;" + l + L"\n" + l + L"\n;0;1;",
                               L"QEV_CLIENT_CHAT2;Room;bob;" + l + L"\n;1;0;"}));
  EXPECT_TRUE(h.ui.chats.empty());
}

// Only the first chat line from "Qev Orbital Mesh" is kept, and firstChat is cleared. Later lines
// from that sender leave lastChatLine alone.
TEST_F(Handlers, OnlyTheFirstChatLineFromTheMeshIsKept) {
  Dispatch(L"A;General Chat;Qev Orbital Mesh;Welcome;");
  EXPECT_EQ(e.lastChatLine, L"QEV_CLIENT_CHAT;General Chat;Qev Orbital Mesh;Welcome;");
  EXPECT_FALSE(e.firstChat);
  Dispatch(L"A;General Chat;Qev Orbital Mesh;Later;");
  EXPECT_EQ(e.lastChatLine, L"QEV_CLIENT_CHAT;General Chat;Qev Orbital Mesh;Welcome;");
}

TEST_F(Handlers, AnEmptyContactListFallsBackToTheStoredOne) {
  // The list is stored under upper-case names, yet the fallback finds it for the user "me".
  e.EnginePersist(L"ME", L"CONTACTS", L"p2;p3;");
  Dispatch(L"~;");
  EXPECT_TRUE(e.GetMessengerContact(L"p2"));
  EXPECT_TRUE(e.GetMessengerContact(L"p3"));
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_ADD_CONTACT;p2;", L"QEV_CLIENT_ADD_CONTACT;p3;",
                               L"QEV_CLIENT_CONNECTED_MESSENGER;", L"QEV_CLIENT_STATUS;[ID_STATUS_ONLINE];"}));

  // A list from the server replaces the stored one.
  Dispatch(L"~;a;;b;");
  // The empty name between "a" and "b" is skipped, so two contacts are added, and the stored list
  // is rewritten as "a;b;".
  EXPECT_EQ(e.messengerContacts.size(), 2u);
  EXPECT_EQ(e.EngineGetPersist(L"me", L"contacts"), L"a;b;");
}

// "l" joins its two fields with ';' in both the stored privileges and the UI line.
TEST_F(Handlers, ModeratorPrivilegesCarryBothFields) {
  Dispatch(L"l;mods;ann/bob;");
  EXPECT_EQ(e.moderatorPrivileges, L"mods;ann/bob");
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_MODERATOR_PRIVILEGES;mods;ann/bob;"});
}

// The message field is optional, and elements after it are ignored. When present, it appears twice
// in the UI line. With no UI attached, the BACKLOG form of the line is held in pendingLines
// instead of being sent.
TEST_F(Handlers, InvitationsByElementCountAndTheBacklogWithoutUi) {
  struct Case {
    std::wstring line;
    bool attached;
    std::wstring out;
  } cases[] = {
      {L"ORB_INVITE;bob;Lobby/Halo", true, L"QEV_CLIENT_INVITE;bob;Lobby/Halo;;"},
      {L"ORB_INVITE;bob;Lobby/Halo;", true, L"QEV_CLIENT_INVITE;bob;Lobby/Halo;;"},
      {L"ORB_INVITE;bob;Lobby/Halo;join us;", true, L"QEV_CLIENT_INVITE;bob;Lobby/Halo;join us;join us;"},
      {L"ORB_INVITE;bob;Lobby/Halo;join us;extra;", true, L"QEV_CLIENT_INVITE;bob;Lobby/Halo;join us;join us;"},
      {L"ORB_INVITE;bob;Lobby/Halo;join us;", false, L"QEV_CLIENT_INVITE_BACKLOG;bob;Lobby/Halo;join us;"},
      {L"ORB_PM;bob;hello;", true, L"QEV_CLIENT_PM;bob;hello;"},
      {L"ORB_PM;bob;hello;", false, L"QEV_CLIENT_PM_BACKLOG;bob;hello;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NarrowBytes(c.line));
    h.ClearRecords();
    e.pendingLines.clear();
    host.attached = c.attached;
    Dispatch(c.line);
    if (c.attached) {
      EXPECT_EQ(h.ui.lines, Lines{c.out});
      EXPECT_TRUE(e.pendingLines.empty());
    } else {
      EXPECT_TRUE(h.ui.lines.empty());
      EXPECT_EQ(e.pendingLines, std::set<std::wstring>{c.out});
    }
  }
}

TEST_F(Handlers, TheBacklogKeepsSixteenMessages) {
  host.attached = false;
  // Twenty distinct messages arrive with no UI attached, and only 16 are held.
  for (int i = 0; i < 20; ++i) Dispatch(Fmt(L"ORB_PM;bob;message %1%;", i));
  EXPECT_EQ(e.pendingLines.size(), 16u);
}

// The login completes for both values of autoOpenChat. The user name comes from the line, and the
// hash is persisted with a trailing ';' under the lower-case name. The local console is announced
// as 12 upper-case hex digits, after the relay and registration announcements and the contacts
// request.
TEST_F(Handlers, LoginCompleteAnnouncesConsolesAsksForContactsAndOpensChat) {
  for (bool autoOpenChat : {true, false}) {
    SCOPED_TRACE(autoOpenChat);
    h.ClearRecords();
    e.sessionSettings.autoOpenChat = autoOpenChat;
    e.sessionSettings.codePage = 1252;
    e.sessionKey = L"KEY=";
    const MacAddress console{0x00, 0x1f, 0x32, 0x0a, 0x0b, 0x0c};
    e.localDevices.insert(MacKeyFromBytes(console.data()));
    Dispatch(L"#;Player;H4SH;");
    EXPECT_EQ(e.userName, L"Player");
    EXPECT_EQ(e.loggedIn, 1);
    EXPECT_EQ(e.EngineGetPersist(L"player", L"hash"), L"H4SH;");
    Lines ui{L"QEV_CLIENT_USER_DATA;Player;", L"QEV_CLIENT_CODEPAGE;1252;", L"QEV_CLIENT_SESSION_KEY;KEY=;",
             L"QEV_CLIENT_STATUS;[ID_STATUS_DOWNLOADING];"};
    // The relay's and the signed registrations' announcements first:
    // servers without them ignore the lines.
    Lines orbital{L"QEV_RELAY_CAPABLE;1;", L"QEV_REGISTER_AUTH;1;", L"QEV_GET_CONTACTS;",
                  L"QEV_LOCAL_CONSOLE;001F320A0B0C;"};
    if (autoOpenChat) {
      ui.push_back(L"QEV_CLIENT_CHATMODE;General Chat;");
      orbital.push_back(L"QEV_CHATMODE;General Chat;");
      EXPECT_EQ(e.chatMode, L"General Chat");
    }
    EXPECT_EQ(h.ui.lines, ui);
    EXPECT_EQ(h.orbital.lines, orbital);
  }
}

// "6", "7" and "8" for a name that is not a contact do nothing. For the contact "ann", "6" marks
// her online, stores her endpoint and delivers a "7" back with the engine's reflected address and
// her token. "8" marks her offline. "|" removes her, delivers an "8" with an empty token and
// empties the stored list.
TEST_F(Handlers, AddressDeliveriesReachOnlyMessengerContacts) {
  e.reflectedAddress = L"1.2.3.4";
  e.reflectedPort = 4000;
  e.AddMessengerContact(L"ann");
  h.ClearRecords();

  Dispatch(L"6;stranger;5.6.7.8;9000;");
  Dispatch(L"7;stranger;5.6.7.8;9000;");
  Dispatch(L"8;stranger;");
  EXPECT_TRUE(h.ui.lines.empty());
  EXPECT_TRUE(h.orbital.lines.empty());

  Dispatch(L"6;ann;5.6.7.8;9000;");
  EXPECT_EQ(h.orbital.lines,
            Lines{L"QEV_DELIVER;ann;7;me;1.2.3.4;4000;" + WidenBytes(e.GetMessengerContact(L"ann")->tokenGiven) +
                  L";0;"});
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_CONTACT_ONLINE;ann;"});
  EXPECT_EQ(e.GetMessengerContact(L"ann")->endpoint,
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("5.6.7.8"), 9000));
  Dispatch(L"8;ann;");
  EXPECT_EQ(e.GetMessengerContact(L"ann")->online, 0);

  h.ClearRecords();
  Dispatch(L"7;**GAMECHANNEL;5.6.7.8;9001;");
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_GAMECHANNEL;5.6.7.8;9001;"});

  h.ClearRecords();
  Dispatch(L"|;ann;");
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_DELIVER;ann;8;me;1.2.3.4;4000;;0;"});
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_REMOVE_CONTACT;ann;"});
  EXPECT_FALSE(e.GetMessengerContact(L"ann"));
  EXPECT_EQ(e.EngineGetPersist(L"me", L"contacts"), L"");
}

TEST_F(Handlers, SubArenasOfBothKinds) {
  // Kind 0 is sent as a sub-arena line. Kind 1 is reordered into a user sub-arena line, where the
  // non-numeric "x9" comes out as 0. The kind-1 line with only seven elements gives nothing.
  Dispatch(L"D;Lobby/Halo;0;Halo;3;8;pic;");
  Dispatch(L"D;Lobby/me;1;4;x9;1;12;desc;");
  Dispatch(L"D;Lobby/you;1;4;5;0;6");  // kind 1 needs an eighth element
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_SUB_VECTOR;Lobby/Halo;Halo;3;8;pic;",
                               L"QEV_CLIENT_USER_SUB_VECTOR;Lobby/me;4;0;1;12;desc;"}));
}

// ")" and "(" give fixed reason strings, while "H" passes on the reason text the server sent.
TEST_F(Handlers, RefusedArenasNameTheReason) {
  Dispatch(L");Lobby/Secret;");
  Dispatch(L"H;Lobby/Banned;You are banned;");
  Dispatch(L"(;Lobby/Full;");
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_VECTOR_DISALLOWED;Lobby/Secret;[ID_ERROR_ARENA_PASSWORD];",
                               L"QEV_CLIENT_VECTOR_DISALLOWED;Lobby/Banned;You are banned;",
                               L"QEV_CLIENT_VECTOR_DISALLOWED;Lobby/Full;[ID_ERROR_ARENA_FULL];"}));
}

}  // namespace
}  // namespace qev
