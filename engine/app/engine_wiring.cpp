// The composition root of the engine: what ProcessConfigDownload builds once
// the server configuration is known. Everything here is created on the I/O
// thread, which owns it from then on; the GUI thread only waits for it.

#include "common/text.h"
#include "engine/app/app.h"
#include "engine/app/loggers.h"
#include "engine/core/engine.h"
#include "engine/orbital/orbital_link.h"
#include "engine/ui/uihandler.h"
#include "engine/web/package_reader.h"

#include <boost/asio/post.hpp>

#include <future>
#include <map>

namespace qev {
namespace {

// The engine is built before the UI server that it reports to (the UI server
// needs the engine), so its lines go through this relay.
class UiRelay : public UiOutput {
 public:
  UiOutput* target = nullptr;
  void SendUiLine(const std::wstring& line) override {
    if (target) target->SendUiLine(line);
  }
  void SendChatLine(const std::wstring& sender, const std::wstring& text) override {
    if (target) target->SendChatLine(sender, text);
  }
};

// What the orbital session asks of the application and the UI server.
class SessionServices : public SessionHost {
 public:
  explicit SessionServices(CQevApp& app) : app_(app) {}
  _uihandler* ui = nullptr;

  std::wstring LanguageText(const std::string& id) const override { return app_.LanguageText(id); }
  void TrayNotification(const std::wstring& text, const std::wstring& title) override {
    app_.TrayNotification(text, title);
  }
  void FatalError(const std::wstring& text) override { app_.FatalError(text); }
  void LaunchUI() override {
    app_.GetHost().Post([this] { app_.LaunchUI(); });
  }
  bool UiAttached() const override { return ui && ui->IsAttached(); }
  void DetachUis() override {
    if (ui) ui->Disconnect();
  }

 private:
  CQevApp& app_;
};

// Console names and families by address: exact addresses first, then the
// manufacturer prefix; the first entry of a key wins.
class ConsoleNames {
 public:
  explicit ConsoleNames(const ServerConfig& config) {
    for (const auto& c : config.consoles) {
      UiConsoleInfo info{c.consoleFamily, c.manufacturer + L" " + c.model};
      for (auto prefix : c.prefixes) prefixes_.emplace(static_cast<MacKey>(prefix) << 24, info);
      for (auto address : c.addresses) custom_.emplace(address, info);
    }
  }
  UiConsoleInfo Find(MacKey mac) const {
    if (auto it = custom_.find(mac); it != custom_.end()) return it->second;
    if (auto it = prefixes_.find(mac & 0xFFFFFF000000ull); it != prefixes_.end()) return it->second;
    return {};
  }

 private:
  std::map<MacKey, UiConsoleInfo> prefixes_;
  std::map<MacKey, UiConsoleInfo> custom_;
};

class WiredEngine : public RunningEngine {
 public:
  WiredEngine(CQevApp& app)
      : app_(app), time_(app.IoService()), consoles_(app.Configuration()) {
    for (const auto& o : app.Configuration().orbitalServers)
      orbitalServers_.push_back(std::make_unique<OrbitalServer>(o.id, o.name, o.ip, o.load));
  }

  // I/O thread.
  void Build() {
    CQevUserConfig& s = app_.Settings();
    EngineSettings settings;
    settings.qevPort = static_cast<std::uint16_t>(s.qevPort);
    settings.pspMode = s.qevPSPMode;
    settings.webUIOutdated = s.webUIOutdated;
    settings.versionString = NarrowBytes(app_.VersionString());
    settings.notYetText = app_.LanguageText("ID_NOTYET");

    EngineStartHooks hooks;
    hooks.downloadWebUI = [this](CQevEngine&) { DownloadWebUI(); };
    hooks.createOrbitalConnection = [this](CQevEngine& engine) { orbital_.Create(engine); };
    engine_ = std::make_unique<CQevEngine>(
        EngineServices{app_.IoService(), time_, uiRelay_, orbital_, nullptr, std::move(hooks)},
        settings);
    engine_->sessionHost = &session_;
    engine_->sessionSettings.codePage = s.qevCodepage;
    engine_->sessionSettings.autoOpenChat = s.qevAutoOpenChat;
    engine_->sessionSettings.pat = s.qevPAT;
    engine_->sessionSettings.orbChoice = Utf8ToWideOrBytes(app_.Options().orbOverride);
    engine_->sessionSettings.dataFolder = WideToUtf8(s.configFolder);
    for (const auto& o : orbitalServers_) engine_->orbitalServers.push_back(o.get());
    engine_->InstallSessionTimers();
    engine_->Start();

    UiServerOptions options;
    options.webPort = static_cast<std::uint16_t>(s.qevWebUIPort);
    try {
      ui_ = std::make_unique<_uihandler>(app_.IoService(), *engine_, s, UiServices(), options);
    } catch (const boost::system::system_error& e) {
      app_.FatalError(L"The Qev Engine could not open its user interface ports (" +
                      Utf8ToWideOrBytes(e.what()) + L").");
    }
    uiRelay_.target = ui_.get();
    session_.ui = ui_.get();
  }

  void QuietOut() override {}

 private:
  UiServerServices UiServices() {
    UiServerServices u;
    u.languageText = [this](const std::string& id) { return app_.LanguageText(id); };
    u.trayNotification = [this](const std::wstring& text, const std::wstring& title) {
      app_.TrayNotification(text, title);
    };
    u.closeApplication = [this] { app_.Shutdown(); };
    u.restart = [this](const std::wstring& orbId) {
      app_.SetRestartOrb(orbId);
      app_.Reset();
    };
    u.orbitalServers = [this] {
      std::vector<const OrbitalServer*> out;
      for (const auto& o : orbitalServers_) out.push_back(o.get());
      return out;
    };
    u.makeTick = [this] { return app_.MakeTick(); };
    u.versionString = [this] { return app_.VersionString(); };
    u.consoleInfo = [this](MacKey mac) { return consoles_.Find(mac); };
    u.httpGet = [this](const std::wstring& host, std::uint16_t port, const std::wstring& url,
                       UiServerServices::HttpDone done) { HttpGet(host, port, url, std::move(done)); };
    u.downloadWebUI = [this] {
      app_.Settings().webUIOutdated = true;
      DownloadWebUI();
    };
    u.applyLanguage = [this](const std::string& body) { return app_.ApplyLanguageFile(body); };
    u.orbitalConnected = [this] { return orbital_.IsConnected(); };
    u.sendOrbAuth = [this] { engine_->SendOrbAuth(); };
    u.quertAllOrbs = [this] { engine_->QuertAllOrbs(); };
    return u;
  }

  void HttpGet(const std::wstring& host, std::uint16_t port, const std::wstring& url,
               UiServerServices::HttpDone done) {
    auto holder = std::make_shared<std::unique_ptr<httpclient>>();
    *holder = std::make_unique<httpclient>(
        host, port, url, L"", L"", L"", app_.IoService(),
        [this, holder, done = std::move(done)](httpclient& c) {
          if (done) done(c.GetStatus(), c.GetBodyBytes());
          // Freed once its completion has returned.
          boost::asio::post(app_.IoService(), [holder] { holder->reset(); });
        },
        app_.HttpSettings());
  }

  // The engine's package download at start: a usable package clears the
  // outdated flag and, when start-up asked for it, launches the UI; the
  // fifth unusable package in a row ends the engine.
  void DownloadWebUI() {
    app_.DownloadWebUI([this] {
      CQevUserConfig& s = app_.Settings();
      std::string package = WideToUtf8(s.configFolder) + "webui.zip";
      if (!CheckPackage(package)) {
        if (++s.webUIDownloadAttempts >= 5) app_.FatalError(app_.LanguageText("ID_ERROR_17"));
        DownloadWebUI();
        return;
      }
      s.webUIDownloadAttempts = 0;
      s.webUIOutdated = false;
      if (s.launchUIAfterDownload) {
        s.launchUIAfterDownload = false;
        app_.GetHost().Post([this] { app_.LaunchUI(); });
      }
    });
  }

  CQevApp& app_;
  AsioTimeSource time_;
  ConsoleNames consoles_;
  std::vector<std::unique_ptr<OrbitalServer>> orbitalServers_;
  UiRelay uiRelay_;
  OrbitalLink orbital_{app_.IoService()};
  SessionServices session_{app_};
  std::unique_ptr<CQevEngine> engine_;
  std::unique_ptr<_uihandler> ui_;
};

}  // namespace

std::unique_ptr<RunningEngine> CQevApp::StartEngine() {
  auto engine = std::make_unique<WiredEngine>(*this);
  // Engine state belongs to the I/O thread from its first moment.
  std::promise<void> built;
  boost::asio::post(ioService_, [&] {
    engine->Build();
    built.set_value();
  });
  built.get_future().wait();
  return engine;
}

}  // namespace qev
