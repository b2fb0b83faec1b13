// The installed tree, run as a host runs it: `cmake --install` into a
// temporary prefix, that tree's qevOrbital started with no path options in a
// network namespace of the test's own, and that tree's qevEngine beside it
// fetching its language, server configuration and web UI package from it,
// then signing in through the UI protocol.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/engine_stage.h"
#include "tests/uiclient/recording_listener.h"
#include "ui/ui_client.h"

namespace qev {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class StagedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    prefix_ = fs::temp_directory_path() / ("qev-prefix-" + test::UniqueSuffix());
    const std::string install = Quoted(QEV_CMAKE) + " --install " + Quoted(QEV_BUILD_DIR) + " --prefix " +
                                Quoted(prefix_.string()) + " >" + Quoted(prefix_.string() + ".log") + " 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << test::ReadFile(prefix_.string() + ".log");
  }
  void TearDown() override {
    client_.reset();
    engine_.reset();
    orbital_.reset();
    stage_.reset();
    std::error_code ignored;
    fs::remove_all(prefix_, ignored);
    fs::remove(prefix_.string() + ".log", ignored);
  }

  bool RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 600 && !done(); ++i) {
      io_.run_for(milliseconds(100));
      io_.restart();
    }
    return done();
  }

  fs::path prefix_;
  std::unique_ptr<test::EngineStage> stage_;
  std::unique_ptr<test::Process> orbital_, engine_;
  boost::asio::io_context io_;
  testing::RecordingListener listener_;
  std::unique_ptr<UiClient> client_;
};

TEST_F(StagedInstall, ServiceFilesNameTheInstalledPrograms) {
  const std::string unit = test::ReadFile((prefix_ / "lib/systemd/system/qev-orbital.service").string());
  EXPECT_NE(unit.find("ExecStart=" + (prefix_ / "bin/qevOrbital").string() + " "), std::string::npos) << unit;
  EXPECT_NE(unit.find("EnvironmentFile=-" + (prefix_ / "etc/default/qev-orbital").string()), std::string::npos)
      << unit;
  EXPECT_TRUE(fs::exists(prefix_ / "etc/default/qev-orbital"));
  const std::string run = test::ReadFile((prefix_ / "libexec/qev/qev-engine-run").string());
  EXPECT_NE(run.find("exec " + (prefix_ / "bin/qevEngine").string() + " --headless"), std::string::npos) << run;
}

TEST_F(StagedInstall, EngineFetchesEverythingFromTheInstalledOrbitalAndSignsIn) {
  const fs::path bin = prefix_ / "bin";
  stage_ = std::make_unique<test::EngineStage>("qevpk", (bin / "qevEngine").string(), QEV_SOURCE_DIR);
  ASSERT_TRUE(stage_->Ok()) << stage_->Error();
  stage_->WriteSettings("qevLaunchUI=0\n");

  // qevOrbital's data folder comes from the environment, as a user's would:
  // its command lines name no path at all, so only the program's own place
  // can lead it to its content.
  const fs::path data = stage_->Dir() / "orbital-home";
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.string()}};
  const std::vector<std::string> orbital{(bin / "qevOrbital").string()};
  orbital_ = std::make_unique<test::Process>(stage_->Ns().Name(), orbital, env, (stage_->Dir() / "orbital.txt").string());
  // The default web service port is the stage's configuration host's.
  ASSERT_TRUE(test::WaitForText((stage_->Dir() / "orbital.txt").string(), "http 0.0.0.0:8080", seconds(30)))
      << stage_->Read("orbital.txt");
  // Accounts are added beside the running server, against its data folder.
  const std::string add = "cd / && echo secret | XDG_DATA_HOME=" + Quoted(data.string()) + " " +
                          Quoted((bin / "qevOrbital").string()) + " user add ann >/dev/null";
  ASSERT_EQ(std::system(add.c_str()), 0);

  // The engine starts only once its language file and server configuration
  // have come: no other server answers in the namespace.
  engine_ = stage_->Start(stage_->EngineCommand());
  ASSERT_TRUE(stage_->WaitStarted()) << stage_->Read("engine.txt") << stage_->Read("orbital.txt");

  {
    test::InNamespace inside(stage_->Ns().Name());
    ASSERT_TRUE(inside.Ok());
    client_ = std::make_unique<UiClient>(io_, listener_);
  }
  client_->Start();
  ASSERT_TRUE(RunUntil([&] { return !listener_.signIns.empty(); })) << stage_->Read("engine.txt");
  client_->SignIn(L"ann", L"secret");
  ASSERT_TRUE(RunUntil([&] {
    return std::find(listener_.statuses.begin(), listener_.statuses.end(), L"Online") != listener_.statuses.end();
  })) << stage_->Read("engine.txt");

  // The web UI package the engine keeps is the one the install shipped.
  const std::string shipped = test::ReadFile((prefix_ / "share/qev/webui.zip").string());
  ASSERT_FALSE(shipped.empty());
  const std::string kept = (stage_->Dir() / "config/Selvo Qev/webui.zip").string();
  EXPECT_TRUE(RunUntil([&] { return test::ReadFile(kept) == shipped; })) << stage_->Read("engine.txt");
}

}  // namespace
}  // namespace qev
