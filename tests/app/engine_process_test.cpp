// The engine as a whole process, with a real static web server as its
// configuration service, both inside a network namespace made by the test:
// help, logging, the single-instance guard, which documents start-up asks
// for and in what order, how each faulty answer ends the process, and the
// ordinary exit on SIGTERM.

#include "engine/base/formatters.h"
#include "tests/rig/netns.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qev::rig {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const char* kGoodConfig = R"(<?xml version="1.0"?>
<config>
  <version module="qev" current="7.4.34" min="7.0.0"/>
  <orb ip="127.0.0.1" id="1" name="Test Orbital" load="0"/>
  <console id="Xbox 360" manufacturer="Microsoft"><mac>0050F2</mac></console>
</config>
)";

std::string Tick(int n) {
  TickGenerator ticks;
  std::wstring t;
  for (int i = 0; i <= n; ++i) t = ticks.MakeTick();
  return std::string(t.begin(), t.end());
}

class EngineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanMakeNamespaces()) GTEST_SKIP() << "needs root and network namespaces";
    ns_ = std::make_unique<NetNs>("qeve");
    ASSERT_TRUE(ns_->Ok());
    // The engine ends at start-up when it finds no network adapter to capture on.
    ASSERT_TRUE(ns_->AddLanPair());
    dir_ = fs::temp_directory_path() / ("qev-start-" + UniqueSuffix());
    for (const char* d : {"www/connector/locales", "run", "tmp", "config/Selvo Qev"})
      fs::create_directories(dir_ / d);
    fs::copy_file(fs::path(QEV_SOURCE_DIR) / "services/web/connector/locales/en.xml",
                  dir_ / "www/connector/locales/en.xml");
    WriteConfig(kGoodConfig);
  }
  void TearDown() override {
    engine_.reset();
    server_.reset();
    ns_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void WriteConfig(const std::string& text) {
    std::ofstream(dir_ / "www/connector/clientgetconfig2.php") << text;
  }
  void WriteSettings(const std::string& lines) {
    std::ofstream(dir_ / "config/Selvo Qev/qevUserConfig.txt") << "[QevUserConfig]\n" << lines;
  }
  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"python3", fs::path(QEV_SOURCE_DIR) / "tests/rig/static_server.py",
                                  (dir_ / "www").string(), "8080", (dir_ / "requests.txt").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<Process>(ns_->Name(), argv, std::map<std::string, std::string>{},
                                        (dir_ / "server.txt").string());
    ASSERT_TRUE(WaitForFile(dir_ / "requests.txt"));
  }
  bool WaitForFile(const fs::path& p) {
    for (int i = 0; i < 600 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(p);
  }
  std::map<std::string, std::string> Env() {
    return {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"TEMP", (dir_ / "tmp").string()},
            {"LANG", "C"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  std::vector<std::string> EngineCommand(std::vector<std::string> extra) {
    std::vector<std::string> argv{QEV_ENGINE_PATH, "--headless", "--confighost", "127.0.0.1:8080"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  void StartEngine(std::vector<std::string> extra = {}, const std::string& output = "engine.txt") {
    engine_ = std::make_unique<Process>(ns_->Name(), EngineCommand(extra), Env(),
                                        (dir_ / output).string());
  }
  bool WaitStarted(const std::string& output = "engine.txt") {
    return WaitForText((dir_ / output).string(), "The Qev Engine has started.", seconds(60));
  }
  std::string EngineOutput() { return ReadFile((dir_ / "engine.txt").string()); }
  std::string Requests() { return ReadFile((dir_ / "requests.txt").string()); }

  std::unique_ptr<NetNs> ns_;
  fs::path dir_;
  std::unique_ptr<Process> server_, engine_;
};

#ifndef QEV_SLOW_TESTS
TEST_F(EngineProcess, HelpPrintsUsageAndExitsWithoutStarting) {
  StartServer();
  StartEngine({"--help", "--log"});
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
  EXPECT_NE(EngineOutput().find("Usage: qevEngine"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "qevengine.log"));
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
  EXPECT_EQ(Requests(), "");
}

// A fault on the command line must end the process before anything starts:
// the server stays unasked and the single-instance guard untaken.
TEST_F(EngineProcess, VersionAndFaultyCommandLinesEndWithoutStarting) {
  StartServer();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // all of standard output
    const char* err;  // the start of standard error
  } cases[] = {
      {{"--version"}, 0, "qevEngine 7.4.34\n", ""},
      {{"--version", "--bogus"}, 2, "", "qevEngine: unknown option '--bogus'\n\nUsage: qevEngine"},
      {{"--mesh", "12", "--orb"}, 2, "", "qevEngine: option '--orb' needs a value\n\nUsage: qevEngine"},
  };
  for (const auto& c : cases) {
    const std::string where = c.args.back();
    std::string command = "exec";
    for (const auto& word : EngineCommand(c.args)) command += " '" + word + "'";
    command += " >'" + (dir_ / "out.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
    engine_ = std::make_unique<Process>(ns_->Name(), std::vector<std::string>{"sh", "-c", command}, Env(),
                                        (dir_ / "engine.txt").string());
    EXPECT_EQ(engine_->Wait(seconds(30)), c.code) << where;
    EXPECT_EQ(ReadFile((dir_ / "out.txt").string()), c.out) << where;
    const std::string err = ReadFile((dir_ / "err.txt").string());
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << where << ": " << err;
    EXPECT_EQ(err.empty(), *c.err == '\0') << where << ": " << err;
    engine_.reset();
  }
  EXPECT_EQ(Requests(), "");
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
}

TEST_F(EngineProcess, LogsOnlyWithTheLogOption) {
  StartServer();
  StartEngine();
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "qevengine.log"));

  StartEngine({"--log"});
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
  std::string log = ReadFile((dir_ / "tmp" / "qevengine.log").string());
  EXPECT_NE(log.find("Selvo Qev Engine starting with logging enabled"), std::string::npos);
  EXPECT_NE(log.find("Exiting CQevApp::OnExit()"), std::string::npos);
}

TEST_F(EngineProcess, WithoutTempTheLogGoesToTheWorkingFolder) {
  StartServer();
  std::string command = "cd '" + dir_.string() + "' && unset TEMP && exec";
  for (const auto& word : EngineCommand({"--log"})) command += " '" + word + "'";
  engine_ = std::make_unique<Process>(ns_->Name(), std::vector<std::string>{"sh", "-c", command}, Env(),
                                      (dir_ / "engine.txt").string());
  EXPECT_TRUE(WaitForText((dir_ / "qevengine.log").string(), "logging enabled", seconds(60)));
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

TEST_F(EngineProcess, ASecondStartOpensTheUserInterfaceAndLeavesTheFirstRunning) {
  StartServer();
  StartEngine();
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  Process second(ns_->Name(), EngineCommand({}), Env(), (dir_ / "second.txt").string());
  EXPECT_EQ(second.Wait(seconds(30)), 0);
  EXPECT_NE(ReadFile((dir_ / "second.txt").string()).find("http://127.0.0.1:34522/"), std::string::npos);
  EXPECT_TRUE(engine_->Running());
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

TEST_F(EngineProcess, FetchesLanguageThenConfigurationStartsAndExitsCleanlyOnSigterm) {
  StartServer();
  StartEngine();
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  EXPECT_NE(EngineOutput().find("http://127.0.0.1:34522/"), std::string::npos);
  // The ticks come from a generator on a fixed seed: the same in every run.
  EXPECT_EQ(Requests(), "/connector/locales/en.xml?tick=" + Tick(0) +
                            "\n/connector/clientgetconfig2.php?tick=" + Tick(1) + "\n");
  EXPECT_TRUE(engine_->Running());
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

TEST_F(EngineProcess, UnknownLanguageFallsBackToEnglishAndMeshIsAsked) {
  WriteSettings("qevLanguage=de\n");
  StartServer();
  StartEngine({"--mesh", "12"});
  ASSERT_TRUE(WaitForText((dir_ / "engine.txt").string(), "has started", seconds(60))) << EngineOutput();
  std::string r = Requests();
  EXPECT_EQ(r.find("/connector/locales/de.xml?tick="), 0u) << r;
  EXPECT_NE(r.find("\n/connector/locales/en.xml?tick="), std::string::npos) << r;
  EXPECT_NE(r.find("&mesh=12\n"), std::string::npos) << r;
}

struct FatalCase {
  const char* name;
  std::vector<std::string> serverArgs;
  const char* config;  // null: the good one
  const char* expected;
};

TEST_F(EngineProcess, FaultyAnswersEndTheEngineWithItsMessage) {
  const FatalCase cases[] = {
      {"language 500", {"--fail", "/connector/locales/en.xml=500"}, nullptr,
       "The Qev Engine was unable to contact the Selvo server.  Please try again later.  (Error code 500)"},
      {"english 404 for ever", {"--fail", "/connector/locales/en.xml=404"}, nullptr, "(Error code 404)"},
      {"no config element", {}, "<html><body>Service unavailable</body></html>",
       "The Qev server sent a configuration the engine cannot read."},
      {"no console prefixes", {}, "<config><console id=\"Wii\" manufacturer=\"Nintendo\"/></config>",
       "The Qev server's configuration lists no consoles."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config ? c.config : kGoodConfig);
    StartServer(c.serverArgs);
    StartEngine();
    EXPECT_EQ(engine_->Wait(seconds(60)), 255);
    EXPECT_NE(EngineOutput().find(c.expected), std::string::npos) << EngineOutput();
    engine_.reset();
    server_.reset();
    fs::remove(dir_ / "requests.txt");
  }
}

TEST_F(EngineProcess, ALanguageFileWithoutItsTableIsFatal) {
  std::ofstream(dir_ / "www/connector/locales/en.xml") << "<strings/>";
  StartServer();
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(60)), 255);
  EXPECT_NE(EngineOutput().find("encountered a problem loading data"), std::string::npos);
}

TEST_F(EngineProcess, ARequiredUpgradeEndsTheEngineHeadlessAndAnOptionalOneGoesOn) {
  WriteConfig(R"(<config><version module="qev" current="7.4.35" min="7.4.35" url="example.invalid/qev"/>
                 <console id="Wii" manufacturer="Nintendo"><mac>0009BF</mac></console></config>)");
  StartServer();
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(60)), 0);
  EXPECT_NE(EngineOutput().find("A newer version of the Qev Engine is required"), std::string::npos);

  WriteConfig(R"(<config><version module="qev" current="7.4.35" min="7.0.0"/>
                 <console id="Wii" manufacturer="Nintendo"><mac>0009BF</mac></console></config>)");
  StartEngine();
  EXPECT_TRUE(WaitForText((dir_ / "engine.txt").string(), "has started", seconds(60))) << EngineOutput();
  EXPECT_NE(EngineOutput().find("A newer version of the Qev Engine is available"), std::string::npos);
}

// A self-hosted set-up names its configuration host once: later starts find
// it in the settings.
TEST_F(EngineProcess, RemembersTheConfigurationHostItWasGiven) {
  StartServer();
  StartEngine();
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  engine_->Signal(SIGTERM);
  ASSERT_EQ(engine_->Wait(seconds(30)), 0);
  EXPECT_NE(ReadFile((dir_ / "config/Selvo Qev/qevUserConfig.txt").string()).find("\nqevConfigHost=127.0.0.1:8080\n"),
            std::string::npos);

  fs::remove(dir_ / "engine.txt");
  auto env = Env();
  env["QEV_CONFIG_HOST"] = "";
  engine_ = std::make_unique<Process>(ns_->Name(), std::vector<std::string>{QEV_ENGINE_PATH, "--headless"}, env,
                                      (dir_ / "engine.txt").string());
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  const std::string requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 4) << requests;
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

// Without a configuration host the built-in one is asked; in the test's
// namespace it cannot even be resolved, and the message says what to do.
TEST_F(EngineProcess, WithoutAConfigurationHostTheFatalMessageSaysHowToNameOne) {
  auto env = Env();
  env["QEV_CONFIG_HOST"] = "";
  engine_ = std::make_unique<Process>(ns_->Name(), std::vector<std::string>{QEV_ENGINE_PATH, "--headless"}, env,
                                      (dir_ / "engine.txt").string());
  EXPECT_EQ(engine_->Wait(seconds(60)), 255);
  EXPECT_NE(EngineOutput().find("(Error code 502)"), std::string::npos) << EngineOutput();
  EXPECT_NE(EngineOutput().find("start with --confighost HOST[:PORT]"), std::string::npos) << EngineOutput();
}

#else
// Waits on the real 30-second timer, so it is built into a program of its own
// labelled "slow".
TEST_F(EngineProcess, AConfigurationThatNeverComesEndsTheEngineAfterThirtySeconds) {
  StartServer({"--silent", "/connector/clientgetconfig2.php"});
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(45)), 255);
  EXPECT_NE(EngineOutput().find("did not send its configuration in time"), std::string::npos)
      << EngineOutput();
}
#endif

}  // namespace
}  // namespace qev::rig
