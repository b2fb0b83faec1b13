// qevUI's window on a private Xvfb display, its engine link inside a network
// namespace of the test's own (only `lo`), where a scripted engine on the
// engine port answers: the window shows the link's progress, the sign-in
// panel sends the login, the mode follows the engine and closing detaches.

#include "ui/main_dialog.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <boost/asio/ip/udp.hpp>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/netns.h"

namespace qev {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

class SignInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "needs Xvfb";
    for (int n = 90 + std::rand() % 100; !xserver_; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(socket)) continue;
      const std::string name = ":" + std::to_string(n);
      xserver_ = std::make_unique<test::Process>(
          "", std::vector<std::string>{"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
          std::map<std::string, std::string>{}, "/dev/null");
      for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      setenv("DISPLAY", name.c_str(), 1);
    }
    static int argc = 1;
    static char arg0[] = "test_uiwindow";
    static char* argv[] = {arg0, nullptr};
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv) && wxTheApp->CallOnInit());
    wxStarted_ = true;
    ns_ = std::make_unique<test::Netns>("qevuw");
    ASSERT_TRUE(ns_->Ok());
  }
  void TearDown() override {
    if (wxStarted_) {
      for (wxWindow* w : wxTopLevelWindows) w->Destroy();
      Pump([] { return wxTopLevelWindows.empty(); });
      wxEntryCleanup();
    }
    engine_.reset();
    ns_.reset();
    xserver_.reset();
  }

  // Runs the window's loop until `done`; false when it does not come in a
  // generous while.
  bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      wxTheApp->Yield(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  // The next line the window's link sent to the engine port.
  std::string Next() {
    if (!Pump([&] { return engine_->available() > 0; })) return {};
    char buffer[20000];
    return std::string(buffer, engine_->receive_from(asio::buffer(buffer), client_));
  }
  std::string NextBut(const std::string& skipped) {
    std::string line;
    while ((line = Next()) == skipped) {
    }
    return line;
  }
  void Say(const std::string& line) { engine_->send_to(asio::buffer(line), client_); }
  template <class W>
  W* Find(const char* name) {
    return dynamic_cast<W*>(wxWindow::FindWindowByName(name, window_));
  }
  std::wstring Text(const char* name) { return Find<wxStaticText>(name)->GetLabel().ToStdWstring(); }

  std::unique_ptr<test::Process> xserver_;
  bool wxStarted_ = false;
  std::unique_ptr<test::Netns> ns_;
  asio::io_context io_;
  std::unique_ptr<udp::socket> engine_;
  udp::endpoint client_;
  CQevUIDlg* window_ = nullptr;
};

TEST_F(SignInWindow, ShowsTheLinkSignsInFollowsTheModeAndDetachesOnClose) {
  {
    test::InNamespace inside(ns_->Name());
    ASSERT_TRUE(inside.Ok());
    engine_ = std::make_unique<udp::socket>(io_, udp::endpoint(asio::ip::address_v4::loopback(), 34522));
    window_ = new CQevUIDlg();
  }
  window_->Show();
  EXPECT_EQ(Text("link"), L"Looking for Qev Engine..");
  ASSERT_EQ(Next(), "QEV_CLIENT_DISCOVER;");
  Say("QEV_CLIENT_ENGINE_HERE;");
  ASSERT_EQ(NextBut("QEV_CLIENT_DISCOVER;"), "QEV_CLIENT_ATTACH;");
  Say("QEV_CLIENT_ATTACH;");
  ASSERT_EQ(Next(), "QEV_CLIENT_CAPS;03;");
  ASSERT_EQ(Next(), "QEV_CLIENT_GETSTATE;");
  EXPECT_EQ(Text("link"), L"Downloading engine state from: 127.0.0.1");

  auto* panel = Find<wxPanel>("signInPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->IsShown());
  Say("QEV_CLIENT_NOT_LOGGED_IN;ann;;0;");
  ASSERT_TRUE(Pump([&] { return panel->IsShown(); }));
  EXPECT_EQ(Text("status"), L"Please sign in to Qev..");
  auto* user = Find<wxTextCtrl>("user");
  auto* password = Find<wxTextCtrl>("password");
  EXPECT_EQ(user->GetValue(), "ann");
  EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));

  password->ChangeValue("secret");
  wxCommandEvent click(wxEVT_BUTTON, Find<wxButton>("signIn")->GetId());
  Find<wxButton>("signIn")->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Next(), "QEV_CLIENT_LOGIN;ann;secret;");
  EXPECT_TRUE(password->GetValue().empty());
  EXPECT_FALSE(panel->IsShown());

  Say("QEV_CLIENT_CONNECTED_ARENA;");
  Say("QEV_CLIENT_VECTOR;Arena/Halo;1;");
  EXPECT_TRUE(Pump([&] { return Text("mode") == L"Arena - Arena/Halo"; })) << Text("mode");

  window_->Close();
  EXPECT_EQ(Next(), "QEV_CLIENT_DETACH;");
}

}  // namespace
}  // namespace qev
