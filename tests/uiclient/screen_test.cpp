// What qevUI's window shows, driven by a scripted engine over loopback
// datagrams, and the lines its buttons send. No display: the rows are the
// model the window paints.

#include "ui/screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/text.h"
#include "tests/uiclient/screen_doubles.h"
#include "tests/uiclient/scripted_engine.h"
#include "ui/mode_panels.h"
#include "ui/ui_storage.h"

namespace qev {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

using test::MemoryStorage;
using test::RecordingWindow;

// Each test gets a fresh io_context, a scripted engine on loopback, a recording window and
// in-memory settings. The UiScreen under test reaches the engine only through datagrams, and the
// tests read the lists it paints from directly.
class Screen : public ::testing::Test {
 protected:
  // The screen is given the scripted engine's port, so its link goes to this engine and to no
  // other.
  Screen() : engine_(io_) {
    UiClientOptions options;
    options.enginePort = engine_.Port();
    // The broadcast option is emptied and discovery repeats every 50 ms, so the screen's attempts
    // to find the engine come often while the test waits in Attach.
    options.broadcast.reset();
    options.discoveryInterval = milliseconds(50);
    screen_ = std::make_unique<UiScreen>(io_, window_, storage_, options);
  }
  // Start must come before Attach: the screen opens its link, then Attach asserts that the engine
  // was reached. A fatal failure here skips the test body, so no Say is sent into a dead link.
  void SetUp() override {
    screen_->Start();
    ASSERT_TRUE(engine_.Attach());
  }
  // Signed in as alice, in Arena mode at "Arena".
  void InArena(const std::string& arena = "Arena") {
    // USER_DATA names the user, whose settings are then read; CONNECTED_ARENA sets Arena mode;
    // VECTOR moves into the given arena.
    engine_.Say("QEV_CLIENT_USER_DATA;alice;");
    engine_.Say("QEV_CLIENT_CONNECTED_ARENA;");
    engine_.Say("QEV_CLIENT_VECTOR;" + arena + ";1;");
    // Drain throws away whatever the screen sent in answer, such as GET_VECTORS, so that a test's
    // own Drain returns only the lines its own actions caused.
    engine_.Drain();
  }
  void InMessenger() {
    engine_.Say("QEV_CLIENT_USER_DATA;alice;");
    engine_.Say("QEV_CLIENT_CONNECTED_MESSENGER;");
    engine_.Drain();
  }
  CQevList& L(ListId id) { return screen_->List(id); }
  // Dereferences row 0 without a check. Every test here expects the info list to hold a panel at
  // all times.
  CQevPanel& Info() { return *L(ListId::kInfo).GetAt(0); }
  std::vector<std::wstring> Titles(ListId id) {
    std::vector<std::wstring> titles;
    for (int i = 0; i < L(id).Count(); ++i)
      titles.push_back(L(id).GetAt(i)->kind == kPanelHint ? L"hint" : L(id).GetAt(i)->title);
    return titles;
  }
  // Clicks the button of a row by its tooltip; the lines it sent.
  std::vector<std::string> Click(ListId id, int row, const std::wstring& tooltip) {
    CQevPanel* panel = L(id).GetAt(row);
    // EXPECT rather than ASSERT, so a missing row or button is recorded and an empty Lines comes
    // back. The caller's comparison then fails too, instead of the test stopping here.
    EXPECT_NE(panel, nullptr);
    if (!panel) return {};
    CQevBitmapButton* button = panel->Button(tooltip);
    EXPECT_NE(button, nullptr) << WideToUtf8(tooltip);
    if (button) button->Click();
    // Returns every line the engine received since the last drain, which is what the click made
    // the screen send.
    return engine_.Drain();
  }
  // The header list has a single row, and its buttons switch modes and views and move between
  // arenas.
  std::vector<std::string> ClickHeader(const std::wstring& tooltip) { return Click(ListId::kHeader, 0, tooltip); }
  using Lines = std::vector<std::string>;

  // Declaration order matters. io_ comes before engine_ and screen_, which both take it. screen_
  // comes last, so it is destroyed first, while the window, storage and engine it refers to still
  // exist.
  asio::io_context io_;
  test::ScriptedEngine engine_;
  RecordingWindow window_;
  MemoryStorage storage_;
  std::unique_ptr<UiScreen> screen_;
};

TEST_F(Screen, SignInByEnterAndAgainAfterAFailure) {
  EXPECT_EQ(screen_->headerTitle(), L"Qev");
  EXPECT_EQ(Info().title, L"Welcome To Qev: Tavi VII..");
  ASSERT_NE(Info().Button(L"Register a new Nomen"), nullptr);

  engine_.Say("QEV_CLIENT_NOT_LOGGED_IN;alice;;0;");
  EXPECT_EQ(screen_->status(), L"Please sign in to Qev..");
  ASSERT_EQ(L(ListId::kSignIn).Count(), 1);
  CQevPanel& panel = *L(ListId::kSignIn).GetAt(0);
  EXPECT_EQ(panel.textLines[0].value, L"alice");
  EXPECT_EQ(window_.focus, (std::pair{ListId::kSignIn, 1}));  // a name without a password
  // The ';' in the password is sent as it stands, giving "QEV_CLIENT_LOGIN;alice;se;cret;". Chat
  // and PM text instead turns ';' into \x02.
  panel.textLines[1].value = L"se;cret";
  panel.OnEnter();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_LOGIN;alice;se;cret;"});
  // Sending removes the sign-in panel until the engine answers.
  EXPECT_EQ(L(ListId::kSignIn).Count(), 0);

  // A failure brings the panel back with the name kept but disabled and the password cleared.
  // Focus goes to the password again.
  engine_.Say("QEV_CLIENT_AUTHENTICATION_FAILED;");
  CQevPanel& again = *L(ListId::kSignIn).GetAt(0);
  EXPECT_EQ(again.textLines[0].value, L"alice");
  EXPECT_FALSE(again.textLines[0].enabled);
  EXPECT_TRUE(again.textLines[1].value.empty());
  EXPECT_EQ(window_.focus, (std::pair{ListId::kSignIn, 1}));

  // Signed in automatically when the engine says so.
  engine_.Say("QEV_CLIENT_NOT_LOGGED_IN;bob;pw;1;");
  // With a password and flag 1, the screen logs in by itself without showing a panel.
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_LOGIN;bob;pw;"});
}

TEST_F(Screen, ModesViewsAndHeaderButtons) {
  // "Arena/XBox 360" has the parent "Arena", which the back button uses below.
  InArena("Arena/XBox 360");
  EXPECT_EQ(screen_->mode(), UiMode::kArena);
  EXPECT_EQ(screen_->headerTitle(), L"Arena Mode");
  EXPECT_EQ(Info().title, L"Arena Mode..");
  EXPECT_TRUE(L(ListId::kHeader).GetAt(0)->Button(L"Switch to Arena Mode")->marked);

  // Four presses of the view button come back to the sub-arenas.
  const std::vector<ListId> cycle = {ListId::kArenaUsers, ListId::kFavourites, ListId::kOnlineContacts,
                                     ListId::kSubArenas};
  // Each press of the view button sends nothing and only moves the middle list one step around the
  // cycle.
  for (ListId expected : cycle) {
    EXPECT_TRUE(ClickHeader(L"Switch Arena view").empty());
    EXPECT_EQ(screen_->MiddleList(), expected);
  }

  // Back sends VECTOR for the parent with an empty password field. When the engine confirms
  // "Arena", the screen asks for its sub-arenas with GET_VECTORS.
  EXPECT_EQ(ClickHeader(L"Go back to the previous Arena"), Lines{"QEV_CLIENT_VECTOR;Arena;;"});
  engine_.Say("QEV_CLIENT_VECTOR;Arena;1;");
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_GET_VECTORS;Arena;"});
  // At "Arena" there is no parent, so back sends nothing, while home still sends VECTOR for
  // "Arena".
  EXPECT_TRUE(ClickHeader(L"Go back to the previous Arena").empty());  // no parent
  EXPECT_EQ(ClickHeader(L"Go to the home Arena"), Lines{"QEV_CLIENT_VECTOR;Arena;;"});

  // Diagnostics and back, without a word to the engine.
  EXPECT_TRUE(ClickHeader(L"Switch to Diagnostics Mode").empty());
  EXPECT_EQ(screen_->mode(), UiMode::kDiagnostics);
  EXPECT_EQ(screen_->MiddleList(), ListId::kDiagnostics);
  // In Diagnostics mode the view button turns to the devices list.
  ClickHeader(L"Switch Diagnostics view");
  EXPECT_EQ(screen_->MiddleList(), ListId::kDevices);
  EXPECT_TRUE(ClickHeader(L"Switch to Arena Mode").empty());
  EXPECT_EQ(screen_->mode(), UiMode::kArena);

  // Messenger leaves the arenas; the engine's answer switches the mode.
  EXPECT_EQ(ClickHeader(L"Switch to Messenger Mode"), Lines{"QEV_CLIENT_VECTOR;;;"});
  // An empty arena name in the engine's answer puts the screen in Messenger mode, with contacts in
  // the middle.
  engine_.Say("QEV_CLIENT_VECTOR;;0;");
  EXPECT_EQ(screen_->mode(), UiMode::kMessenger);
  EXPECT_EQ(screen_->MiddleList(), ListId::kContacts);
  // In Messenger mode the view button moves on to favourites.
  ClickHeader(L"Switch Messenger view");
  EXPECT_EQ(screen_->MiddleList(), ListId::kFavourites);
  // Back to the arena it left.
  EXPECT_EQ(ClickHeader(L"Switch to Arena Mode"), Lines{"QEV_CLIENT_VECTOR;Arena;;"});

  // Hiding the info area by hand lasts only until a panel asks to be shown.
  screen_->ToggleInfoArea();
  EXPECT_FALSE(screen_->infoShown());
  screen_->ShowArenaStatus();  // a panel that asks to be seen shows the area again
  EXPECT_TRUE(screen_->infoShown());
}

TEST_F(Screen, SubArenasTheirTextsPicturesAndHints) {
  InArena();
  // The settle timer with no sub-arenas listed leaves a hint row in their place.
  screen_->OnSettleTimer();
  EXPECT_EQ(Titles(ListId::kSubArenas).front(), L"hint");
  // SUB_VECTOR gives the path, the user count and the private-arena count. The row title is the
  // last path segment, and a user count of -1 shows as "?".
  engine_.Say("QEV_CLIENT_SUB_VECTOR;Arena/XBox 360;12;3;0;0;");
  engine_.Say("QEV_CLIENT_SUB_VECTOR;Arena/XBox 360/Halo 3;-1;0;0;0;");
  // A path already listed is ignored, so the XBox 360 row keeps "12 users" rather than 99.
  engine_.Say("QEV_CLIENT_SUB_VECTOR;Arena/XBox 360;99;9;0;0;");  // already listed
  // USER_SUB_VECTOR lists a private arena. 2 and 8 become "2/8 users", and \x02 in the description
  // reads back as ';'. An empty description becomes 'No description'.
  engine_.Say("QEV_CLIENT_USER_SUB_VECTOR;Arena/bob;2;0;1;8;Fri\x02night;");
  engine_.Say("QEV_CLIENT_USER_SUB_VECTOR;Arena/carol;-1;0;0;0;;");
  EXPECT_EQ(Titles(ListId::kSubArenas), (std::vector<std::wstring>{L"XBox 360", L"Halo 3", L"bob", L"carol"}));
  auto row = [this](int i) { return dynamic_cast<CQevArenaSubPanel*>(L(ListId::kSubArenas).GetAt(i)); };
  EXPECT_EQ(row(0)->text, L"12 users\r\n3 private arenas");
  EXPECT_EQ(row(1)->text, L"? users\r\n0 private arenas");
  EXPECT_EQ(row(2)->text, L"Private arena with 2/8 users.\r\n'Fri;night'");
  EXPECT_EQ(row(3)->text, L"Private arena with ? users\r\n'No description'");
  // Two levels below the root, seen from the root, is drawn small.
  EXPECT_FALSE(row(0)->smallPicture);
  EXPECT_TRUE(row(1)->smallPicture);
  // The cache file takes "arena_" plus the lower-cased title, e.g. "XBox 360" becomes "arena_xbox
  // 360.jpg" in avatarcache/arenacache.
  EXPECT_EQ(row(0)->pictureFile, "avatarcache/arenacache/arena_xbox 360.jpg");
  // Private rows offer the full description but cannot be made favourites.
  EXPECT_NE(row(2)->Button(L"View full description"), nullptr);
  EXPECT_EQ(row(2)->Button(L"Add to Favorites"), nullptr);

  // An update changes the count of a listed row and gives it a full stop, "4 users.".
  engine_.Say("QEV_CLIENT_SUB_VECTOR_UPDATE;Arena/carol;4;0;");
  EXPECT_EQ(row(3)->text, L"Private arena with 4 users.\r\n'No description'");
  const auto before = L(ListId::kSubArenas).Version();
  // An update for a path not listed leaves the list's Version as it was, so nothing is repainted.
  engine_.Say("QEV_CLIENT_SUB_VECTOR_UPDATE;Arena/nobody;4;0;");
  EXPECT_EQ(L(ListId::kSubArenas).Version(), before);

  // A public arena is entered at once, with an empty password field.
  EXPECT_EQ(Click(ListId::kSubArenas, 0, L"Enter this Arena"), Lines{"QEV_CLIENT_VECTOR;Arena/XBox 360;;"});
  // A passworded private arena asks first.
  EXPECT_TRUE(Click(ListId::kSubArenas, 2, L"Enter this Arena").empty());
  EXPECT_EQ(Info().title, L"Passworded Arena");
  Info().textLines[0].value = L"pw";
  // The typed password goes into the third field of the VECTOR line.
  Info().OnEnter();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_VECTOR;Arena/bob;pw;"});
  // Entered from a private row, the arena opens on its users.
  engine_.Say("QEV_CLIENT_VECTOR;Arena/bob;0;");
  EXPECT_EQ(screen_->MiddleList(), ListId::kArenaUsers);

  // Removing the only sub-arena brings the hint back.
  engine_.Say("QEV_CLIENT_SUB_VECTOR;Arena/bob/x;1;0;0;0;");
  engine_.Say("QEV_CLIENT_REMOVE_SUB_VECTOR;Arena/bob/x;");
  EXPECT_EQ(Titles(ListId::kSubArenas).front(), L"hint");
}

TEST_F(Screen, ArenaUsersPingsConsolesAndModeratorButtons) {
  InArena("Arena/XBox 360/Halo 3");
  screen_->OnSettleTimer();
  engine_.Drain();
  // Audio notification is switched on first, so the join plays a sound. The second join of bob
  // adds neither a row nor a second sound.
  Click(ListId::kChatHeader, 0, L"Toggle audio notification");
  engine_.Say("QEV_CLIENT_JOINS_VECTOR;bob;");
  engine_.Say("QEV_CLIENT_JOINS_VECTOR;bob;");
  ASSERT_EQ(Titles(ListId::kArenaUsers), std::vector<std::wstring>{L"bob"});
  EXPECT_EQ(window_.sounds, std::vector<Sound>{Sound::kJoin});
  auto* bob = dynamic_cast<CQevArenaOnlinePanel*>(L(ListId::kArenaUsers).GetAt(0));
  EXPECT_EQ(bob->text, L"Establishing Link..");

  // ARENA_PING gives the user, a ping of 40 ms, a status, the player count 2 and a text. quality
  // is 460 here and 440 for 60 ms further down, i.e. 500 minus the ping. LinkQualityText turns it
  // back into "Ping: 40ms".
  engine_.Say("QEV_CLIENT_ARENA_PING;bob;40;1;2;Looking;");
  EXPECT_EQ(bob->quality, 460);
  EXPECT_EQ(LinkQualityText(*bob->quality), L"Ping: 40ms");
  EXPECT_EQ(bob->text, L"0 Microsoft\r\n0 Nintendo\r\n0 Sony - 2 Players");
  // Of the three device addresses only one raises the Microsoft count, to 1, and the row text
  // follows the new count.
  for (const char* mac : {"0050F2AABBCC", "0017abFFFFFF", "001122334455"})
    engine_.Say(std::string("QEV_CLIENT_REMOTE_ARENA_DEVICE;bob;") + mac + ";");
  EXPECT_EQ(bob->microsoft, 1);
  EXPECT_EQ(bob->text.substr(0, 12), L"1 Microsoft\r");

  // Moderator buttons send their line at once, without asking first.
  EXPECT_EQ(Click(ListId::kArenaUsers, 0, L"Kick this user (moderators only)"), Lines{"QEV_CLIENT_ARENA_KICK;bob;"});
  EXPECT_EQ(Click(ListId::kArenaUsers, 0, L"Ban this user (moderators only)"), Lines{"QEV_CLIENT_ARENA_BAN;bob;"});
  EXPECT_EQ(Click(ListId::kArenaUsers, 0, L"Disconnect this user from your game"),
            Lines{"QEV_CLIENT_ARENA_BREAK_STREAM;bob;"});
  // The server brings an arena user's message as a messenger one.
  engine_.Say("QEV_CLIENT_PM;bob;psst;");
  // The message button flashes until it is clicked.
  EXPECT_TRUE(L(ListId::kArenaUsers).GetAt(0)->Button(L"Private message this user")->flashing);
  Click(ListId::kArenaUsers, 0, L"Private message this user");
  EXPECT_EQ(Info().kind, kPanelPrivateMessage);
  EXPECT_EQ(Info().text, L"bob: psst\r\n");
  // When bob leaves, his row goes and the hint returns because the list is empty.
  engine_.Say("QEV_CLIENT_LEAVES_VECTOR;bob;");
  EXPECT_EQ(Titles(ListId::kArenaUsers).front(), L"hint");
  EXPECT_NE(Info().kind, kPanelPrivateMessage);  // the panel went with its user
}

// The row says who hosts beside the player count, and follows the status as
// it changes while the count stays.
TEST_F(Screen, ArenaUserRowSaysWhoHosts) {
  InArena("Arena/Halo");
  engine_.Say("QEV_CLIENT_JOINS_VECTOR;bob;");
  auto* bob = dynamic_cast<CQevArenaOnlinePanel*>(L(ListId::kArenaUsers).GetAt(0));
  ASSERT_NE(bob, nullptr);
  struct Case {
    const char* status;
    const wchar_t* text;
  };
  // Status 2 adds " - Hosting" and 3 adds " - Server". Status 1, or one that does not parse, adds
  // nothing. The player count of 3 stays the same throughout.
  for (const Case& c : {Case{"2", L"0 Sony - 3 Players - Hosting"}, Case{"3", L"0 Sony - 3 Players - Server"},
                        Case{"1", L"0 Sony - 3 Players"}, Case{"x", L"0 Sony - 3 Players"}}) {
    const std::uint64_t before = L(ListId::kArenaUsers).Version();
    engine_.Say(std::string("QEV_CLIENT_ARENA_PING;bob;40;") + c.status + ";3;Here;");
    EXPECT_EQ(bob->text, std::wstring(L"0 Microsoft\r\n0 Nintendo\r\n") + c.text) << c.status;
    // Version changes on every ping, even in the "x" case, whose text matches the one before.
    EXPECT_NE(L(ListId::kArenaUsers).Version(), before) << c.status;
  }
}

// An arena user's and a contact's rows say when the link goes through the
// server, is not encrypted, or is refused for a changed key, whatever came
// first, the row or the line; a sealed direct link says nothing.
TEST_F(Screen, RowsSayHowTheLinkToTheirUserGoes) {
  InArena("Arena/Halo");
  // The seal line comes before bob's row exists and is still applied when the row is made. Seal 2
  // gives "Key changed!", a warning and a tooltip naming the trust command.
  engine_.Say("QEV_CLIENT_LINK_SEAL;bob;2;");
  engine_.Say("QEV_CLIENT_JOINS_VECTOR;bob;");
  CQevPanel* bob = L(ListId::kArenaUsers).GetAt(L(ListId::kArenaUsers).FindByName(L"bob"));
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->linkNote, L"Key changed!");
  EXPECT_TRUE(bob->linkWarning);
  EXPECT_NE(bob->linkNoteTooltip.find(L"\"/engine trust bob\""), std::wstring::npos) << WideToUtf8(bob->linkNoteTooltip);
  EXPECT_FALSE(bob->quality);  // a refused link never pings: the note stands alone

  struct Step {
    const char* line;
    std::wstring note;
    bool warning;
  };
  // The note combines the last seal and path heard. Seal 2 overrides any path. Seal 0 with path 1
  // gives "Via server, not encrypted", seal 1 with path 1 gives "Via server", and seal 1 with path
  // 0 gives nothing.
  const Step steps[] = {
      {"QEV_CLIENT_LINK_PATH;bob;1;", L"Key changed!", true},
      {"QEV_CLIENT_LINK_SEAL;bob;0;", L"Via server, not encrypted", false},
      {"QEV_CLIENT_LINK_PATH;bob;0;", L"Not encrypted", false},
      {"QEV_CLIENT_LINK_SEAL;bob;1;", L"", false},
      {"QEV_CLIENT_LINK_PATH;bob;1;", L"Via server", false},
      {"QEV_CLIENT_LINK_PATH;bob;0;", L"", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    const auto before = L(ListId::kArenaUsers).Version();
    engine_.Say(s.line);
    EXPECT_EQ(bob->linkNote, s.note);
    EXPECT_EQ(bob->linkWarning, s.warning);
    EXPECT_EQ(bob->linkNoteTooltip.empty(), s.note.empty());
    // Each line repaints, even the first step, which leaves "Key changed!" as it was.
    EXPECT_GT(L(ListId::kArenaUsers).Version(), before);  // repainted
  }

  // Contacts: both rows of one online, none of one offline.
  for (const char* line : {"QEV_CLIENT_ADD_CONTACT;carol;", "QEV_CLIENT_ADD_CONTACT;dave;",
                           "QEV_CLIENT_CONTACT_ONLINE;carol;", "QEV_CLIENT_LINK_SEAL;carol;0;",
                           "QEV_CLIENT_LINK_SEAL;dave;2;"})
    engine_.Say(line);
  // Carol is online, so both her contact row and her online row show the note. Dave is offline, so
  // his note waits.
  for (ListId id : {ListId::kContacts, ListId::kOnlineContacts}) {
    const CQevPanel* carol = L(id).GetAt(L(id).FindByName(L"carol"));
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(carol->linkNote, L"Not encrypted");
  }
  EXPECT_EQ(L(ListId::kContacts).GetAt(L(ListId::kContacts).FindByName(L"dave"))->linkNote, L"");
  // Coming online later, the row shows what was said before.
  engine_.Say("QEV_CLIENT_CONTACT_ONLINE;dave;");
  EXPECT_EQ(L(ListId::kContacts).GetAt(L(ListId::kContacts).FindByName(L"dave"))->linkNote, L"Key changed!");
  EXPECT_EQ(L(ListId::kOnlineContacts).GetAt(L(ListId::kOnlineContacts).FindByName(L"dave"))->linkNote,
            L"Key changed!");
}

TEST_F(Screen, PrivateArenasAndTheArenaStatus) {
  InArena();
  screen_->ShowCreateArena();
  EXPECT_EQ(Info().title, L"Create a Private Arena..");
  // The size combo has 19 choices. Selection 7, "10 people", sends 10 as the first field, and ';'
  // in the description and password goes out as \x02.
  EXPECT_EQ(Info().combos[0].items.size(), 19u);
  Info().combos[0].selection = 7;  // "10 people"
  Info().textLines[0].value = L"Friday; bring snacks";
  Info().textLines[1].value = L"p;w";
  Info().OnEnter();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_CREATE_VECTOR;10;Friday\x02 bring snacks;p\x02w;"});

  // Entered with 0 in the last field, Arena/Retro refuses private arenas, and the create panel
  // says so, naming the arena.
  engine_.Say("QEV_CLIENT_VECTOR;Arena/Retro;0;");
  engine_.Drain();
  screen_->ShowCreateArena();
  EXPECT_EQ(Info().title, L"Cannot create Private Arena..");
  EXPECT_NE(Info().text.find(L"User arenas are disabled in 'Arena/Retro'."), std::wstring::npos);

  // A refused join shows the engine's reason in the info area.
  engine_.Say("QEV_CLIENT_VECTOR_DISALLOWED;Arena/Full;Arena is full;");
  EXPECT_EQ(Info().title, L"Failed to join Arena..");
  EXPECT_NE(Info().text.find(L"Arena is full"), std::wstring::npos);

  // No sub-arena after the settle time: the status panel, preselected.
  engine_.Say("QEV_CLIENT_ARENA_STATUS;3;4;");
  // With no sub-arenas once the settle time has passed, the status panel opens by itself.
  screen_->OnSettleTimer();
  EXPECT_EQ(Info().title, L"Set my Arena Status..");
  EXPECT_EQ(Info().combos[0].Selected(), L"4 people");
  EXPECT_EQ(Info().combos[1].Selected(), L"Yes, I'm a dedicated host");
  Info().combos[1].selection = 1;
  Info().OnEnter();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_ARENA_STATUS;2;4;"});
}

TEST_F(Screen, FavouritesAreKeptSortedPolledAndLimited) {
  // Favourites are stored per user as ';'-terminated paths. Each row is titled with its last
  // segment, and the rows are sorted by title.
  storage_.values[L"alice;FAVORITES"] = L"Arena/XBox 360/halo 3;Arena/PS2/Amplitude;";
  InArena();
  EXPECT_EQ(Titles(ListId::kFavourites), (std::vector<std::wstring>{L"Amplitude", L"halo 3"}));

  // Polled one a second, only while a favourites view shows.
  screen_->OnSecondTimer();
  EXPECT_TRUE(engine_.Drain().empty());
  ClickHeader(L"Switch Arena view");
  ClickHeader(L"Switch Arena view");
  ASSERT_EQ(screen_->MiddleList(), ListId::kFavourites);
  // Each tick asks for one favourite's count, going through the list in order and wrapping:
  // Amplitude, halo 3, then Amplitude again.
  screen_->OnSecondTimer();
  screen_->OnSecondTimer();
  screen_->OnSecondTimer();
  EXPECT_EQ(engine_.Drain(), (Lines{"QEV_CLIENT_SPECIFIC_COUNT;Arena/PS2/Amplitude;",
                                    "QEV_CLIENT_SPECIFIC_COUNT;Arena/XBox 360/halo 3;",
                                    "QEV_CLIENT_SPECIFIC_COUNT;Arena/PS2/Amplitude;"}));
  // The answer gives users and private arenas for the row whose path matches.
  engine_.Say("QEV_CLIENT_SPECIFIC_COUNT;Arena/PS2/Amplitude;5;1;");
  EXPECT_EQ(L(ListId::kFavourites).GetAt(0)->text, L"5 users\r\n1 private arenas");

  // Fourteen more make sixteen stored, so the next favourite is refused with "Cannot add
  // Favorite..".
  for (int i = 0; i < 14; ++i) screen_->AddFavourite(L"Arena/F" + std::to_wstring(i));
  // New favourites are stored after the first two paths; only that prefix is checked.
  EXPECT_EQ(storage_.values[L"alice;FAVORITES"].substr(0, 44), L"Arena/XBox 360/halo 3;Arena/PS2/Amplitude;Ar");
  engine_.Say("QEV_CLIENT_SUB_VECTOR;Arena/Extra;1;0;0;0;");
  Click(ListId::kSubArenas, 0, L"Add to Favorites");
  EXPECT_EQ(Info().title, L"Cannot add Favorite..");

  for (int i = 0; i < 14; ++i) screen_->DeleteFavourite(L"Arena/F" + std::to_wstring(i));
  // With the fourteen gone, adding is allowed again. The panel adds Extra when Enter is pressed,
  // making three rows.
  Click(ListId::kSubArenas, 0, L"Add to Favorites");
  EXPECT_EQ(Info().title, L"Add a Favorite..");
  Info().OnEnter();
  EXPECT_EQ(L(ListId::kFavourites).Count(), 3);
  // A path that is the head of another is deleted whole.
  screen_->DeleteFavourite(L"Arena/XBox 360/halo");
  screen_->DeleteFavourite(L"Arena/Extra");
  screen_->DeleteFavourite(L"Arena/PS2/Amplitude");
  // Deleting "Arena/XBox 360/halo" did not remove "Arena/XBox 360/halo 3".
  EXPECT_EQ(storage_.values[L"alice;FAVORITES"], L"Arena/XBox 360/halo 3;");
  screen_->DeleteFavourite(L"Arena/XBox 360/halo 3");
  // With no favourites left, ";" is stored rather than an empty value, and the list shows its
  // hint.
  EXPECT_EQ(storage_.values[L"alice;FAVORITES"], L";");
  EXPECT_EQ(Titles(ListId::kFavourites).front(), L"hint");
}

TEST_F(Screen, InvitationsShowNewestFirstAndAcceptEnters) {
  InArena();
  // INVITE gives the sender, the arena, a time and a text. Each one chimes, including the two that
  // are queued.
  for (const char* from : {"bob", "carol", "dave"})
    engine_.Say(std::string("QEV_CLIENT_INVITE;") + from + ";Arena/" + from + ";20:00;hi;");
  // The first showed at once; the other two wait, newest first.
  std::vector<std::wstring> shown{Info().title};
  for (int i = 0; i < 2; ++i) {
    // Close shows the next queued invitation, the newest first: dave before carol.
    Info().Button(L"Close")->Click();
    shown.push_back(Info().title);
  }
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"Invite From bob..", L"Invite From dave..", L"Invite From carol.."}));
  EXPECT_EQ(window_.sounds, std::vector<Sound>(3, Sound::kInvitation));
  // Accepting carol's invitation sends VECTOR for her arena with an empty password.
  Info().Button(L"Accept Invite")->Click();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_VECTOR;Arena/carol;;"});
  EXPECT_EQ(Info().title, L"Arena Mode..");  // nothing queued: the help again
}

// Whether an invitation shows is read from the info area: once help, the
// arena status panel or a closed area has taken the place of the one shown,
// the next one is shown at once, with its chime, not queued unseen.
TEST_F(Screen, AnInvitationAfterOtherInfoReplacedTheLastOneIsShown) {
  // Each case takes bob's invitation off the screen in a different way. carol's must then show at
  // once rather than queue behind an invitation no one can see.
  const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
      {"a mode's help", [&] { ClickHeader(L"Switch to Diagnostics Mode"); }},
      {"the arena status panel",
       [&] {
         engine_.Say("QEV_CLIENT_ARENA_STATUS;1;1;");
         screen_->OnSettleTimer();
       }},
      {"the area closed by hand", [&] { screen_->ToggleInfoArea(); }},
  };
  for (const auto& [what, replace] : replacements) {
    SCOPED_TRACE(what);
    // Each round signs in again so that it starts from the arena's help.
    InArena("Arena/Halo");
    engine_.Say("QEV_CLIENT_INVITE;bob;Arena/bob;20:00;hi;");
    ASSERT_EQ(Info().title, L"Invite From bob..");
    replace();
    // Sounds are cleared after the replacement, so only carol's chime is counted.
    window_.sounds.clear();
    engine_.Say("QEV_CLIENT_INVITE;carol;Arena/carol;20:01;hi;");
    EXPECT_EQ(Info().title, L"Invite From carol..");
    EXPECT_TRUE(screen_->infoShown());
    EXPECT_EQ(window_.sounds, std::vector<Sound>{Sound::kInvitation});
    EXPECT_TRUE(screen_->client().inviteQueue().empty());
    // One still showing keeps the next waiting.
    engine_.Say("QEV_CLIENT_INVITE;dave;Arena/dave;20:02;hi;");
    EXPECT_EQ(Info().title, L"Invite From carol..");
    Info().Button(L"Close")->Click();
    EXPECT_EQ(Info().title, L"Invite From dave..");
    // Closing both leaves the area free for the next round.
    Info().Button(L"Close")->Click();
  }
}

// An online contact's invite button asks first, then sends the current
// arena; closing sends nothing.
TEST_F(Screen, SendingAnInvitationToAnOnlineContact) {
  InArena("Arena/XBox 360/Halo");
  engine_.Say("QEV_CLIENT_ADD_CONTACT;bob;");
  engine_.Say("QEV_CLIENT_CONTACT_ONLINE;bob;");
  engine_.Drain();
  const int bob = L(ListId::kOnlineContacts).FindByName(L"bob");
  ASSERT_GE(bob, 0);
  // Both answers end back at the mode's help. Only "Send Invite" sends a line, and it carries the
  // current arena with an empty last field.
  for (const wchar_t* answer : {L"Close", L"Send Invite"}) {
    EXPECT_TRUE(Click(ListId::kOnlineContacts, bob, L"Send an invite").empty());
    EXPECT_EQ(Info().title, L"Invite bob..");
    const Lines sent = Click(ListId::kInfo, 0, answer);
    EXPECT_EQ(sent, std::wstring(answer) == L"Close" ? Lines{} : Lines{"QEV_CLIENT_INVITE;bob;Arena/XBox 360/Halo;;"});
    EXPECT_EQ(Info().title, L"Arena Mode..");
  }
}

// A profile asks for the user's data and picture, then shows the seven
// fields a line each; a late answer for someone else changes nothing.
TEST_F(Screen, AProfileShowsItsFieldsOnceTheyCome) {
  InArena();
  // Opening a profile asks for the user's data and then for the picture.
  screen_->ShowProfile(L"bob");
  EXPECT_EQ(engine_.Drain(), (Lines{"QEV_CLIENT_GET_PROFILE;bob;", "QEV_CLIENT_AVATAR;bob;"}));
  EXPECT_EQ(Info().kind, kPanelUserProfile);
  EXPECT_EQ(Info().title, L"bob");
  // An answer for carol while bob's profile is open leaves the waiting text in place.
  engine_.Say("QEV_CLIENT_USER_PROFILE;carol;30;ADSL;Bergen;c;c;c;c;");
  EXPECT_EQ(Info().text, L"Retreiving user info from orbital mesh..");
  // The seven fields fill the lines in order: age, bandwidth, location, Xbox, PS2, GCN, games.
  engine_.Say("QEV_CLIENT_USER_PROFILE;bob;25;Cable;Oslo;bob360;-;-;Halo 3, Amplitude;");
  EXPECT_EQ(Info().text,
            L"Age: 25\r\nBandwidth: Cable\r\nLocation: Oslo\r\nXbox: bob360\r\nPS2: -\r\nGCN: -\r\nGames: Halo 3, "
            L"Amplitude");
  // Add To Contacts sends nothing and opens the Add a Contact panel.
  EXPECT_EQ(Click(ListId::kInfo, 0, L"Add To Contacts"), Lines{});
  EXPECT_EQ(Info().title, L"Add a Contact..");
}

// Leaving the arenas for Messenger mode leaves one's own private arena
// behind: the way back is to the arena it was made in. Anyone else's private
// arena, or a name that only ends like one's own, is kept.
TEST_F(Screen, LeavingOnesOwnPrivateArena) {
  // Only a last segment equal to the user's name counts as one's own arena: "alice" does, "malice"
  // does not, and bob's arena is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Arena/XBox 360/alice", "Arena/XBox 360"},
      {"Arena/XBox 360/bob", "Arena/XBox 360/bob"},
      {"Arena/malice", "Arena/malice"},
  };
  for (const auto& [arena, back] : cases) {
    SCOPED_TRACE(arena);
    InArena(arena);
    EXPECT_EQ(ClickHeader(L"Switch to Messenger Mode"), Lines{"QEV_CLIENT_VECTOR;;;"});
    // The engine confirms the empty arena, which puts the screen in Messenger mode.
    engine_.Say("QEV_CLIENT_VECTOR;;1;");
    engine_.Drain();
    ASSERT_EQ(screen_->mode(), UiMode::kMessenger);
    EXPECT_EQ(ClickHeader(L"Switch to Arena Mode"), Lines{"QEV_CLIENT_VECTOR;" + back + ";;"});
  }
}

// The timestamp toggle puts the local time, "[hour:minute] " in the
// neutral style, before each new line, not before a line's continuation,
// and only while it is on.
TEST_F(Screen, ChatTimestampsWhileToggledOn) {
  InArena("Arena/Halo");
  // The pane counts as open only after the engine echoes CHATMODE for the arena.
  screen_->ToggleChatPane();
  engine_.Say("QEV_CLIENT_CHATMODE;Arena/Halo;");
  ASSERT_TRUE(screen_->chatOpen());
  // Formats the time the same way the test expects the screen to: hour unpadded, minute in two
  // digits, followed by a space.
  auto now = [] {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    wchar_t text[16];
    std::swprintf(text, 16, L"[%d:%02d] ", local.tm_hour, local.tm_min);
    return std::wstring(text);
  };
  CQevBitmapButton* toggle = L(ListId::kChatHeader).GetAt(0)->Button(L"Toggle timestamps");
  ASSERT_NE(toggle, nullptr);
  toggle->Click();
  EXPECT_TRUE(L(ListId::kChatHeader).GetAt(0)->Button(L"Toggle timestamps")->marked);
  // The time is taken before and after both lines, so the test still passes if the minute turns
  // over between them.
  const std::wstring before = now();
  engine_.Say("QEV_CLIENT_CHAT;Arena/Halo;zoe;first;");
  engine_.Say("QEV_CLIENT_CHAT2;Arena/Halo;zoe; and more;1;0;");
  const std::wstring after = now();
  const std::vector<ChatPiece>& pieces = screen_->chatText().Pieces();
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_TRUE(pieces[0].text == before || pieces[0].text == after) << WideToUtf8(pieces[0].text);
  EXPECT_EQ(pieces[0].style, 1);
  EXPECT_EQ(pieces[1].text, L"zoe: ");
  EXPECT_EQ(pieces[3].text, L" and more\r\n");  // a continuation: no time of its own

  // Once it is off, the next line adds only a name and a text, with no time.
  L(ListId::kChatHeader).GetAt(0)->Button(L"Toggle timestamps")->Click();
  engine_.Say("QEV_CLIENT_CHAT;Arena/Halo;zoe;later;");
  EXPECT_EQ(screen_->chatText().Pieces().size(), 6u);
  EXPECT_EQ(screen_->chatText().Pieces()[4].text, L"zoe: ");
}

TEST_F(Screen, ContactsSortOnlineFirstAndFollowTheEngine) {
  InMessenger();
  EXPECT_EQ(Titles(ListId::kContacts).front(), L"hint");
  // Offline contacts sort without regard to case: "Carol" comes between bob and zed.
  for (const char* user : {"zed", "bob", "Carol", "alan"}) engine_.Say(std::string("QEV_CLIENT_ADD_CONTACT;") + user + ";");
  EXPECT_EQ(Titles(ListId::kContacts), (std::vector<std::wstring>{L"alan", L"bob", L"Carol", L"zed"}));

  // Coming online asks for the contact's picture. An unknown name asks for nothing and adds no
  // row.
  engine_.Say("QEV_CLIENT_CONTACT_ONLINE;zed;");
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_AVATAR;zed;"});
  engine_.Say("QEV_CLIENT_CONTACT_ONLINE;Carol;");
  engine_.Say("QEV_CLIENT_CONTACT_ONLINE;nobody;");
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_AVATAR;Carol;"});  // nobody: not a contact
  // Online contacts come first, sorted as well (Carol before zed), while the online list keeps
  // arrival order: zed, then Carol.
  EXPECT_EQ(Titles(ListId::kContacts), (std::vector<std::wstring>{L"Carol", L"zed", L"alan", L"bob"}));
  EXPECT_EQ(L(ListId::kContacts).GetAt(0)->kind, kPanelOnlineContact);
  EXPECT_EQ(Titles(ListId::kOnlineContacts), (std::vector<std::wstring>{L"zed", L"Carol"}));

  // The contact's arena is shortened to its first and last segments, "Arena (..Halo 3)". A ping of
  // 60 gives quality 440, and Follow enters the full path.
  engine_.Say("QEV_CLIENT_CONTACT_PING;zed;Arena/XBox 360/Halo 3;60;0;");
  EXPECT_EQ(L(ListId::kContacts).GetAt(1)->text, L"Arena (..Halo 3)");
  EXPECT_EQ(L(ListId::kContacts).GetAt(1)->quality, 440);
  EXPECT_EQ(Click(ListId::kContacts, 1, L"Follow this user"), Lines{"QEV_CLIENT_VECTOR;Arena/XBox 360/Halo 3;;"});

  // The engine carries no voice: no row offers it.
  EXPECT_EQ(L(ListId::kContacts).GetAt(1)->Button(L"Chat with this user"), nullptr);
  EXPECT_EQ(L(ListId::kOnlineContacts).GetAt(0)->Button(L"Allow / Prevent voice"), nullptr);

  // Going offline closes the contact's message panel.
  Click(ListId::kContacts, 1, L"Private message this user");
  EXPECT_EQ(Info().kind, kPanelPrivateMessage);
  // Going offline moves zed back among the offline contacts, sorted, and drops him from the online
  // list.
  engine_.Say("QEV_CLIENT_CONTACT_OFFLINE;zed;");
  EXPECT_EQ(Info().title, L"Messenger Mode..");
  EXPECT_EQ(Titles(ListId::kContacts), (std::vector<std::wstring>{L"Carol", L"alan", L"bob", L"zed"}));
  EXPECT_EQ(Titles(ListId::kOnlineContacts), std::vector<std::wstring>{L"Carol"});

  // Delete asks for confirmation before sending REMOVE_CONTACT.
  Click(ListId::kContacts, 3, L"Delete contact");
  EXPECT_EQ(Info().title, L"Delete zed?..");
  Info().Button(L"Delete Contact")->Click();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_REMOVE_CONTACT;zed;"});
  // A removal from the engine drops Carol from the online list, leaving it empty with its hint.
  engine_.Say("QEV_CLIENT_REMOVE_CONTACT;Carol;");
  EXPECT_EQ(Titles(ListId::kOnlineContacts).front(), L"hint");

  ClickHeader(L"Add a Contact");
  Info().textLines[0].value = L"dave";
  Info().OnEnter();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_ADD_CONTACT;dave;"});
}

TEST_F(Screen, PrivateMessagesKeepTheirHistoryAndFlashUntilRead) {
  InArena();
  engine_.Say("QEV_CLIENT_ADD_CONTACT;bob;");
  engine_.Say("QEV_CLIENT_CONTACT_ONLINE;bob;");
  // \x02 in a message reads as ';'. Only one message sound is recorded for the two lines, and
  // mallory has no row to flash.
  engine_.Say("QEV_CLIENT_PM;bob;hi\x02 there;");
  engine_.Say("QEV_CLIENT_PM;mallory;not a contact;");
  CQevBitmapButton* messenger = L(ListId::kHeader).GetAt(0)->Button(L"Switch to Messenger Mode");
  CQevBitmapButton* rowButton = L(ListId::kContacts).GetAt(0)->Button(L"Private message this user");
  EXPECT_TRUE(messenger->flashing);  // outside Messenger mode
  EXPECT_TRUE(rowButton->flashing);
  EXPECT_EQ(window_.sounds, std::vector<Sound>{Sound::kMessage});
  // The second timer advances the flash, turning on the row button's flash phase.
  screen_->OnSecondTimer();
  EXPECT_TRUE(rowButton->flashPhase);

  // Opening the panel stops the flashing. The title is the user with "(PM)".
  Click(ListId::kContacts, 0, L"Private message this user");
  EXPECT_FALSE(rowButton->flashing);
  EXPECT_EQ(Info().title, L"bob (PM)");
  EXPECT_EQ(Info().text, L"bob: hi; there\r\n");
  Info().textLines[0].value = L"a;b";
  Info().OnEnter();
  // The reply goes out with ';' as \x02 and is appended as "alice: a;b". A backlog line is marked
  // "(while you were away)", and the input is cleared.
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_PM;bob;a\x02" "b;"});
  engine_.Say("QEV_CLIENT_PM_BACKLOG;bob;earlier;");
  EXPECT_EQ(Info().text, L"bob: hi; there\r\nalice: a;b\r\nbob: earlier (while you were away)\r\n");
  EXPECT_TRUE(Info().textLines[0].value.empty());

  // The history stays with the row when the panel closes and opens again.
  Info().Button(L"Close")->Click();
  Click(ListId::kContacts, 0, L"Private message this user");
  EXPECT_EQ(Info().text, L"bob: hi; there\r\nalice: a;b\r\nbob: earlier (while you were away)\r\n");
}

TEST_F(Screen, ChatPaneRoomsStylesAndSending) {
  InArena("Arena/XBox 360");
  EXPECT_FALSE(screen_->chatOpen());
  // Opening sends CHATMODE for the current arena, but the pane opens only when the engine echoes
  // it.
  screen_->ToggleChatPane();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_CHATMODE;Arena/XBox 360;"});
  engine_.Say("QEV_CLIENT_CHATMODE;Arena/XBox 360;");
  ASSERT_TRUE(screen_->chatOpen());
  EXPECT_EQ(L(ListId::kChatHeader).GetAt(0)->text, L"You are chatting in:\r\nArena/XBox 360");

  // With these privileges root is shown as Administrator and mod as Moderator in this room.
  // Members are sorted, a repeated join adds no row, and eve's join to another room is ignored.
  engine_.Say("QEV_CLIENT_ADMIN_PRIVILEGES;root/;");
  engine_.Say("QEV_CLIENT_MODERATOR_PRIVILEGES;Arena/XBox 360;mod/;");
  for (const char* who : {"zoe", "mod", "root", "zoe"})
    engine_.Say(std::string("QEV_CLIENT_JOINS_CHAT;Arena/XBox 360;") + who + ";");
  engine_.Say("QEV_CLIENT_JOINS_CHAT;Arena/Other;eve;");
  EXPECT_EQ(Titles(ListId::kChatMembers), (std::vector<std::wstring>{L"mod", L"root", L"zoe"}));
  EXPECT_EQ(L(ListId::kChatMembers).GetAt(0)->text, L"Moderator");
  EXPECT_EQ(L(ListId::kChatMembers).GetAt(1)->text, L"Administrator");
  EXPECT_EQ(L(ListId::kChatMembers).GetAt(2)->text, L"User");

  engine_.Say("QEV_CLIENT_CODEPAGE;1252;");  // where 0xA0 is the no-break space
  // \x02 becomes ';', two spaces become one, and 0xA0 becomes a plain space: "a; b ". The line in
  // Arena/Other is dropped.
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;zoe;a\x02  b\xa0;");
  engine_.Say("QEV_CLIENT_CHAT;Arena/Other;zoe;elsewhere;");
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;root;rules;");
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;mod;hush;");
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;alice;me;");
  engine_.Say("QEV_CLIENT_CHAT2;Arena/XBox 360;Qev Orbital Mesh;Welcome;0;1;");
  engine_.Say("QEV_CLIENT_CHAT2;Arena/XBox 360;Qev Orbital Mesh; back;1;0;");
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;Local Qev Engine;engine up;");
  std::vector<std::pair<std::wstring, int>> pieces;
  for (const ChatPiece& p : screen_->chatText().Pieces()) pieces.emplace_back(p.text, p.style);
  // The style depends on who speaks and differs between name and text: zoe 7/2, root 5/6, mod
  // 11/3, alice 9/4. Mesh lines open with a blank line and continue with " back", and the local
  // engine's line has no ": ".
  const std::vector<std::pair<std::wstring, int>> expected = {
      {L"zoe: ", 7},  {L"a; b \r\n", 2},  {L"root: ", 5}, {L"rules\r\n", 6},
      {L"mod: ", 11}, {L"hush\r\n", 3},    {L"alice: ", 9}, {L"me\r\n", 4},
      {L"\r\nQev Orbital Mesh: ", 5}, {L"Welcome", 5}, {L" back", 5}, {L"\r\n\r\n", 5},
      {L"Local Qev Engine", 3}, {L"engine up\r\n", 3},
  };
  EXPECT_EQ(pieces, expected);

  // Friends filter: contacts plain black, strangers grey.
  engine_.Say("QEV_CLIENT_ADD_CONTACT;zoe;");
  Click(ListId::kChatHeader, 0, L"Toggle friends filter");
  Click(ListId::kChatHeader, 0, L"Clear chat contents");
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;zoe;hi;");
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;stranger;hi;");
  std::vector<int> styles;
  for (const ChatPiece& p : screen_->chatText().Pieces()) styles.push_back(p.style);
  EXPECT_EQ(styles, (std::vector<int>{7, 1, 8, 0}));

  // Web hosts named in chat text read as our own web address.
  screen_->SetChatHostNames({L"old.example", L"www.old.example"}, L"http://qev.lan:8080");
  Click(ListId::kChatHeader, 0, L"Clear chat contents");
  engine_.Say("QEV_CLIENT_CHAT;Arena/XBox 360;zoe;see www.old.example/help and old.example;");
  EXPECT_EQ(screen_->chatText().Pieces().back().text, L"see http://qev.lan:8080/help and http://qev.lan:8080\r\n");

  // Input is trimmed and ';' sent as \x02. Input that is only blanks sends nothing.
  screen_->SendChatInput(L"  gg; wp  ");
  screen_->SendChatInput(L"   ");
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_CHAT;gg\x02 wp;"});

  // The room follows the arena while the pane is open.
  engine_.Say("QEV_CLIENT_VECTOR;Arena;1;");
  EXPECT_EQ(engine_.Drain(), (Lines{"QEV_CLIENT_GET_VECTORS;Arena;", "QEV_CLIENT_CHATMODE;Arena;"}));
  screen_->ToggleChatPane();
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_CHATMODE;;"});
  engine_.Say("QEV_CLIENT_CHATMODE;;");
  EXPECT_FALSE(screen_->chatOpen());
  engine_.Say("QEV_CLIENT_CHATMODE;;");  // closed stays closed
  EXPECT_FALSE(screen_->chatOpen());
}

TEST_F(Screen, FontSizeIsReadAndStoredPerUser) {
  // The stored value is read again at each USER_DATA. "3" reads as 3, "7" as 1, and text that is
  // not a number as 0.
  const std::vector<std::pair<std::wstring, int>> cases = {{L"3", 3}, {L"7", 1}, {L"x", 0}};
  for (const auto& [stored, expected] : cases) {
    storage_.values[L"alice;Fontsize"] = stored;
    engine_.Say("QEV_CLIENT_USER_DATA;alice;");
    EXPECT_EQ(screen_->fontSize(), expected) << WideToUtf8(stored);
  }
  // The size is written back as decimal text under the user's Fontsize key.
  screen_->SetFontSize(4);
  EXPECT_EQ(storage_.values[L"alice;Fontsize"], L"4");
}

TEST_F(Screen, DiagnosticsRowsFollowTheMetricsOnlyWhileShown) {
  InArena();
  // Fields 1 to 21; the SSID (field 22) only on the second line.
  const std::string metrics =
      "QEV_CLIENT_METRICS;orb.example;Yes;203.0.113.7;3074;7.4.34;Linux;1;lan0-very-long-name;1;10;20;30;40;50;60;"
      "Ethernet;17;100;90;8;7;";
  // Metrics arriving while diagnostics are hidden leave the first row's placeholder in place, and
  // the second timer asks for nothing.
  engine_.Say(metrics);
  EXPECT_EQ(L(ListId::kDiagnostics).GetAt(0)->text, L"Assessing system state..");
  screen_->OnSecondTimer();
  EXPECT_TRUE(engine_.Drain().empty());

  ClickHeader(L"Switch to Diagnostics Mode");
  screen_->OnSecondTimer();
  // Once diagnostics show, each second asks for metrics.
  EXPECT_EQ(engine_.Drain(), Lines{"QEV_CLIENT_GET_METRICS;"});
  engine_.Say(metrics);
  // The card name is cut to ten characters plus "..". Frame counts are shown second field over
  // first: 100;90 gives "90/100" and 8;7 gives "7/8".
  const std::vector<std::wstring> expected = {
      L"Your orbital server is:\r\norb.example",
      L"Public IP: 203.0.113.7\r\nPublic Port: 3074\r\nNetwork Reachable: Yes",
      L"Network Card: lan0-very-..\r\nLocked: Yes\r\nTechnology: Ethernet",
      L"Engine: 10/20 B/sec.\r\nChat: 30/40 B/sec.\r\nOrb: 50/60 B/sec.",
      L"Broadcast: 90/100 frames\r\nDirect: 7/8 frames\r\nMAC Cache: 17 entries",
      L"Version: 7.4.34\r\nPlatform: Linux\r\nSigned: 1",
  };
  for (int i = 0; i < 6; ++i) EXPECT_EQ(L(ListId::kDiagnostics).GetAt(i)->text, expected[i]) << i;
  engine_.Say(metrics + "HomeNet;");
  // A 22nd field, the SSID, takes the place of the technology line.
  EXPECT_EQ(L(ListId::kDiagnostics).GetAt(2)->text, L"Network Card: lan0-very-..\r\nLocked: Yes\r\nSSID: HomeNet");
}

TEST_F(Screen, DevicesByFamilyAndOutcome) {
  InArena();
  screen_->OnSettleTimer();
  EXPECT_EQ(Titles(ListId::kDevices).front(), L"hint");
  struct Case {
    const char* line;
    const wchar_t* text;
    Rgb fill;
  };
  // Text and fill depend on the device family and on whether it was configured, refused or failed.
  // An unknown prefix gives empty text with the success fill.
  const Case cases[] = {
      {"QEV_CLIENT_LOCAL_DEVICE;00125A0A0001;", L"Xbox/Xbox 360/XBox One, configured successfully", {240, 240, 255}},
      {"QEV_CLIENT_DHCP_FAILURE;0050F2000001;", L"Xbox/Xbox 360/Xbox One, configured retail-only", {255, 255, 160}},
      {"QEV_CLIENT_DHCP_FAILURE;0019C5000002;", L"PS2/PS3/PS4, failed to configure", {255, 240, 240}},
      // A prefix the table writes in lower case matches only so.
      {"QEV_CLIENT_LOCAL_DEVICE;949aa9000003;", L"Xbox/Xbox 360/XBox One, configured successfully", {240, 240, 255}},
      {"QEV_CLIENT_LOCAL_DEVICE;949AA9000004;", L"", {240, 240, 255}},
  };
  for (const Case& c : cases) {
    engine_.Say(c.line);
    const CQevPanel& row = *L(ListId::kDevices).GetAt(L(ListId::kDevices).Count() - 1);
    EXPECT_EQ(row.text, c.text) << c.line;
    EXPECT_EQ(row.fill, c.fill) << c.line;
  }
  EXPECT_EQ(L(ListId::kDevices).Count(), 5);
  // Configured at last: the failed row is replaced.
  engine_.Say("QEV_CLIENT_LOCAL_DEVICE;0019C5000002;");
  EXPECT_EQ(L(ListId::kDevices).Count(), 5);
  EXPECT_EQ(L(ListId::kDevices).GetAt(4)->text, L"PS2/PS3/PS4, configured successfully");
}

TEST_F(Screen, PicturesAreAskedForIntoTheCacheFolders) {
  struct Recorded : ScreenDownloads {
    void FetchPicture(const std::string& address, const std::string& file) override {
      fetched.push_back(address + " > " + file);
    }
    std::vector<std::string> fetched;
  } downloads;
  // Pictures are fetched from below this address.
  screen_->SetDownloads(&downloads, "http://192.0.2.1:8080/");
  InArena();
  // The arena picture comes from "media/avatars_50/" with the lower-cased name and the space as
  // %20. The private arena fetches nothing.
  engine_.Say("QEV_CLIENT_SUB_VECTOR;Arena/XBox 360;1;0;0;0;");
  engine_.Say("QEV_CLIENT_USER_SUB_VECTOR;Arena/bob;1;0;0;0;;");  // private: no picture
  engine_.Say("QEV_CLIENT_JOINS_VECTOR;Bob/..;");
  // The avatar address is used as given. In the file name, '/' becomes '_' and the extension is
  // lower-cased, so "Bob/.." gives "user_Bob_...jpg" inside avatarcache.
  engine_.Say("QEV_CLIENT_AVATAR;Bob/..;http://192.0.2.1:8080/media/avatars/bob.JPG;");
  EXPECT_EQ(downloads.fetched,
            (std::vector<std::string>{
                "http://192.0.2.1:8080/media/avatars_50/arena_xbox%20360.jpg > avatarcache/arenacache/arena_xbox 360.jpg",
                "http://192.0.2.1:8080/media/avatars/bob.JPG > avatarcache/user_Bob_...jpg"}));
  EXPECT_EQ(L(ListId::kArenaUsers).GetAt(0)->pictureFile, "avatarcache/user_Bob_...jpg");
}

TEST(ChatLinks, AddressesWithoutThePunctuationRoundThem) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> links;
  } cases[] = {
      {L"see http://127.0.0.1:9/maps now", {L"http://127.0.0.1:9/maps"}},
      {L"(see www.example.org).", {L"www.example.org"}},
      {L"HTTPS://A.example/x?y=1&z=2, and ftp://files.example/", {L"HTTPS://A.example/x?y=1&z=2", L"ftp://files.example/"}},
      {L"mail mailto:zoe@example.org!", {L"mailto:zoe@example.org"}},
      {L"\"http://q.example/\u00e9t\u00e9\"\r\nnext", {L"http://q.example/\u00e9t\u00e9"}},
      // A prefix alone, one inside a word, and words that merely look alike.
      {L"http:// www. xhttp://a.example wwwexample.org http:/a", {}},
      {L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    const std::wstring text = c.text;
    std::vector<std::wstring> found;
    // Each span is a start and length in the wide string; trailing punctuation, brackets and
    // quotes fall outside it.
    for (const TextSpan& link : ChatLinks(text)) found.push_back(text.substr(link.start, link.length));
    EXPECT_EQ(found, c.links);
  }
}

TEST(ChatRtf, StylesBecomeColoursAndWeightsAndTextIsEscaped) {
  ChatText text;
  text.Append(L"zoe: ", 7);
  text.Append(L"{a\\b} caf\u00e9 \U0001F600\r\n", 2);
  // 200 gives "\fs20", the size divided by ten.
  const std::string rtf = ChatRtf(text, 200);
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u);
  EXPECT_NE(rtf.find("\\red0\\green0\\blue128;"), std::string::npos);
  EXPECT_NE(rtf.find("\\fs20\n"), std::string::npos);
  // Style 7 becomes colour 8 in bold; style 2 becomes colour 3.
  EXPECT_NE(rtf.find("{\\cf8\\b zoe: }"), std::string::npos);
  EXPECT_NE(rtf.find("{\\cf3 \\{a\\\\b\\} caf\\u233? \\u-10179?\\u-8704?\\par\n}"), std::string::npos) << rtf;
}

// The screen on the real settings file, as the window keeps it: what the
// folder cannot take stays in force and is said once.
class ScreenOnSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qev-uisettings-XXXXXX";
    // Each test gets its own folder, which mkdtemp creates under /tmp.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  // The screen goes first, then the engine it talks to, and only then the folder.
  void TearDown() override {
    screen_.reset();
    engine_.reset();
    std::filesystem::remove_all(root_);
  }
  // Signs alice in, in Arena mode, with the settings in `folder`.
  void Open(const std::filesystem::path& folder) {
    // The folder is passed with a trailing '/'. Every message the settings report is appended to
    // told_.
    settings_ = std::make_unique<SettingsStorage>(folder.string() + "/", told_);
    // An engine of its own: the scripted one knows a single client port.
    engine_ = std::make_unique<test::ScriptedEngine>(io_);
    UiClientOptions options;
    options.enginePort = engine_->Port();
    options.broadcast.reset();
    options.discoveryInterval = milliseconds(50);
    screen_ = std::make_unique<UiScreen>(io_, window_, *settings_, options);
    screen_->Start();
    ASSERT_TRUE(engine_->Attach());
    SignIn();
  }
  // A new session reads its settings afresh.
  void SignIn() {
    engine_->Say("QEV_CLIENT_USER_DATA;alice;");
    engine_->Say("QEV_CLIENT_CONNECTED_ARENA;");
    engine_->Say("QEV_CLIENT_VECTOR;Arena;1;");
    engine_->Drain();
  }
  std::vector<std::wstring> Favourites() {
    std::vector<std::wstring> titles;
    CQevList& list = screen_->List(ListId::kFavourites);
    for (int i = 0; i < list.Count(); ++i)
      if (list.GetAt(i)->kind != kPanelHint) titles.push_back(list.GetAt(i)->title);
    return titles;
  }
  void SetFontAndFavourites() {
    screen_->SetFontSize(3);
    screen_->AddFavourite(L"Arena/XBox 360/Halo 3");
    screen_->AddFavourite(L"Arena/PS2/Amplitude");
  }

  // Passes reads and writes straight to UiSettings. The lambda captures told_ by reference, and
  // told_ is declared before settings_, so it outlives it.
  struct SettingsStorage : ScreenStorage {
    SettingsStorage(const std::string& folder, std::vector<std::wstring>& told)
        : settings(folder, [&told](const std::wstring& message) { told.push_back(message); }) {}
    std::optional<std::wstring> Read(const std::wstring& user, const std::wstring& key) override {
      return settings.Read(user, key);
    }
    void Write(const std::wstring& user, const std::wstring& key, const std::wstring& value) override {
      settings.Write(user, key, value);
    }
    UiSettings settings;
  };

  std::filesystem::path root_;
  asio::io_context io_;
  std::unique_ptr<test::ScriptedEngine> engine_;
  RecordingWindow window_;
  std::vector<std::wstring> told_;
  std::unique_ptr<SettingsStorage> settings_;
  std::unique_ptr<UiScreen> screen_;
};

TEST_F(ScreenOnSettingsFile, FontSizeAndFavouritesGoThroughTheFileAndComeBack) {
  Open(root_);
  SetFontAndFavourites();
  EXPECT_TRUE(told_.empty());
  // The file is read back through UiStorageFile, separately from the screen.
  UiStorageFile file(root_.string() + "/");
  EXPECT_EQ(file.Read(L"alice", L"Fontsize"), L"3");
  EXPECT_EQ(file.Read(L"alice", L"FAVORITES"), L"Arena/XBox 360/Halo 3;Arena/PS2/Amplitude;");
  // A new session reads the file again: a change made there shows.
  ASSERT_TRUE(file.Write(L"alice", L"Fontsize", L"2"));
  SignIn();
  EXPECT_EQ(screen_->fontSize(), 2);
  EXPECT_EQ(Favourites(), (std::vector<std::wstring>{L"Amplitude", L"Halo 3"}));
}

TEST_F(ScreenOnSettingsFile, AFolderThatCannotBeWrittenIsToldOnceAndLosesNothing) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const std::filesystem::path&)> make;  // the folder, from the root
  };
  // Three folders the file cannot be created in: one that is missing, a file in the folder's
  // place, and a folder where the file should be.
  const std::vector<Case> cases = {
      {"missing", [](const std::filesystem::path& root) { return root / "missing"; }},
      {"a file in its place",
       [](const std::filesystem::path& root) {
         std::ofstream(root / "plain") << "x";
         return root / "plain";
       }},
      {"a folder in the file's place",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "taken" / "qevUIStorage.txt");
         return root / "taken";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    told_.clear();
    // The previous round's screen is dropped before Open makes a new one.
    screen_.reset();
    const std::filesystem::path folder = c.make(root_);
    Open(folder);
    // Open asserts inside a helper, so a failed attach must be checked for here before going on.
    if (HasFatalFailure()) return;
    SetFontAndFavourites();
    // Several failed writes still give a single message.
    screen_->SetFontSize(4);
    EXPECT_EQ(told_, std::vector<std::wstring>{L"Unable to create file " + (folder / "qevUIStorage.txt").wstring()});
    // A new session reads what memory kept, not the file's nothing.
    SignIn();
    EXPECT_EQ(screen_->fontSize(), 4);
    EXPECT_EQ(Favourites(), (std::vector<std::wstring>{L"Amplitude", L"Halo 3"}));
    EXPECT_EQ(told_.size(), 1u);
  }
  // Once the folder takes writes, the next save brings what waited along.
  told_.clear();
  screen_.reset();
  // The folder does not exist yet, so these writes fail and are reported once.
  Open(root_ / "late");
  SetFontAndFavourites();
  std::filesystem::create_directory(root_ / "late");
  // After the folder is made, this one save writes the font size 3 as well as the favourites.
  screen_->DeleteFavourite(L"Arena/PS2/Amplitude");
  UiStorageFile file((root_ / "late").string() + "/");
  EXPECT_EQ(file.Read(L"alice", L"Fontsize"), L"3");
  EXPECT_EQ(file.Read(L"alice", L"FAVORITES"), L"Arena/XBox 360/Halo 3;");
  EXPECT_EQ(told_.size(), 1u);
}

TEST_F(Screen, TheEngineLettingGoClosesTheWindow) {
  // A detach from the engine closes the window exactly once.
  engine_.Say("QEV_CLIENT_DETACH;");
  EXPECT_EQ(window_.closes, 1);
}

}  // namespace
}  // namespace qev
