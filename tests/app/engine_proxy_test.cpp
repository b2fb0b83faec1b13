// The engine as a whole process behind an HTTP proxy named by host name, as
// Linux users set it (http_proxy=http://host:port/): the start-up requests
// reach the configuration host through a proxy stand-in, and loopback and
// bypassed configuration hosts are reached directly. Everything runs inside
// a network namespace made by the test; nothing leaves it.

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

const char* kConfig = R"(<?xml version="1.0"?>
<config>
  <version module="qev" current="7.4.34" min="7.0.0"/>
  <orb ip="127.0.0.1" id="1" name="Test Orbital" load="0"/>
  <console id="Xbox 360" manufacturer="Microsoft"><mac>0050F2</mac></console>
</config>
)";

class EngineBehindProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanMakeNamespaces()) GTEST_SKIP() << "needs root and network namespaces";
    ns_ = std::make_unique<NetNs>("qevp");
    ASSERT_TRUE(ns_->Ok());
    // The engine ends at start-up when it finds no network adapter to capture on.
    ASSERT_TRUE(ns_->AddLanPair());
    // `ip netns exec` shows programs in the namespace this hosts file: a
    // LAN name for the configuration host that resolves without DNS.
    hostsDir_ = fs::path("/etc/netns") / ns_->Name();
    fs::create_directories(hostsDir_);
    std::ofstream(hostsDir_ / "hosts") << "127.0.0.1 localhost\n127.0.0.1 config.lan\n";
    dir_ = fs::temp_directory_path() / ("qev-proxy-" + UniqueSuffix());
    for (const char* d : {"www/connector/locales", "run", "tmp", "config"}) fs::create_directories(dir_ / d);
    fs::copy_file(fs::path(QEV_SOURCE_DIR) / "services/web/connector/locales/en.xml",
                  dir_ / "www/connector/locales/en.xml");
    std::ofstream(dir_ / "www/connector/clientgetconfig2.php") << kConfig;
  }
  void TearDown() override {
    engine_.reset();
    proxy_.reset();
    server_.reset();
    ns_.reset();
    if (!hostsDir_.empty()) {
      fs::remove_all(hostsDir_);
      std::error_code ignored;
      fs::remove("/etc/netns", ignored);  // only when no other namespace uses it
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The configuration service on 127.0.0.1:8080 and the proxy stand-in on
  // 127.0.0.1:3128, both serving the same folder and logging what they get.
  void StartServices() {
    const fs::path rig = fs::path(QEV_SOURCE_DIR) / "tests/rig";
    server_ = std::make_unique<Process>(
        ns_->Name(),
        std::vector<std::string>{"python3", (rig / "static_server.py").string(), (dir_ / "www").string(), "8080",
                                 (dir_ / "direct.txt").string()},
        std::map<std::string, std::string>{}, (dir_ / "server.txt").string());
    proxy_ = std::make_unique<Process>(
        ns_->Name(),
        std::vector<std::string>{"python3", (rig / "proxy_standin.py").string(), (dir_ / "www").string(), "3128",
                                 (dir_ / "proxied.txt").string()},
        std::map<std::string, std::string>{}, (dir_ / "proxy.txt").string());
    ASSERT_TRUE(WaitForFile(dir_ / "direct.txt"));
    ASSERT_TRUE(WaitForFile(dir_ / "proxied.txt"));
  }
  bool WaitForFile(const fs::path& p) {
    for (int i = 0; i < 600 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(p);
  }
  // Every proxy variable is given, so the machine's own never leak in; an
  // empty value counts as unset.
  void StartEngine(const std::string& configHost, const std::string& noProxy, const std::string& upperNoProxy) {
    std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                           {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                           {"TEMP", (dir_ / "tmp").string()},
                                           {"LANG", "C"},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"http_proxy", "http://localhost:3128/"},
                                           {"HTTP_PROXY", ""},
                                           {"no_proxy", noProxy},
                                           {"NO_PROXY", upperNoProxy}};
    engine_ = std::make_unique<Process>(
        ns_->Name(), std::vector<std::string>{QEV_ENGINE_PATH, "--headless", "--confighost", configHost}, env,
        (dir_ / "engine.txt").string());
  }
  bool WaitStarted() {
    return WaitForText((dir_ / "engine.txt").string(), "The Qev Engine has started.", seconds(60));
  }
  void StopEngine() {
    engine_->Signal(SIGTERM);
    EXPECT_EQ(engine_->Wait(seconds(30)), 0);
    engine_.reset();
    fs::remove_all(dir_ / "config");
    fs::create_directories(dir_ / "config");
  }
  std::string Log(const char* name) { return ReadFile((dir_ / name).string()); }

  std::unique_ptr<NetNs> ns_;
  fs::path dir_, hostsDir_;
  std::unique_ptr<Process> server_, proxy_, engine_;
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
  EXPECT_EQ(Log("direct.txt"), "");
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
    fs::remove(dir_ / "engine.txt");
    std::ofstream(dir_ / "direct.txt", std::ios::trunc).flush();
    StartEngine(c.configHost, c.noProxy, c.upperNoProxy);
    ASSERT_TRUE(WaitStarted()) << Log("engine.txt");
    const std::string direct = Log("direct.txt");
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
}  // namespace qev::rig
