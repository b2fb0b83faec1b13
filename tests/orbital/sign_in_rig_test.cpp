// The sign-in sequence inside a network namespace of its own: an engine with
// its real orbital connection and a scripted server on the orbital port
// 34525, which only this namespace's loopback carries. The namespace holds
// nothing but `lo` and is deleted on every way out of the test.

#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace qev::test {
namespace {

namespace fs = std::filesystem;

TEST(SignInRig, AnEngineInANamespaceSignsInToTheScriptedServerOnTheOrbitalPort) {
  const std::string why = NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  auto ns = std::make_unique<Netns>("qoc");
  ASSERT_TRUE(ns->Ok());
  const std::string log = (fs::temp_directory_path() / ("qev-signin-rig-" + UniqueSuffix() + ".log")).string();
  int code = -1;
  {
    Process run(ns->Name(), {QEV_TEST_ORBITAL_PATH, "--gtest_filter=SignIn.*"}, {{"QEV_SIGNIN_ORBITAL_PORT", "1"}},
                log);
    ASSERT_TRUE(run.Started());
    code = run.Wait(std::chrono::seconds(60));
  }
  const std::string output = ReadFile(log);
  fs::remove(log);
  ns.reset();
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace qev::test
