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

// A server configuration naming the namespace's own qevOrbital.
inline constexpr const char* kEngineAloneConfig = R"(<?xml version="1.0"?>
<config>
  <version module="qev" current="7.4.34" min="7.0.0"/>
  <orb ip="127.0.0.1" id="1" name="Test Orbital" load="0"/>
  <console id="Xbox 360" manufacturer="Microsoft"><mac>0050F2</mac></console>
</config>
)";

struct EngineAloneSetup {
  std::string prefix;        // namespace name prefix
  std::string engine;        // the qevEngine and qevOrbital programs
  std::string orbital;
  std::string sourceDir;     // for the language file and the static server
  std::string serverConfig;  // served as clientgetconfig2.php
  std::string account;       // added to qevOrbital with `password`
  std::string password;
  std::string settings;      // extra lines of the engine's settings file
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
