/*
 * Implements the web UI server as a single class. The class is the returned server handle and also
 * the three views its endpoints call into: the UI link, the engine view and the settings. The
 * constructor builds the HTTP server from the user configuration and lets the endpoints add their
 * routes. It then adds a static-file fallback, starts listening and routes the UI's web outbox
 * into the endpoints' outbox. The destructor undoes this in reverse. The view methods read from or
 * forward to the UI handler, the engine or the configuration held in the parts.
 */
#include "engine/app/web_ui_server.h"

#include <boost/algorithm/string/predicate.hpp>

#include "common/orbital_lines.h"
#include "common/text.h"
#include "engine/core/engine.h"
#include "engine/web/http_server.h"
#include "engine/web/http_session.h"
#include "engine/web/settings_script.h"
#include "engine/web/web_endpoints.h"
#include "engine/platform/paths.h"

namespace qev {

namespace {

class WebUIServer : public UiWebServer, WebUiLink, WebEngineView, WebSettings {
 public:
  // Members are initialised in declaration order. This moves parts_ in before Options reads it and
  // before the endpoints take references to its language table, log lines and version. Reordering
  // the fields would hand them a moved-from object.
  WebUIServer(boost::asio::io_context& io, _uihandler& ui, std::uint16_t port, WebUIServerParts parts)
      : ui_(ui),
        parts_(std::move(parts)),
        server_(io, Options(port)),
        endpoints_(io, WebEndpoints::Deps{*this, *this, *this, parts_.language, parts_.logLines, parts_.version}) {
    endpoints_.AddRoutes(server_);
    // The wildcard route goes to ServeStaticFile with the server's options, whose package lookup
    // points at webui.zip in the config folder.
    server_.AddRoute("99: /*", [this](HTTPSession& s) { return ServeStaticFile(s, server_.Options()); });
    server_.Start();
    // This runs after Start, so with port 0 the callback gets the port the system chose.
    if (parts_.listening) parts_.listening(server_.Port());
    // Connected last, once the server is listening; each line the UI sends is queued in the
    // endpoints' outbox.
    ui_.SetWebOutbox([this](std::wstring line) { endpoints_.Outbox().Push(std::move(line)); });
  }

  ~WebUIServer() override {
    // The UI is detached first so it pushes no more lines into an outbox that is about to go away.
    // The outbox timer is cancelled after the server stops.
    ui_.SetWebOutbox(nullptr);
    server_.Stop();
    endpoints_.Outbox().Timer().cancel();
  }

 private:
  // The password, outdated-flag and remote-access lambdas capture the configuration by reference,
  // so each call sees the current values after a settings save.
  HttpServerOptions Options(std::uint16_t port) {
    CQevUserConfig& c = parts_.config;
    HttpServerOptions o;
    o.bindAddress = parts_.bindAddress;
    o.port = port;
    o.version = parts_.version;
    o.devMode = c.devMode;
    o.devCrossOrigin = c.devCrossOrigin;
    o.package = PackageFileLookup([&c] { return WideToUtf8(c.configFolder) + "webui.zip"; });
    o.password = [&c] { return c.qevHTTPPassword; };
    o.webUIOutdated = [&c] { return c.webUIOutdated; };
    o.acceptRemote = [&c] { return c.qevAcceptRemote; };
    return o;
  }

  // --- WebUiLink: the UI server ---
  bool IsAttached() const override { return ui_.IsAttached(); }
  bool IsWebAttached() const override { return ui_.IsWebAttached(); }
  void AttachWeb() override { ui_.AttachWeb(); }
  void Detach() override { ui_.Detach(); }
  void ProcessCommand(const std::vector<std::wstring>& elements) override { ui_.ProcessCommand(elements); }

  // --- WebEngineView: the engine object ---
  WebEngineStatus Status() const override {
    const CQevEngine& e = parts_.engine;
    WebEngineStatus s;
    s.loggedIn = e.loggedIn == 1;
    s.userName = e.userName;
    s.orbName = e.orbName;
    // The engine has written this "yes" and "Yes" over time.
    s.reachable = e.reachability == Reachability::Yes;
    s.externalIP = e.reflectedAddress;
    s.externalPort = static_cast<unsigned>(e.reflectedPort);
    s.activeAdapterName = parts_.activeAdapterName ? parts_.activeAdapterName() : std::wstring();
    // Locked only when exactly one adapter is open; without the callbacks it is false and the
    // adapter name is empty.
    s.adapterLocked = parts_.openAdapters && parts_.openAdapters() == 1;
    for (MacKey mac : e.localDevices) s.localDevices.push_back(mac);
    s.currentArena = e.currentArena;
    return s;
  }

  bool RequestArena(const std::wstring& arena) override {
    CQevEngine& e = parts_.engine;
    // Nothing is sent while logged out, and the caller gets false.
    if (e.loggedIn != 1) return false;
    e.lastArenaActivity = e.Now();
    namespace L = orbital_lines;
    // No password: the web UI enters open arenas only.
    e.SendOrbitalLine(Fmt(Wide<L::kVector>, arena, L""));
    // With an empty name, chat mode switches to the general chat line instead of the arena, and no
    // vectors are requested.
    if (!arena.empty()) {
      e.SendOrbitalLine(Fmt(Wide<L::kChatMode>, arena));
      e.SendOrbitalLine(Fmt(Wide<L::kGetVectors>, arena));
    } else {
      e.SendOrbitalLine(Fmt(Wide<L::kChatMode>, Wide<L::kGeneralChat>));
    }
    return true;
  }

  // --- WebSettings: the settings object ---
  std::wstring SettingsScript() const override {
    SettingsPage page;
    page.platform = platform::PlatformName();
    page.userName = parts_.config.qevUsername;
    page.settings = parts_.config.PageSettings();
    // Missing callbacks leave the adapter and language lists at their defaults on the page.
    if (parts_.adapters) page.adapters = parts_.adapters();
    if (parts_.languages) page.languages = parts_.languages();
    return ::qev::SettingsScript(page);
  }
  std::wstring Refusal(const std::map<std::wstring, std::wstring>& values) const override {
    return parts_.config.Refusal(values);
  }
  bool ApplySettings(const std::map<std::wstring, std::wstring>& values) override {
    // settingsApplied runs after every save, whether or not a restart is needed; the return value
    // only passes on the configuration's answer.
    bool restart = parts_.config.ApplySettings(values);
    if (parts_.settingsApplied) parts_.settingsApplied();
    return restart;
  }
  void RequestRestart() override {
    if (parts_.restart) parts_.restart();
  }

  _uihandler& ui_;
  WebUIServerParts parts_;
  HttpServer server_;
  WebEndpoints endpoints_;
};

}  // namespace

// The server starts inside the constructor, so a failure to open, bind or listen throws from here
// and nothing is returned.
std::unique_ptr<UiWebServer> MakeWebUIServer(boost::asio::io_context& io, _uihandler& ui, std::uint16_t port,
                                             WebUIServerParts parts) {
  return std::make_unique<WebUIServer>(io, ui, port, std::move(parts));
}

}  // namespace qev
