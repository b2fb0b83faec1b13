// The server driven over real loopback sockets by clients that speak the
// engine's side of the orbital lines.
#include "orbital_rig.h"

#include "common/login_hash.h"
#include "services/orbital/store.h"

#include <gtest/gtest.h>

#include <memory>

namespace qev::orbital::test {
namespace {

// Fixture for every test: a fresh temporary directory, settings built on it, the parsed test arena
// tree, and a server that exists only once the test calls Start, so a test may change `settings`
// first, as the keepalive test does.
class LobbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each plain account's password is "pw-" followed by its name; LoggedIn and SignIn-style
    // helpers rely on that pattern.
    for (const char* n : {"alice", "bob", "carol"}) AddAccount(settings, n, std::string("pw-") + n);
    // root and mod give the administrators' and moderators' lists something to announce; root is
    // also the account the tests use for banning, listing users, broadcasting and kicking.
    AddAccount(settings, "root", "pw-root", Role::Admin);
    AddAccount(settings, "mod", "pw-mod", Role::Moderator);
  }
  // Whatever a test did, the lobby's member lists and counts still agree.
  void TearDown() override {
    // A test that never called Start has no lobby to check.
    if (!server) return;
    std::string fault;
    // The lobby is read inside OnServer, on the server's side rather than from the test thread; an
    // empty string means no disagreement was found.
    server->OnServer([&] { fault = server->server().lobby().Inconsistency(); });
    EXPECT_EQ(fault, "");
  }
  // Settings and arenas are passed as they stand at this call, so any change to `settings` must
  // come before Start.
  void Start() { server = std::make_unique<RunningServer>(settings, arenas); }
  void Restart() {
    // The old server is destroyed before the new one is built over the same settings and
    // directory; the restart tests rely on this to find contacts and waiting messages again.
    server.reset();
    Start();
  }
  // Each call opens a new TCP connection, so Start must already have been called.
  std::unique_ptr<EngineClient> Client() { return std::make_unique<EngineClient>(server->Tcp()); }
  std::unique_ptr<EngineClient> LoggedIn(const std::string& name) {
    auto c = Client();
    // Follows the fixture's "pw-" password pattern.
    Fields end = c->Login(name, "pw-" + name);
    // A "#" in the first field of the final line marks an accepted login; the name is streamed so
    // a failure shows which user it was.
    EXPECT_EQ(end[0], "#") << name;
    c->Sync();
    // Draining and then clearing `skipped` leaves the connection quiet, so a test's first Expect
    // sees no lines left over from the login announcements.
    c->skipped.clear();
    return c;
  }
  // Registers `name` over UDP from a fresh socket; returns the endpoint port others should see.
  unsigned short Register(const std::string& name, const std::string& port) {
    unsigned short local = 0;
    // Passing `&local` fills in the fresh socket's own port, and the answer must echo "0", the
    // address the server saw, and that same port.
    std::string answer = UdpExchange(server->Udp(), "QEV_ORBITAL_REGISTER;" + name + ";" + port + ";;0;", &local);
    EXPECT_EQ(answer, "0;127.0.0.1;" + std::to_string(local) + ";");
    // Port "0" means the reflected port is what others get, so `local` is returned; any other
    // value is used as given, e.g. "5000" returns 5000.
    return port == "0" ? local : static_cast<unsigned short>(std::stoi(port));
  }

  // Declared before `settings` because members are initialised in declaration order, and
  // `settings` is built from this directory's path.
  TempDir dir;
  Settings settings = TestSettings(dir.path());
  ArenaTree arenas = ArenaTree::Parse(kTestArenas);
  // Null until Start; TearDown skips its check when it is still null.
  std::unique_ptr<RunningServer> server;
};

TEST_F(LobbyTest, LoginSucceedsWithTheRightAnswerAndAnnouncesTheServer) {
  Start();
  auto c = Client();
  // The upper-case name signs in to the lower-case account; end[1] carries the account's own
  // spelling and end[2] a 40-character value.
  Fields end = c->Login("ALICE", "pw-alice");  // names ignore ASCII case
  ASSERT_EQ(end.size(), 4u);
  EXPECT_EQ(end[1], "alice");
  EXPECT_EQ(end[2].size(), 40u);
  // `skipped` holds the lines Login passed over, and the first of them is "o" with the server name
  // from TestSettings.
  ASSERT_FALSE(c->skipped.empty());
  EXPECT_EQ(c->skipped[0], (Fields{"o", "Test Orbital", ""}));
  EXPECT_TRUE(Has(c->skipped, "r"));  // the administrators' list
  EXPECT_TRUE(Has(c->skipped, "l"));  // the moderators' list
}

TEST_F(LobbyTest, WrongAnswersAreRefusedAndTheSameConnectionMayTryAgain) {
  Start();
  struct Case {
    const char* name;
    const char* password;
  };
  // Three refusals: a wrong password, an unknown account and an empty password, each on its own
  // new connection.
  for (Case bad : {Case{"alice", "wrong"}, Case{"nobody", "pw-nobody"}, Case{"alice", ""}}) {
    auto c = Client();
    // Login is called twice on the same connection, and the second, correct attempt must still
    // succeed.
    EXPECT_EQ(c->Login(bad.name, bad.password)[0], "?") << bad.name << "/" << bad.password;
    // A new status line asks for a new challenge; the right answer now works.
    EXPECT_EQ(c->Login("alice", "pw-alice")[0], "#");
  }
}

TEST_F(LobbyTest, AChallengeIsAnsweredOnlyOnce) {
  Start();
  auto c = Client();
  // The challenge is read by hand rather than through Login so that its bytes can be reused for a
  // second answer.
  Fields challenge = c->Expect("!");
  std::string bytes = Base64Decode(challenge[1]).value();
  // The verifier is built from the password and the SHA-1 of a fixed string and is then combined
  // with the challenge bytes; with "wrong" as the password, the answer is refused.
  std::string answer = LoginAnswer(PasswordVerifier("wrong", Sha1("Selvo Qev Orbital")), bytes);
  c->Send("QEV_AUTH_SECURE;alice;" + answer + ";a;");
  c->Expect("?");
  // Replaying the right answer to the used challenge gets nothing.
  c->Send("QEV_AUTH_SECURE;alice;" + LoginAnswer(PasswordVerifier("pw-alice", Sha1("Selvo Qev Orbital")), bytes) +
          ";a;");
  // The test passes only if nothing arrives within 300 ms: once a challenge has been answered,
  // even wrongly, it accepts no other answer.
  EXPECT_FALSE(c->Next(std::chrono::milliseconds(300)));
}

TEST_F(LobbyTest, GarbageBeforeLoginAndOverlongLinesDropOnlyThatClient) {
  Start();
  auto alice = LoggedIn("alice");
  // This client never signs in; after its challenge it sends an HTTP request line instead of an
  // engine line.
  auto garbage = Client();
  garbage->Expect("!");
  garbage->Send("GET / HTTP/1.0");
  // The server ends this connection only, and alice's session carries on.
  EXPECT_TRUE(garbage->Closed());

  auto bob = LoggedIn("bob");
  // 70 KiB with no line end is over the line limit, while the 60 KiB chat line below is under it,
  // so the limit lies between the two sizes.
  bob->SendRaw(std::string(70 * 1024, 'x'));
  EXPECT_TRUE(bob->Closed());

  // A line just under the limit is fine.
  alice->Send("QEV_CHATMODE;General Chat;");
  alice->Send("QEV_CHAT;General Chat;" + std::string(60 * 1024, 'y') + ";");
  Fields chat = alice->Expect("A");
  while (chat[2] != "alice") chat = alice->Expect("A");
  // 60 × 1024 = 61440 characters were sent and 4096 come back.
  EXPECT_EQ(chat[3].size(), 4096u);  // chat texts are cut, not relayed whole
  alice->Sync();
}

TEST_F(LobbyTest, AClientThatStopsReadingIsDroppedWhileTheRoomGoesOn) {
  Start();
  // The sleeper reads nothing after this, so its queue is the only one that fills up.
  auto sleeper = LoggedIn("alice");  // joins, then never reads again
  auto talker = LoggedIn("bob");
  auto listener = LoggedIn("carol");
  for (auto* c : {sleeper.get(), talker.get(), listener.get()}) c->Send("QEV_CHATMODE;General Chat;");
  talker->Sync();
  listener->Sync();
  std::string text(4000, 'z');
  // 5000 lines of 4000 characters each is about 20 MB aimed at the sleeper.
  const int lines = 5000;  // far beyond what the server queues plus what the sockets buffer
  int heard = 0;
  bool sleeperLeft = false;
  auto take = [&](const Fields& f) {
    // The bool adds 0 or 1, so this counts only bob's chat lines; a "C" naming alice is the room
    // telling its members that she left.
    heard += f[0] == "A" && f[2] == "bob";
    sleeperLeft |= f[0] == "C" && f[2] == "alice";
  };
  for (int i = 0; i < lines; ++i) {
    talker->Send("QEV_CHAT;General Chat;" + text + ";");
    // Both readers keep up so that only the sleeper falls behind.
    while (auto f = listener->Next(std::chrono::milliseconds(0))) take(*f);
    // Chat is echoed to its sender, so the talker must also drain its own connection or it would
    // fall behind like the sleeper.
    while (talker->Next(std::chrono::milliseconds(0))) {
    }
  }
  while (heard < lines) {
    auto f = listener->Next();
    // A timed-out Next means a chat line to carol went missing; `heard` shows how many arrived
    // first.
    ASSERT_TRUE(f) << heard;
    take(*f);
  }
  // Allows up to ten seconds for the server to end the stalled connection.
  EXPECT_TRUE(sleeper->Closed(std::chrono::seconds(10)));
  // The departure line may still be among the lines Sync collects.
  for (const auto& f : listener->Sync()) take(f);
  EXPECT_TRUE(sleeperLeft);  // the room saw the sleeper go
}

TEST_F(LobbyTest, RegistrationAnswersTheReflectedAddressAndFeedsDeliveries) {
  Start();
  unsigned short alicePort = Register("alice", "5000");
  // bob registers with "0", so his reflected port is the one others will see.
  unsigned short bobPort = Register("bob", "0");
  EXPECT_EQ(alicePort, 5000);
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  // Sender, address and port come from what the server knows, not from the line.
  alice->Send("QEV_DELIVER;bob;6;mallory;10.9.9.9;1;;0;");
  EXPECT_EQ(bob->Expect("6"), (Fields{"6", "alice", "127.0.0.1", "5000", "", "0", ""}));
  bob->Send("QEV_DELIVER;alice;7;bob;127.0.0.1;1;;0;");
  EXPECT_EQ(alice->Expect("7"), (Fields{"7", "bob", "127.0.0.1", std::to_string(bobPort), "", "0", ""}));
  // With "**GAMECHANNEL" as the claimed sender, the relayed line keeps that marker, puts the real
  // sender bob after it in place of the claimed "mallory", and passes the channel name on.
  bob->Send("QEV_DELIVER;alice;7;**GAMECHANNEL;mallory;chan-42;;;");
  EXPECT_EQ(alice->Expect("7"), (Fields{"7", "**GAMECHANNEL", "bob", "chan-42", "", "", ""}));
  bob->Send("QEV_DELIVER;alice;8;bob;127.0.0.1;1;;0;");
  EXPECT_EQ(alice->Expect("8")[1], "bob");
  // Kinds other than the address exchange are never relayed.
  bob->Send("QEV_DELIVER;alice;#;bob;x;1;;0;");
  bob->Send("QEV_DELIVER;alice;r;bob;x;1;;0;");
  bob->Send("QEV_DELIVER;nobody;6;bob;x;1;;0;");
  bob->Sync();
  EXPECT_TRUE(alice->Sync().empty());
}

TEST_F(LobbyTest, ContactsAreKeptAcrossARestart) {
  Start();
  {
    auto alice = LoggedIn("alice");
    // The capitalised "Bob" is confirmed as "bob".
    alice->Send("QEV_ADD_CONTACT;Bob;");
    EXPECT_EQ(alice->Expect("/"), (Fields{"/", "bob", ""}));
    alice->Send("QEV_ADD_CONTACT;carol;");
    alice->Send("QEV_ADD_CONTACT;nobody;");
    alice->Send("QEV_ADD_CONTACT;alice;");
    alice->Send("QEV_REMOVE_CONTACT;carol;");
    EXPECT_EQ(alice->Expect("|"), (Fields{"|", "carol", ""}));
    // carol's "/" confirmation was passed over by Expect("|") and so sits in `skipped`.
    EXPECT_EQ(alice->skipped, (std::vector<Fields>{{"/", "carol", ""}}));
    EXPECT_TRUE(alice->Sync().empty());  // nobody and alice herself are refused
  }
  // alice's first connection closed at the end of the block; the new server reads the same
  // directory.
  Restart();
  auto alice = LoggedIn("alice");
  alice->Send("QEV_GET_CONTACTS;");
  // Only bob is listed, because carol was removed before the restart.
  EXPECT_EQ(alice->Expect("~"), (Fields{"~", "bob", ""}));
}

TEST_F(LobbyTest, ContactsHearAtOnceWhenAUserGoesAway) {
  Start();
  auto alice = LoggedIn("alice");
  alice->Send("QEV_ADD_CONTACT;bob;");
  alice->Expect("/");
  {
    // bob's client is destroyed at the end of its block, which ends his connection.
    auto bob = LoggedIn("bob");
  }
  // Kind "8", which also appears among relayed deliveries, here comes from the server itself and
  // names the contact who went away.
  EXPECT_EQ(alice->Expect("8")[1], "bob");
}

TEST_F(LobbyTest, ArenaArrivalsAndDeparturesReachEveryoneConcerned) {
  Start();
  Register("alice", "4001");
  Register("bob", "4002");
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  auto carol = LoggedIn("carol");
  // carol stands in Arena/XBox, one level above Halo 2, so she gets count updates rather than
  // member lines.
  carol->Send("QEV_VECTOR;Arena/XBox;;");
  EXPECT_EQ(carol->Expect("G"), (Fields{"G", "Arena/XBox", "0", "0", "0", ""}));
  carol->Send("QEV_GET_VECTORS;Arena/XBox;");
  EXPECT_EQ(carol->Expect("D"), (Fields{"D", "Arena/XBox/Halo 2", "0", "0", "0", "0", "0", ""}));

  alice->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  EXPECT_EQ(alice->Expect("G"), (Fields{"G", "Arena/XBox/Halo 2", "1", "2", "0", ""}));
  bob->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  bob->Expect("G");
  // A newcomer gets an "E" for each member already inside, and each member gets one for the
  // newcomer, carrying the address and port from Register.
  EXPECT_EQ(bob->Expect("E"), (Fields{"E", "Arena/XBox/Halo 2", "alice", "127.0.0.1", "4001", ""}));
  EXPECT_EQ(alice->Expect("E"), (Fields{"E", "Arena/XBox/Halo 2", "bob", "127.0.0.1", "4002", ""}));
  // The third user, one level up, sees the counts change.
  EXPECT_EQ(carol->Expect("+"), (Fields{"+", "Arena/XBox/Halo 2", "1", "0", ""}));
  EXPECT_EQ(carol->Expect("+"), (Fields{"+", "Arena/XBox/Halo 2", "2", "0", ""}));
  carol->Send("QEV_SPECIFIC_COUNT;Arena/XBox/Halo 2;");
  EXPECT_EQ(carol->Expect("K"), (Fields{"K", "Arena/XBox/Halo 2", "2", "0", ""}));

  // An empty path takes bob out of every arena, leaving zeros in his "G".
  bob->Send("QEV_VECTOR;;;");
  EXPECT_EQ(bob->Expect("G"), (Fields{"G", "", "0", "0", "0", ""}));
  EXPECT_EQ(alice->Expect("F"), (Fields{"F", "Arena/XBox/Halo 2", "bob", ""}));
  EXPECT_EQ(carol->Expect("+"), (Fields{"+", "Arena/XBox/Halo 2", "1", "0", ""}));
  // Destroying the client drops its connection, which counts as leaving the arena.
  alice.reset();  // a lost connection leaves the arena too
  EXPECT_EQ(carol->Expect("+"), (Fields{"+", "Arena/XBox/Halo 2", "0", "0", ""}));
}

TEST_F(LobbyTest, ArenaEntryChecksPasswordCapacityExistenceAndBans) {
  Start();
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  auto carol = LoggedIn("carol");
  auto root = LoggedIn("root");
  struct Case {
    EngineClient* who;
    std::string line;
    Fields expected;
  };
  // Locked opens only with "sesame" and answers ")" to a wrong one; an unknown path gets "H" and a
  // reason; Pair takes two plain users and answers "(" to the third, but still lets root in.
  std::vector<Case> cases = {
      {alice.get(), "QEV_VECTOR;Arena/XBox/Locked;wrong;", {")", "Arena/XBox/Locked", ""}},
      {alice.get(), "QEV_VECTOR;Arena/XBox/Locked;sesame;", {"G", "Arena/XBox/Locked", "0", "0", "0", ""}},
      {alice.get(), "QEV_VECTOR;Arena/Nowhere;;", {"H", "Arena/Nowhere", "No such arena.", ""}},
      {alice.get(), "QEV_VECTOR;Arena/XBox/Pair;;", {"G", "Arena/XBox/Pair", "0", "0", "0", ""}},
      {bob.get(), "QEV_VECTOR;Arena/XBox/Pair;;", {"G", "Arena/XBox/Pair", "0", "0", "0", ""}},
      {carol.get(), "QEV_VECTOR;Arena/XBox/Pair;;", {"(", "Arena/XBox/Pair", ""}},
      {root.get(), "QEV_VECTOR;Arena/XBox/Pair;;", {"G", "Arena/XBox/Pair", "0", "0", "0", ""}},
  };
  for (auto& c : cases) {
    c.who->Send(c.line);
    auto got = c.who->Next();
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(*got, c.expected) << c.line;
    // Extra lines caused by an entry are drained, so the next case's Next sees only its own reply.
    c.who->Sync();
  }
  // An arena's chat room is only for those inside.
  carol->Send("QEV_CHATMODE;Arena/XBox/Pair;");
  // carol was turned away from Pair, so she must not join its room.
  EXPECT_FALSE(Has(carol->Sync(), "B"));
  alice->Send("QEV_CHATMODE;Arena/XBox/Pair;");
  alice->Expect("B");
  bob->Send("QEV_CHATMODE;Arena/XBox/Pair;");
  EXPECT_EQ(alice->Expect("B")[2], "bob");

  // A plain user cannot kick; the administrator can, and a ban sticks.
  bob->Send("QEV_ARENA_KICK;root;");
  bob->Sync();
  root->Send("QEV_ARENA_BAN;bob;");
  // The ban moves bob up to Arena/XBox, then sends him an "H" naming Pair, and alice sees him
  // leave Pair's room.
  EXPECT_EQ(bob->Expect("G"), (Fields{"G", "Arena/XBox", "0", "0", "0", ""}));
  EXPECT_EQ(bob->Expect("H")[1], "Arena/XBox/Pair");
  EXPECT_EQ(alice->Expect("C"), (Fields{"C", "Arena/XBox/Pair", "bob", ""}));
  bob->Send("QEV_VECTOR;Arena/XBox/Pair;;");
  EXPECT_EQ(bob->Expect("H")[2], "You are banned from this arena.");
}

TEST_F(LobbyTest, AUserArenaLivesWhileItsOwnerStaysInside) {
  Start();
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  alice->Send("QEV_VECTOR;Arena/XBox;;");
  // Arena/XBox refuses user arenas with an "H" and a reason.
  alice->Send("QEV_CREATE_VECTOR;4;not here;;");
  EXPECT_EQ(alice->Expect("H")[2], "User arenas are not allowed in this arena.");

  alice->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  bob->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  alice->Sync();
  bob->Sync();
  alice->Send("QEV_CREATE_VECTOR;4;Team games;secret;");
  // The new arena is named after its owner under the arena she stood in, and she moves into it.
  EXPECT_EQ(alice->Expect("G"), (Fields{"G", "Arena/XBox/Halo 2/alice", "0", "0", "0", ""}));
  EXPECT_EQ(alice->Expect("l")[2], "alice/mod/");  // the owner moderates it
  // bob, still in Halo 2, sees alice leave and then a "D" listing the arena she opened.
  EXPECT_EQ(bob->Expect("F")[2], "alice");
  EXPECT_EQ(bob->Expect("D"),
            (Fields{"D", "Arena/XBox/Halo 2/alice", "1", "1", "0", "1", "4", "Team games", ""}));
  bob->Send("QEV_GET_VECTORS;Arena/XBox/Halo 2;");
  EXPECT_EQ(bob->Expect("D")[1], "Arena/XBox/Halo 2/alice");
  bob->Send("QEV_VECTOR;Arena/XBox/Halo 2/alice;nope;");
  bob->Expect(")");
  bob->Send("QEV_VECTOR;Arena/XBox/Halo 2/alice;secret;");
  EXPECT_EQ(bob->Expect("G")[1], "Arena/XBox/Halo 2/alice");
  EXPECT_EQ(alice->Expect("E")[2], "bob");

  // The owner leaves: the arena closes and bob goes back where it was opened.
  alice->Send("QEV_VECTOR;Arena/XBox;;");
  EXPECT_EQ(bob->Expect("F")[2], "alice");
  EXPECT_EQ(bob->Expect("G")[1], "Arena/XBox/Halo 2");
  EXPECT_EQ(bob->Expect("9"), (Fields{"9", "Arena/XBox/Halo 2/alice", ""}));
  bob->Send("QEV_SPECIFIC_COUNT;Arena/XBox/Halo 2/alice;");
  // A closed arena's counts come back as -1.
  EXPECT_EQ(bob->Expect("K"), (Fields{"K", "Arena/XBox/Halo 2/alice", "-1", "-1", ""}));
}

TEST_F(LobbyTest, AUserArenasRoomIsOnlyForThoseInsideFromItsOpeningToItsClosing) {
  Start();
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  const std::string path = "Arena/XBox/Halo 2/alice";
  // Bob listens in the room before the arena of that name opens.
  bob->Send("QEV_CHATMODE;" + path + ";");
  bob->Expect("B");
  alice->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  alice->Send("QEV_CREATE_VECTOR;4;Team games;secret;");
  // As the arena opens, bob, who is not inside it, is removed from its room.
  EXPECT_EQ(bob->Expect("C"), (Fields{"C", path, "bob", ""}));
  alice->Send("QEV_CHATMODE;" + path + ";");
  alice->Send("QEV_CHAT;" + path + ";for those inside;");
  alice->Expect("A");
  EXPECT_FALSE(Has(bob->Sync(), "A"));

  // Bob comes in with the password and joins the room; when the arena
  // closes, he leaves its room as he leaves the arena.
  bob->Send("QEV_VECTOR;" + path + ";secret;");
  bob->Send("QEV_CHATMODE;" + path + ";");
  bob->Expect("B");
  alice->Send("QEV_VECTOR;Arena/XBox;;");
  EXPECT_EQ(bob->Expect("G")[1], "Arena/XBox/Halo 2");
  alice->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  // Reopened under another password, which bob has not been given, so the room holds alice alone.
  alice->Send("QEV_CREATE_VECTOR;4;Team games;other;");
  alice->Sync();
  alice->Send("QEV_CHATMODE;" + path + ";");
  EXPECT_EQ(alice->Expect("B"), (Fields{"B", path, "alice", ""}));  // alone in it
  alice->Send("QEV_CHAT;" + path + ";still only us;");
  alice->Expect("A");
  EXPECT_FALSE(Has(bob->Sync(), "A"));
}

TEST_F(LobbyTest, ChatReachesEveryMemberOfTheRoomIncludingTheSender) {
  Start();
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  auto carol = LoggedIn("carol");
  alice->Send("QEV_CHATMODE;General Chat;");
  EXPECT_EQ(alice->Expect("B"), (Fields{"B", "General Chat", "alice", ""}));
  // Joining a room sends the member list and then a welcome from "Qev Orbital Mesh" that names the
  // server.
  EXPECT_EQ(alice->Expect("A"), (Fields{"A", "General Chat", "Qev Orbital Mesh",
                                        "Welcome to General Chat on Test Orbital.", ""}));
  bob->Send("QEV_CHATMODE;General Chat;");
  EXPECT_EQ(alice->Expect("B"), (Fields{"B", "General Chat", "bob", ""}));
  auto bobJoin = bob->Sync();
  // bob's join gives him one "B" per member, himself included, and then the welcome.
  ASSERT_GE(bobJoin.size(), 3u);  // the member list, then the welcome
  EXPECT_EQ(bobJoin[0], (Fields{"B", "General Chat", "alice", ""}));
  EXPECT_EQ(bobJoin[1], (Fields{"B", "General Chat", "bob", ""}));
  carol->Send("QEV_CHATMODE;Other Room;");
  carol->Sync();

  bob->Send("QEV_CHAT;General Chat;hello everyone;");
  Fields line{"A", "General Chat", "bob", "hello everyone", ""};
  EXPECT_EQ(alice->Expect("A"), line);
  EXPECT_EQ(bob->Expect("A"), line);
  // bob never joined Other Room, so carol, who is in it, hears nothing.
  bob->Send("QEV_CHAT;Other Room;sneaking in;");  // not a member there
  bob->Sync();
  EXPECT_FALSE(Has(carol->Sync(), "A"));

  // Blocking silences a user's chat for the one who blocked.
  alice->Send("QEV_BLOCK_USER;bob;");
  EXPECT_EQ(alice->Expect("ORB_USER_BLOCKED")[1], "bob");
  bob->Send("QEV_CHAT;General Chat;still there?;");
  // Blocking silences bob only for alice; his own echo still arrives.
  bob->Expect("A");
  EXPECT_FALSE(Has(alice->Sync(), "A"));
  bob->Send("QEV_CHATMODE;;");
  // An empty room name leaves the room, and alice still sees bob's departure despite the block.
  EXPECT_EQ(alice->Expect("C"), (Fields{"C", "General Chat", "bob", ""}));
}

TEST_F(LobbyTest, PrivateMessagesAndInvitationsWaitForOfflineUsersAcrossARestart) {
  Start();
  {
    auto alice = LoggedIn("alice");
    auto bob = LoggedIn("bob");
    alice->Send("QEV_PM;bob;hi bob;");
    EXPECT_EQ(bob->Expect("ORB_PM"), (Fields{"ORB_PM", "alice", "hi bob", ""}));
    // The message is the third field: the engine passes that one on.
    alice->Send("QEV_INVITE;bob;Arena/XBox/Halo 2;join us");
    EXPECT_EQ(bob->Expect("ORB_INVITE"), (Fields{"ORB_INVITE", "alice", "Arena/XBox/Halo 2", "join us", ""}));

    // carol is offline, so both of these wait for her; the message to the unknown account goes
    // nowhere.
    alice->Send("QEV_PM;carol;see you later;");
    alice->Send("QEV_INVITE;carol;Arena/XBox;come");
    alice->Send("QEV_PM;nobody;lost;");
    alice->Sync();
  }
  Restart();
  auto carol = Client();
  EXPECT_EQ(carol->Login("carol", "pw-carol")[0], "#");
  auto waiting = carol->Sync();
  // Exactly two lines are waiting, in the order they were sent.
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0], (Fields{"ORB_PM", "alice", "see you later", ""}));
  EXPECT_EQ(waiting[1], (Fields{"ORB_INVITE", "alice", "Arena/XBox", "come", ""}));
  // Delivered once only.
  auto again = Client();
  EXPECT_EQ(again->Login("carol", "pw-carol")[0], "#");
  EXPECT_FALSE(Has(again->Sync(), "ORB_PM"));
}

TEST_F(LobbyTest, FriendRequestsBecomeMutualContacts) {
  Start();
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  alice->Send("QEV_ADD_FRIEND_REQ;bob;");
  EXPECT_EQ(alice->Expect("ORB_FRIEND_REQ_SENT")[1], "bob");
  EXPECT_EQ(bob->Expect("ORB_PENDING_FRIEND_REQ_LIST"), (Fields{"ORB_PENDING_FRIEND_REQ_LIST", "alice", ""}));
  bob->Send("QEV_ACCEPT_FRIEND_REQ;alice;");
  EXPECT_EQ(bob->Expect("ORB_FRIEND_REQ_ACCEPTED")[1], "alice");
  // Accepting a request adds each user to the other's contacts, and each side gets "/".
  EXPECT_EQ(bob->Expect("/")[1], "alice");
  EXPECT_EQ(alice->Expect("ORB_FRIEND_REQ_ACCEPTED")[1], "bob");
  EXPECT_EQ(alice->Expect("/")[1], "bob");
  bob->Send("QEV_GET_CONTACTS;");
  EXPECT_EQ(bob->Expect("~"), (Fields{"~", "alice", ""}));

  // Removing a friend tells the other side and drops the contact from both lists.
  alice->Send("QEV_REMOVE_FRIEND;bob;");
  EXPECT_EQ(bob->Expect("ORB_FRIEND_REMOVED")[1], "alice");
  EXPECT_EQ(bob->Expect("|")[1], "alice");

  // An ignored request stays ignored and is listed as such.
  auto carol = LoggedIn("carol");
  carol->Send("QEV_ADD_FRIEND_REQ;alice;");
  alice->Expect("ORB_PENDING_FRIEND_REQ_LIST");
  alice->Send("QEV_IGNORE_FRIEND_REQ;carol;");
  alice->Expect("ORB_FRIEND_REQ_IGNORED");
  alice->Send("QEV_GET_IGNORED_FRIEND_REQ_LIST;;");
  EXPECT_EQ(alice->Expect("ORB_IGNORED_FRIEND_REQ_LIST"), (Fields{"ORB_IGNORED_FRIEND_REQ_LIST", "carol", ""}));
  // Repeating an ignored request gives alice no new pending line.
  carol->Send("QEV_ADD_FRIEND_REQ;alice;");
  carol->Sync();
  EXPECT_FALSE(Has(alice->Sync(), "ORB_PENDING_FRIEND_REQ_LIST"));
}

TEST_F(LobbyTest, BlockedUsersCannotReachTheirBlocker) {
  Start();
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  alice->Send("QEV_BLOCK_USER;bob;");
  alice->Expect("ORB_USER_BLOCKED");
  // A private message, an invitation, an address delivery and a friend request from a blocked user
  // all fail to reach alice.
  bob->Send("QEV_PM;alice;hello?;");
  bob->Send("QEV_INVITE;alice;Arena;");
  bob->Send("QEV_DELIVER;alice;6;bob;1.2.3.4;5;;0;");
  bob->Send("QEV_ADD_FRIEND_REQ;alice;");
  bob->Sync();
  EXPECT_TRUE(alice->Sync().empty());
  alice->Send("QEV_GET_BLOCKED_USER_LIST;;");
  EXPECT_EQ(alice->Expect("ORB_BLOCKED_USER_LIST"), (Fields{"ORB_BLOCKED_USER_LIST", "bob", ""}));
  // Once bob is unblocked, his messages get through again.
  alice->Send("QEV_UNBLOCK_USER;bob;");
  alice->Expect("ORB_USER_UNBLOCKED");
  bob->Send("QEV_PM;alice;now?;");
  EXPECT_EQ(alice->Expect("ORB_PM")[2], "now?");
}

TEST_F(LobbyTest, ProfilesAvatarsAndOperatorCommands) {
  // The avatar file exists before Start; carol has none, so she gets the default file.
  WriteFile(settings.webRoot + "/media/avatars/alice.jpg", "jpeg");
  Start();
  auto alice = LoggedIn("alice");
  auto bob = LoggedIn("bob");
  auto root = LoggedIn("root");
  alice->Send("QEV_ORB_COMMAND;profile location Lisbon, Portugal;");
  alice->Expect("A");
  bob->Send("QEV_GET_PROFILE;alice;");
  // The location set through the profile command comes back as the fourth field of "=".
  EXPECT_EQ(bob->Expect("="), (Fields{"=", "alice", "", "", "Lisbon, Portugal", "", "", "", "", ""}));
  bob->Send("QEV_GET_AVATAR;alice;");
  // Avatar links are built from the server's HTTP port on loopback.
  std::string base = "http://127.0.0.1:" + std::to_string(server->Http()) + "/media/avatars/";
  EXPECT_EQ(bob->Expect("&"), (Fields{"&", "alice", base + "alice.jpg", ""}));
  bob->Send("QEV_GET_AVATAR;carol;");
  EXPECT_EQ(bob->Expect("&"), (Fields{"&", "carol", base + "default.jpg", ""}));

  bob->Send("QEV_ORB_COMMAND;broadcast hello;");
  // A plain user's broadcast is refused with a chat line whose text contains "not allowed".
  EXPECT_NE(bob->Expect("A")[3].find("not allowed"), std::string::npos);
  root->Send("QEV_ORB_COMMAND;users;");
  std::string list = root->Expect("A")[3];
  // The three users online are alice, bob and root.
  EXPECT_NE(list.find("3 users online"), std::string::npos) << list;
  EXPECT_NE(list.find("alice from 127.0.0.1"), std::string::npos) << list;
  root->Send("QEV_ORB_COMMAND;broadcast server restarts soon;");
  EXPECT_EQ(alice->Expect("A")[3], "server restarts soon");
  EXPECT_EQ(bob->Expect("A")[3], "server restarts soon");
  root->Send("QEV_ORB_COMMAND;kick bob;");
  EXPECT_TRUE(bob->Closed());
}

TEST_F(LobbyTest, TheNewestLoginOfAUserReplacesTheOlder) {
  Start();
  auto first = LoggedIn("alice");
  // The second login of the same account closes the first connection, while the second keeps
  // working.
  auto second = LoggedIn("alice");
  EXPECT_TRUE(first->Closed());
  second->Send("QEV_VECTOR;Arena;;");
  EXPECT_EQ(second->Expect("G")[1], "Arena");
}

TEST_F(LobbyTest, KeepaliveRequestsGoOutAndSilentSessionsAreDropped) {
  // These short timings let the test run in seconds: a keepalive request every second, and idle
  // and login timeouts of three seconds.
  settings.keepaliveInterval = std::chrono::seconds(1);
  settings.idleTimeout = std::chrono::seconds(3);
  settings.loginTimeout = std::chrono::seconds(3);
  Start();
  auto talker = LoggedIn("alice");
  auto silent = LoggedIn("bob");
  auto stranger = Client();  // never logs in
  // Five rounds of "k" answered with QEV_KEEPALIVE keep the talker alive past the idle timeout.
  for (int i = 0; i < 5; ++i) {
    talker->Expect("k", std::chrono::seconds(3));
    talker->Send("QEV_KEEPALIVE;;");
  }
  // By now bob and the stranger have been silent for longer than three seconds, and each is given
  // one more second to be dropped.
  EXPECT_TRUE(silent->Closed(std::chrono::seconds(1)));
  EXPECT_TRUE(stranger->Closed(std::chrono::seconds(1)));
  talker->Sync();
}

}  // namespace
}  // namespace qev::orbital::test
