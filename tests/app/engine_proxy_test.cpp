// The engine as a whole process behind an HTTP proxy named by host name, as
// Linux users set it (http_proxy=http://host:port/): the start-up requests
// reach the configuration host through a proxy stand-in, and loopback and
// bypassed configuration hosts are reached directly. Everything runs inside
// a network namespace made by the test; nothing leaves it.

#include "tests/support/engine_stage.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

namespace qev::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class EngineBehindProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    stage_ = std::make_unique<EngineStage>("qevp", QEV_ENGINE_PATH, QEV_SOURCE_DIR);
    ASSERT_TRUE(stage_->Ok()) << stage_->Error();
    // `ip netns exec` shows programs in the namespace this hosts file: a
    // LAN name for the configuration host that resolves without DNS.
    hostsDir_ = fs::path("/etc/netns") / stage_->Ns().Name();
    fs::create_directories(hostsDir_);
    std::ofstream(hostsDir_ / "hosts") << "127.0.0.1 localhost\n127.0.0.1 config.lan\n";
  }
  void TearDown() override {
    engine_.reset();
    proxy_.reset();
    stage_.reset();
    if (!hostsDir_.empty()) {
      fs::remove_all(hostsDir_);
      std::error_code ignored;
      fs::remove("/etc/netns", ignored);  // only when no other namespace uses it
    }
  }

  // The configuration service on 127.0.0.1:8080 and the proxy stand-in on
  // 127.0.0.1:3128, both serving the same folder and logging what they get
  // (in requests.txt and proxied.txt).
  void StartServices() {
    ASSERT_TRUE(stage_->StartConfigService());
    proxy_ = stage_->StartWebServer("proxy_standin.py", 3128, "proxied.txt");
    ASSERT_TRUE(proxy_);
  }
  // Every proxy variable is given, so the machine's own never leak in; an
  // empty value counts as unset.
  void StartEngine(const std::string& configHost, const std::string& noProxy, const std::string& upperNoProxy) {
    engine_ = stage_->Start(stage_->EngineCommand({}, configHost), {{"http_proxy", "http://localhost:3128/"},
                                                                    {"HTTP_PROXY", ""},
                                                                    {"no_proxy", noProxy},
                                                                    {"NO_PROXY", upperNoProxy}});
  }
  bool WaitStarted() { return stage_->WaitStarted(); }
  void StopEngine() {
    engine_->Signal(SIGTERM);
    EXPECT_EQ(engine_->Wait(seconds(30)), 0);
    engine_.reset();
    fs::remove_all(stage_->Dir() / "config");
    fs::create_directories(stage_->Dir() / "config");
  }
  std::string Log(const char* name) { return stage_->Read(name); }

  std::unique_ptr<EngineStage> stage_;
  fs::path hostsDir_;
  std::unique_ptr<Process> proxy_, engine_;
};

TEST_F(EngineBehindProxy, AProxyGivenByNameCarriesTheStartUpRequests) {
  StartServices();
  // The configuration host's name exists nowhere: only the proxy knows it.
  StartEngine("config.qev.test:8080", "", "");
  ASSERT_TRUE(WaitStarted()) << Log("engine.txt");
  const std::string proxied = Log("proxied.txt");
  EXPECT_EQ(proxied.find("GET http://config.qev.test:8080/connector/locales/en.xml?tick="), 0u) << proxied;
  EXPECT_NE(proxied.find("HTTP/1.0 | Host: config.qev.test:8080\n"
                         "GET http://config.qev.test:8080/connector/clientgetconfig2.php?tick="),
            std::string::npos)
      << proxied;
  EXPECT_EQ(Log("requests.txt"), "");
  StopEngine();
}

TEST_F(EngineBehindProxy, LoopbackAndBypassedConfigurationHostsGoDirect) {
  struct Case {
    const char* what;
    const char* configHost;
    const char* noProxy;
    const char* upperNoProxy;
  } cases[] = {
      {"loopback address", "127.0.0.1:8080", "", ""},
      {"localhost", "localhost:8080", "", ""},
      {"LAN name under a listed domain", "config.lan:8080", "example.org, .lan", ""},
      {"LAN name with its port", "config.lan:8080", "config.lan:8080", ""},
      {"upper-case variable", "config.lan:8080", "", "lan"},
  };
  StartServices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(stage_->Dir() / "engine.txt");
    std::ofstream(stage_->Dir() / "requests.txt", std::ios::trunc).flush();
    StartEngine(c.configHost, c.noProxy, c.upperNoProxy);
    ASSERT_TRUE(WaitStarted()) << Log("engine.txt");
    const std::string direct = Log("requests.txt");
    EXPECT_EQ(direct.find("/connector/locales/en.xml?tick="), 0u) << direct;
    EXPECT_NE(direct.find("\n/connector/clientgetconfig2.php?tick="), std::string::npos) << direct;
    StopEngine();
  }
  EXPECT_EQ(Log("proxied.txt"), "");
  // A host not on the list still goes through the proxy, which knows it.
  StartEngine("config.lan:8080", "example.org", "");
  ASSERT_TRUE(WaitStarted()) << Log("engine.txt");
  EXPECT_EQ(Log("proxied.txt").find("GET http://config.lan:8080/connector/locales/en.xml?tick="), 0u)
      << Log("proxied.txt");
  StopEngine();
}

}  // namespace
}  // namespace qev::test
