#pragma once
// CQevApp: the engine process. It owns the process-wide objects, sets up
// logging, drives start-up (settings, language file, server configuration,
// then the engine itself) and the orderly exit, and provides the services
// every subsystem calls: notices, messages, fatal exit, shutdown, restart,
// launching the UI.
//
// Threads: the GUI thread (the Host's loop) runs OnInit,
// ProcessConfigDownload, OnExit and every task posted to it; exactly one I/O
// worker thread runs `IoService()`, on which every socket, timer and HTTP
// completion of the engine runs. The two meet only by posting: Host::Post
// towards the GUI thread, asio::post towards the worker.

#include "engine/app/command_line.h"
#include "engine/base/formatters.h"
#include "engine/app/host.h"
#include "engine/base/httpclient.h"
#include "engine/app/language.h"
#include "engine/app/server_config.h"
#include "engine/app/user_config.h"
#include "engine/app/webui_download.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qev {

namespace platform {
class SingleInstance;
}

// The running engine as the application sees it: built once the server
// configuration is processed, told to say goodbye before the process ends.
class RunningEngine {
 public:
  virtual ~RunningEngine() = default;
  virtual void QuietOut() = 0;
};

class CQevApp : private UserConfigHost {
 public:
  // `argv` is the whole command line, the program included.
  CQevApp(std::vector<std::string> argv, CommandLineOptions options, Host& host);
  ~CQevApp() override;
  CQevApp(const CQevApp&) = delete;
  CQevApp& operator=(const CQevApp&) = delete;

  // GUI thread. False ends the process at once (another instance runs).
  bool OnInit();
  // GUI thread, after the loop has ended.
  int OnExit();

  // Application services.
  void TrayNotification(const std::wstring& text, const std::wstring& title);  // any thread
  void ShowMessage(const std::wstring& text) override;                          // any thread
  [[noreturn]] void FatalError(const std::wstring& text);                      // any thread
  void Shutdown();                                                             // any thread
  void Reset();                                                                // any thread
  void LaunchUI();                                                             // any thread
  // Opens the settings page once the package is usable; as the completion
  // of a package download (`afterDownload`) it checks the package first.
  void LaunchConfigUI(bool afterDownload = false);                            // any thread
  std::wstring MakeTick() { return ticks_.MakeTick(); }                        // any thread

  // The language tables; a missing identifier yields an empty text. The
  // tables may be replaced while other threads read them.
  std::wstring LanguageText(const std::string& id) const override;
  std::shared_ptr<const LanguageTables> Language() const { return std::atomic_load(&language_); }
  // Takes a language file's bytes; false when it is not one.
  bool ApplyLanguageFile(std::string_view body);

  boost::asio::io_context& IoService() { return ioService_; }
  const std::wstring& VersionString() const { return versionString_; }
  const std::string& ConfigHost() const { return configHost_; }
  unsigned short ConfigPort() const { return configPort_; }
  const CommandLineOptions& Options() const { return options_; }
  Host& GetHost() { return host_; }
  CQevUserConfig& Settings() { return *settings_; }
  HttpClientSettings HttpSettings() const;
  // For what comes from the configuration host: over TLS when it was named
  // with https://.
  HttpClientSettings ConfigHostSettings() const;
  const ServerConfig& Configuration() const { return serverConfig_; }
  WebUIDownload& PackageDownload() { return webUIDownload_; }
  // Starts the shared package download from the web UI host into the data
  // folder; `done` runs on the I/O thread when it ends.
  void DownloadWebUI(std::function<void()> done);

  // Runs on the I/O thread after a language change has been applied.
  void OnLanguageChanged(std::function<void()> f) { languageChanged_ = std::move(f); }

  void SetRestartOrb(const std::wstring& id) { restartOrb_ = id; }
  bool ResetRequested() const { return resetRequested_; }
  // The program's own arguments, then " --orb ID" when a server was chosen.
  std::string RelaunchCommandLine() const;

  static constexpr int kFatalExitCode = 255;
  // Repeated 404s for the English file end the engine as any other failure.
  static constexpr int kMaxLanguageRetries = 3;

 private:
  // UserConfigHost
  std::wstring VersionText() const override { return versionString_; }
  void FetchLanguage(const std::wstring& code) override;

  void ReadVersionInfo();
  void ApplyCommandLine();
  // The configuration host: --confighost (then kept in the settings), else
  // QEV_CONFIG_HOST, else the kept one, else the built-in service; each may
  // name it with https://.
  void ChooseConfigHost();
  void RunWorkerService();
  void KillSplash(const boost::system::error_code& e);
  void OnQuit();
  void WatchSignals();
  void StartLanguageDownload(const std::wstring& code);
  void LanguageDownloadComplete();
  void ConfigTimeout(const boost::system::error_code& e);
  void ConfigDownloadComplete();
  void ProcessConfigDownload();
  // I/O thread: opens the settings page or the user interface as the
  // settings and the server configuration ask, once the engine runs.
  void AfterEngineStart();
  // What opening the user interface needs of the settings, read on the
  // thread that holds them.
  struct UiLaunch {
    bool web = true;
    std::string url;
    std::string program;
  };
  UiLaunch UiToLaunch() const;
  void OpenUserInterface(const UiLaunch& ui);
  std::string PackagePath() const;
  std::wstring DownloadFailureText(int status) const;

  // Builds and starts the engine, the UI server and their collaborators
  // (the wiring of the whole engine; see engine_wiring.cpp).
  std::unique_ptr<RunningEngine> StartEngine();

  std::vector<std::string> argv_;
  CommandLineOptions options_;
  Host& host_;

  std::wstring versionString_;
  std::string configHost_;
  unsigned short configPort_ = 80;
  bool configSecure_ = false;
  bool builtInConfigHost_ = false;
  std::wstring restartOrb_;
  std::atomic<bool> resetRequested_{false};
  TickGenerator ticks_;
  std::shared_ptr<const LanguageTables> language_ = std::make_shared<LanguageTables>();

  std::unique_ptr<platform::SingleInstance> instanceChecker_;
  std::unique_ptr<CQevUserConfig> settings_;

  boost::asio::io_context ioService_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;
  std::thread worker_;
  std::unique_ptr<boost::asio::steady_timer> splashTimer_;
  std::unique_ptr<boost::asio::steady_timer> configTimer_;
  std::unique_ptr<boost::asio::signal_set> signals_;
  std::unique_ptr<httpclient> languageDownload_;
  std::unique_ptr<httpclient> configDownload_;
  int languageRetries_ = 0;
  std::string configBody_;  // GUI thread, while the configuration is processed
  ServerConfig serverConfig_;
  bool upgradeContinue_ = true;
  WebUIDownload webUIDownload_;
  std::unique_ptr<RunningEngine> engine_;
  std::function<void()> languageChanged_;
};

}  // namespace qev
