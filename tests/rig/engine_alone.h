#pragma once
// One real qevEngine alone in a network namespace of the test's own: a LAN
// veth to capture on, a static configuration service on 8080 serving the
// given server configuration and the English language file, and a real
// qevOrbital with one account. The engine has started when the object is
// Ok(); everything ends and the folder goes with the object.

#include "tests/rig/netns.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qev::rig {

struct EngineAloneSetup {
  std::string prefix;        // namespace name prefix
  std::string engine;        // the qevEngine and qevOrbital programs
  std::string orbital;
  std::string sourceDir;     // for the language file and the static server
  std::string serverConfig;  // served as clientgetconfig2.php
  std::string account;       // added to qevOrbital with `password`
  std::string password;
};

class EngineAlone {
 public:
  explicit EngineAlone(const EngineAloneSetup& setup);
  ~EngineAlone();
  EngineAlone(const EngineAlone&) = delete;
  EngineAlone& operator=(const EngineAlone&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const NetNs& Ns() const { return *ns_; }
  Process& Engine() { return *engine_; }
  // What the engine printed so far, for failure messages.
  std::string EngineOutput() const;

 private:
  std::string Start(const EngineAloneSetup& setup);

  std::unique_ptr<NetNs> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<Process> server_, orbital_, engine_;
  std::string error_;
};

}  // namespace qev::rig
