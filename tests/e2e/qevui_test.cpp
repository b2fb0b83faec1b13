// qevUI's screen at home: the client model (what its window shows and what
// its buttons send) attached to the real engine of home A, signing in to the
// real qevOrbital, walking the arena tree to a second player, chatting and
// exchanging private messages with him, finding its own console in
// Diagnostics and making him a contact. Bob is a datagram UI at home B's
// engine.

#include "tests/e2e/two_homes.h"

#include <boost/asio/io_context.hpp>

#include <functional>

#include "common/text.h"
#include "tests/uiclient/screen_doubles.h"
#include "ui/mode_panels.h"
#include "ui/screen.h"

namespace qev::e2e {
namespace {

using std::chrono::seconds;

class QevUiAtHome : public TwoHomes {
 protected:
  // Turns the client's io_context until `done` holds.
  bool Until(const std::function<bool()>& done, seconds timeout = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.run_for(std::chrono::milliseconds(20));
      io_.restart();
    }
    return true;
  }
  CQevPanel* Row(ListId list, const std::wstring& title) {
    CQevList& rows = screen_->List(list);
    return rows.GetAt(rows.FindByName(title));
  }
  static std::wstring Wide(const std::string& text) { return Utf8ToWideOrBytes(text); }
  bool Click(ListId list, const std::wstring& title, const std::wstring& tooltip) {
    CQevPanel* row = Row(list, title);
    CQevBitmapButton* button = row ? row->Button(tooltip) : nullptr;
    if (button) button->Click();
    return button != nullptr;
  }
  std::string Shown() {
    std::string text = "status: " + WideToUtf8(screen_->status()) + "\n";
    for (ListId id : {ListId::kSignIn, ListId::kSubArenas, ListId::kArenaUsers, ListId::kContacts, ListId::kInfo,
                      ListId::kChatMembers}) {
      CQevList& rows = screen_->List(id);
      for (int i = 0; i < rows.Count(); ++i)
        text += "  " + WideToUtf8(rows.GetAt(i)->title) + " | " + WideToUtf8(rows.GetAt(i)->text) + "\n";
    }
    text += "chat room: " + WideToUtf8(screen_->client().currentChatRoom()) + "\nchat: " +
            WideToUtf8(screen_->chatText().Plain()) + "\n";
    return text + "engine A log:\n" + Tail(work_ / "engine-a.log");
  }

  boost::asio::io_context io_;
  test::RecordingWindow window_;
  test::MemoryStorage storage_;
  std::unique_ptr<UiScreen> screen_;
};

TEST_F(QevUiAtHome, SignsInWalksToHalo3MeetsBobChatsShowsTheConsoleAndAddsBobAsAContact) {
  ASSERT_TRUE(Up());
  {
    // The client's socket is made inside home A; it is turned from here.
    test::InNamespace home(Ns("qha"));
    ASSERT_TRUE(home.Ok());
    UiClientOptions options;
    options.broadcast.reset();
    screen_ = std::make_unique<UiScreen>(io_, window_, storage_, options);
  }
  screen_->Start();
  ASSERT_TRUE(Until([&] { return screen_->List(ListId::kSignIn).Count() == 1; })) << Shown();
  CQevPanel& signIn = *screen_->List(ListId::kSignIn).GetAt(0);
  signIn.textLines[0].value = L"alice";
  signIn.textLines[1].value = L"alice";
  signIn.OnEnter();
  ASSERT_TRUE(Until([&] { return screen_->mode() == UiMode::kMessenger; }, seconds(90))) << Shown();

  // Arena, then XBox 360, then Halo 3, each by its row's button.
  screen_->List(ListId::kHeader).GetAt(0)->Button(L"Switch to Arena Mode")->Click();
  for (const wchar_t* step : {L"XBox 360", L"Halo 3"}) {
    ASSERT_TRUE(Until([&] { return Row(ListId::kSubArenas, step) != nullptr; })) << Shown();
    ASSERT_TRUE(Click(ListId::kSubArenas, step, L"Enter this Arena"));
    ASSERT_TRUE(Until([&] { return screen_->client().currentArena().size() >= 6 &&
                                   ShownArenaName(screen_->client().currentArena()) == step; }))
        << Shown();
  }
  EXPECT_EQ(screen_->client().currentArena(), L"Arena/XBox 360/Halo 3");
  EXPECT_EQ(screen_->headerTitle(), L"Arena Mode");

  // Bob, on a datagram UI at his own engine, comes to the same arena.
  b_.reset();
  UiLink bob(Ns("qhb"), UiLink::Over::kUdp);
  ASSERT_TRUE(bob.Ok());
  ASSERT_TRUE(SignIn(bob, "bob", UiLink::Over::kUdp));
  bob.Send("QEV_CLIENT_VECTOR;Arena/XBox 360/Halo 3;;");
  ASSERT_TRUE(Line(bob, "QEV_CLIENT_VECTOR;Arena/XBox 360/Halo 3;"));

  ASSERT_TRUE(Until([&] { return Row(ListId::kArenaUsers, L"bob") != nullptr; })) << Shown();
  auto bobRow = [&] { return dynamic_cast<CQevArenaOnlinePanel*>(Row(ListId::kArenaUsers, L"bob")); };
  ASSERT_TRUE(Until([&] { return bobRow()->quality.has_value(); })) << Shown();
  EXPECT_GT(*bobRow()->quality, 0);  // a round trip well under 500 ms on the rig

  // Bob's Xbox 360 looks for games: alice's screen counts it.
  RawConsole consoleA(Ns("qca")), consoleB(Ns("qcb"));
  ASSERT_TRUE(consoleA.Ok() && consoleB.Ok());
  const Frame search = UdpFrame(kBroadcast, macB_, {0, 0, 0, 1}, {255, 255, 255, 255}, 3074, 3074,
                                std::string("system link search \x01\x02\x03", 22) + std::string(40, '\x5a'));
  ASSERT_TRUE(Crosses(consoleB, search, consoleA));
  ASSERT_TRUE(Until([&] { return bobRow()->microsoft == 1; })) << Shown();
  EXPECT_EQ(bobRow()->text.substr(0, 12), L"1 Microsoft\r");

  // The arena's chat room, both ways. The engine opened the chat at sign-in
  // (its automatic chat setting), so the room followed alice's arena.
  const std::string room = "Arena/XBox 360/Halo 3";
  if (!screen_->chatOpen()) screen_->ToggleChatPane();
  ASSERT_TRUE(Until([&] { return screen_->chatOpen() && screen_->client().currentChatRoom() == Wide(room); }))
      << Shown();
  bob.Send("QEV_CLIENT_CHATMODE;" + room + ";");
  ASSERT_TRUE(Until([&] { return screen_->List(ListId::kChatMembers).FindByName(L"bob") >= 0; })) << Shown();
  bob.Send("QEV_CLIENT_CHAT;ready\x02 when you are;");  // a ";" travels as code 2
  ASSERT_TRUE(Until([&] { return screen_->chatText().Plain().find(L"bob: ready; when you are") != std::wstring::npos; }))
      << WideToUtf8(screen_->chatText().Plain());
  screen_->SendChatInput(L"on my way");
  EXPECT_TRUE(Line(bob, "QEV_CLIENT_CHAT;" + room + ";alice;on my way;"));

  // A private message each way through the arena user's panel.
  bob.Send("QEV_CLIENT_ARENA_PM;alice;psst;");
  ASSERT_TRUE(Until([&] { return bobRow()->history == L"bob: psst\r\n"; })) << Shown();
  ASSERT_TRUE(Click(ListId::kArenaUsers, L"bob", L"Private message this user"));
  CQevPanel& pm = *screen_->List(ListId::kInfo).GetAt(0);
  ASSERT_EQ(pm.title, L"bob (PM)");
  pm.textLines[0].value = L"see you; inside";
  pm.OnEnter();
  EXPECT_TRUE(Line(bob, "QEV_CLIENT_PM;alice;see you\x02 inside;"));  // the server carries it as a messenger PM

  // Diagnostics: home A's console, seen by its engine, and the metrics.
  const Frame hello = UdpFrame(kBroadcast, macA_, {0, 0, 0, 1}, {255, 255, 255, 255}, 3074, 3074,
                               std::string("system link search \x01\x02\x03", 22) + std::string(40, '\x5a'));
  ASSERT_TRUE(Crosses(consoleA, hello, consoleB));
  screen_->List(ListId::kHeader).GetAt(0)->Button(L"Switch to Diagnostics Mode")->Click();
  screen_->List(ListId::kHeader).GetAt(0)->Button(L"Switch Diagnostics view")->Click();
  const std::wstring consoleAddress = Utf8ToWideOrBytes(MacDigits(macA_));
  ASSERT_TRUE(Until([&] {
    CQevList& devices = screen_->List(ListId::kDevices);
    for (int i = 0; i < devices.Count(); ++i)
      if (auto* row = dynamic_cast<CQevDevicePanel*>(devices.GetAt(i)); row && row->address == consoleAddress)
        return row->text.rfind(L"Xbox/Xbox 360/XBox One", 0) == 0;
    return false;
  })) << Shown();
  screen_->List(ListId::kHeader).GetAt(0)->Button(L"Switch Diagnostics view")->Click();
  ASSERT_TRUE(Until([&] {
    return screen_->List(ListId::kDiagnostics).GetAt(0)->text.rfind(L"Your orbital server is:", 0) == 0;
  })) << Shown();
  EXPECT_NE(screen_->List(ListId::kDiagnostics).GetAt(5)->text.find(L"Platform: Linux"), std::wstring::npos)
      << WideToUtf8(screen_->List(ListId::kDiagnostics).GetAt(5)->text);
  screen_->List(ListId::kHeader).GetAt(0)->Button(L"Switch to Arena Mode")->Click();
  ASSERT_TRUE(Until([&] { return screen_->mode() == UiMode::kArena; })) << Shown();

  // Messenger: alice adds bob, bob adds alice, and alice sees him online.
  screen_->List(ListId::kHeader).GetAt(0)->Button(L"Switch to Messenger Mode")->Click();
  ASSERT_TRUE(Until([&] { return screen_->mode() == UiMode::kMessenger; })) << Shown();
  screen_->List(ListId::kHeader).GetAt(0)->Button(L"Add a Contact")->Click();
  CQevPanel& add = *screen_->List(ListId::kInfo).GetAt(0);
  ASSERT_EQ(add.title, L"Add a Contact..");
  add.textLines[0].value = L"bob";
  add.OnEnter();
  bob.Send("QEV_CLIENT_ADD_CONTACT;alice;");
  ASSERT_TRUE(Until([&] {
    const CQevPanel* row = Row(ListId::kContacts, L"bob");
    return row && row->kind == kPanelOnlineContact;
  })) << Shown();
  EXPECT_NE(Row(ListId::kOnlineContacts, L"bob"), nullptr);
  screen_->Close();
}

}  // namespace
}  // namespace qev::e2e
