#pragma once
// One real qevEngine alone on its stage (a network namespace of the test's
// own, the static configuration service serving the given server
// configuration) with a real qevOrbital beside it holding one account. The
// engine has started when the object is Ok(); everything ends and the
// folder goes with the object.

#include "tests/support/engine_stage.h"

#include <memory>
#include <string>
#include <utility>

namespace qev::rig {

struct EngineAloneSetup {
  EngineAloneSetup(std::string prefix, std::string engine, std::string orbital, std::string sourceDir)
      : prefix(std::move(prefix)), engine(std::move(engine)), orbital(std::move(orbital)),
        sourceDir(std::move(sourceDir)) {}

  std::string prefix;  // namespace name prefix
  std::string engine;  // the qevEngine and qevOrbital programs
  std::string orbital;
  std::string sourceDir;  // for the language file and the static server
  std::string serverConfig = test::ServerConfig();  // served as clientgetconfig2.php
  std::string account = "ann";  // added to qevOrbital with `password`
  std::string password = "secret";
  std::string settings;  // extra lines of the engine's settings file
};

class EngineAlone {
 public:
  explicit EngineAlone(const EngineAloneSetup& setup);
  ~EngineAlone();
  EngineAlone(const EngineAlone&) = delete;
  EngineAlone& operator=(const EngineAlone&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const test::Netns& Ns() const { return stage_.Ns(); }
  test::Process& Engine() { return *engine_; }
  // What the engine printed so far, for failure messages.
  std::string EngineOutput() const { return stage_.Read("engine.txt"); }

 private:
  std::string Start(const EngineAloneSetup& setup);

  test::EngineStage stage_;
  std::unique_ptr<test::Process> orbital_, engine_;
  std::string error_;
};

}  // namespace qev::rig
