// The command table over real datagrams: what each request sends to the
// orbital server, the commands that change engine state or answer the UI,
// login, metrics, URL fetch and the downloads' completions.

#include "tests/ui/ui_fixture.h"

namespace qev {
namespace {

using testing::Lines;
using testing::UdpUi;

// Every test here starts the server, attaches one UDP UI and sets the engine's user name to "me".
// The GAMECHANNEL case below expects that name inside the delivered line, so changing it changes
// that expectation.
class Commands : public testing::UiServerFixture {
 protected:
  void SetUp() override {
    Start();
    ui = std::make_unique<UdpUi>(h.io);
    AttachUdp(*ui);
    h.engine.userName = L"me";
  }
  std::unique_ptr<UdpUi> ui;
};

TEST_F(Commands, RequestsBecomeOrbitalLines) {
  // PM and ARENA_PM text of 2000 characters is expected to reach the orbital server cut to its
  // first 1024 characters. Both lengths must be changed together.
  const std::string longText(2000, 'x');
  const std::wstring cutText(1024, L'x');
  struct Case {
    std::string command;
    Lines orbital;  // empty: nothing may be sent
  };
  // Some rows check that a field is reshaped rather than copied. CREATE_VECTOR's "012" goes out as
  // "12", so the field is read as a number. The list requests with an empty field send their name
  // alone. The lower rows, with a required field missing or an unknown name, must send nothing.
  const Case cases[] = {
      {"QEV_CLIENT_ACCEPT_FRIEND_REQ;bob;", {L"QEV_ACCEPT_FRIEND_REQ;bob;"}},
      {"QEV_CLIENT_ADD_CONTACT;bob;", {L"QEV_ADD_CONTACT;bob;"}},
      {"QEV_CLIENT_ADD_FRIEND_REQ;bob;", {L"QEV_ADD_FRIEND_REQ;bob;"}},
      {"QEV_CLIENT_APP_SPECIFIC;data;", {L"QEV_SPECIFIC;data;"}},
      {"QEV_CLIENT_ARENA_BAN;bob;", {L"QEV_ARENA_BAN;bob;"}},
      {"QEV_CLIENT_ARENA_KICK;bob;", {L"QEV_ARENA_KICK;bob;"}},
      {"QEV_CLIENT_AVATAR;bob;", {L"QEV_GET_AVATAR;bob;"}},
      {"QEV_CLIENT_BLOCK_USER;bob;", {L"QEV_BLOCK_USER;bob;"}},
      {"QEV_CLIENT_CANCEL_FRIEND_REQ;bob;", {L"QEV_CANCEL_FRIEND_REQ;bob;"}},
      {"QEV_CLIENT_GET_PROFILE;bob;", {L"QEV_GET_PROFILE;bob;"}},
      {"QEV_CLIENT_GET_VECTORS;Arena;", {L"QEV_GET_VECTORS;Arena;"}},
      {"QEV_CLIENT_IGNORE_FRIEND_REQ;bob;", {L"QEV_IGNORE_FRIEND_REQ;bob;"}},
      {"QEV_CLIENT_REMOVE_CONTACT;bob;", {L"QEV_REMOVE_CONTACT;bob;"}},
      {"QEV_CLIENT_REMOVE_FRIEND;bob;", {L"QEV_REMOVE_FRIEND;bob;"}},
      {"QEV_CLIENT_SPECIFIC_COUNT;k;", {L"QEV_SPECIFIC_COUNT;k;"}},
      {"QEV_CLIENT_UNBLOCK_USER;bob;", {L"QEV_UNBLOCK_USER;bob;"}},
      {"QEV_CLIENT_GET_BLOCKED_USER_LIST;;", {L"QEV_GET_BLOCKED_USER_LIST;"}},
      {"QEV_CLIENT_GET_IGNORED_FRIEND_REQ_LIST;;", {L"QEV_GET_IGNORED_FRIEND_REQ_LIST;"}},
      {"QEV_CLIENT_GET_PENDING_FRIEND_REQ_LIST;;", {L"QEV_GET_PENDING_FRIEND_REQ_LIST;"}},
      {"QEV_CLIENT_PM;bob;" + longText + ";", {L"QEV_PM;bob;" + cutText + L";"}},
      {"QEV_CLIENT_ARENA_PM;bob;" + longText + ";", {L"QEV_PM;bob;" + cutText + L";"}},
      {"QEV_CLIENT_INVITE;bob;Arena;pw;", {L"QEV_INVITE;bob;Arena;pw"}},
      {"QEV_CLIENT_GAMECHANNEL;bob;hello;", {L"QEV_DELIVER;bob;7;**GAMECHANNEL;me;hello;;;"}},
      {"QEV_CLIENT_CREATE_VECTOR;012;Name;pw;", {L"QEV_CREATE_VECTOR;12;Name;pw;"}},
      {"QEV_CLIENT_VECTOR;Arena/Sub;pw;", {L"QEV_VECTOR;Arena/Sub;pw;"}},
      // Too few elements: nothing at all.
      {"QEV_CLIENT_ADD_CONTACT;", {}},
      {"QEV_CLIENT_GET_BLOCKED_USER_LIST;", {}},
      {"QEV_CLIENT_PM;bob;", {}},
      {"QEV_CLIENT_INVITE;bob;Arena;", {}},
      {"QEV_CLIENT_CREATE_VECTOR;1;Name;", {}},
      {"QEV_CLIENT_VECTOR;Arena;", {}},
      {"QEV_CLIENT_GAMECHANNEL;bob;", {}},
      {"QEV_CLIENT_NO_SUCH_COMMAND;x;", {}},
  };
  // Records are cleared before each datagram so that only this command's lines are compared. No
  // row may answer the UI.
  for (const Case& c : cases) {
    h.ClearRecords();
    Say(*ui, c.command);
    EXPECT_EQ(h.orbital.lines, c.orbital) << c.command;
    EXPECT_EQ(ui->Take(), Lines{}) << c.command;
  }
}

TEST_F(Commands, VectorRecordsArenaActivity) {
  // Advancing the clock by 3 s first means a stamp taken earlier, such as at start, would differ
  // from Now(). Equality shows the VECTOR command itself recorded the activity.
  h.time.Advance(std::chrono::seconds(3));
  Say(*ui, "QEV_CLIENT_VECTOR;Arena;;");
  ASSERT_TRUE(h.engine.lastArenaActivity.has_value());
  EXPECT_EQ(*h.engine.lastArenaActivity, h.time.Now());
}

// The same room must be a no-op: no echo, no orbital line, and members kept. A different room is
// echoed to the UI and sent on. It also resets the members, the last chat line and the first-chat
// flag.
TEST_F(Commands, ChatModeChangesTheRoomOnlyWhenItDiffers) {
  h.engine.chatMode = L"Lobby";
  h.engine.chatMembers = {L"ann", L"bob"};
  h.engine.lastChatLine = L"QEV_CLIENT_CHAT;Lobby;ann;hi;";
  h.engine.firstChat = false;
  Say(*ui, "QEV_CLIENT_CHATMODE;Lobby;");
  EXPECT_EQ(ui->Take(), Lines{});
  EXPECT_EQ(h.orbital.lines, Lines{});
  EXPECT_EQ(h.engine.chatMembers.size(), 2u);

  Say(*ui, "QEV_CLIENT_CHATMODE;Games;");
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_CHATMODE;Games;"});
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_CHATMODE;Games;"});
  EXPECT_EQ(h.engine.chatMode, L"Games");
  EXPECT_TRUE(h.engine.chatMembers.empty());
  EXPECT_TRUE(h.engine.lastChatLine.empty());
  EXPECT_TRUE(h.engine.firstChat);
}

TEST_F(Commands, ArenaStatusAndBreakStream) {
  Say(*ui, "QEV_CLIENT_ARENA_STATUS;2;17;");
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_ARENA_STATUS;2;17;"});
  EXPECT_EQ(h.engine.arenaStatus, 2);
  EXPECT_EQ(h.engine.arenaStatusDetail, 17);

  // bob must exist as an arena contact before the break command can find him. After 1 s more, a
  // stamp equal to Now() can only come from the command. An unknown name ("nobody") must leave bob
  // untouched.
  auto bob = h.engine.AddArenaContact(L"bob", L"10.0.0.2", 4000);
  ASSERT_TRUE(bob);
  h.time.Advance(std::chrono::seconds(1));
  Say(*ui, "QEV_CLIENT_ARENA_BREAK_STREAM;nobody;");
  EXPECT_FALSE(bob->breakStreamAt.has_value());
  Say(*ui, "QEV_CLIENT_ARENA_BREAK_STREAM;bob;");
  ASSERT_TRUE(bob->breakStreamAt.has_value());
  EXPECT_EQ(*bob->breakStreamAt, h.time.Now());
  EXPECT_EQ(ui->Take(), Lines{});
  EXPECT_EQ(h.orbital.lines, Lines{});
}

// The four logins run in sequence and share state. Orbital servers are added only before the third
// login and the connection only before the fourth. The earlier cases therefore see no server to
// ask, and the last case's count of 2 shows that a connected login registers no further.
TEST_F(Commands, LoginByConnectionState) {
  // An empty user name fails at once without contacting any server.
  Say(*ui, "QEV_CLIENT_LOGIN;;secret;");
  EXPECT_EQ(ui->Take(), (Lines{L"QEV_CLIENT_STATUS;<ID_STATUS_AUTH_FAILED>;", L"QEV_CLIENT_AUTHENTICATION_FAILED;"}));
  EXPECT_EQ(Registrations(), 0);
  EXPECT_EQ(h.orbital.lines, Lines{});

  // A name without a password field is ignored.
  Say(*ui, "QEV_CLIENT_LOGIN;ann;");
  EXPECT_EQ(ui->Take(), Lines{});
  EXPECT_EQ(Registrations(), 0);
  EXPECT_EQ(h.orbital.lines, Lines{});

  // Not connected: ask every orbital server for a registration, and keep
  // asking.
  for (auto& s : servers) h.engine.orbitalServers.push_back(s.get());
  Say(*ui, "QEV_CLIENT_LOGIN;ann;secret;");
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_STATUS;<ID_STATUS_QUERYING>;"});
  EXPECT_EQ(Registrations(), 2);
  EXPECT_TRUE(h.engine.requeryOrbsTimer.IsRunning());
  EXPECT_EQ(h.engine.userName, L"ann");
  EXPECT_EQ(h.engine.loginPassword, L"secret");

  // Connected: the engine's status line goes out at once, which the server
  // answers with its challenge.
  h.orbital.connected = true;
  Say(*ui, "QEV_CLIENT_LOGIN;bea;pw2;");
  ASSERT_EQ(h.orbital.lines.size(), 1u);
  EXPECT_EQ(h.orbital.lines[0].rfind(L"QEV_ENGINE_STATUS;", 0), 0u) << h.orbital.lines[0];
  EXPECT_EQ(Registrations(), 2);
  EXPECT_EQ(h.engine.userName, L"bea");
  EXPECT_EQ(ui->Take(), Lines{});
}

// The list pairs each configured name with its id, "First Orbital;orb1" then "Second
// Orbital;orb2". One more empty field ends it, hence ";;".
TEST_F(Commands, OrbsAvailableListsNameAndIdInConfigurationOrder) {
  Say(*ui, "QEV_CLIENT_ORBS_AVAILABLE;");
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_ORBS_AVAILABLE;First Orbital;orb1;Second Orbital;orb2;;"});
}

// `server` is reset and `customize` set before Start() is called again, so the server started next
// uses the metrics callback given here. A fresh UdpUi is attached to that server.
TEST_F(Commands, MetricsNameTheRunningPlatform) {
  h.engine.orbName = L"Orbital One";
  h.engine.reachability = Reachability::Yes;
  h.engine.reflectedAddress = L"11.22.33.44";
  h.engine.reflectedPort = 4000;
  server.reset();
  auto& t = h.engine.trafficLastSecond;
  t.bytesSentToPeers = 10;
  t.bytesFromPeers = 11;
  t.bytesFromOrbital = 15;
  t.chatBytesFromOrbital = 13;
  t.injectedBroadcast = 18;
  t.forwardedBroadcast = 19;
  t.injectedDirected = 20;
  t.forwardedDirected = 21;
  t.relayedOut = 22;
  t.relayedIn = 23;
  // The current second's counts are not reported.
  h.engine.traffic.bytesFromPeers = 99;
  customize = [](UiServerServices& s) {
    s.metrics = [] {
      UiMetrics m;
      m.activeAdapterName = L"eth0";
      m.openAdapters = 1;
      m.wirelessNetwork = L"PSP_NET";
      return m;
    };
  };
  Start();
  UdpUi other(h.io);
  AttachUdp(other);
  Say(other, "QEV_CLIENT_GET_METRICS;");
  EXPECT_EQ(other.Take(), (Lines{L"QEV_CLIENT_METRICS;Orbital One;Yes;11.22.33.44;4000;7.4.34;Linux/<ID_CONFIG_WINPCAP>;"
                                 L"Team Selvo;eth0;1;10;11;0;13;0;15;<ID_CONFIG_WINPCAP>;0;18;19;20;21;PSP_NET;",
                                 L"QEV_CLIENT_RELAY_METRICS;22;23;", L"QEV_CLIENT_SEAL_METRICS;0;0;0;0;0;0;"}));
}

TEST_F(Commands, UrlFetchJoinsTheTickAndReportsTheBodyUnchanged) {
  struct Case {
    const char* command;
    const wchar_t* url;
  };
  // The tick is joined with "?" when the path has no query and with "&" when it already has one.
  // The two fetches get "tick1" and "tick2" in order.
  const Case cases[] = {
      {"QEV_CLIENT_GET_URL;pics.example;/a/b.png;", L"/a/b.png?tick=tick1"},
      {"QEV_CLIENT_GET_URL;pics.example;/page.php?id=3;", L"/page.php?id=3&tick=tick2"},
  };
  for (const Case& c : cases) Say(*ui, c.command);
  ASSERT_EQ(rec.fetches.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rec.fetches[i].first, L"pics.example");
    EXPECT_EQ(rec.fetches[i].second, cases[i].url);
  }
  // The body keeps its ";" and its bytes.
  rec.lastFetchDone(200, "a;b;\xc3\xa9");
  Pump();
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_HTTP_RESPONSE;pics.example;/page.php?id=3&tick=tick2;200;a;b;\u00e9;"});
  // A failed fetch is reported with the client's status and no body.
  rec.lastFetchDone(502, "");
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_HTTP_RESPONSE;pics.example;/page.php?id=3&tick=tick2;502;;"});

  // A request with the host but no path field starts no fetch, so the count stays at 2.
  Say(*ui, "QEV_CLIENT_GET_URL;host-only;");
  EXPECT_EQ(rec.fetches.size(), 2u);
}

TEST_F(Commands, DownloadsAndLanguageCompletion) {
  Say(*ui, "QEV_CLIENT_UPGRADE;");
  EXPECT_EQ(rec.downloads, 1);
  // A 404 language download installs nothing and tells the UI nothing. Only the 200 completion
  // installs the body and asks the UI to reload.
  server->LanguageDownloadComplete(404, "<strings/>");
  EXPECT_TRUE(rec.languages.empty());
  EXPECT_EQ(ui->Take(), Lines{});
  server->LanguageDownloadComplete(200, "<strings/>");
  EXPECT_EQ(rec.languages, std::vector<std::string>{"<strings/>"});
  EXPECT_EQ(ui->Take(), Lines{L"QEV_CLIENT_RELOAD;"});
}

}  // namespace
}  // namespace qev
