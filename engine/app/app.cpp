#include "engine/app/app.h"

#include "common/text.h"
#include "engine/app/loggers.h"
#include "engine/platform/paths.h"
#include "engine/platform/process.h"
#include "engine/platform/single_instance.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace qev {
namespace {
// The maker's configuration service; every test and the demo pass
// --confighost with their own.
constexpr const char* kDefaultConfigHost = "config.selvoqev.net";
}  // namespace

CQevApp::CQevApp(std::vector<std::string> argv, CommandLineOptions options, Host& host)
    : argv_(std::move(argv)), options_(std::move(options)), host_(host) {
  // Construction, step A: host, logging, then the settings.
  std::string hostText = kDefaultConfigHost;
  if (options_.configHost)
    hostText = *options_.configHost;
  else if (auto env = ConfigHostFromEnvironment())
    hostText = *env;
  if (!SplitHostPort(hostText, configHost_, configPort_)) {
    configHost_ = kDefaultConfigHost;
    configPort_ = 80;
  }
  log::Configure(options_.log, platform::LogFolder());
  ReadVersionInfo();
  QEV_TRACE(log::App(), "Entering CQevApp::CQevApp()");
  QEV_TRACE(log::App(), "Exiting CQevApp::CQevApp()");
}

CQevApp::~CQevApp() {
  QEV_TRACE(log::App(), "Entering CQevApp::~CQevApp()");
  // Pending handlers are not run; the worker returns from its run call.
  ioService_.stop();
  if (worker_.joinable()) worker_.join();
  splashTimer_.reset();
  configTimer_.reset();
  signals_.reset();
  instanceChecker_.reset();

  if (resetRequested_) {
    // The guard was released above, so the new process passes its own check
    // while this one finishes.
    std::string commandLine = RelaunchCommandLine();
    restartOrb_.clear();
    int lastError = 0;
    platform::RunAndForgetProcess(commandLine, ".", lastError);
  }
}

std::string CQevApp::RelaunchCommandLine() const {
  std::string commandLine = platform::JoinCommandLine(argv_);
  if (!restartOrb_.empty()) commandLine += " --orb " + WideToUtf8(restartOrb_);
  return commandLine;
}

void CQevApp::ReadVersionInfo() {
  versionString_ = Fmt(std::wstring(L"%1%.%2%.%3%"), 7, 4, 34);
}

bool CQevApp::OnInit() {
  QEV_TRACE(log::App(), "Entering CQevApp::OnInit()");
  ReadVersionInfo();

  instanceChecker_ = platform::CreateSingleInstance("qevengine");
  if (instanceChecker_->IsAnotherRunning()) {
    LaunchUI();
    QEV_TRACE(log::App(), "Exiting CQevApp::OnInit() with another instance running");
    return false;
  }

  host_.ShowSplash();
  splashTimer_ = std::make_unique<boost::asio::steady_timer>(ioService_, std::chrono::seconds(5));
  splashTimer_->async_wait([this](const boost::system::error_code& e) { KillSplash(e); });

  WatchSignals();

  QEV_INFO(log::App(), "Launching worker service...");
  workGuard_.emplace(boost::asio::make_work_guard(ioService_));
  worker_ = std::thread([this] { RunWorkerService(); });
  QEV_TRACE(log::App(), "Exiting CQevApp::OnInit()");
  return true;
}

void CQevApp::RunWorkerService() {
  // An error escaping a handler ends the worker, and with it the process:
  // every failure the engine expects is handled where it happens.
  ioService_.run();
}

void CQevApp::WatchSignals() {
  // SIGINT and SIGTERM take the ordinary exit path (goodbyes, pause), as the
  // tray menu's exit does on a desktop.
  signals_ = std::make_unique<boost::asio::signal_set>(ioService_, SIGINT, SIGTERM);
  signals_->async_wait([this](const boost::system::error_code& e, int) {
    if (!e) Shutdown();
  });
}

void CQevApp::KillSplash(const boost::system::error_code& e) {
  if (e) return;
  host_.Post([this] { host_.HideSplash(); });
}

void CQevApp::TrayNotification(const std::wstring& text, const std::wstring& title) {
  std::printf("%s\n", WideToUtf8(text).c_str());
  std::fflush(stdout);
  if (!host_.IsHeadless()) host_.Post([this, text] { host_.ShowBalloon(text); });
}

void CQevApp::ShowMessage(const std::wstring& text) {
  host_.ShowMessage(text, LanguageText("ID_QEVENGINE"));
}

void CQevApp::FatalError(const std::wstring& text) {
  QEV_ERROR(log::App(), log::W(text));
  ShowMessage(text);
  host_.RemoveTrayIcon();
  std::fflush(nullptr);
  // Other threads are still running: leave without static destruction.
  _exit(kFatalExitCode);
}

void CQevApp::Shutdown() {
  host_.Post([this] { OnQuit(); });
}

void CQevApp::OnQuit() {
  if (splashTimer_) splashTimer_->cancel();
  host_.Quit();
}

void CQevApp::Reset() {
  resetRequested_ = true;
  Shutdown();
}

void CQevApp::LaunchUI() {
  // Replaced by the settings-driven choice (web UI or UI program) below once
  // settings are loaded.
  host_.OpenUrl("http://127.0.0.1:34522/");
}

void CQevApp::LaunchConfigUI() {
  host_.OpenUrl("http://127.0.0.1:34522/config.htm");
}

int CQevApp::OnExit() {
  QEV_TRACE(log::App(), "Entering CQevApp::OnExit()");
  if (configTimer_) configTimer_->cancel();
  if (splashTimer_) splashTimer_->cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  workGuard_.reset();
  QEV_TRACE(log::App(), "Exiting CQevApp::OnExit()");
  return 0;
}

std::wstring CQevApp::LanguageText(const std::string& id) const {
  auto it = languageStrings_.find(id);
  return it == languageStrings_.end() ? std::wstring() : it->second;
}

}  // namespace qev
