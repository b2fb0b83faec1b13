// qevUI's engine link attached to the real qevEngine, with a static
// configuration service and a real qevOrbital, all inside a network namespace
// made by the test: discovery (broadcast and loopback), attach, state, sign-in
// through to the orbital server's "Online", and the detach that ends the
// engine through its ordinary exit.

#include "ui/ui_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/rig/engine_alone.h"
#include "tests/uiclient/recording_listener.h"

namespace qev {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class EngineAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    rig_ = std::make_unique<rig::EngineAlone>(
        rig::EngineAloneSetup{"qevuc", QEV_ENGINE_PATH, QEV_ORBITAL_PATH, QEV_SOURCE_DIR});
    ASSERT_TRUE(rig_->Ok()) << rig_->Error();
  }
  void TearDown() override {
    client_.reset();
    rig_.reset();
  }

  // Turns the client's io_context until `done` holds; false when it does not
  // within a generous while (the test then fails, it never waits forever).
  bool RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 600 && !done(); ++i) {
      io_.run_for(milliseconds(100));
      io_.restart();
    }
    return done();
  }
  bool Shown(const std::vector<std::wstring>& lines, const std::wstring& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  std::unique_ptr<rig::EngineAlone> rig_;
  boost::asio::io_context io_;
  testing::RecordingListener listener_;
  std::unique_ptr<UiClient> client_;
};

TEST_F(EngineAttach, FindsAttachesSignsInAndDetaches) {
  {
    // The socket belongs to the namespace it was made in.
    test::InNamespace inside(rig_->Ns().Name());
    ASSERT_TRUE(inside.Ok());
    client_ = std::make_unique<UiClient>(io_, listener_);
  }
  client_->Start();
  ASSERT_TRUE(RunUntil([&] { return !listener_.signIns.empty(); })) << rig_->EngineOutput();
  EXPECT_EQ(client_->State(), LinkState::kAttached);
  EXPECT_EQ(client_->engineAddress(), L"127.0.0.1");
  EXPECT_EQ(listener_.signIns.front(), L"/");

  client_->SignIn(L"ann", L"secret");
  ASSERT_TRUE(RunUntil([&] { return Shown(listener_.statuses, L"Online"); }))
      << rig_->EngineOutput();
  EXPECT_EQ(client_->userName(), L"ann");

  client_->Close();
  // qevUIClose is on: the engine leaves through its ordinary exit.
  EXPECT_EQ(rig_->Engine().Wait(seconds(30)), 0) << rig_->EngineOutput();
}

}  // namespace
}  // namespace qev
