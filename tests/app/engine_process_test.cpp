// The engine as a whole process, with a real static web server as its
// configuration service, both inside a network namespace made by the test:
// help, logging, the single-instance guard, which documents start-up asks
// for and in what order, how each faulty answer ends the process, and the
// ordinary exit on SIGTERM.

#include "engine/base/formatters.h"
#include "tests/support/engine_stage.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qev::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Returns the tick a new generator makes on its (n+1)th call, so Tick(0) is the first one. A new
// generator is made on each call, so the sequence always starts again from its beginning and lines
// up with the ticks the engine attaches to its start-up requests.
std::string Tick(int n) {
  TickGenerator ticks;
  std::wstring t;
  // The loop runs n+1 times because the bound is inclusive. Only the last tick is kept, so Tick(1)
  // makes two ticks and returns the second.
  for (int i = 0; i <= n; ++i) t = ticks.MakeTick();
  // Each wide character becomes one char by value; no encoding conversion takes place.
  return std::string(t.begin(), t.end());
}

// Each test gets its own EngineStage, built from the engine binary and the source folder. The
// whole test is skipped when network namespaces cannot be made here.
class EngineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty text means namespaces work; any other text is the reason given for the skip.
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    stage_ = std::make_unique<EngineStage>("qeve", QEV_ENGINE_PATH, QEV_SOURCE_DIR);
    ASSERT_TRUE(stage_->Ok()) << stage_->Error();
    dir_ = stage_->Dir();
  }
  void TearDown() override {
    // The engine's Process is destroyed before the stage that owns the folder and namespace it
    // runs in.
    engine_.reset();
    stage_.reset();
  }

  // ASSERT_TRUE inside a void helper returns only from the helper, so a test that calls it goes on
  // after a failed start.
  void StartServer(const std::vector<std::string>& extra = {}) { ASSERT_TRUE(stage_->StartConfigService(extra)); }
  // Assigning to engine_ replaces any earlier Process object. The engine's output goes to the
  // named file in the stage folder.
  void StartEngine(const std::vector<std::string>& extra = {}, const std::string& output = "engine.txt") {
    engine_ = stage_->Start(stage_->EngineCommand(extra), {}, output);
  }
  // The engine's command line for sh.
  std::string EngineShellCommand(const std::vector<std::string>& extra = {}) {
    // "exec" makes the shell replace itself with the engine, so the pid the test signals and waits
    // on is the engine's own. Each word is wrapped in single quotes so that spaces survive.
    std::string command = "exec";
    for (const auto& word : stage_->EngineCommand(extra)) command += " '" + word + "'";
    return command;
  }
  // Waits on the given output file, so a second instance can be watched in a file of its own.
  bool WaitStarted(const std::string& output = "engine.txt") { return stage_->WaitStarted(output); }
  std::string EngineOutput() { return stage_->Read("engine.txt"); }
  std::string Requests() { return stage_->Requests(); }

  std::unique_ptr<EngineStage> stage_;
  fs::path dir_;
  std::unique_ptr<Process> engine_;
};

#ifndef QEV_SLOW_TESTS
// Even with --log, help writes no log file, leaves the run folder empty (so the single-instance
// guard is never taken) and sends no request to the server.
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
  // For each case, standard output must match in full, while standard error only has to begin with
  // the text given.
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
    // The last argument labels each failure message, so a failing case can be told apart from the
    // others.
    const std::string where = c.args.back();
    // The engine runs under sh so that its two output streams can be redirected to separate files.
    // Each case overwrites out.txt and err.txt.
    engine_ = stage_->Start({"sh", "-c",
                             EngineShellCommand(c.args) + " >'" + (dir_ / "out.txt").string() + "' 2>'" +
                                 (dir_ / "err.txt").string() + "'"});
    EXPECT_EQ(engine_->Wait(seconds(30)), c.code) << where;
    EXPECT_EQ(ReadFile((dir_ / "out.txt").string()), c.out) << where;
    const std::string err = ReadFile((dir_ / "err.txt").string());
    // rfind(text, 0) == 0 means err begins with the expected text. This always holds when the
    // expected text is empty, which is why the next check is needed.
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << where << ": " << err;
    // An empty expected error, as with --version, also requires standard error to be empty.
    EXPECT_EQ(err.empty(), *c.err == '\0') << where << ": " << err;
    engine_.reset();
  }
  // Checked once, after all three cases have run.
  EXPECT_EQ(Requests(), "");
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
}

// The same engine is started twice, first without --log and then with it. Each run ends on SIGTERM
// with exit code 0.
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
  // The shell enters the stage folder and removes TEMP before it execs the engine, so the log file
  // is looked for in that working folder instead of in tmp.
  engine_ = stage_->Start({"sh", "-c", "cd '" + dir_.string() + "' && unset TEMP && " + EngineShellCommand({"--log"})});
  EXPECT_TRUE(WaitForText((dir_ / "qevengine.log").string(), "logging enabled", seconds(60)));
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

TEST_F(EngineProcess, ASecondStartOpensTheUserInterfaceAndLeavesTheFirstRunning) {
  StartServer();
  StartEngine();
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  // The second instance writes to its own file so that the first instance's engine.txt is left as
  // it was.
  auto second = stage_->Start(stage_->EngineCommand(), {}, "second.txt");
  EXPECT_EQ(second->Wait(seconds(30)), 0);
  EXPECT_NE(ReadFile((dir_ / "second.txt").string()).find("http://127.0.0.1:34522/"), std::string::npos);
  EXPECT_TRUE(engine_->Running());
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

TEST_F(EngineProcess, FetchesLanguageThenConfigurationStartsAndExitsCleanlyOnSigterm) {
  StartServer();
  StartEngine();
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  // The user-interface address is printed when the engine starts. Exactly two requests follow, the
  // language file and then the configuration, carrying the first and second ticks.
  EXPECT_NE(EngineOutput().find("http://127.0.0.1:34522/"), std::string::npos);
  // The ticks come from a generator on a fixed seed: the same in every run.
  EXPECT_EQ(Requests(), "/connector/locales/en.xml?tick=" + Tick(0) +
                            "\n/connector/clientgetconfig2.php?tick=" + Tick(1) + "\n");
  EXPECT_TRUE(engine_->Running());
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

TEST_F(EngineProcess, UnknownLanguageFallsBackToEnglishAndMeshIsAsked) {
  // With qevLanguage=de the engine asks for de.xml first and then falls back to en.xml. The --mesh
  // 12 option appears as &mesh=12 at the end of a request line.
  stage_->WriteSettings("qevLanguage=de\n");
  StartServer();
  StartEngine({"--mesh", "12"});
  ASSERT_TRUE(WaitForText((dir_ / "engine.txt").string(), "has started", seconds(60))) << EngineOutput();
  std::string r = Requests();
  EXPECT_EQ(r.find("/connector/locales/de.xml?tick="), 0u) << r;
  EXPECT_NE(r.find("\n/connector/locales/en.xml?tick="), std::string::npos) << r;
  EXPECT_NE(r.find("&mesh=12\n"), std::string::npos) << r;
}

// A null config means the stage's default ServerConfig() is served. serverArgs are passed to the
// configuration service.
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
    // A fresh server is started for each case with that case's configuration and arguments, and it
    // is stopped again at the end of the loop.
    stage_->WriteServerConfig(c.config ? c.config : ServerConfig());
    StartServer(c.serverArgs);
    StartEngine();
    // Every faulty answer ends the engine with exit code 255, and its message appears in the
    // engine's output.
    EXPECT_EQ(engine_->Wait(seconds(60)), 255);
    EXPECT_NE(EngineOutput().find(c.expected), std::string::npos) << EngineOutput();
    engine_.reset();
    stage_->StopConfigService();
  }
}

TEST_F(EngineProcess, ALanguageFileWithoutItsTableIsFatal) {
  // This overwrites the served English language file with an element that holds no string table.
  std::ofstream(dir_ / "www/connector/locales/en.xml") << "<strings/>";
  StartServer();
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(60)), 255);
  EXPECT_NE(EngineOutput().find("encountered a problem loading data"), std::string::npos);
}

// The engine reports 7.4.34 for --version. With min 7.4.35 the engine exits 0 with the "required"
// message; with min 7.0.0 it keeps running and only says an upgrade is available.
TEST_F(EngineProcess, ARequiredUpgradeEndsTheEngineHeadlessAndAnOptionalOneGoesOn) {
  stage_->WriteServerConfig(R"(<config><version module="qev" current="7.4.35" min="7.4.35" url="example.invalid/qev"/>
                 <console id="Wii" manufacturer="Nintendo"><mac>0009BF</mac></console></config>)");
  StartServer();
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(60)), 0);
  EXPECT_NE(EngineOutput().find("A newer version of the Qev Engine is required"), std::string::npos);

  stage_->WriteServerConfig(R"(<config><version module="qev" current="7.4.35" min="7.0.0"/>
                 <console id="Wii" manufacturer="Nintendo"><mac>0009BF</mac></console></config>)");
  // The configuration service started earlier is still running and now serves the second
  // configuration.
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
  // After one run against the test server, the settings file holds the host it was given.
  EXPECT_NE(ReadFile((dir_ / "config/Selvo Qev/qevUserConfig.txt").string()).find("\nqevConfigHost=127.0.0.1:8080\n"),
            std::string::npos);

  // Removing the file means WaitStarted sees only the second run's output.
  fs::remove(dir_ / "engine.txt");
  // The command line names no host and QEV_CONFIG_HOST is empty, so only the saved setting can
  // lead the engine to the test server.
  engine_ = stage_->Start(stage_->EngineCommand({}, ""), {{"QEV_CONFIG_HOST", ""}});
  ASSERT_TRUE(WaitStarted()) << EngineOutput();
  const std::string requests = Requests();
  // Four lines means two requests from each run, so the second run asked the same server.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 4) << requests;
  engine_->Signal(SIGTERM);
  EXPECT_EQ(engine_->Wait(seconds(30)), 0);
}

// Without a configuration host the built-in one is asked; in the test's
// namespace it cannot even be resolved, and the message says what to do.
TEST_F(EngineProcess, WithoutAConfigurationHostTheFatalMessageSaysHowToNameOne) {
  // No configuration service is started in this test.
  engine_ = stage_->Start(stage_->EngineCommand({}, ""), {{"QEV_CONFIG_HOST", ""}});
  EXPECT_EQ(engine_->Wait(seconds(60)), 255);
  EXPECT_NE(EngineOutput().find("(Error code 502)"), std::string::npos) << EngineOutput();
  EXPECT_NE(EngineOutput().find("start with --confighost HOST[:PORT]"), std::string::npos) << EngineOutput();
}

#else
// Waits on the real 30-second timer, so it is built into a program of its own
// labelled "slow".
TEST_F(EngineProcess, AConfigurationThatNeverComesEndsTheEngineAfterThirtySeconds) {
  // --silent makes the service never answer the configuration request, so the engine's own
  // 30-second timer has to end it. Waiting 45 seconds leaves room for that timer.
  StartServer({"--silent", "/connector/clientgetconfig2.php"});
  StartEngine();
  EXPECT_EQ(engine_->Wait(seconds(45)), 255);
  EXPECT_NE(EngineOutput().find("did not send its configuration in time"), std::string::npos)
      << EngineOutput();
}
#endif

}  // namespace
}  // namespace qev::test
