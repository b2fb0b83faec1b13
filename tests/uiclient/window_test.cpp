// qevUI's window on a private Xvfb display, its engine link inside a network
// namespace of the test's own (only `lo`), where a scripted engine on the
// engine port answers. What the window adds to the screen model is tested
// here, through real mouse and keyboard events (XTest) on the painted rows:
// the sign-in panel's fields and Enter, the middle list of each mode and
// view, header and row buttons, the chat pane's widths, its styled text,
// input and sending, private messages, the Diagnostics rows and devices,
// the web content (its addresses, embedded or outside), the info area, and
// screenshots of each screen into <build>/test-artefacts/.

#include "ui/main_dialog.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <boost/asio/ip/udp.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "tests/support/netns.h"
#include "tests/support/x_display.h"
#include "ui/look/faces.h"
#include "ui/mode_panels.h"
#include "ui/panel_view.h"
#include "ui/size_choice.h"
#include "ui/web_content.h"

// Xlib last: its macros (None, Status, Bool) would clash with the toolkit's
// and the tests' names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifndef QEV_ARTEFACT_DIR
#define QEV_ARTEFACT_DIR "test-artefacts"
#endif

namespace qev {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using std::chrono::milliseconds;

// What the display shows in `area` of the screen, read from the X server
// itself: the toolkit's screen context answers from its own buffers, which
// need not be what was last drawn.
wxImage Grab(const wxRect& area) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  wxImage image;
  if (XImage* shot = XGetImage(display, DefaultRootWindow(display), area.GetX(), area.GetY(), area.GetWidth(),
                               area.GetHeight(), AllPlanes, ZPixmap)) {
    image.Create(area.GetWidth(), area.GetHeight());
    for (int y = 0; y < area.GetHeight(); ++y)
      for (int x = 0; x < area.GetWidth(); ++x) {
        const unsigned long pixel = XGetPixel(shot, x, y);
        image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
      }
    XDestroyImage(shot);
  }
  XCloseDisplay(display);
  return image;
}

// The toolkit starts once per process (it cannot start again on another
// display), so the display and the toolkit are the suite's; each test has
// its own namespace, engine socket and window.
class QevWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::NamespacesUnavailable().empty()) return;
    display_ = new test::XDisplay();
    if (!display_->Ok()) {
      why_ = display_->Why();
      delete display_;
      display_ = nullptr;
      return;
    }
    // The window keeps its settings in a data folder of the tests' own.
    char folder[] = "/tmp/qevuw-config-XXXXXX";
    if (!mkdtemp(folder)) return;
    config_ = folder;
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    static int argc = 1;
    static char arg0[] = "test_uiwindow";
    static char* argv[] = {arg0, nullptr};
    wxApp::SetInstance(new wxApp);
    wxStarted_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    std::filesystem::create_directories(QEV_ARTEFACT_DIR);
  }
  static void TearDownTestSuite() {
    if (wxStarted_) wxEntryCleanup();
    wxStarted_ = false;
    delete display_;
    display_ = nullptr;
    if (!config_.empty()) std::filesystem::remove_all(config_);
  }

  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!display_) GTEST_SKIP() << why_;
    ASSERT_TRUE(wxStarted_);
    ns_ = std::make_unique<test::Netns>("qevuw");
    ASSERT_TRUE(ns_->Ok());
  }
  void TearDown() override {
    if (wxStarted_) {
      for (wxWindow* w : wxTopLevelWindows) w->Destroy();
      Pump([] { return wxTopLevelWindows.empty(); });
    }
    engine_.reset();
    ns_.reset();
  }

  // --- the window's loop and the scripted engine ---------------------------

  // Runs the window's loop until `done`; false when it does not come in a
  // generous while.
  bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      wxTheApp->Yield(true);
      std::this_thread::sleep_for(milliseconds(10));
    }
    return done();
  }
  // Lets queued events and repaints run.
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      wxTheApp->Yield(true);
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  // The next line the window's link sent to the engine port; empty when none
  // comes.
  std::string Next() {
    if (!Pump([&] { return engine_->available() > 0; })) return {};
    char buffer[20000];
    return std::string(buffer, engine_->receive_from(asio::buffer(buffer), client_));
  }
  // The next line that starts with `prefix`, passing over the rest (the
  // model's own polling and the lines that follow an arena change).
  std::string NextStarting(const std::string& prefix) {
    for (std::string line; !(line = Next()).empty();)
      if (line.rfind(prefix, 0) == 0) return line;
    return {};
  }
  void Say(const std::string& line) { engine_->send_to(asio::buffer(line), client_); }
  // Says the lines and runs the loop until the model has them all.
  void SayAll(std::initializer_list<std::string> lines, const std::function<bool()>& done) {
    for (const std::string& line : lines) Say(line);
    ASSERT_TRUE(Pump(done));
    Settle();
  }

  // Opens the window inside the namespace and walks the attachment.
  void Open() {
    {
      test::InNamespace inside(ns_->Name());
      ASSERT_TRUE(inside.Ok());
      engine_ = std::make_unique<udp::socket>(io_, udp::endpoint(asio::ip::address_v4::loopback(), 34522));
      options_.client.broadcast.reset();
      window_ = new CQevUIDlg(options_);
    }
    window_->Show();
    ASSERT_EQ(Next(), "QEV_CLIENT_DISCOVER;");
    Say("QEV_CLIENT_ENGINE_HERE;");
    ASSERT_EQ(NextStarting("QEV_CLIENT_ATTACH;"), "QEV_CLIENT_ATTACH;");
    Say("QEV_CLIENT_ATTACH;");
    ASSERT_EQ(Next(), "QEV_CLIENT_CAPS;03;");
    ASSERT_EQ(Next(), "QEV_CLIENT_GETSTATE;");
  }
  // Signed in as ann, in Arena mode at `arena`, which has a sub-arena
  // "Lobby": in an arena without any, the model shows the arena status
  // panel once the arena settles, and would change the info area under the
  // test's feet.
  void OpenInArena(const std::string& arena) {
    Open();
    if (HasFatalFailure()) return;
    SayAll({"QEV_CLIENT_USER_DATA;ann;", "QEV_CLIENT_CONNECTED_ARENA;", "QEV_CLIENT_VECTOR;" + arena + ";1;",
            "QEV_CLIENT_SUB_VECTOR;" + arena + "/Lobby;1;0;0;0;"},
           [&] { return Screen().List(ListId::kSubArenas).FindByName(L"Lobby") >= 0; });
  }

  // --- the window ----------------------------------------------------------

  UiScreen& Screen() { return window_->screen(); }
  CQevListView& View(ListId id) { return window_->View(id); }
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  static wxColour ToColour(Rgb rgb) { return wxColour(rgb.r, rgb.g, rgb.b); }

  // Moves the real pointer to a point of a window and clicks there.
  void ClickAt(wxWindow& window, const wxPoint& point) {
    wxUIActionSimulator pointer;
    pointer.MouseMove(window.ClientToScreen(point));
    Settle();
    pointer.MouseClick();
    Settle();
  }
  // Where the row button or fixed button with this tooltip is painted:
  // its row, kind and index, or row -1.
  struct Found {
    int row = -1;
    bool rowButton = false;
    int index = -1;
  };
  Found FindButton(ListId list, const std::wstring& tooltip, int fromRow = 0) {
    CQevList& rows = Screen().List(list);
    for (int row = fromRow; row < rows.Count(); ++row)
      for (bool rowButton : {false, true}) {
        const auto& buttons = rowButton ? rows.GetAt(row)->rowButtons : rows.GetAt(row)->fixedButtons;
        for (int i = 0; i < int(buttons.size()); ++i)
          if (buttons[i].tooltip == tooltip) return {row, rowButton, i};
      }
    return {};
  }
  // Clicks the painted button with this tooltip, with the real pointer.
  void ClickButton(ListId list, const std::wstring& tooltip, int fromRow = 0) {
    const Found found = FindButton(list, tooltip, fromRow);
    ASSERT_GE(found.row, 0) << "no button \"" << wxString(tooltip) << "\" in " << ListName(list);
    CQevListView& view = View(list);
    const wxRect rect = view.ButtonRect(found.row, found.rowButton, found.index);
    ClickAt(view, rect.GetPosition() + wxPoint(rect.GetWidth() / 2, rect.GetHeight() / 2));
  }
  // Which middle canvases are shown.
  std::set<std::string> ShownMiddle() {
    std::set<std::string> shown;
    for (ListId id : {ListId::kSignIn, ListId::kContacts, ListId::kFavourites, ListId::kSubArenas,
                      ListId::kArenaUsers, ListId::kOnlineContacts, ListId::kDevices, ListId::kDiagnostics})
      if (View(id).IsShown()) shown.insert(ListName(id));
    return shown;
  }

  // Saves the frame as it is on the display, and checks that it shows more
  // than a blank: a painted window has many colours.
  void Screenshot(const std::string& name) {
    window_->SyncScreen();
    window_->Refresh();
    window_->Update();
    Settle();
    const wxImage image = Grab(window_->GetScreenRect());
    ASSERT_TRUE(image.IsOk());
    const std::string path = std::string(QEV_ARTEFACT_DIR) + "/" + name;
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
    std::set<unsigned long> colours;
    for (int y = 0; y < image.GetHeight(); y += 2)
      for (int x = 0; x < image.GetWidth(); x += 2)
        colours.insert((image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y));
    EXPECT_GT(colours.size(), 20u) << name << " looks blank";
    last_ = image;
  }
  // The arena users list on screen, as EachModeAndViewShowsItsMiddleList
  // leaves it: carol reached through the relay and not encrypted, dave's
  // key changed.
  void LinkNotesArePainted() {
    CQevListView& users = View(ListId::kArenaUsers);
    const int carol = Screen().List(ListId::kArenaUsers).FindByName(L"carol");
    const int dave = Screen().List(ListId::kArenaUsers).FindByName(L"dave");
    ASSERT_GE(carol, 0);
    ASSERT_GE(dave, 0);
    // Above the ping, ending where it ends, clear of the buttons and the text.
    const RowGeometry row = users.GeometryOf(carol);
    ASSERT_FALSE(row.linkNote.IsEmpty());
    EXPECT_EQ(row.linkNote.GetRight(), row.qualityBar.GetRight());
    EXPECT_LE(row.linkNote.GetBottom(), row.qualityText.GetTop());
    EXPECT_GT(row.linkNote.GetTop(), users.ButtonRect(carol, false, 0).GetBottom());
    EXPECT_LT(row.text.GetRight(), row.linkNote.GetLeft());
    // dave's link never forms, so no ping; the warning stands, in red.
    const wxRect warning = users.GeometryOf(dave).linkNote;
    ASSERT_FALSE(warning.IsEmpty());
    bool red = false;
    for (int x = warning.GetLeft(); x <= warning.GetRight(); ++x)
      for (int y = warning.GetTop(); y <= warning.GetBottom(); ++y) {
        const wxColour c = PixelOf(users, {x, y});
        red = red || (c.Red() > 140 && c.Green() < 110 && c.Blue() < 110);
      }
    EXPECT_TRUE(red);
  }
  // What the display shows now at a point of a window.
  wxColour PixelNow(wxWindow& window, const wxPoint& point) {
    const wxImage pixel = Grab(wxRect(window.ClientToScreen(point), wxSize(1, 1)));
    return pixel.IsOk() ? wxColour(pixel.GetRed(0, 0), pixel.GetGreen(0, 0), pixel.GetBlue(0, 0)) : wxColour();
  }
  // A pixel of the last screenshot at a point of a window.
  wxColour PixelOf(wxWindow& window, const wxPoint& point) {
    const wxPoint at = window.ClientToScreen(point) - window_->GetScreenPosition();
    return wxColour(last_.GetRed(at.x, at.y), last_.GetGreen(at.x, at.y), last_.GetBlue(at.x, at.y));
  }

  // Pixels in `area` of a window, as the last screenshot shows it, that
  // differ visibly from `bitmap` laid on the ground its top-left pixel shows
  // (faces leave their corners clear; pictures are opaque).
  int Unlike(wxWindow& window, const wxRect& area, const wxBitmap& bitmap) {
    const wxImage image = bitmap.ConvertToImage();
    if (image.GetWidth() != area.GetWidth() || image.GetHeight() != area.GetHeight())
      return area.GetWidth() * area.GetHeight();
    const wxColour ground = PixelOf(window, area.GetTopLeft());
    int count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) {
        const int a = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
        auto mix = [a](int top, int bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
        const wxColour shown = PixelOf(window, area.GetTopLeft() + wxPoint(x, y));
        const int apart = std::max({std::abs(shown.Red() - mix(image.GetRed(x, y), ground.Red())),
                                    std::abs(shown.Green() - mix(image.GetGreen(x, y), ground.Green())),
                                    std::abs(shown.Blue() - mix(image.GetBlue(x, y), ground.Blue()))});
        count += apart >= 40;
      }
    return count;
  }

  static inline test::XDisplay* display_ = nullptr;
  static inline std::string why_;
  static inline std::string config_;
  static inline bool wxStarted_ = false;
  std::unique_ptr<test::Netns> ns_;
  asio::io_context io_;
  std::unique_ptr<udp::socket> engine_;
  udp::endpoint client_;
  CQevUIDlg* window_ = nullptr;
  WindowOptions options_;  // set before Open()
  wxImage last_;

  // Opens the chat pane through its expand button and the engine's answer
  // naming `room`.
  void OpenChat(const std::string& room) {
    auto* chatExpand = wxWindow::FindWindowByName("chatExpand", window_);
    ASSERT_NE(chatExpand, nullptr);
    ClickAt(*chatExpand, {3, 25});
    ASSERT_EQ(NextStarting("QEV_CLIENT_CHATMODE;"), "QEV_CLIENT_CHATMODE;" + room + ";");
    Say("QEV_CLIENT_CHATMODE;" + room + ";");
    ASSERT_TRUE(Pump([&] { return window_->chatOpen(); }));
    Settle();
  }
  // Where a text starts in the chat text, or -1.
  long ChatPosition(const wxString& text) {
    const int at = window_->chatText().GetValue().Find(text);
    return at == wxNOT_FOUND ? -1 : at;
  }
};

// The sign-in row is painted with its fields as real edit controls: typing,
// Tab between them and Enter sign in; the row's list is cleared from inside
// the field's own Enter handler without harm, and closing detaches.
TEST_F(QevWindow, SignInFieldsTakeTypingTabAndEnter) {
  Open();
  ASSERT_FALSE(HasFatalFailure());
  Say("QEV_CLIENT_NOT_LOGGED_IN;;;0;");
  CQevListView& signIn = View(ListId::kSignIn);
  ASSERT_TRUE(Pump([&] { return signIn.TextLine(0, 1) != nullptr; }));
  Settle();
  EXPECT_EQ(ShownMiddle(), std::set<std::string>{"signInList"});
  wxTextCtrl* user = signIn.TextLine(0, 0);
  wxTextCtrl* password = signIn.TextLine(0, 1);
  EXPECT_EQ(user->GetName(), "Nomen (Username)");
  EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));

  wxUIActionSimulator keys;
  const RowGeometry row = signIn.GeometryOf(0);
  ClickAt(signIn, row.controls[0].GetPosition() + wxPoint(10, row.controls[0].GetHeight() / 2));
  ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == user; }));
  keys.Text("ann");
  keys.Char(WXK_TAB);
  ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == password; }));
  EXPECT_EQ(user->GetValue(), "ann");

  Screenshot("qevui-signin.png");
  // The row's fill where no field covers it, and the picture's frame.
  const wxColour fill = PixelOf(signIn, {row.row.GetRight() - 30, row.row.GetY() + 25});
  const CQevPanel& panel = *Screen().List(ListId::kSignIn).GetAt(0);
  EXPECT_TRUE(fill == ToColour(panel.fill) || fill == ToColour(panel.selectedFill)) << fill.GetAsString(wxC2S_CSS_SYNTAX);
  EXPECT_EQ(PixelOf(signIn, {row.picture.GetX(), row.picture.GetY() + 20}).GetAsString(wxC2S_CSS_SYNTAX),
            "rgb(128, 128, 128)");

  keys.Text("secret");
  ASSERT_TRUE(Pump([&] { return password->GetValue() == "secret"; }));
  keys.Char(WXK_RETURN);
  EXPECT_EQ(Next(), "QEV_CLIENT_LOGIN;ann;secret;");
  EXPECT_TRUE(Pump([&] { return signIn.TextLine(0, 0) == nullptr; }));

  static_cast<wxWindow*>(window_)->Close();
  EXPECT_EQ(NextStarting("QEV_CLIENT_DETACH;"), "QEV_CLIENT_DETACH;");
}

// Each mode and view shows its own list between header and info area; the
// header's view buttons, clicked where they are painted, step the views.
TEST_F(QevWindow, EachModeAndViewShowsItsMiddleList) {
  OpenInArena("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  // A picture already in the arena cache is drawn in place of the stand-in.
  wxImage red(50, 50);
  red.SetRGB(wxRect(0, 0, 50, 50), 200, 30, 30);
  ASSERT_TRUE(red.SaveFile(config_ + "/Selvo Qev/avatarcache/arenacache/arena_halo_maps.jpg", wxBITMAP_TYPE_JPEG));
  SayAll({"QEV_CLIENT_SUB_VECTOR;Arena/Halo/Maps;12;3;0;0;", "QEV_CLIENT_SUB_VECTOR;Arena/Halo/Ranked;-1;-1;0;0;",
          "QEV_CLIENT_USER_SUB_VECTOR;Arena/Halo/bob;2;0;1;8;Late night games;",
          "QEV_CLIENT_JOINS_VECTOR;carol;", "QEV_CLIENT_JOINS_VECTOR;dave;",
          "QEV_CLIENT_ARENA_PING;carol;80;2;4;Hosting;", "QEV_CLIENT_REMOTE_ARENA_DEVICE;carol;0050F2A1B2C3;",
          "QEV_CLIENT_REMOTE_ARENA_DEVICE;carol;0009BF010203;", "QEV_CLIENT_LINK_PATH;carol;1;",
          "QEV_CLIENT_LINK_SEAL;carol;0;", "QEV_CLIENT_LINK_SEAL;dave;2;", "QEV_CLIENT_ADD_CONTACT;erin;",
          "QEV_CLIENT_ADD_CONTACT;frank;", "QEV_CLIENT_CONTACT_ONLINE;erin;",
          "QEV_CLIENT_CONTACT_PING;erin;Arena/Halo;120;Arena/Halo;"},
         [&] { return Screen().List(ListId::kOnlineContacts).FindByName(L"erin") >= 0; });
  // A favourite through the row's star and the info panel's confirmation.
  ClickButton(ListId::kSubArenas, L"Add to Favorites", Screen().List(ListId::kSubArenas).FindByName(L"Maps"));
  ASSERT_TRUE(Pump([&] { return FindButton(ListId::kInfo, L"Add Favorite").row == 0; }));
  Settle();
  ClickButton(ListId::kInfo, L"Add Favorite");
  ASSERT_TRUE(Pump([&] { return Screen().List(ListId::kFavourites).FindByName(L"Maps") >= 0; }));

  struct Step {
    ArenaView view;
    const char* list;
    const char* screenshot;
  };
  const Step arena[] = {
      {ArenaView::kSubArenas, "subArenaList", "qevui-arena-subarenas.png"},
      {ArenaView::kArenaUsers, "arenaUserList", "qevui-arena-users.png"},
      {ArenaView::kFavourites, "favouriteList", "qevui-arena-favourites.png"},
      {ArenaView::kOnlineContacts, "onlineContactList", "qevui-arena-online-contacts.png"},
      {ArenaView::kSubArenas, "subArenaList", nullptr},
  };
  for (size_t i = 0; i < std::size(arena); ++i) {
    SCOPED_TRACE(arena[i].list);
    if (i > 0) ClickButton(ListId::kHeader, L"Switch Arena view");
    ASSERT_TRUE(Pump([&] { return Screen().arenaView() == arena[i].view; }));
    Settle();
    EXPECT_EQ(ShownMiddle(), std::set<std::string>{arena[i].list});
    if (arena[i].screenshot) Screenshot(arena[i].screenshot);
    if (arena[i].view == ArenaView::kArenaUsers) LinkNotesArePainted();
  }
  CQevListView& subArenas = View(ListId::kSubArenas);
  const wxRect maps = subArenas.GeometryOf(Screen().List(ListId::kSubArenas).FindByName(L"Maps")).picture;
  const wxColour drawn = PixelNow(subArenas, maps.GetPosition() + wxPoint(25, 25));
  EXPECT_NEAR(drawn.Red(), 200, 8);
  EXPECT_NEAR(drawn.Green(), 30, 8);
  EXPECT_NEAR(drawn.Blue(), 30, 8);
  // The arena user with a ping shows its link quality in the row's corner.
  CQevListView& users = View(ListId::kArenaUsers);
  const int carol = Screen().List(ListId::kArenaUsers).FindByName(L"carol");
  ASSERT_GE(carol, 0);
  EXPECT_FALSE(users.GeometryOf(carol).qualityBar.IsEmpty());

  ClickButton(ListId::kHeader, L"Switch to Messenger Mode");
  EXPECT_EQ(NextStarting("QEV_CLIENT_VECTOR;"), "QEV_CLIENT_VECTOR;;;");
  SayAll({"QEV_CLIENT_VECTOR;;0;", "QEV_CLIENT_CONNECTED_MESSENGER;"},
         [&] { return Screen().mode() == UiMode::kMessenger; });
  EXPECT_EQ(ShownMiddle(), std::set<std::string>{"contactList"});
  Screenshot("qevui-messenger.png");
  ClickButton(ListId::kHeader, L"Switch Messenger view");
  ASSERT_TRUE(Pump([&] { return Screen().messengerView() == MessengerView::kFavourites; }));
  Settle();
  EXPECT_EQ(ShownMiddle(), std::set<std::string>{"favouriteList"});

  ClickButton(ListId::kHeader, L"Switch to Diagnostics Mode");
  ASSERT_TRUE(Pump([&] { return Screen().mode() == UiMode::kDiagnostics; }));
  Settle();
  EXPECT_EQ(ShownMiddle(), std::set<std::string>{"diagnosticsList"});
  ClickButton(ListId::kHeader, L"Switch Diagnostics view");
  ASSERT_TRUE(Pump([&] { return Screen().diagnosticsView() == DiagnosticsView::kDevices; }));
  Settle();
  EXPECT_EQ(ShownMiddle(), std::set<std::string>{"deviceList"});
}

// An arena user who hosts says so beside the player count, in the row's
// text, whole: with the most players the arena status offers, the words
// still fit the row's lines.
TEST_F(QevWindow, ArenaUsersWhoHostSaySo) {
  OpenInArena("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  SayAll({"QEV_CLIENT_JOINS_VECTOR;carol;", "QEV_CLIENT_JOINS_VECTOR;dave;", "QEV_CLIENT_JOINS_VECTOR;erin;",
          "QEV_CLIENT_ARENA_PING;carol;80;2;4;Hosting;", "QEV_CLIENT_REMOTE_ARENA_DEVICE;carol;0050F2A1B2C3;",
          "QEV_CLIENT_ARENA_PING;dave;120;3;8;Server;", "QEV_CLIENT_ARENA_PING;erin;60;1;1;Looking;"},
         [&] {
           const int erin = Screen().List(ListId::kArenaUsers).FindByName(L"erin");
           return erin >= 0 && Screen().List(ListId::kArenaUsers).GetAt(erin)->quality.has_value();
         });
  ClickButton(ListId::kHeader, L"Switch Arena view");
  ASSERT_TRUE(Pump([&] { return Screen().arenaView() == ArenaView::kArenaUsers; }));
  Settle();
  Screenshot("qevui-arena-hosting.png");
  CQevListView& users = View(ListId::kArenaUsers);
  struct Case {
    const wchar_t* user;
    const wchar_t* says;  // empty: nothing of hosting
  };
  for (const Case& c : {Case{L"carol", L"Hosting"}, Case{L"dave", L"Server"}, Case{L"erin", L""}}) {
    SCOPED_TRACE(wxString(c.user).ToStdString());
    const int row = Screen().List(ListId::kArenaUsers).FindByName(c.user);
    ASSERT_GE(row, 0);
    const RowGeometry g = users.GeometryOf(row);
    wxString drawn;
    for (const wxString& line : g.textLines) drawn += line + " ";
    EXPECT_EQ(drawn.Find("Players - ") != wxNOT_FOUND, *c.says != 0) << drawn;
    if (*c.says) EXPECT_NE(drawn.Find(wxString("Players - ") + c.says), wxNOT_FOUND) << drawn;
    // Every line the row's text needs has room in the row: nothing clipped.
    EXPECT_EQ(g.text.GetHeight(), int(g.textLines.size()) * g.lineHeight) << drawn;
  }
}

// Header and row buttons, clicked where they are painted, send their lines;
// hovering one shows its tooltip.
TEST_F(QevWindow, PaintedButtonsSendTheirLines) {
  OpenInArena("Arena/Halo/Maps");
  ASSERT_FALSE(HasFatalFailure());
  SayAll({"QEV_CLIENT_SUB_VECTOR;Arena/Halo/Maps/Blood Gulch;4;0;0;0;",
          "QEV_CLIENT_SUB_VECTOR;Arena/Halo/Maps/Sidewinder;7;1;0;0;"},
         [&] { return Screen().List(ListId::kSubArenas).FindByName(L"Sidewinder") >= 0; });

  struct Case {
    ListId list;
    const wchar_t* tooltip;
    int fromRow;
    const char* line;
  };
  const int sidewinder = Screen().List(ListId::kSubArenas).FindByName(L"Sidewinder");
  // The row under the pointer is selected and painted in its selected fill.
  CQevListView& subArenas = View(ListId::kSubArenas);
  const wxRect rect = subArenas.RowRect(sidewinder);
  const wxPoint blank = rect.GetPosition() + wxPoint(rect.GetWidth() - 40, rect.GetHeight() / 2 + 4);
  wxUIActionSimulator().MouseMove(subArenas.ClientToScreen(blank));
  ASSERT_TRUE(Pump([&] { return subArenas.SelectedRow() == sidewinder; }));
  Settle();
  const CQevPanel& row = *Screen().List(ListId::kSubArenas).GetAt(sidewinder);
  EXPECT_EQ(PixelNow(subArenas, blank).GetRGB(), ToColour(row.selectedFill).GetRGB());
  EXPECT_FALSE(row.selectedFill == row.fill);

  for (const Case& c : {Case{ListId::kHeader, L"Go to the home Arena", 0, "QEV_CLIENT_VECTOR;Arena;;"},
                        Case{ListId::kHeader, L"Go back to the previous Arena", 0, "QEV_CLIENT_VECTOR;Arena/Halo;;"},
                        Case{ListId::kSubArenas, L"Enter this Arena", sidewinder,
                             "QEV_CLIENT_VECTOR;Arena/Halo/Maps/Sidewinder;;"},
                        Case{ListId::kHeader, L"Switch to Messenger Mode", 0, "QEV_CLIENT_VECTOR;;;"}}) {
    SCOPED_TRACE(wxString(c.tooltip).ToStdString());
    ClickButton(c.list, c.tooltip, c.fromRow);
    EXPECT_EQ(NextStarting("QEV_CLIENT_VECTOR;"), c.line);
  }

  // The pointer rests on the last button it clicked: its tooltip is up.
  EXPECT_EQ(View(ListId::kHeader).GetToolTipText(), "Switch to Messenger Mode");
}

// An info panel's choice and fields write back to its row: the private arena
// goes out with the chosen size and the typed description on Enter.
TEST_F(QevWindow, InfoPanelChoiceAndFieldsWriteBack) {
  OpenInArena("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  ClickButton(ListId::kHeader, L"Create a Private Arena");
  CQevListView& info = View(ListId::kInfo);
  ASSERT_TRUE(Pump([&] { return info.TextLine(0, 1) != nullptr && info.Combo(0, 0) != nullptr; }));
  Settle();
  wxChoice* players = info.Combo(0, 0);
  EXPECT_EQ(players->GetName(), "Maximum Players");
  EXPECT_EQ(players->GetStringSelection(), "Unlimited");
  // A popup menu is the toolkit's own; the choice is made as its event.
  players->SetSelection(players->FindString("4 people"));
  wxCommandEvent chosen(wxEVT_CHOICE, players->GetId());
  chosen.SetEventObject(players);
  chosen.SetInt(players->GetSelection());
  players->ProcessWindowEvent(chosen);

  const RowGeometry row = info.GeometryOf(0);
  const wxRect description = row.controls[1];  // after the one combo
  ClickAt(info, description.GetPosition() + wxPoint(10, description.GetHeight() / 2));
  ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == info.TextLine(0, 0); }));
  wxUIActionSimulator keys;
  keys.Text("late night");
  ASSERT_TRUE(Pump([&] { return info.TextLine(0, 0)->GetValue() == "late night"; }));
  Screenshot("qevui-create-arena.png");
  // Room in the panel: the fields apart from each other and their labels,
  // the last well clear of the bottom edge and of the row's buttons.
  {
    const wxRect panel = info.RowRect(0);
    ASSERT_EQ(row.controls.size(), 3u);
    ASSERT_EQ(row.labels.size(), 3u);
    for (size_t i = 0; i < row.controls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(panel.Contains(row.controls[i]));
      if (i > 0) {
        EXPECT_GT(row.controls[i].GetTop(), row.controls[i - 1].GetBottom());
        EXPECT_GT(row.controls[i].GetTop(), row.labels[i].y);
      }
    }
    const wxRect password = info.TextLine(0, 1)->GetRect();
    EXPECT_EQ(password, row.controls[2]);
    EXPECT_GE(panel.GetBottom() - password.GetBottom(), 12);
    EXPECT_FALSE(password.Intersects(info.ButtonRect(0, true, 1)));
  }
  keys.Char(WXK_RETURN);
  EXPECT_EQ(NextStarting("QEV_CLIENT_CREATE_VECTOR;"), "QEV_CLIENT_CREATE_VECTOR;4;late night;;");
}


// The chat pane widens the window to the desktop's width less 100 from the
// window's left edge and allows maximising; closing it gives back the narrow
// column even after a maximise. The info area's button hides the info list
// and the middle list takes its room.
TEST_F(QevWindow, ChatPaneAndInfoAreaChangeTheLayout) {
  OpenInArena("Arena");
  ASSERT_FALSE(HasFatalFailure());
  wxWindow& frame = *window_;
  EXPECT_EQ(frame.GetSize().GetWidth(), CQevUIDlg::kCollapsedWidth);
  EXPECT_EQ(frame.GetPosition(), wxPoint(45, 50));
  EXPECT_EQ(frame.GetSize().GetHeight(), wxGetClientDisplayRect().GetHeight() - 125);
  EXPECT_FALSE(frame.HasFlag(wxMAXIMIZE_BOX));

  // The expand button asks the engine for the arena's room; the pane opens
  // when the engine names it.
  auto* chatExpand = wxWindow::FindWindowByName("chatExpand", window_);
  ASSERT_NE(chatExpand, nullptr);
  ClickAt(*chatExpand, {3, 25});
  EXPECT_EQ(NextStarting("QEV_CLIENT_CHATMODE;"), "QEV_CLIENT_CHATMODE;Arena;");
  EXPECT_FALSE(window_->chatOpen());
  Say("QEV_CLIENT_CHATMODE;Arena;");
  ASSERT_TRUE(Pump([&] { return window_->chatOpen(); }));
  const wxRect desktop = wxGetClientDisplayRect();
  const int open = desktop.GetWidth() - 100 - frame.GetPosition().x;
  EXPECT_TRUE(Pump([&] { return frame.GetSize().GetWidth() == std::max(open, CQevUIDlg::kOpenMinWidth); }))
      << frame.GetSize().GetWidth();
  EXPECT_TRUE(frame.HasFlag(wxMAXIMIZE_BOX));
  EXPECT_TRUE(View(ListId::kChatHeader).IsShown());
  EXPECT_TRUE(View(ListId::kChatMembers).IsShown());
  EXPECT_EQ(View(ListId::kChatMembers).GetSize().GetWidth(), CQevUIDlg::kMemberWidth);
  auto* fontSize = dynamic_cast<CQevSizeChoice*>(wxWindow::FindWindowByName("fontSize", window_));
  ASSERT_NE(fontSize, nullptr);
  EXPECT_EQ(fontSize->GetSelection(), Screen().fontSize());
  // In line with the header's buttons and as high, left of the leftmost,
  // and wide enough for its longest size.
  {
    const CQevPanel* header = Screen().List(ListId::kChatHeader).GetAt(0);
    ASSERT_NE(header, nullptr);
    const wxRect leftmost = View(ListId::kChatHeader).ButtonRect(0, true, int(header->rowButtons.size()) - 1);
    const wxRect choice = fontSize->GetRect();
    EXPECT_NEAR(choice.GetHeight(), leftmost.GetHeight(), 1);
    EXPECT_NEAR(choice.GetY() + choice.GetHeight() / 2.0, leftmost.GetY() + leftmost.GetHeight() / 2.0, 1);
    EXPECT_LT(choice.GetRight(), leftmost.GetLeft());
    for (const wchar_t* size : UiScreen::kFontSizes)
      EXPECT_LT(fontSize->GetTextExtent(size).GetWidth(), choice.GetWidth()) << wxString(size);
  }
  // The font size goes to the model and to the chat text: 220 twips, 11 pt.
  fontSize->SetSelection(3);
  wxCommandEvent chosen(wxEVT_CHOICE, fontSize->GetId());
  chosen.SetEventObject(fontSize);
  chosen.SetInt(3);
  fontSize->ProcessWindowEvent(chosen);
  EXPECT_EQ(Screen().fontSize(), 3);
  auto* chatText = wxWindow::FindWindowByName("chatText", window_);
  ASSERT_NE(chatText, nullptr);
  EXPECT_DOUBLE_EQ(chatText->GetFont().GetFractionalPointSize(), 11.0);

  // While open the window may not become narrower than 595.
  frame.SetSize(400, frame.GetSize().GetHeight());
  Settle();
  EXPECT_GE(frame.GetSize().GetWidth(), CQevUIDlg::kOpenMinWidth);

  frame.SetSize(desktop.GetWidth() - frame.GetPosition().x, frame.GetSize().GetHeight());
  window_->Maximize(true);
  Settle();
  ClickAt(*chatExpand, {3, 25});
  EXPECT_EQ(NextStarting("QEV_CLIENT_CHATMODE;"), "QEV_CLIENT_CHATMODE;;");
  Say("QEV_CLIENT_CHATMODE;;");
  ASSERT_TRUE(Pump([&] { return !window_->chatOpen(); }));
  EXPECT_TRUE(Pump([&] { return frame.GetSize().GetWidth() == CQevUIDlg::kCollapsedWidth; }))
      << frame.GetSize().GetWidth();
  EXPECT_FALSE(frame.HasFlag(wxMAXIMIZE_BOX));
  EXPECT_FALSE(View(ListId::kChatMembers).IsShown());
  // Closed, the width is held; the height never goes below three header
  // rows and 215.
  frame.SetSize(500, 200);
  Settle();
  EXPECT_EQ(frame.GetSize().GetWidth(), CQevUIDlg::kCollapsedWidth);
  EXPECT_EQ(frame.GetSize().GetHeight(), 3 * 60 + 215);
  frame.SetSize(CQevUIDlg::kCollapsedWidth, wxGetClientDisplayRect().GetHeight() - 125);
  Settle();

  CQevListView& middle = View(Screen().MiddleList());
  CQevListView& info = View(ListId::kInfo);
  const int height = frame.GetClientSize().GetHeight();
  EXPECT_EQ(middle.GetRect(), wxRect(5, 70, 261, height - 6 - 164 - 5 - 70));
  EXPECT_EQ(info.GetRect(), wxRect(5, height - 6 - 164, 261, 164));
  auto* infoExpand = wxWindow::FindWindowByName("infoExpand", window_);
  ASSERT_NE(infoExpand, nullptr);
  EXPECT_EQ(infoExpand->GetRect(), wxRect(112, height - 6, 50, 6));
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown again" : "hidden");
    ClickAt(*infoExpand, {25, 3});
    ASSERT_TRUE(Pump([&] { return Screen().infoShown() == shown; }));
    Settle();
    EXPECT_EQ(info.IsShown(), shown);
    EXPECT_EQ(middle.GetRect().GetBottom() + 1, shown ? height - 6 - 164 - 5 : height - 6);
  }
}

// Chat lines appear in the chat text in their styles (colour and weight),
// pieces of one line joined; Enter sends the input with ";" on the wire as
// code 2, and the relayed line shows ";" again; with the Enter option on,
// Enter breaks the line and only the chat button sends. A link opens
// outside the window; the chat saves as rich text.
TEST_F(QevWindow, ChatTextStylesInputAndSaving) {
  std::vector<std::string> outside;
  options_.openInBrowser = [&outside](const std::string& address) { outside.push_back(address); };
  OpenInArena("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  OpenChat("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  SayAll({"QEV_CLIENT_ADMIN_PRIVILEGES;root/;", "QEV_CLIENT_JOINS_CHAT;Arena/Halo;bob;",
          "QEV_CLIENT_JOINS_CHAT;Arena/Halo;root;", "QEV_CLIENT_JOINS_CHAT;Arena/Halo;ann;",
          "QEV_CLIENT_CHAT2;Arena/Halo;Qev Orbital Mesh;Welcome to;0;1;",
          "QEV_CLIENT_CHAT2;Arena/Halo;Qev Orbital Mesh; Halo;1;0;", "QEV_CLIENT_CHAT;Arena/Halo;bob;anyone up?;",
          "QEV_CLIENT_CHAT;Arena/Halo;root;be nice;", "QEV_CLIENT_CHAT;Arena/Halo;bob;see http://127.0.0.1:9/maps now;"},
         [&] { return ChatPosition("maps now") >= 0; });
  CQevChatText& text = window_->chatText();
  EXPECT_EQ(text.GetValue(),
            "Welcome to Halo\n\nbob: anyone up?\nroot: be nice\nbob: see http://127.0.0.1:9/maps now\n");

  struct Styled {
    const char* text;
    int style;
  };
  for (const Styled& c : {Styled{"Welcome", 5}, Styled{"bob: ", 7}, Styled{"anyone", 2}, Styled{"root: ", 5},
                          Styled{"be nice", 6}}) {
    SCOPED_TRACE(c.text);
    wxTextAttr attr;
    ASSERT_TRUE(text.GetStyle(ChatPosition(c.text) + 1, attr));
    const ChatStyle& want = kChatStyles[c.style];
    EXPECT_EQ(attr.GetTextColour().GetRGB(), wxColour(want.colour.r, want.colour.g, want.colour.b).GetRGB());
    EXPECT_EQ(attr.GetFont().GetWeight() == wxFONTWEIGHT_BOLD, want.bold);
  }
  // The link is drawn as one, underlined in the link colour at the piece's
  // size; the words round it are not.
  struct Drawn {
    const char* text;
    bool link;
  };
  for (const Drawn& c : {Drawn{"http://", true}, Drawn{"9/maps", true}, Drawn{"see http", false},
                         Drawn{" now", false}}) {
    SCOPED_TRACE(c.text);
    wxTextAttr attr;
    ASSERT_TRUE(text.GetStyle(ChatPosition(c.text) + 1, attr));
    EXPECT_EQ(attr.GetFont().GetUnderlined(), c.link);
    EXPECT_EQ(attr.GetTextColour().GetRGB() == LinkColour().GetRGB(), c.link);
    EXPECT_EQ(attr.GetFont().GetWeight() == wxFONTWEIGHT_BOLD, kChatStyles[2].bold);
  }
  Screenshot("qevui-chat-pane.png");

  // Each member's small picture lies whole in its row, as far in from the
  // row's left as from its top (the inset of every row's picture), and the
  // name starts after it.
  CQevListView& members = View(ListId::kChatMembers);
  ASSERT_EQ(Screen().List(ListId::kChatMembers).Count(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const RowGeometry row = members.GeometryOf(i);
    EXPECT_EQ(row.picture.GetSize(), wxSize(RowGeometry::kSmallPictureSize, RowGeometry::kSmallPictureSize));
    EXPECT_TRUE(row.row.Contains(row.picture)) << row.picture.GetBottom() << " below " << row.row.GetBottom();
    EXPECT_EQ(row.picture.GetLeft() - row.row.GetLeft(), RowGeometry::kPictureInset);
    EXPECT_EQ(row.picture.GetTop() - row.row.GetTop(), RowGeometry::kPictureInset);
    EXPECT_EQ(row.title.GetLeft(), row.picture.GetRight() + 1 + RowGeometry::kPictureInset);
    EXPECT_LE(Unlike(members, row.picture, PictureBitmap(PictureKind::kUser, RowGeometry::kSmallPictureSize)), 4);
  }

  // The header's Enter and timestamps toggles show faces of their own, not
  // the send arrow and the member's "Info" they once borrowed.
  struct Toggle {
    const wchar_t* tooltip;
    Face face, replaced;
  };
  for (const Toggle& t : {Toggle{L"Toggle <enter> behaviour", Face::kEnterBehaviour, Face::kGo},
                          Toggle{L"Toggle timestamps", Face::kTimestamps, Face::kInfo}}) {
    SCOPED_TRACE(wxString(t.tooltip).ToStdString());
    const Found found = FindButton(ListId::kChatHeader, t.tooltip);
    ASSERT_GE(found.row, 0);
    const bool marked = Screen().List(ListId::kChatHeader).GetAt(found.row)->rowButtons[found.index].marked;
    const wxRect where = View(ListId::kChatHeader).ButtonRect(found.row, found.rowButton, found.index);
    EXPECT_LE(Unlike(View(ListId::kChatHeader), where, FaceBitmap(t.face, marked)), 4);
    EXPECT_GE(Unlike(View(ListId::kChatHeader), where, FaceBitmap(t.replaced, marked)), 40);
  }

  // The link, clicked where it is drawn.
  wxPoint link = text.PositionToCoords(ChatPosition("127.0.0.1") + 2);
  ASSERT_NE(link, wxDefaultPosition);
  ClickAt(text, link + wxPoint(0, 4));
  ASSERT_TRUE(Pump([&] { return !outside.empty(); }));
  EXPECT_EQ(outside.front(), "http://127.0.0.1:9/maps");

  // Saved as rich text; a folder that does not exist cannot take it.
  const std::string saved = config_ + "/chat.rtf";
  ASSERT_TRUE(window_->SaveChatTo(saved));
  std::ifstream file(saved, std::ios::binary);
  const std::string rtf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << rtf.substr(0, 40);
  EXPECT_NE(rtf.find("anyone up?"), std::string::npos);
  EXPECT_FALSE(WriteChatRtf(config_ + "/no such folder/chat.rtf", Screen().chatText(), 180));

  CQevChatInput& input = window_->chatInput();
  CQevChatButton& button = window_->chatButton();
  ClickAt(input, {20, 20});
  ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == &input; }));
  wxUIActionSimulator keys;
  keys.Text("a;b");
  ASSERT_TRUE(Pump([&] { return input.GetValue() == "a;b"; }));
  EXPECT_TRUE(button.marked());
  keys.Char(WXK_RETURN);
  EXPECT_EQ(NextStarting("QEV_CLIENT_CHAT;"), "QEV_CLIENT_CHAT;a\x02" "b;");
  EXPECT_TRUE(Pump([&] { return input.IsEmpty() && !button.marked(); }));
  SayAll({"QEV_CLIENT_CHAT;Arena/Halo;ann;a\x02" "b;"}, [&] { return ChatPosition("ann: a;b\n") >= 0; });
  wxTextAttr own;
  ASSERT_TRUE(text.GetStyle(ChatPosition("ann: a;b") + 1, own));
  EXPECT_EQ(own.GetTextColour().GetRGB(), wxColour(0, 128, 0).GetRGB());

  ClickButton(ListId::kChatHeader, L"Toggle <enter> behaviour");
  ASSERT_TRUE(Pump([&] { return Screen().chatOptions().enterInsertsBreak; }));
  ClickAt(input, {20, 20});
  keys.Text("x");
  keys.Char(WXK_RETURN);
  keys.Text("y");
  ASSERT_TRUE(Pump([&] { return input.GetValue() == "x\ny"; })) << input.GetValue();
  const wxRect send = button.ButtonRect();
  ClickAt(button, send.GetPosition() + wxPoint(8, 8));
  EXPECT_EQ(NextStarting("QEV_CLIENT_CHAT;"), "QEV_CLIENT_CHAT;x\ny;");

  // The field holds at most 255 characters, however they come.
  input.AppendText(wxString('z', 300));
  EXPECT_TRUE(Pump([&] { return input.GetValue().length() == CQevChatInput::kMaxLength; }))
      << input.GetValue().length();

  ClickButton(ListId::kChatHeader, L"Clear chat contents");
  EXPECT_TRUE(Pump([&] { return text.GetValue().empty(); }));
}

// A private message from a contact flashes its row's button; the contact
// row's button opens the panel with the history, Enter sends; another
// contact's button keeps flashing.
TEST_F(QevWindow, PrivateMessagePanelFromAContactRow) {
  Open();
  ASSERT_FALSE(HasFatalFailure());
  SayAll({"QEV_CLIENT_USER_DATA;ann;", "QEV_CLIENT_CONNECTED_MESSENGER;", "QEV_CLIENT_ADD_CONTACT;erin;",
          "QEV_CLIENT_ADD_CONTACT;frank;", "QEV_CLIENT_CONTACT_ONLINE;erin;", "QEV_CLIENT_CONTACT_ONLINE;frank;",
          "QEV_CLIENT_PM;erin;are you in\x02 halo?;", "QEV_CLIENT_PM;frank;ping;"},
         [&] { return FindButton(ListId::kContacts, L"Private message this user").row >= 0; });
  CQevList& contacts = Screen().List(ListId::kContacts);
  auto flashing = [&](const wchar_t* user) {
    const CQevBitmapButton* b = contacts.GetAt(contacts.FindByName(user))->Button(L"Private message this user");
    return b && b->flashing;
  };
  ASSERT_TRUE(Pump([&] { return flashing(L"erin") && flashing(L"frank"); }));

  ClickButton(ListId::kContacts, L"Private message this user", contacts.FindByName(L"erin"));
  CQevListView& info = View(ListId::kInfo);
  ASSERT_TRUE(Pump([&] { return info.TextLine(0, 0) != nullptr; }));
  EXPECT_EQ(Screen().List(ListId::kInfo).GetAt(0)->title, L"erin (PM)");
  EXPECT_EQ(Screen().List(ListId::kInfo).GetAt(0)->text, L"erin: are you in; halo?\r\n");
  EXPECT_FALSE(flashing(L"erin"));
  EXPECT_TRUE(flashing(L"frank"));
  ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == info.TextLine(0, 0); }));
  wxUIActionSimulator keys;
  keys.Text("on my way");
  ASSERT_TRUE(Pump([&] { return info.TextLine(0, 0) && info.TextLine(0, 0)->GetValue() == "on my way"; }));
  keys.Char(WXK_RETURN);
  EXPECT_EQ(NextStarting("QEV_CLIENT_PM;"), "QEV_CLIENT_PM;erin;on my way;");
  ASSERT_TRUE(Pump([&] {
    return Screen().List(ListId::kInfo).GetAt(0)->text == L"erin: are you in; halo?\r\nann: on my way\r\n";
  }));
  Screenshot("qevui-pm.png");
}

// A conversation longer than the info row keeps its newest lines and its
// reply field inside the row, before and after a reply; a profile's seven
// lines all show.
TEST_F(QevWindow, ALongConversationKeepsItsNewestLinesAndReplyField) {
  Open();
  ASSERT_FALSE(HasFatalFailure());
  SayAll({"QEV_CLIENT_USER_DATA;ann;", "QEV_CLIENT_CONNECTED_MESSENGER;", "QEV_CLIENT_ADD_CONTACT;erin;",
          "QEV_CLIENT_CONTACT_ONLINE;erin;"},
         [&] { return FindButton(ListId::kContacts, L"Private message this user").row >= 0; });
  for (int i = 1; i <= 30; ++i) Say("QEV_CLIENT_PM;erin;line " + std::to_string(i) + " of the story;");
  CQevList& contacts = Screen().List(ListId::kContacts);
  ASSERT_TRUE(Pump([&] {
    const auto* erin = dynamic_cast<const CQevMessengerOnlinePanel*>(contacts.GetAt(contacts.FindByName(L"erin")));
    return erin && erin->history.find(L"line 30 of") != std::wstring::npos;
  }));
  ClickButton(ListId::kContacts, L"Private message this user", contacts.FindByName(L"erin"));
  CQevListView& info = View(ListId::kInfo);
  ASSERT_TRUE(Pump([&] { return info.TextLine(0, 0) != nullptr; }));
  ASSERT_EQ(Screen().List(ListId::kInfo).GetAt(0)->kind, kPanelPrivateMessage);

  // The row, its text and its field inside the canvas; the text ends above
  // the field, with the newest line last; the older ones gave way.
  auto checkInside = [&](const wxString& newest) {
    const RowGeometry row = info.GeometryOf(0);
    const wxRect canvas(info.GetClientSize());
    EXPECT_TRUE(canvas.Contains(row.row)) << "the row runs out of the info area";
    ASSERT_FALSE(row.textLines.empty());
    EXPECT_EQ(row.textLines.back(), newest);
    EXPECT_GT(row.hiddenLines, 0);
    EXPECT_GE(row.text.GetTop(), row.title.GetBottom());
    ASSERT_EQ(row.controls.size(), 1u);
    EXPECT_LE(row.text.GetBottom(), row.controls[0].GetTop());
    EXPECT_LE(row.controls[0].GetBottom(), row.row.GetBottom());
    wxTextCtrl* field = info.TextLine(0, 0);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->IsShownOnScreen());
    EXPECT_EQ(field->GetRect(), row.controls[0]);
    EXPECT_TRUE(canvas.Contains(field->GetRect()));
    // The send and close buttons stay clear of the field.
    EXPECT_FALSE(field->GetRect().Intersects(info.ButtonRect(0, true, 0)));
  };
  checkInside("erin: line 30 of the story");
  if (HasFailure()) return;

  ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == info.TextLine(0, 0); }));
  wxUIActionSimulator keys;
  keys.Text("the end");
  ASSERT_TRUE(Pump([&] { return info.TextLine(0, 0) && info.TextLine(0, 0)->GetValue() == "the end"; }));
  keys.Char(WXK_RETURN);
  EXPECT_EQ(NextStarting("QEV_CLIENT_PM;"), "QEV_CLIENT_PM;erin;the end;");
  ASSERT_TRUE(Pump([&] { return info.GeometryOf(0).textLines.back() == "ann: the end"; }));
  Say("QEV_CLIENT_PM;erin;line 31 of the story;");
  ASSERT_TRUE(Pump([&] { return info.GeometryOf(0).textLines.back() == "erin: line 31 of the story"; }));
  window_->SyncScreen();
  Settle();
  checkInside("erin: line 31 of the story");
  Screenshot("qevui-pm-30-lines.png");

  // The text's lines are drawn in the row's last screenshot: ink on the
  // fill where the newest line stands, none below the field.
  const RowGeometry row = info.GeometryOf(0);
  const wxColour fill = ToColour(Screen().List(ListId::kInfo).GetAt(0)->fill);
  auto inked = [&](const wxRect& band) {
    for (int y = band.GetTop(); y <= band.GetBottom(); ++y)
      for (int x = band.GetLeft(); x <= band.GetRight(); ++x)
        if (PixelOf(info, {x, y}) != fill) return true;
    return false;
  };
  EXPECT_TRUE(inked(wxRect(row.text.GetLeft(), row.text.GetBottom() - row.lineHeight + 1, row.text.GetWidth(),
                           row.lineHeight)));

  // A profile's seven fields, a line each, all in the row.
  Screen().ShowProfile(L"erin");
  Say("QEV_CLIENT_USER_PROFILE;erin;25;Cable;Oslo;erin360;-;-;Halo 3;");
  ASSERT_TRUE(Pump([&] { return Screen().List(ListId::kInfo).GetAt(0)->text.find(L"Games") != std::wstring::npos; }));
  window_->SyncScreen();
  const RowGeometry profile = info.GeometryOf(0);
  EXPECT_EQ(profile.hiddenLines, 0);
  ASSERT_EQ(profile.textLines.size(), 7u);
  EXPECT_EQ(profile.textLines.front(), "Age: 25");
  EXPECT_EQ(profile.textLines.back(), "Games: Halo 3");
  EXPECT_LE(profile.text.GetBottom(), profile.row.GetBottom());
}

// Diagnostics rows show the metrics; device rows their family's text in the
// fill of their outcome.
TEST_F(QevWindow, DiagnosticsRowsAndDeviceColours) {
  OpenInArena("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  ClickButton(ListId::kHeader, L"Switch to Diagnostics Mode");
  ASSERT_TRUE(Pump([&] { return Screen().mode() == UiMode::kDiagnostics; }));
  SayAll({"QEV_CLIENT_METRICS;orb.example;Yes;203.0.113.7;3074;7.4.34;Linux;1;lan0-very-long-name;1;10;20;30;40;50;"
          "60;Ethernet;17;100;90;8;7;"},
         [&] { return Screen().List(ListId::kDiagnostics).GetAt(0)->text == L"Your orbital server is:\r\norb.example"; });
  EXPECT_EQ(Screen().List(ListId::kDiagnostics).GetAt(1)->text,
            L"Public IP: 203.0.113.7\r\nPublic Port: 3074\r\nNetwork Reachable: Yes");
  Screenshot("qevui-diagnostics.png");

  ClickButton(ListId::kHeader, L"Switch Diagnostics view");
  ASSERT_TRUE(Pump([&] { return Screen().diagnosticsView() == DiagnosticsView::kDevices; }));
  SayAll({"QEV_CLIENT_LOCAL_DEVICE;00125A0A0001;", "QEV_CLIENT_DHCP_FAILURE;0050F2000001;",
          "QEV_CLIENT_DHCP_FAILURE;0019C5000002;"},
         [&] { return Screen().List(ListId::kDevices).FindByName(L"0019C5000002") >= 0; });
  Screenshot("qevui-devices.png");
  CQevListView& devices = View(ListId::kDevices);
  struct Case {
    const wchar_t* address;
    wxColour fill;
  };
  for (const Case& c : {Case{L"00125A0A0001", wxColour(240, 240, 255)}, Case{L"0050F2000001", wxColour(255, 255, 160)},
                        Case{L"0019C5000002", wxColour(255, 240, 240)}}) {
    SCOPED_TRACE(wxString(c.address).ToStdString());
    const int row = Screen().List(ListId::kDevices).FindByName(c.address);
    ASSERT_GE(row, 0);
    ASSERT_NE(row, devices.SelectedRow());
    const wxRect rect = devices.RowRect(row);
    EXPECT_EQ(PixelOf(devices, {rect.GetRight() - 8, rect.GetBottom() - 4}).GetRGB(), c.fill.GetRGB());
  }
  // Each row shows its family's own drawing: an Xbox is not drawn as a
  // PlayStation, nor the other way round.
  struct Family {
    const wchar_t* address;
    PictureKind kind, other;
  };
  for (const Family& f : {Family{L"00125A0A0001", PictureKind::kXbox, PictureKind::kPlayStation},
                          Family{L"0019C5000002", PictureKind::kPlayStation, PictureKind::kXbox}}) {
    SCOPED_TRACE(wxString(f.address).ToStdString());
    const RowGeometry row = devices.GeometryOf(Screen().List(ListId::kDevices).FindByName(f.address));
    ASSERT_EQ(row.picture.GetSize(), wxSize(RowGeometry::kPictureSize, RowGeometry::kPictureSize));
    EXPECT_LE(Unlike(devices, row.picture, PictureBitmap(f.kind, RowGeometry::kPictureSize)), 10);
    EXPECT_GE(Unlike(devices, row.picture, PictureBitmap(f.other, RowGeometry::kPictureSize)), 300);
  }
}

// Without an embedded browser the content pages open outside, at the
// content host's addresses: the arena's page, the help, the sign-up page;
// the member list stays. Without a content host nothing opens.
TEST_F(QevWindow, WebPagesOpenOutsideWithoutAnEmbeddedBrowser) {
  std::vector<std::string> outside;
  options_.openInBrowser = [&outside](const std::string& address) { outside.push_back(address); };
  options_.contentAddress = "http://127.0.0.1:9";
  options_.embedWebPages = false;
  OpenInArena("Arena/Halo Wars");
  ASSERT_FALSE(HasFatalFailure());
  OpenChat("Arena/Halo Wars");
  ASSERT_FALSE(HasFatalFailure());
  ClickButton(ListId::kChatHeader, L"Toggle Web-Content");
  ClickButton(ListId::kHeader, L"Show Help");
  window_->OpenSignUp();
  EXPECT_EQ(outside, (std::vector<std::string>{
                         "http://127.0.0.1:9/legacyqevui/content.php?username=ann&arena=Arena/Halo%20Wars",
                         "http://127.0.0.1:9/legacyqevui/content.php?username=ann&arena=Arena/"
                         "Special%20Interest%20Arena/Technical%20Support",
                         "http://127.0.0.1:9/"}));
  EXPECT_FALSE(window_->webContentShown());
  EXPECT_TRUE(View(ListId::kChatMembers).IsShown());
}

TEST_F(QevWindow, WebPagesNeedAContentHost) {
  std::vector<std::string> outside;
  options_.openInBrowser = [&outside](const std::string& address) { outside.push_back(address); };
  OpenInArena("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  OpenChat("Arena/Halo");
  ASSERT_FALSE(HasFatalFailure());
  ClickButton(ListId::kChatHeader, L"Toggle Web-Content");
  window_->OpenSignUp();
  Settle();
  EXPECT_TRUE(outside.empty());
  EXPECT_FALSE(window_->webContentShown());
  EXPECT_EQ(wxWindow::FindWindowByName("signUp"), nullptr);
}

// The embedded content page takes the member list's place, 256 wide, the
// chat text and input narrowing; it follows the arena and goes on a second
// toggle. The sign-up dialog holds a browser of its own. The content host
// is a closed port on loopback: the addresses are the test, not the pages.
TEST_F(QevWindow, EmbeddedWebContentReplacesTheMemberList) {
  if (!EmbeddedBrowserAvailable()) GTEST_SKIP() << "the toolkit has no browser engine here";
  std::vector<std::string> outside;
  options_.openInBrowser = [&outside](const std::string& address) { outside.push_back(address); };
  options_.contentAddress = "http://127.0.0.1:9";
  OpenInArena("Arena/Halo Wars");
  ASSERT_FALSE(HasFatalFailure());
  OpenChat("Arena/Halo Wars");
  ASSERT_FALSE(HasFatalFailure());
  ClickButton(ListId::kChatHeader, L"Toggle Web-Content");
  if (!window_->webContent().view()) GTEST_SKIP() << "the browser engine does not start here";
  ASSERT_TRUE(Pump([&] { return window_->webContentShown(); }));
  Settle();
  EXPECT_TRUE(outside.empty());
  const std::string page = "http://127.0.0.1:9/legacyqevui/content.php?username=ann&arena=";
  EXPECT_EQ(window_->webContent().loaded(), page + "Arena/Halo%20Wars");

  const int width = window_->GetClientSize().GetWidth();
  auto rightGap = [&](wxWindow& w) { return width - (w.GetRect().GetRight() + 1); };
  wxWindow& web = *window_->webContent().view();
  EXPECT_TRUE(web.IsShown());
  EXPECT_FALSE(View(ListId::kChatMembers).IsShown());
  EXPECT_EQ(web.GetSize().GetWidth(), CQevUIDlg::kWebContentWidth);
  EXPECT_EQ(rightGap(web), 6);
  EXPECT_EQ(rightGap(window_->chatText()), 268);
  EXPECT_EQ(rightGap(window_->chatInput()), 308);

  SayAll({"QEV_CLIENT_VECTOR;Arena/Halo Wars/Lobby;1;"},
         [&] { return window_->webContent().loaded() == page + "Arena/Halo%20Wars/Lobby"; });

  ClickButton(ListId::kChatHeader, L"Toggle Web-Content");
  ASSERT_TRUE(Pump([&] { return !window_->webContentShown(); }));
  Settle();
  EXPECT_FALSE(web.IsShown());
  EXPECT_TRUE(View(ListId::kChatMembers).IsShown());
  EXPECT_EQ(rightGap(window_->chatText()), 172);
  EXPECT_EQ(rightGap(window_->chatInput()), 212);

  window_->OpenSignUp();
  auto* signUp = dynamic_cast<CQevSignUpDialog*>(wxWindow::FindWindowByName("signUp"));
  ASSERT_NE(signUp, nullptr);
  EXPECT_EQ(signUp->GetTitle(), "Register a new Nomen");
  EXPECT_EQ(signUp->GetSize(), wxSize(CQevSignUpDialog::kWidth, CQevSignUpDialog::kHeight));
  ASSERT_NE(signUp->view(), nullptr);
  EXPECT_EQ(signUp->view()->GetParent(), signUp);
  EXPECT_TRUE(outside.empty());
}

}  // namespace
}  // namespace qev
