// The engine's windows on a real X server (a private Xvfb display).

#include "engine/desktop/main_window.h"
#include "engine/desktop/upgrade_dialog.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/init.h>

#include <filesystem>
#include <thread>

namespace qev {
namespace {

// One Xvfb and one wx application for the whole program.
class Display : public ::testing::Environment {
 public:
  // Tries display numbers from a random start in 90–189, skipping any whose socket file exists. It
  // waits up to 100 × 50 ms = 5 s for the new server's socket, then points DISPLAY at it. The loop
  // ends once a server has been started.
  void SetUp() override {
    for (int n = 90 + std::rand() % 100; !server_; ++n) {
      std::string name = ":" + std::to_string(n);
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      server_ = std::make_unique<test::Process>(
          "", std::vector<std::string>{"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
          std::map<std::string, std::string>{}, "/dev/null");
      for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      setenv("DISPLAY", name.c_str(), 1);
    }
    // Static, so argc and argv outlive SetUp; wxEntryStart takes argc by reference.
    static int argc = 1;
    static char arg0[] = "test_desktop";
    static char* argv[] = {arg0, nullptr};
    wxApp::SetInstance(new wxApp);
    // ok_ records whether wx started; each test asserts it first.
    ok_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }
  // wx is shut down before Xvfb, and only if it started.
  void TearDown() override {
    if (ok_) wxEntryCleanup();
    server_.reset();
  }
  static bool ok_;

 private:
  std::unique_ptr<test::Process> server_;
};
bool Display::ok_ = false;

// Runs the wx loop until `done` or two seconds have passed.
void Pump(const std::function<bool()>& done) {
  // 200 rounds of 10 ms give the two-second limit; Yield(true) handles pending events without
  // waiting for user input.
  for (int i = 0; i < 200 && !done(); ++i) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// CallAfter runs the click only once the modal loop is running, so ShowModal returns that button's
// result: 1 for continue, 0 for exit.
TEST(UpgradeDialog, ButtonsGiveTheirResults) {
  ASSERT_TRUE(Display::ok_);
  struct Case {
    int button;
    int result;
  } cases[] = {{upgradedialog::kContinue, 1}, {upgradedialog::kExit, 0}};
  for (const auto& c : cases) {
    upgradedialog dialog("Upgrade", "A newer version is available.", nullptr);
    dialog.CallAfter([&dialog, &c] {
      wxCommandEvent click(wxEVT_BUTTON, c.button);
      dialog.FindWindow(c.button)->GetEventHandler()->ProcessEvent(click);
    });
    EXPECT_EQ(dialog.ShowModal(), c.result) << c.button;
  }
}

TEST(Balloon, SitsAtTheBottomRightOfTheScreen) {
  ASSERT_TRUE(Display::ok_);
  ShowBalloon(L"Qev Engine", L"The Qev Engine has started.", 5000);
  wxWindow* balloon = nullptr;
  // The balloon is taken as the last shown top-level window.
  Pump([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (w->IsShown()) balloon = w;
    return balloon != nullptr;
  });
  ASSERT_NE(balloon, nullptr);
  wxRect screen = wxDisplay(0u).GetGeometry();
  wxRect r = balloon->GetRect();
  // GetRight and GetBottom are inclusive, hence the +1. The balloon's edges must be within 4 px of
  // a 2 px inset from the screen's bottom-right corner.
  EXPECT_NEAR(r.GetRight() + 1, screen.GetRight() + 1 - 2, 4);
  EXPECT_NEAR(r.GetBottom() + 1, screen.GetBottom() + 1 - 2, 4);
  balloon->Destroy();
}

TEST(MainWindow, SplashIsTheMainWindowAndAClickHidesIt) {
  ASSERT_TRUE(Display::ok_);
  auto* window = new MainWindow(L"7.4.34", DesktopActions{});
  window->Show();
  Pump([&] { return window->IsShownOnScreen(); });
  EXPECT_EQ(window->GetId(), MainWindow::kWindowId);
  EXPECT_GE(window->GetClientSize().GetWidth(), 300);
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  click.SetEventObject(window);
  // A left click on the splash hides it at once, without destroying it.
  window->GetEventHandler()->ProcessEvent(click);
  EXPECT_FALSE(window->IsShown());
  window->Destroy();
  // Destroy is deferred, so the loop runs its full two seconds to let wx delete the window.
  Pump([] { return false; });
}

}  // namespace
}  // namespace qev

// Registers the Display environment so one Xvfb and one wx application exist before every test and
// are torn down after all of them; gtest takes ownership of it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qev::Display);
  return RUN_ALL_TESTS();
}
