// The engine as a whole process: help, logging, the single-instance guard
// and the ordinary exit on SIGTERM. Each test runs the engine in a network
// namespace of its own with a private runtime and temp folder.

#include "tests/rig/netns.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qev::rig {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class EngineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanMakeNamespaces()) GTEST_SKIP() << "needs root and network namespaces";
    ns_ = std::make_unique<NetNs>("qeva");
    ASSERT_TRUE(ns_->Ok());
    dir_ = fs::temp_directory_path() / ("qev-app-" + UniqueSuffix());
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override {
    ns_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::map<std::string, std::string> Env(bool withTemp = true) {
    std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                           {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                           {"QEV_CONFIG_HOST", "127.0.0.1:9"},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}};
    if (withTemp) env["TEMP"] = (dir_ / "tmp").string();
    return env;
  }
  std::unique_ptr<Process> Start(std::vector<std::string> args, const std::string& log,
                                 bool withTemp = true) {
    args.insert(args.begin(), QEV_ENGINE_PATH);
    return std::make_unique<Process>(ns_->Name(), args, Env(withTemp), (dir_ / log).string());
  }

  std::unique_ptr<NetNs> ns_;
  fs::path dir_;
};

TEST_F(EngineProcess, HelpPrintsUsageAndExitsWithoutStarting) {
  auto p = Start({"--help", "--log"}, "help.txt");
  EXPECT_EQ(p->Wait(seconds(10)), 0);
  EXPECT_NE(ReadFile((dir_ / "help.txt").string()).find("Usage: qevEngine"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "qevengine.log"));
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
}

TEST_F(EngineProcess, LogsOnlyWithTheLogOption) {
  {
    auto quiet = Start({"--headless"}, "quiet.txt");
    ASSERT_TRUE(quiet->Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    quiet->Signal(SIGTERM);
    EXPECT_EQ(quiet->Wait(seconds(10)), 0);
    EXPECT_FALSE(fs::exists(dir_ / "tmp" / "qevengine.log"));
  }
  auto logged = Start({"--headless", "--log"}, "logged.txt");
  std::string logFile = (dir_ / "tmp" / "qevengine.log").string();
  EXPECT_TRUE(WaitForText(logFile, "Selvo Qev Engine starting with logging enabled", seconds(10)));
  logged->Signal(SIGTERM);
  EXPECT_EQ(logged->Wait(seconds(10)), 0);
  EXPECT_NE(ReadFile(logFile).find("Exiting CQevApp::OnExit()"), std::string::npos);
}

TEST_F(EngineProcess, WithoutTempTheLogGoesToTheWorkingFolder) {
  // The engine is started through a shell so that it runs in a folder of ours.
  auto p = std::make_unique<Process>(
      ns_->Name(),
      std::vector<std::string>{"sh", "-c", "cd '" + dir_.string() + "' && unset TEMP && exec '" +
                                               std::string(QEV_ENGINE_PATH) + "' --headless --log"},
      Env(false), (dir_ / "cwd.txt").string());
  EXPECT_TRUE(WaitForText((dir_ / "qevengine.log").string(), "logging enabled", seconds(10)));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(seconds(10)), 0);
}

TEST_F(EngineProcess, ASecondStartOpensTheUserInterfaceAndLeavesTheFirstRunning) {
  auto first = Start({"--headless", "--log"}, "first.txt");
  ASSERT_TRUE(WaitForText((dir_ / "tmp" / "qevengine.log").string(), "Launching worker service",
                          seconds(10)));
  auto second = Start({"--headless"}, "second.txt");
  EXPECT_EQ(second->Wait(seconds(10)), 0);
  EXPECT_NE(ReadFile((dir_ / "second.txt").string()).find("http://127.0.0.1:"), std::string::npos);
  EXPECT_TRUE(first->Running());
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(seconds(10)), 0);
}

}  // namespace
}  // namespace qev::rig
