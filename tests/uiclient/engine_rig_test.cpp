// qevUI's engine link attached to the real qevEngine, with a static
// configuration service and a real qevOrbital, all inside a network namespace
// made by the test: discovery (broadcast and loopback), attach, state, sign-in
// through to the orbital server's "Online", and the detach that ends the
// engine through its ordinary exit.

#include "ui/ui_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/rig/netns.h"
#include "tests/ui/in_namespace.h"
#include "tests/uiclient/recording_listener.h"

namespace qev {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* kConfig = R"(<?xml version="1.0"?>
<config>
  <version module="qev" current="7.4.34" min="7.0.0"/>
  <orb ip="127.0.0.1" id="1" name="Test Orbital" load="0"/>
  <console id="Xbox 360" manufacturer="Microsoft"><mac>0050F2</mac></console>
</config>
)";

class EngineAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig::CanMakeNamespaces()) GTEST_SKIP() << "needs root and network namespaces";
    ns_ = std::make_unique<rig::NetNs>("qevuc");
    ASSERT_TRUE(ns_->Ok());
    // The engine ends at start-up when it finds no network adapter to capture on.
    ASSERT_TRUE(ns_->AddLanPair());
    dir_ = fs::temp_directory_path() / ("qev-uiclient-" + rig::UniqueSuffix());
    for (const char* d : {"www/connector/locales", "run", "tmp", "config/Selvo Qev"})
      fs::create_directories(dir_ / d);
    fs::copy_file(fs::path(QEV_SOURCE_DIR) / "services/web/connector/locales/en.xml",
                  dir_ / "www/connector/locales/en.xml");
    std::ofstream(dir_ / "www/connector/clientgetconfig2.php") << kConfig;
    std::ofstream(dir_ / "config/Selvo Qev/qevUserConfig.txt") << "[QevUserConfig]\nqevLaunchUI=0\n";

    server_ = std::make_unique<rig::Process>(
        ns_->Name(),
        std::vector<std::string>{"python3", (fs::path(QEV_SOURCE_DIR) / "tests/rig/static_server.py").string(),
                                 (dir_ / "www").string(), "8080", (dir_ / "requests.txt").string()},
        std::map<std::string, std::string>{}, (dir_ / "server.txt").string());
    for (int i = 0; i < 600 && !fs::exists(dir_ / "requests.txt"); ++i)
      std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(fs::exists(dir_ / "requests.txt"));

    const std::string orbital = QEV_ORBITAL_PATH;
    const std::string data = (dir_ / "orbital").string();
    ASSERT_EQ(std::system(("echo secret | " + orbital + " --data " + data + " user add ann >/dev/null").c_str()), 0);
    orbital_ = std::make_unique<rig::Process>(
        ns_->Name(), std::vector<std::string>{orbital, "--data", data, "--no-http", "--name", "Test Orbital"},
        std::map<std::string, std::string>{}, (dir_ / "orbital.txt").string());

    engine_ = std::make_unique<rig::Process>(
        ns_->Name(), std::vector<std::string>{QEV_ENGINE_PATH, "--headless", "--confighost", "127.0.0.1:8080"},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                           {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                           {"TEMP", (dir_ / "tmp").string()},
                                           {"LANG", "C"},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}},
        (dir_ / "engine.txt").string());
    ASSERT_TRUE(rig::WaitForText((dir_ / "engine.txt").string(), "The Qev Engine has started.", seconds(60)))
        << rig::ReadFile((dir_ / "engine.txt").string());
  }
  void TearDown() override {
    client_.reset();
    engine_.reset();
    orbital_.reset();
    server_.reset();
    ns_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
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

  std::unique_ptr<rig::NetNs> ns_;
  fs::path dir_;
  std::unique_ptr<rig::Process> server_, orbital_, engine_;
  boost::asio::io_context io_;
  testing::RecordingListener listener_;
  std::unique_ptr<UiClient> client_;
};

TEST_F(EngineAttach, FindsAttachesSignsInAndDetaches) {
  {
    // The socket belongs to the namespace it was made in.
    testing::InNamespace inside(ns_->Name());
    ASSERT_TRUE(inside.Ok());
    client_ = std::make_unique<UiClient>(io_, listener_);
  }
  client_->Start();
  ASSERT_TRUE(RunUntil([&] { return !listener_.signIns.empty(); })) << rig::ReadFile((dir_ / "engine.txt").string());
  EXPECT_EQ(client_->State(), LinkState::kAttached);
  EXPECT_EQ(client_->engineAddress(), L"127.0.0.1");
  EXPECT_EQ(listener_.signIns.front(), L"/");

  client_->SignIn(L"ann", L"secret");
  ASSERT_TRUE(RunUntil([&] { return Shown(listener_.statuses, L"Online"); }))
      << rig::ReadFile((dir_ / "engine.txt").string());
  EXPECT_EQ(client_->userName(), L"ann");

  client_->Close();
  // qevUIClose is on: the engine leaves through its ordinary exit.
  EXPECT_EQ(engine_->Wait(seconds(30)), 0) << rig::ReadFile((dir_ / "engine.txt").string());
}

}  // namespace
}  // namespace qev
