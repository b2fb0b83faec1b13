#include "engine/app/app.h"

#include "common/text.h"
#include "common/version.h"
#include "engine/base/loggers.h"
#include "engine/platform/paths.h"
#include "engine/platform/process.h"
#include "engine/platform/single_instance.h"
#include "common/package_reader.h"

#include <boost/asio/post.hpp>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace qev {
namespace {
// The maker's configuration service; every test and the demo pass
// --confighost with their own.
constexpr const char* kDefaultConfigHost = "config.selvoqev.net";

const wchar_t* const kContactFailure =
    L"The Qev Engine was unable to contact the Selvo server.  Please try again later.  (Error code %1%)";
const wchar_t* const kLanguageFailure =
    L"The Qev Engine encountered a problem loading data from the Selvo server. Please try again later.";
}  // namespace

CQevApp::CQevApp(std::vector<std::string> argv, CommandLineOptions options, Host& host)
    : argv_(std::move(argv)),
      options_(std::move(options)),
      host_(host),
      webUIDownload_(ioService_, [this] { return HttpSettings(); }) {
  log::Configure(options_.log, platform::LogFolder());
  QEV_TRACE(log::App(), "Entering CQevApp::CQevApp()");
  ReadVersionInfo();
  UserConfigHost& configHost = *this;
  settings_ = std::make_unique<CQevUserConfig>(configHost);
  QEV_TRACE(log::App(), "Exiting CQevApp::CQevApp()");
}

CQevApp::~CQevApp() {
  QEV_TRACE(log::App(), "Entering CQevApp::~CQevApp()");
  // Taken while the settings still exist: the new process's command line
  // depends on them.
  const std::string relaunch = resetRequested_ ? RelaunchCommandLine() : std::string();
  // Pending handlers are not run; the worker returns from its run call.
  ioService_.stop();
  if (worker_.joinable()) worker_.join();
  splashTimer_.reset();
  configTimer_.reset();
  signals_.reset();
  languageDownload_.reset();
  configDownload_.reset();
  instanceChecker_.reset();
  engine_.reset();
  settings_.reset();

  if (resetRequested_) {
    // The guard was released above, so the new process passes its own check
    // while this one finishes.
    restartOrb_.clear();
    int lastError = 0;
    platform::RunAndForgetProcess(relaunch, ".", lastError);
  }
}

std::string CQevApp::RelaunchCommandLine() const {
  // The configuration host given at start is in the settings by now, where
  // the settings page may have changed it: the option must not undo that.
  std::vector<std::string> args;
  for (std::size_t i = 0; i < argv_.size(); ++i) {
    if (i > 0 && argv_[i] == "--confighost" && i + 1 < argv_.size() && settings_ &&
        !settings_->qevConfigHost.empty()) {
      ++i;
      continue;
    }
    args.push_back(argv_[i]);
  }
  std::string commandLine = platform::JoinCommandLine(args);
  if (!restartOrb_.empty()) commandLine += " --orb " + WideToUtf8(restartOrb_);
  return commandLine;
}

void CQevApp::ReadVersionInfo() { versionString_ = WidenBytes(::qev::VersionText()); }

HttpClientSettings CQevApp::HttpSettings() const {
  HttpClientSettings s;
  s.versionString = versionString_;
  s.qevProxyServer = settings_->qevProxyServer;
  s.qevProxyPort = static_cast<std::uint16_t>(settings_->qevProxyPort);
  return s;
}

HttpClientSettings CQevApp::ConfigHostSettings() const {
  HttpClientSettings s = HttpSettings();
  s.tls = configSecure_;
  return s;
}

void CQevApp::ApplyCommandLine() {
  CQevUserConfig& s = *settings_;
  if (options_.configFile) s.configFile = Utf8ToWideOrBytes(*options_.configFile);
  s.openConfigUI = options_.openConfigUI;
  s.helpRequested = options_.helpRequested;
  s.devMode = options_.devMode;
  s.devCrossOrigin = options_.devCrossOrigin;
  s.orbOverride = Utf8ToWideOrBytes(options_.orbOverride);
  s.mesh = options_.mesh;
}

void CQevApp::ChooseConfigHost() {
  // A self-hosted set-up names its host once; later starts find it in the
  // settings. The environment variable is for one run and is not kept.
  CQevUserConfig& s = *settings_;
  if (options_.configHost && ParseHostAddress(*options_.configHost) &&
      s.qevConfigHost != Utf8ToWideOrBytes(*options_.configHost)) {
    s.qevConfigHost = Utf8ToWideOrBytes(*options_.configHost);
    s.Save();
  }
  std::string hostText = kDefaultConfigHost;
  if (options_.configHost)
    hostText = *options_.configHost;
  else if (auto env = ConfigHostFromEnvironment())
    hostText = *env;
  else if (!s.qevConfigHost.empty())
    hostText = WideToUtf8(s.qevConfigHost);
  HostAddress address = ParseHostAddress(hostText).value_or(HostAddress{kDefaultConfigHost, 80, false});
  configHost_ = address.host;
  configPort_ = address.port;
  configSecure_ = address.secure;
  builtInConfigHost_ = configHost_ == kDefaultConfigHost;
  s.webUIHost = Utf8ToWideOrBytes(HostAddressText(address));
}

bool CQevApp::OnInit() {
  QEV_TRACE(log::App(), "Entering CQevApp::OnInit()");
  ReadVersionInfo();

  instanceChecker_ = platform::CreateSingleInstance("qevengine");
  if (instanceChecker_->IsAnotherRunning()) {
    settings_->InitPaths();
    settings_->Load();
    // No I/O thread runs yet: this thread holds the settings.
    OpenUserInterface(UiToLaunch());
    QEV_TRACE(log::App(), "Exiting CQevApp::OnInit() with another instance running");
    return false;
  }

  host_.ShowSplash();
  splashTimer_ = std::make_unique<boost::asio::steady_timer>(ioService_, std::chrono::seconds(5));
  splashTimer_->async_wait([this](const boost::system::error_code& e) { KillSplash(e); });

  settings_->InitPaths();
  ApplyCommandLine();
  settings_->Load();
  ChooseConfigHost();

  WatchSignals();
  StartLanguageDownload(settings_->qevLanguage);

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

void CQevApp::StartLanguageDownload(const std::wstring& code) {
  std::wstring lower;
  for (wchar_t c : code) lower.push_back(static_cast<wchar_t>(std::towlower(c)));
  std::wstring path = Fmt(std::wstring(L"/connector/locales/%1%.xml?tick=%2%"), lower, MakeTick());
  languageDownload_ = std::make_unique<httpclient>(
      Utf8ToWideOrBytes(configHost_), configPort_, path, L"", L"", L"", ioService_,
      [this](httpclient&) { LanguageDownloadComplete(); }, ConfigHostSettings());
}

bool CQevApp::ApplyLanguageFile(std::string_view body) {
  auto tables = ParseLanguageXML(body);
  if (!tables) return false;
  std::atomic_store(&language_,
                    std::shared_ptr<const LanguageTables>(std::make_shared<LanguageTables>(std::move(*tables))));
  return true;
}

void CQevApp::LanguageDownloadComplete() {
  QEV_TRACE(log::App(), "Entering CQevApp::LanguageDownloadComplete()");
  const int status = languageDownload_->GetStatus();
  if (status == 200) {
    std::string body = languageDownload_->GetBodyBytes();
    languageDownload_.reset();
    if (!ApplyLanguageFile(body)) FatalError(kLanguageFailure);

    configTimer_ = std::make_unique<boost::asio::steady_timer>(ioService_, std::chrono::seconds(30));
    configTimer_->async_wait([this](const boost::system::error_code& e) { ConfigTimeout(e); });
    std::wstring path = Fmt(std::wstring(L"/connector/clientgetconfig2.php?tick=%1%"), MakeTick());
    if (settings_->mesh != 8) path += Fmt(std::wstring(L"&mesh=%1%"), settings_->mesh);
    configDownload_ = std::make_unique<httpclient>(
        Utf8ToWideOrBytes(configHost_), configPort_, path, L"", L"", L"", ioService_,
        [this](httpclient&) { ConfigDownloadComplete(); }, ConfigHostSettings());
    return;
  }
  if (status == 404 && languageRetries_ < kMaxLanguageRetries) {
    ++languageRetries_;
    StartLanguageDownload(L"en");
    QEV_TRACE(log::App(), "Exiting CQevApp::LanguageDownloadComplete() with 404 and retry");
    return;
  }
  FatalError(DownloadFailureText(status));
}

std::wstring CQevApp::DownloadFailureText(int status) const {
  std::wstring text = Fmt(std::wstring(kContactFailure), status);
  // Without a configuration host of its own the engine asks the built-in
  // one; a LAN party or a private server is never reached that way.
  if (builtInConfigHost_ && status == 502)
    text += L"\nTo use your own server (qevOrbital), start with --confighost HOST[:PORT], for example "
            L"--confighost 192.168.1.10:8080; the engine remembers it.";
  return text;
}

void CQevApp::ConfigTimeout(const boost::system::error_code& e) {
  if (e == boost::asio::error::operation_aborted) return;
  QEV_DEBUG(log::App(), "CQevApp::ConfigTimeout(const boost::system::error_code& e) e.value="
                            << e.value() << "; e.message()=" << e.message());
  FatalError(LanguageText("ID_ERROR_1"));
}

void CQevApp::ConfigDownloadComplete() {
  // Cancelled here, on the timer's own thread, so a late expiry cannot race
  // the configuration's processing.
  if (configTimer_) configTimer_->cancel();
  auto body = std::make_shared<std::string>(configDownload_->GetBodyBytes());
  configDownload_.reset();
  host_.Post([this, body] {
    configBody_ = std::move(*body);
    ProcessConfigDownload();
  });
}

std::string CQevApp::PackagePath() const { return WideToUtf8(settings_->configFolder) + "webui.zip"; }

void CQevApp::ProcessConfigDownload() {
  QEV_TRACE(log::App(), "Entering CQevApp::ProcessConfigDownload()");
  const std::string package = PackagePath();
  serverConfig_ = ParseServerConfig(
      configBody_, [&package] { return PackageWebUIVersion(package); },
      [this](const UpgradeQuestion& q) {
        std::wstring message = LanguageText(q.required ? "ID_STATUS_VERSION" : "ID_STATUS_VERSION2");
        return host_.ShowUpgradeDialog(LanguageText("ID_STATUS_UPGRADE"), message, !q.required,
                                       q.downloadAddress) == 1;
      },
      upgradeContinue_);
  configBody_.clear();
  if (!serverConfig_.configAccepted) FatalError(LanguageText("ID_ERROR_3"));
  if (!serverConfig_.hasConsolePrefixes) FatalError(LanguageText("ID_ERROR_2"));
  if (serverConfig_.webUIOutdated) settings_->webUIOutdated = true;
  if (serverConfig_.webUIHost) settings_->webUIHost = *serverConfig_.webUIHost;

  engine_ = StartEngine();
  // From here the engine runs and reads the settings on the I/O thread, so
  // what follows reads and writes them there too.
  boost::asio::post(ioService_, [this] { AfterEngineStart(); });
}

void CQevApp::AfterEngineStart() {
  if (settings_->openConfigUI) {
    if (settings_->webUIOutdated)
      DownloadWebUI([this] { LaunchConfigUI(true); });
    else
      LaunchConfigUI();
    return;
  }
  if (!upgradeContinue_) {
    // The person chose not to go on with this version.
    Shutdown();
    return;
  }
  if (settings_->qevLaunchUI) {
    if (settings_->webUIOutdated)
      settings_->launchUIAfterDownload = true;
    else
      LaunchUI();
  }
  TrayNotification(LanguageText("ID_STATUS_STARTED"), LanguageText("ID_QEVENGINE"));
}

void CQevApp::DownloadWebUI(std::function<void()> done) {
  HostAddress from = ParseHostAddress(WideToUtf8(settings_->webUIHost))
                         .value_or(HostAddress{configHost_, configPort_, configSecure_});
  // The package's code runs in the browser beside the engine's own API: a
  // configuration that came over https never sends it over plain HTTP.
  const bool tls = from.secure || configSecure_;
  std::wstring file = Utf8ToWideOrBytes(PackagePath());
  boost::asio::post(ioService_, [this, from, tls, file, done = std::move(done)]() mutable {
    webUIDownload_.Request(Utf8ToWideOrBytes(from.host), from.port, tls, MakeTick(), file, std::move(done));
  });
}

void CQevApp::LaunchConfigUI(bool afterDownload) {
  if (afterDownload && !CheckPackage(PackagePath())) {
    if (++settings_->webUIDownloadAttempts >= 5) FatalError(L"Unable to download web user interface");
    DownloadWebUI([this] { LaunchConfigUI(true); });
    return;
  }
  settings_->webUIDownloadAttempts = 0;
  settings_->webUIOutdated = false;
  std::string url = Fmt(std::string("http://127.0.0.1:%1%/config.htm"), settings_->qevWebUIPort);
  host_.Post([this, url] { host_.OpenUrl(url); });
}

void CQevApp::LaunchUI() {
  // The settings are the I/O thread's; the page or program is opened from
  // the desktop's thread.
  boost::asio::post(ioService_, [this] {
    host_.Post([this, ui = UiToLaunch()] { OpenUserInterface(ui); });
  });
}

CQevApp::UiLaunch CQevApp::UiToLaunch() const {
  return {settings_->qevWebUI, Fmt(std::string("http://127.0.0.1:%1%/"), settings_->qevWebUIPort),
          WideToUtf8(settings_->qevUI)};
}

void CQevApp::OpenUserInterface(const UiLaunch& ui) {
  if (ui.web) {
    host_.OpenUrl(ui.url);
    return;
  }
  int lastError = 0;
  platform::RunAndForgetProcess(ui.program, ".", lastError);
}

void CQevApp::FetchLanguage(const std::wstring& code) {
  std::wstring path = Fmt(std::wstring(L"/connector/locales/%1%.xml?tick=%2%"), code, MakeTick());
  auto client = std::make_shared<std::unique_ptr<httpclient>>();
  *client = std::make_unique<httpclient>(
      Utf8ToWideOrBytes(configHost_), configPort_, path, L"", L"", L"", ioService_,
      [this, client](httpclient& done) {
        if (done.GetStatus() == 200 && ApplyLanguageFile(done.GetBodyBytes()) && languageChanged_)
          languageChanged_();
        // The client is freed once its completion has returned.
        boost::asio::post(ioService_, [client] { client->reset(); });
      },
      ConfigHostSettings());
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

void CQevApp::ShowMessage(const std::wstring& text) { host_.ShowMessage(text, LanguageText("ID_QEVENGINE")); }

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
  if (splashTimer_) boost::asio::post(ioService_, [this] { splashTimer_->cancel(); });
  host_.Quit();
}

void CQevApp::Reset() {
  resetRequested_ = true;
  Shutdown();
}

int CQevApp::OnExit() {
  QEV_TRACE(log::App(), "Entering CQevApp::OnExit()");
  if (engine_) engine_->QuietOut();
  boost::asio::post(ioService_, [this] {
    if (configTimer_) configTimer_->cancel();
    if (splashTimer_) splashTimer_->cancel();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  workGuard_.reset();
  QEV_TRACE(log::App(), "Exiting CQevApp::OnExit()");
  return 0;
}

std::wstring CQevApp::LanguageText(const std::string& id) const {
  auto tables = Language();
  auto it = tables->languageStrings.find(id);
  return it == tables->languageStrings.end() ? std::wstring() : it->second;
}

}  // namespace qev
