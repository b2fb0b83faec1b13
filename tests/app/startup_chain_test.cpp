// The engine's start-up against a real static web server, both inside a
// network namespace made by the test: which documents it asks for and in
// what order, and how each faulty answer ends the process.

#include "engine/app/formatters.h"
#include "tests/rig/netns.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace qev::rig {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Its current version is the engine's own 7.4.34 and min is lower, so no upgrade question arises;
// one orb and one console prefix make it complete.
const char* kGoodConfig = R"(<?xml version="1.0"?>
<config>
  <version module="qev" current="7.4.34" min="7.0.0"/>
  <orb ip="127.0.0.1" id="1" name="Test Orbital" load="0"/>
  <console id="Xbox 360" manufacturer="Microsoft"><mac>0050F2</mac></console>
</config>
)";

// Returns the (n+1)th tick a fresh generator makes, so Tick(0) is the first; since the engine's
// generator starts from the same seed, this is the tick of its (n+1)th request. The wide text is
// narrowed character by character.
std::string Tick(int n) {
  TickGenerator ticks;
  std::wstring t;
  for (int i = 0; i <= n; ++i) t = ticks.MakeTick();
  return std::string(t.begin(), t.end());
}

// Each test gets its own network namespace and a temporary folder holding the web root, the
// engine's runtime, temp and config folders, and the logs; without namespace support the test is
// skipped.
class StartupChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanMakeNamespaces()) GTEST_SKIP() << "needs root and network namespaces";
    ns_ = std::make_unique<NetNs>("qevs");
    ASSERT_TRUE(ns_->Ok());
    dir_ = fs::temp_directory_path() / ("qev-start-" + UniqueSuffix());
    for (const char* d : {"www/connector/locales", "run", "tmp", "config/Selvo Qev"})
      fs::create_directories(dir_ / d);
    // English is the only language file in the web root, so a request for any other language finds
    // nothing there.
    fs::copy_file(fs::path(QEV_SOURCE_DIR) / "services/web/connector/locales/en.xml",
                  dir_ / "www/connector/locales/en.xml");
    WriteConfig(kGoodConfig);
  }
  // The engine and server are released before the namespace they were started in, and the folder
  // goes last.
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
  // Starts the static server in the namespace on port 8080 over the web root; it writes each
  // requested path to requests.txt, and extra arguments such as --fail or --silent change its
  // answers. The requests file appearing is taken as the sign that it is ready.
  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"python3", fs::path(QEV_SOURCE_DIR) / "tests/rig/static_server.py",
                                  (dir_ / "www").string(), "8080", (dir_ / "requests.txt").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<Process>(ns_->Name(), argv, std::map<std::string, std::string>{},
                                        (dir_ / "server.txt").string());
    ASSERT_TRUE(WaitForFile(dir_ / "requests.txt"));
  }
  // Polls every 50 ms and gives up after about five seconds.
  bool WaitForFile(const fs::path& p) {
    for (int i = 0; i < 100 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(p);
  }
  // Runs the engine headless against the test server, with its runtime, config and temp folders
  // inside the test folder, so the file WriteSettings makes is the one it reads; LANG=C leaves
  // English as the default language.
  void StartEngine(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{QEV_ENGINE_PATH, "--headless", "--confighost", "127.0.0.1:8080"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                           {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                           {"TEMP", (dir_ / "tmp").string()},
                                           {"LANG", "C"},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}};
    engine_ = std::make_unique<Process>(ns_->Name(), argv, env, (dir_ / "engine.txt").string());
  }
  std::string EngineOutput() { return ReadFile((dir_ / "engine.txt").string()); }
  std::string Requests() { return ReadFile((dir_ / "requests.txt").string()); }

  std::unique_ptr<NetNs> ns_;
  fs::path dir_;
  std::unique_ptr<Process> server_, engine_;
};

#ifndef QEV_SLOW_TESTS
// With default settings the web UI listens on 34522, and the requests are exactly the English
// language file with the first tick, then the configuration with the second.
TEST_F(StartupChain, FetchesLanguageThenConfigurationStartsAndExitsCleanlyOnSigterm) {
  StartServer();
  StartEngine();
  ASSERT_TRUE(WaitForText((dir_ / "engine.txt").string(), "The Qev Engine has started.", seconds(20)))
      << EngineOutput();
  EXPECT_NE(EngineOutput().find("http://127.0.0.1:34522/"), std::string::npos);
  // The ticks come from a generator on a fixed seed: the same in every run.
  EXPECT_EQ(Requests(), "/connector/locales/en.xml?tick=" + Tick(0) +
                            "\n/connector/clientgetconfig2.php?tick=" + Tick(1) + "\n");
  EXPECT_TRUE(engine_->Running());
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(10)), 0);
}

// The settings ask for German, which the web root lacks, so the de request comes first and English
// follows it; --mesh 12 shows up as a mesh=12 parameter ending a request line.
TEST_F(StartupChain, UnknownLanguageFallsBackToEnglishAndMeshIsAsked) {
  WriteSettings("qevLanguage=de\n");
  StartServer();
  StartEngine({"--mesh", "12"});
  ASSERT_TRUE(WaitForText((dir_ / "engine.txt").string(), "has started", seconds(20))) << EngineOutput();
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

// Each faulty answer must end the engine with exit code 255 and its own message.
TEST_F(StartupChain, FaultyAnswersEndTheEngineWithItsMessage) {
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
    EXPECT_EQ(engine_->Wait(seconds(20)), 255);
    EXPECT_NE(EngineOutput().find(c.expected), std::string::npos) << EngineOutput();
    // Server and engine are reset and requests.txt removed, so the next StartServer waits for the
    // new server's file instead of finding the old one.
    engine_.reset();
    server_.reset();
    fs::remove(dir_ / "requests.txt");
  }
}

// A root other than qevstrings is refused by ParseLanguageXML, and at start-up that is fatal.
TEST_F(StartupChain, ALanguageFileWithoutItsTableIsFatal) {
  std::ofstream(dir_ / "www/connector/locales/en.xml") << "<strings/>";
  StartServer();
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(20)), 255);
  EXPECT_NE(EngineOutput().find("encountered a problem loading data"), std::string::npos);
}

// min 7.4.35 is above the engine's 7.4.34, so the upgrade is required: headless, the engine prints
// the message and ends with 0, not 255. With min 7.0.0 the same newer version is only offered and
// the engine starts; the server from the first half keeps running.
TEST_F(StartupChain, ARequiredUpgradeEndsTheEngineHeadlessAndAnOptionalOneGoesOn) {
  WriteConfig(R"(<config><version module="qev" current="7.4.35" min="7.4.35" url="example.invalid/qev"/>
                 <console id="Wii" manufacturer="Nintendo"><mac>0009BF</mac></console></config>)");
  StartServer();
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(20)), 0);
  EXPECT_NE(EngineOutput().find("A newer version of the Qev Engine is required"), std::string::npos);

  WriteConfig(R"(<config><version module="qev" current="7.4.35" min="7.0.0"/>
                 <console id="Wii" manufacturer="Nintendo"><mac>0009BF</mac></console></config>)");
  StartEngine();
  EXPECT_TRUE(WaitForText((dir_ / "engine.txt").string(), "has started", seconds(20))) << EngineOutput();
  EXPECT_NE(EngineOutput().find("A newer version of the Qev Engine is available"), std::string::npos);
}

#else
// Waits on the real 30-second timer, so it is built into a program of its own
// labelled "slow".
TEST_F(StartupChain, AConfigurationThatNeverComesEndsTheEngineAfterThirtySeconds) {
  // With --silent the server never answers the configuration request; the 45-second wait leaves
  // room beyond the engine's 30-second timer.
  StartServer({"--silent", "/connector/clientgetconfig2.php"});
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(45)), 255);
  EXPECT_NE(EngineOutput().find("did not send its configuration in time"), std::string::npos)
      << EngineOutput();
}
#endif

}  // namespace
}  // namespace qev::rig
