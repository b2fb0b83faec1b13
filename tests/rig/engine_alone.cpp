#include "tests/rig/engine_alone.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace qev::rig {

namespace fs = std::filesystem;

EngineAlone::EngineAlone(const EngineAloneSetup& setup) { error_ = Start(setup); }

std::string EngineAlone::Start(const EngineAloneSetup& s) {
  ns_ = std::make_unique<NetNs>(s.prefix);
  if (!ns_->Ok()) return "no namespace";
  // The engine ends at start-up when it finds no network adapter to capture on.
  if (!ns_->AddLanPair()) return "no LAN veth";
  dir_ = fs::temp_directory_path() / ("qev-" + s.prefix + "-" + UniqueSuffix());
  for (const char* d : {"www/connector/locales", "run", "tmp", "config/Selvo Qev"})
    fs::create_directories(dir_ / d);
  fs::copy_file(fs::path(s.sourceDir) / "services/web/connector/locales/en.xml",
                dir_ / "www/connector/locales/en.xml");
  std::ofstream(dir_ / "www/connector/clientgetconfig2.php") << s.serverConfig;
  std::ofstream(dir_ / "config/Selvo Qev/qevUserConfig.txt") << "[QevUserConfig]\nqevLaunchUI=0\n" << s.settings;

  server_ = std::make_unique<Process>(
      ns_->Name(),
      std::vector<std::string>{"python3", (fs::path(s.sourceDir) / "tests/rig/static_server.py").string(),
                               (dir_ / "www").string(), "8080", (dir_ / "requests.txt").string()},
      std::map<std::string, std::string>{}, (dir_ / "server.txt").string());
  for (int i = 0; i < 600 && !fs::exists(dir_ / "requests.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(dir_ / "requests.txt")) return "the configuration service did not start";

  const std::string data = (dir_ / "orbital").string();
  const std::string add = "echo " + s.password + " | " + s.orbital + " --data " + data + " user add " + s.account +
                          " >/dev/null";
  if (std::system(add.c_str()) != 0) return "qevOrbital could not add the account";
  orbital_ = std::make_unique<Process>(
      ns_->Name(), std::vector<std::string>{s.orbital, "--data", data, "--no-http", "--name", "Test Orbital"},
      std::map<std::string, std::string>{}, (dir_ / "orbital.txt").string());

  engine_ = std::make_unique<Process>(
      ns_->Name(), std::vector<std::string>{s.engine, "--headless", "--confighost", "127.0.0.1:8080"},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                         {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                         {"TEMP", (dir_ / "tmp").string()},
                                         {"LANG", "C"},
                                         {"DISPLAY", ""},
                                         {"WAYLAND_DISPLAY", ""}},
      (dir_ / "engine.txt").string());
  if (!WaitForText((dir_ / "engine.txt").string(), "The Qev Engine has started.", std::chrono::seconds(60)))
    return "the engine did not start:\n" + EngineOutput();
  return {};
}

EngineAlone::~EngineAlone() {
  engine_.reset();
  orbital_.reset();
  server_.reset();
  ns_.reset();
  if (!dir_.empty()) fs::remove_all(dir_);
}

std::string EngineAlone::EngineOutput() const { return ReadFile((dir_ / "engine.txt").string()); }

}  // namespace qev::rig
