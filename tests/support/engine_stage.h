#pragma once
// The stage every test that runs the real qevEngine sets up: a network
// namespace of the test's own holding `lo` and the LAN veth pair lan0/con0
// (the engine ends at start-up when it finds no adapter to capture on), and
// a folder with the configuration service's files (the English language
// file, a server configuration), the engine's settings, runtime and log
// folders. The static configuration service answers on 127.0.0.1:8080
// inside the namespace; the engine runs there headless, with no display,
// the folder as its home and --confighost naming the service. Everything
// ends and the folder goes with the object.
//
//   test::EngineStage stage("qeve", QEV_ENGINE_PATH, QEV_SOURCE_DIR);
//   ASSERT_TRUE(stage.Ok()) << stage.Error();
//   ASSERT_TRUE(stage.StartConfigService());
//   auto engine = stage.Start(stage.EngineCommand());
//   ASSERT_TRUE(stage.WaitStarted()) << stage.Read("engine.txt");

#include "tests/support/netns.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qev::test {

// The name the server configuration gives its orbital server, and the one
// a test's qevOrbital runs under.
inline constexpr const char* kOrbitalName = "Test Orbital";

// One console family as the server configuration lists it.
inline constexpr const char* kXbox360Console =
    R"(<console id="Xbox 360" manufacturer="Microsoft"><mac>0050F2</mac></console>)";
inline constexpr const char* kPlaystation3Console =
    R"(<console id="Playstation 3" manufacturer="Sony"><mac>0019C5</mac></console>)";

// The server configuration engine tests are served unless they need
// another: the engine's own version (so no upgrade is asked), one orbital
// server on the namespace's loopback, and `consoles`.
std::string ServerConfig(const std::string& consoles = kXbox360Console);

// Where the configuration service answers inside the namespace.
inline constexpr const char* kConfigHost = "127.0.0.1:8080";

class EngineStage {
 public:
  // A namespace "<prefix><suffix>" and a fresh folder serving ServerConfig().
  // `engine` is the qevEngine program; `sourceDir` holds the language file
  // and the rig's servers.
  EngineStage(const std::string& prefix, const std::string& engine, const std::string& sourceDir);
  ~EngineStage();
  EngineStage(const EngineStage&) = delete;
  EngineStage& operator=(const EngineStage&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const Netns& Ns() const { return *ns_; }
  const std::filesystem::path& Dir() const { return dir_; }
  // A file of the folder, whole; empty when missing.
  std::string Read(const std::string& name) const;

  // Served as /connector/clientgetconfig2.php from the next request on.
  void WriteServerConfig(const std::string& xml) const;
  // The engine's settings file: its section line, then `lines`.
  void WriteSettings(const std::string& lines) const;

  // A server from tests/rig (static_server.py, proxy_standin.py) on
  // 127.0.0.1:`port` inside the namespace, serving the folder's www and
  // writing each target it is asked for to `requests` in the folder; null
  // when it did not come up.
  std::unique_ptr<Process> StartWebServer(const std::string& script, int port, const std::string& requests,
                                          const std::vector<std::string>& extra = {}) const;
  // The configuration service on kConfigHost, its requests in
  // "requests.txt"; `extra` as static_server.py takes it (--fail, --silent).
  bool StartConfigService(const std::vector<std::string>& extra = {});
  // Ends it and forgets what it was asked.
  void StopConfigService();
  // What the configuration service was asked, one target a line.
  std::string Requests() const { return Read("requests.txt"); }

  // The engine's command line: headless, --confighost `configHost` (none
  // when empty), then `extra`.
  std::vector<std::string> EngineCommand(const std::vector<std::string>& extra = {},
                                         const std::string& configHost = kConfigHost) const;
  // The engine's environment: the folder's runtime, settings and log
  // folders, the C language, no display.
  std::map<std::string, std::string> EngineEnv() const;
  // Runs `argv` in the namespace with the engine's environment, changed by
  // `env`; its output to `output` in the folder.
  std::unique_ptr<Process> Start(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env = {},
                                 const std::string& output = "engine.txt") const;
  // Waits (generously) for the engine writing to `output` to report it has
  // started.
  bool WaitStarted(const std::string& output = "engine.txt") const;

 private:
  std::string Prepare(const std::string& prefix);

  std::string engine_, sourceDir_;
  std::unique_ptr<Netns> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<Process> configService_;
  std::string error_;
};

}  // namespace qev::test
