/*
 * Builds one engine on its own stage; the constructor keeps the first failure as error_. Start
 * writes the server configuration and settings, starts the configuration service, adds the account
 * through qevOrbital's command line, then starts qevOrbital and the engine in that order.
 */
#include "tests/rig/engine_alone.h"

#include <cstdlib>

namespace qev::rig {

EngineAlone::EngineAlone(const EngineAloneSetup& setup) : stage_(setup.prefix, setup.engine, setup.sourceDir) {
  // Start runs only on a stage that came up; otherwise the stage's own error is kept. An empty
  // string means Ok().
  error_ = stage_.Ok() ? Start(setup) : stage_.Error();
}

std::string EngineAlone::Start(const EngineAloneSetup& s) {
  stage_.WriteServerConfig(s.serverConfig);
  stage_.WriteSettings("qevLaunchUI=0\n" + s.settings);
  if (!stage_.StartConfigService()) return "the configuration service did not start";

  const std::string data = (stage_.Dir() / "orbital").string();
  const std::string add = "echo " + s.password + " | " + s.orbital + " --data " + data + " user add " + s.account +
                          " >/dev/null";
  if (std::system(add.c_str()) != 0) return "qevOrbital could not add the account";
  orbital_ = std::make_unique<test::Process>(
      Ns().Name(), std::vector<std::string>{s.orbital, "--data", data, "--no-http", "--name", test::kOrbitalName},
      std::map<std::string, std::string>{}, (stage_.Dir() / "orbital.txt").string());

  engine_ = stage_.Start(stage_.EngineCommand());
  if (!stage_.WaitStarted()) return "the engine did not start:\n" + EngineOutput();
  return {};
}

EngineAlone::~EngineAlone() {
  engine_.reset();
  orbital_.reset();
}

}  // namespace qev::rig
