// The composition root of the engine: what ProcessConfigDownload builds once
// the server configuration is known. Everything here is created on the I/O
// thread, which owns it from then on; the GUI thread only waits for it.

#include "common/text.h"
#include "engine/app/app.h"
#include "engine/core/peer_key_file.h"
#include "engine/base/loggers.h"
#include "engine/capture/frame_pool.h"
#include "engine/capture/pcap_adapter.h"
#include "engine/capture/reply_frames.h"
#include "engine/core/engine.h"
#include "engine/core/engine_capture.h"
#include "engine/core/idle_shutdown.h"
#include "engine/core/session_host.h"
#include "engine/orbital/orbital_link.h"
#include "engine/p2p/engine_peer.h"
#include "engine/platform/process.h"
#include "engine/platform/sleep_inhibitor.h"
#include "engine/ui/uihandler.h"
#include "engine/web/log_lines.h"
#include "common/package_reader.h"
#include "engine/app/web_ui_server.h"

#include <boost/asio/post.hpp>

#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>

namespace qev {
namespace {

// The engine is built before the UI server that it reports to (the UI server
// needs the engine), so its lines go through this relay.
class UiRelay : public UiOutput {
 public:
  // Stays null until Build has created the UI handler. Lines sent before then are dropped.
  UiOutput* target = nullptr;
  void SendUiLine(const std::wstring& line) override {
    if (target) target->SendUiLine(line);
  }
  void SendChatLine(const std::wstring& sender, const std::wstring& text) override {
    if (target) target->SendChatLine(sender, text);
  }
};

// The UI server's view of the user's settings, read at each use so that a
// save applies at once.
class SettingsForUi : public UiSettings {
 public:
  // Holds a reference to the settings, so each getter returns the current value.
  explicit SettingsForUi(const CQevUserConfig& settings) : s_(settings) {}
  int CodePage() const override { return s_.qevCodepage; }
  bool AutoLogin() const override { return s_.qevAutoLogin; }
  std::wstring UserName() const override { return s_.qevUsername; }
  std::string Password() const override { return s_.qevPassword; }
  bool AcceptRemote() const override { return s_.qevAcceptRemote; }
  bool CloseWithInterface() const override { return s_.qevUIClose; }

 private:
  const CQevUserConfig& s_;
};

// Console names and families by address: exact addresses first, then the
// manufacturer prefix; the first entry of a key wins.
class ConsoleNames {
 public:
  explicit ConsoleNames(const ServerConfig& config) {
    for (const auto& c : config.consoles) {
      UiConsoleInfo info{c.consoleFamily, c.manufacturer + L" " + c.model};
      // Each three-byte prefix becomes the upper bytes of a 48-bit key: prefix 0x001122 gives
      // 0x001122000000.
      for (auto prefix : c.prefixes) prefixes_.emplace(static_cast<MacKey>(prefix) << 24, info);
      for (auto address : c.addresses) custom_.emplace(address, info);
    }
  }
  UiConsoleInfo Find(MacKey mac) const {
    if (auto it = custom_.find(mac); it != custom_.end()) return it->second;
    // The mask keeps the address's upper three bytes (0x001122AABBCC gives 0x001122000000). A
    // default UiConsoleInfo is returned when neither map knows the address.
    if (auto it = prefixes_.find(mac & 0xFFFFFF000000ull); it != prefixes_.end()) return it->second;
    return {};
  }

 private:
  std::map<MacKey, UiConsoleInfo> prefixes_;
  std::map<MacKey, UiConsoleInfo> custom_;
};

// Holds every engine object and acts as the SessionHost and CaptureHost the engine calls back
// through. StartEngine constructs it on its own thread, then runs Build on the I/O thread. The
// constructor copies the orbital server list and fills the console catalogue from the server
// configuration.
class WiredEngine : public RunningEngine, private SessionHost, private CaptureHost {
 public:
  WiredEngine(CQevApp& app)
      : app_(app), time_(app.IoService()), consoles_(app.Configuration()), orbital_(app.IoService()) {
    // The engine and the UI get raw pointers to these servers, which stay valid while this object
    // lives.
    for (const auto& o : app.Configuration().orbitalServers)
      orbitalServers_.push_back(std::make_unique<OrbitalServer>(o.id, o.name, o.ip, o.load));
    for (const auto& c : app.Configuration().consoles) {
      for (auto prefix : c.prefixes) catalogue_.AddPrefix(prefix, c.consoleFamily);
      for (auto address : c.addresses) catalogue_.AddCustom(address, c.consoleFamily);
    }
    // A copy of the UI strings; applyLanguage refreshes it after a language change.
    webLanguage_ = app.Language()->uiStrings;
    AttachLogLineQueue(logLines_);
  }

  // I/O thread.
  void Build() {
    CQevUserConfig& s = app_.Settings();
    EngineSettings settings;
    settings.qevPort = static_cast<std::uint16_t>(s.qevPort);
    // KB are widened to size_t before multiplying: 256 gives 262144 bytes.
    settings.peerSocketBufferBytes = std::size_t{s.qevSocketBufferKB} * 1024;
    settings.pspMode = s.qevPSPMode;
    settings.webUIOutdated = s.webUIOutdated;
    settings.versionString = NarrowBytes(app_.VersionString());
    settings.notYetText = app_.LanguageText("ID_NOTYET");
    {
      std::string problem;
      // On failure `peerKey` stays empty and `problem` holds the reason.
      settings.peerKey = LoadOrCreatePeerKey(std::filesystem::path(WideToUtf8(s.configFolder)), problem);
      // Without its key the engine still plays, in the clear, as an older
      // engine does; the key file is left as it is for the user to look at.
      if (!settings.peerKey) QEV_ERROR(log::App(), "No peer key, links stay unsealed: " << problem);
    }

    EngineStartHooks hooks;
    // The engine calls these hooks to start the package download, the orbital link and the
    // capture; capture is built from members of this object.
    hooks.downloadWebUI = [this](CQevEngine&) { DownloadWebUI(); };
    hooks.createOrbitalConnection = [this](CQevEngine& e) { orbital_.Create(e); };
    hooks.createCapture = [this](CQevEngine& e) {
      return MakeEngineCapture(e, *this, devices_, pool_, templates_, catalogue_, lan_);
    };
    PeerWiring peers;
    peers.uiAttached = [this] { return ui_ && ui_->IsAttached(); };
    peers.portInUse = [this](std::uint16_t port) { app_.Settings().portInUse = port; };
    peers.http = app_.HttpSettings();
    // FatalError never returns, so past this try block engine_ is always set.
    try {
      engine_ = std::make_unique<CQevEngine>(
          EngineServices{app_.IoService(), time_, uiRelay_, orbital_, MakeEnginePeerTransport(peers),
                         std::move(hooks)},
          settings);
    } catch (const boost::system::system_error& e) {
      app_.FatalError(L"The Qev Engine could not open its peer port (" + Utf8ToWideOrBytes(e.what()) + L").");
    }

    // These session settings are filled after construction and before the timers are installed and
    // the engine started.
    engine_->sessionSettings.codePage = s.qevCodepage;
    engine_->sessionSettings.pat = s.qevPAT;
    engine_->sessionSettings.orbChoice = s.orbOverride;
    engine_->sessionSettings.dataFolder = WideToUtf8(s.configFolder);
    engine_->sessionHost = this;
    engine_->consoleClassOf = [this](const std::uint8_t* mac) { return catalogue_.ClassOf(mac); };
    for (const auto& o : orbitalServers_) engine_->orbitalServers.push_back(o.get());
    engine_->InstallSessionTimers();
    // ApplyLiveSettings writes engine_->sessionSettings, so it can only run once engine_ exists.
    ApplyLiveSettings();
    engine_->Start();

    UiServerOptions options;
    options.webPort = static_cast<std::uint16_t>(s.qevWebUIPort);
    try {
      // The settings view is made first because the UI handler is given a reference to it.
      uiSettings_.emplace(s);
      ui_ = std::make_unique<_uihandler>(app_.IoService(), *engine_, *uiSettings_, UiServices(), options);
    } catch (const boost::system::system_error& e) {
      app_.FatalError(L"The Qev Engine could not open its user interface ports (" +
                      Utf8ToWideOrBytes(e.what()) + L").");
    }
    // From here on, the engine's UI and chat lines reach the UI handler.
    uiRelay_.target = ui_.get();
  }

  // I/O thread: the settings that apply without a restart, read again at
  // start and after every save.
  void ApplyLiveSettings() {
    const CQevUserConfig& s = app_.Settings();
    lan_.qevEnableXBoxHomeBrew = s.qevEnableXBoxHomeBrew;
    lan_.qevEnableXBox360HomeBrew = s.qevEnableXBox360HomeBrew;
    lan_.qevDHCPAssignXBoxHomeBrew = s.qevDHCPAssignXBoxHomeBrew;
    lan_.qevDHCPAssignXBox360HomeBrew = s.qevDHCPAssignXBox360HomeBrew;
    lan_.qevDHCPAssignXBoxOne = s.qevDHCPAssignXBoxOne;
    lan_.qevDHCPAssignPS2 = s.qevDHCPAssignPS2;
    lan_.qevDHCPAssignPS3 = s.qevDHCPAssignPS3;
    lan_.qevDHCPAssignPS4 = s.qevDHCPAssignPS4;
    lan_.qevDHCPAssignGamecube = s.qevDHCPAssignGamecube;
    lan_.qevDHCPAssignSwitch = s.qevDHCPAssignSwitch;
    lan_.qevDHCPAssignWii = s.qevDHCPAssignWii;
    lan_.qevDHCPAssignWiiU = s.qevDHCPAssignWiiU;
    engine_->sessionSettings.autoOpenChat = s.qevAutoOpenChat;
    idle_.SetTimeoutMinutes(s.qevTimeout);
    sleep_.SetWanted(s.qevDisableSleep);
  }

  // GUI thread, at exit: the goodbyes go out on the I/O thread.
  void QuietOut() override {
    // The GUI thread waits at most two seconds for the goodbyes, which are sent on the I/O thread.
    std::promise<void> done;
    boost::asio::post(app_.IoService(), [&] {
      if (engine_) engine_->QuietOut();
      done.set_value();
    });
    done.get_future().wait_for(std::chrono::seconds(2));
  }

 private:
  UiServerServices UiServices() {
    UiServerServices u;
    u.languageText = [this](const std::string& id) { return app_.LanguageText(id); };
    u.trayNotification = [this](const std::wstring& text, const std::wstring& title) {
      app_.TrayNotification(text, title);
    };
    u.closeApplication = [this] { app_.Shutdown(); };
    // The chosen orbital server is recorded for the relaunch command line's " --orb". Reset then
    // starts the shutdown, and the destructor launches the new process.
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
    // Marks the package outdated, then starts the shared download; its completion goes to the
    // engine's UIDownloadComplete.
    u.downloadWebUI = [this] {
      app_.Settings().webUIOutdated = true;
      DownloadWebUI();
    };
    u.applyLanguage = [this](const std::string& body) {
      // When the body is no language file, the current tables and webLanguage_ stay as they are.
      if (!app_.ApplyLanguageFile(body)) return false;
      webLanguage_ = app_.Language()->uiStrings;
      return true;
    };
    u.metrics = [this] {
      UiMetrics m;
      m.activeAdapterName = AdapterState();
      // Reports 0 or 1, only whether an adapter has been chosen.
      m.openAdapters = activeAdapterName_.empty() ? 0 : 1;
      m.wirelessNetwork = pspSsid_;
      return m;
    };
    u.createWebServer = [this](_uihandler& ui, std::uint16_t port) {
      WebUIServerParts parts{*engine_, app_.Settings(), webLanguage_, &logLines_, app_.VersionString(),
                             {}, {}, {}, {}, {}, {}, "0.0.0.0", {}};
      parts.openAdapters = [this] { return activeAdapterName_.empty() ? 0 : 1; };
      parts.activeAdapterName = [this] { return AdapterState(); };
      parts.adapters = [this] { return AdapterList(); };
      parts.languages = [this] {
        NamedList list;
        for (const auto& [code, name] : app_.Language()->languageList) list.emplace_back(code, name);
        return list;
      };
      parts.restart = [this] { app_.Reset(); };
      parts.settingsApplied = [this] { ApplyLiveSettings(); };
      return MakeWebUIServer(app_.IoService(), ui, port, std::move(parts));
    };
    return u;
  }

  // The chosen adapter, or where automatic detection listens for consoles.
  std::wstring AdapterState() const {
    // With no chosen adapter and detection on {"eth0", "wlan0"}, this gives "detecting on eth0,
    // wlan0". When both are empty, the result is empty.
    if (!activeAdapterName_.empty() || detectingOn_.empty()) return activeAdapterName_;
    std::wstring text = L"detecting on ";
    for (size_t i = 0; i < detectingOn_.size(); ++i)
      text += (i ? L", " : L"") + Utf8ToWideOrBytes(detectingOn_[i]);
    return text;
  }

  void HttpGet(const std::wstring& host, std::uint16_t port, const std::wstring& url,
               UiServerServices::HttpDone done) {
    // The completion lambda holds a copy of this shared holder, which keeps the client alive
    // through its own callback. The reset is posted so that the client is not destroyed inside its
    // own completion.
    auto holder = std::make_shared<std::unique_ptr<httpclient>>();
    *holder = std::make_unique<httpclient>(
        host, port, url, L"", L"", L"", app_.IoService(),
        [this, holder, done = std::move(done)](httpclient& c) {
          // An empty callback is skipped, and the client is still freed.
          if (done) done(c.GetStatus(), c.GetBodyBytes());
          // Freed once its completion has returned.
          boost::asio::post(app_.IoService(), [holder] { holder->reset(); });
        },
        app_.HttpSettings());
  }

  // The engine's package download; the session judges the result (and
  // downloads again when the package is unusable).
  void DownloadWebUI() {
    // The completion runs on the I/O thread, and it is ignored when no engine has been built.
    app_.DownloadWebUI([this] {
      if (engine_) engine_->UIDownloadComplete();
    });
  }

  // ---- SessionHost ---------------------------------------------------------
  std::wstring LanguageText(const std::string& id) const override { return app_.LanguageText(id); }
  void TrayNotification(const std::wstring& text, const std::wstring& title) override {
    app_.TrayNotification(text, title);
  }
  void FatalError(const std::wstring& text) override { app_.FatalError(text); }
  void LaunchUI() override { app_.LaunchUI(); }
  bool UiAttached() const override { return ui_ && ui_->IsAttached(); }
  void DetachUis() override {
    if (ui_) ui_->Disconnect();
  }
  std::wstring AdapterId() const override { return WidenBytes(adapterId_); }
  bool CheckWebUIPackage() override {
    // The same path as CQevApp::PackagePath: the config folder plus "webui.zip".
    return CheckPackage(WideToUtf8(app_.Settings().configFolder) + "webui.zip");
  }
  void ClearWebUIOutdated() override { app_.Settings().webUIOutdated = false; }
  // Read and clear: a true result is given once for each request.
  bool TakeLaunchUIAfterDownload() override {
    bool was = app_.Settings().launchUIAfterDownload;
    app_.Settings().launchUIAfterDownload = false;
    return was;
  }

  // ---- CaptureHost ---------------------------------------------------------
  std::wstring AdapterSetting() const override { return app_.Settings().qevAdapter; }
  void ClearAdapterSetting() override { app_.Settings().qevAdapter.clear(); }
  std::wstring LanguageText(const char* id) const override { return app_.LanguageText(id); }
  void ShowMessage(const std::wstring& text) override { app_.ShowMessage(text); }
  // Appends rather than replaces, so the identifier is built up from successive parts.
  void AppendAdapterId(const std::string& part) override { adapterId_ += part; }
  void SetActiveAdapterName(const std::wstring& name) override { activeAdapterName_ = name; }
  void SetDetectingOn(const std::vector<std::string>& names) override { detectingOn_ = names; }
  void SetPspSsid(const std::wstring& ssid) override { pspSsid_ = ssid; }
  std::string ProgramPath() const override { return platform::ProgramPath(); }

  // The settings page's adapter list: exactly what capture would open.
  NamedList AdapterList() const {
    NamedList list;
    // EligibleDevices takes a non-const source while this method is const, hence the cast.
    for (const auto& [name, description] : _pcapture::EligibleDevices(const_cast<PcapDeviceSource&>(devices_)))
      list.emplace_back(Utf8ToWideOrBytes(name), description);
    return list;
  }

  CQevApp& app_;
  AsioTimeSource time_;
  ConsoleNames consoles_;
  std::vector<std::unique_ptr<OrbitalServer>> orbitalServers_;
  UiRelay uiRelay_;
  OrbitalLink orbital_;
  ConsoleCatalogue catalogue_;
  LanSettings lan_;
  PcapDeviceSource devices_;
  FramePool pool_;
  ReplyTemplates templates_;
  std::string adapterId_;
  std::wstring activeAdapterName_;
  std::vector<std::string> detectingOn_;
  std::wstring pspSsid_;
  std::map<std::string, std::wstring> webLanguage_;
  LogLineQueue logLines_;
  std::unique_ptr<CQevEngine> engine_;
  std::optional<SettingsForUi> uiSettings_;
  std::unique_ptr<_uihandler> ui_;
  // Keeps the computer awake while qevDisableSleep is on; without a system
  // bus or logind the engine says so once and goes on.
  platform::SleepInhibitor sleep_{[](const std::string& line) {
    // Each message from the inhibitor goes both to the log and to standard output.
    QEV_INFO(log::App(), line);
    std::cout << line << std::endl;
  }};
  // IdleShutdown gets three callbacks: whether a UI is attached, a running total of forwarded and
  // injected frames, and the shutdown to run when the timeout passes.
  IdleShutdown idle_{time_, {[this] { return ui_ && ui_->IsAttached(); },
                             [this] {
                               const auto& t = engine_->traffic;
                               // The first counter is widened to 64 bits before the others are
                               // added, so the sum is taken in 64 bits.
                               return std::uint64_t{t.forwardedDirected} + t.forwardedBroadcast +
                                      t.forwardedMulticast + t.injectedDirected + t.injectedBroadcast +
                                      t.injectedMulticast;
                             },
                             [this] {
                               QEV_INFO(log::App(), "No interface and no console traffic for qevTimeout minutes: exiting");
                               app_.Shutdown();
                             }}};
};

}  // namespace

// Constructs the engine on the calling thread, runs Build on the I/O thread, and blocks until
// Build is done. The worker started in OnInit must already be running. A failure inside Build ends
// the process through FatalError.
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
