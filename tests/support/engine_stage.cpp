/*
 * Builds the stage that engine tests run in, keeping the first setup failure as text in `error_`
 * rather than throwing. The constructor makes the namespace and its LAN veth pair, then a
 * temporary folder holding the files the configuration service serves. The other methods write
 * those files and start rig servers or the engine inside the namespace, with every path under the
 * folder. The destructor ends what the stage owns before it removes the folder.
 */
#include "tests/support/engine_stage.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace qev::test {

namespace fs = std::filesystem;
using std::chrono::seconds;

// `kOrbitalName` goes into the orb element's name attribute, and `consoles` is pasted as is as the
// last child of config.
std::string ServerConfig(const std::string& consoles) {
  return std::string("<?xml version=\"1.0\"?>\n"
                     "<config>\n"
                     "  <version module=\"qev\" current=\"7.4.34\" min=\"7.0.0\"/>\n"
                     "  <orb ip=\"127.0.0.1\" id=\"1\" name=\"") +
         kOrbitalName + "\" load=\"0\"/>\n  " + consoles + "\n</config>\n";
}

EngineStage::EngineStage(const std::string& prefix, const std::string& engine, const std::string& sourceDir)
    : engine_(engine), sourceDir_(sourceDir) {
  // An empty result from Prepare means every step worked, and Ok() then reports true.
  error_ = Prepare(prefix);
}

std::string EngineStage::Prepare(const std::string& prefix) {
  ns_ = std::make_unique<Netns>(prefix);
  if (!ns_->Ok()) return "no namespace";
  // Both veth ends stay in the stage's own namespace and get no address.
  if (!Link(*ns_, "lan0", "", *ns_, "con0", "")) return "no LAN veth";
  // The random suffix keeps folders of parallel or leftover runs apart, for example
  // "qev-qeve-k3x9q0" under the system temporary folder.
  dir_ = fs::temp_directory_path() / ("qev-" + prefix + "-" + UniqueSuffix());
  std::error_code ec;
  // Folder errors are not checked one by one: if the locales folder is missing, the copy below
  // fails and reports through the same `ec`.
  for (const char* d : {"www/connector/locales", "run", "tmp", "config/Selvo Qev"})
    fs::create_directories(dir_ / d, ec);
  fs::copy_file(fs::path(sourceDir_) / "services/web/connector/locales/en.xml", dir_ / "www/connector/locales/en.xml",
                ec);
  if (ec) return "no folder: " + ec.message();
  // The service has the default answer from its very first request.
  WriteServerConfig(ServerConfig());
  return {};
}

EngineStage::~EngineStage() {
  // The service's Process ends first and the namespace then kills whatever is left inside it, so
  // no program still runs when the folder is removed.
  configService_.reset();
  ns_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

std::string EngineStage::Read(const std::string& name) const { return ReadFile((dir_ / name).string()); }

void EngineStage::WriteServerConfig(const std::string& xml) const {
  // Truncates any earlier file; the temporary stream closes at the end of the statement, so the
  // whole text is on disk when this returns.
  std::ofstream(dir_ / "www/connector/clientgetconfig2.php") << xml;
}

void EngineStage::WriteSettings(const std::string& lines) const {
  std::ofstream(dir_ / "config/Selvo Qev/qevUserConfig.txt") << "[QevUserConfig]\n" << lines;
}

std::unique_ptr<Process> EngineStage::StartWebServer(const std::string& script, int port, const std::string& requests,
                                                     const std::vector<std::string>& extra) const {
  // The rig script gets the www root, the port and the requests path as positional arguments, and
  // `extra` comes after them.
  std::vector<std::string> argv{"python3", (fs::path(sourceDir_) / "tests/rig" / script).string(),
                                (dir_ / "www").string(), std::to_string(port), (dir_ / requests).string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // Its output goes to a log named after the script, for example "static_server.txt" for
  // static_server.py.
  auto server = std::make_unique<Process>(ns_->Name(), argv, std::map<std::string, std::string>{},
                                          (dir_ / (fs::path(script).stem().string() + ".txt")).string());
  // The server makes its requests file once it listens.
  for (int i = 0; i < 600 && !fs::exists(dir_ / requests) && server->Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Polls for up to 600 × 50 ms (about 30 s) and stops early if the server exits. Returning null
  // destroys `server`, whose destructor ends the process.
  if (!fs::exists(dir_ / requests)) return nullptr;
  return server;
}

bool EngineStage::StartConfigService(const std::vector<std::string>& extra) {
  configService_ = StartWebServer("static_server.py", 8080, "requests.txt", extra);
  return configService_ != nullptr;
}

void EngineStage::StopConfigService() {
  configService_.reset();
  std::error_code ignored;
  // Deleting the file clears Requests(). It also makes a later start wait for a new file, because
  // StartWebServer takes the file's appearance as the sign that the server listens.
  fs::remove(dir_ / "requests.txt", ignored);
}

std::vector<std::string> EngineStage::EngineCommand(const std::vector<std::string>& extra,
                                                    const std::string& configHost) const {
  std::vector<std::string> argv{engine_, "--headless"};
  // With an empty `configHost` the engine gets no --confighost option at all.
  if (!configHost.empty()) argv.insert(argv.end(), {"--confighost", configHost});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

std::map<std::string, std::string> EngineStage::EngineEnv() const {
  // The display variables are replaced by empty values, not removed, because Process only
  // overrides the names it is given.
  return {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
          {"TEMP", (dir_ / "tmp").string()},
          {"LANG", "C"},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
}

std::unique_ptr<Process> EngineStage::Start(const std::vector<std::string>& argv,
                                            const std::map<std::string, std::string>& env,
                                            const std::string& output) const {
  auto all = EngineEnv();
  // Caller values win by name; for example {"LANG", "de_DE.UTF-8"} replaces "C".
  for (const auto& [name, value] : env) all[name] = value;
  return std::make_unique<Process>(ns_->Name(), argv, all, (dir_ / output).string());
}

bool EngineStage::WaitStarted(const std::string& output) const {
  // Checks the log every 20 ms for up to 60 s, and succeeds as soon as the banner appears anywhere
  // in the file.
  return WaitForText((dir_ / output).string(), "The Qev Engine has started.", seconds(60));
}

}  // namespace qev::test
