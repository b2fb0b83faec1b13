// The whole engine against a qevOrbital that serves HTTPS with a certificate
// from a test authority, both in a network namespace of the test's own: the
// engine that trusts the authority fetches its language file and server
// configuration and starts, and keeps the https host for later starts; one
// that does not trust it ends as it does for a host it cannot reach.
#include "test_authority.h"
#include "tests/support/engine_stage.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace qev::orbital::test {
namespace {

namespace fs = std::filesystem;
using qev::test::EngineStage;
using qev::test::Process;
using std::chrono::seconds;

constexpr const char* kHttpsHost = "https://localhost:8443";

class EngineOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = qev::test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    stage_ = std::make_unique<EngineStage>("qevtls", QEV_ENGINE_PATH, QEV_SOURCE_DIR);
    ASSERT_TRUE(stage_->Ok()) << stage_->Error();
    fs::create_directories(Path("ca"));
    authority_ = std::make_unique<TestAuthority>(Path("ca"));
  }
  void TearDown() override {
    engine_.reset();
    orbital_.reset();
    stage_.reset();
  }

  std::string Path(const std::string& name) const { return (stage_->Dir() / name).string(); }

  // qevOrbital serving the stage's folder over HTTPS on 127.0.0.1:8443.
  void StartOrbital() {
    KeyPair pair = authority_->Issue("local", "DNS:localhost,IP:127.0.0.1");
    orbital_ = std::make_unique<Process>(
        stage_->Ns().Name(),
        std::vector<std::string>{QEV_ORBITAL_EXE, "--data", Path("orbital"), "--listen", "127.0.0.1", "--port", "0",
                                 "--http-listen", "127.0.0.1", "--http-port", "8443", "--web-root", Path("www"),
                                 "--tls-cert", pair.cert, "--tls-key", pair.key},
        std::map<std::string, std::string>{}, Path("orbital.txt"));
    // The banner comes once every socket is bound.
    for (int i = 0; i < 600 && stage_->Read("orbital.txt").find("https 127.0.0.1:8443") == std::string::npos &&
                    orbital_->Running();
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(stage_->Read("orbital.txt").find("https 127.0.0.1:8443"), std::string::npos)
        << stage_->Read("orbital.txt");
  }

  std::unique_ptr<EngineStage> stage_;
  std::unique_ptr<TestAuthority> authority_;
  std::unique_ptr<Process> orbital_;
  std::unique_ptr<Process> engine_;
};

TEST_F(EngineOverHttps, StartsWhenTheCertificateVerifiesAndEndsWhenItDoesNot) {
  StartOrbital();
  engine_ = stage_->Start(stage_->EngineCommand({}, kHttpsHost), {{"SSL_CERT_FILE", authority_->CaFile()}});
  ASSERT_TRUE(stage_->WaitStarted()) << stage_->Read("engine.txt");
  engine_->Signal(SIGTERM);
  ASSERT_EQ(engine_->Wait(seconds(30)), 0);
  EXPECT_NE(stage_->Read("config/Selvo Qev/qevUserConfig.txt").find(std::string("\nqevConfigHost=") + kHttpsHost + "\n"),
            std::string::npos);

  // The kept host, now without the authority among those trusted.
  fs::remove(stage_->Dir() / "engine.txt");
  engine_ = stage_->Start(stage_->EngineCommand({"--log"}, ""), {{"QEV_CONFIG_HOST", ""}});
  EXPECT_EQ(engine_->Wait(seconds(60)), 255);
  EXPECT_NE(stage_->Read("engine.txt").find("(Error code 502)"), std::string::npos) << stage_->Read("engine.txt");
  EXPECT_NE(stage_->Read("tmp/qevengine.log")
                .find("HTTPS request to localhost:8443 failed: certificate verify failed: unable to get local "
                      "issuer certificate"),
            std::string::npos)
      << stage_->Read("tmp/qevengine.log");
}

}  // namespace
}  // namespace qev::orbital::test
