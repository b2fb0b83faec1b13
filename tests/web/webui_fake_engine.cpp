// A stand-in engine for the browser tests of the web UI: the real HTTP
// server and endpoints on 127.0.0.1, with a small scripted world behind the
// UI protocol (an orbital server with one other user, an arena tree, a
// console). The test drives it through extra routes: /test/push queues UI
// lines as if the engine had sent them (held while no interface is attached
// and replayed in the next state report, as the engine's backlog is),
// /test/commands lists the UI commands the browser sent and "(detach)" for
// each detach, /test/playing?on=1 makes the metrics report console frames.
// Saving settings that need a restart restarts
// the web server on the same port, with a fresh web session counter, as a
// restarted engine would.
//
// Usage: qevWebUIFakeEngine PORTFILE WEBUI_ZIP

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "common/fields.h"
#include "common/text.h"
#include "engine/web/http_server.h"
#include "engine/web/http_session.h"
#include "engine/web/web_endpoints.h"

namespace qev {
namespace {

namespace asio = boost::asio;

// Implements the UI link, engine view and settings for the endpoints with plain members and no
// locks. main runs the io_context on a single thread.
class FakeEngine : public WebUiLink, public WebEngineView, public WebSettings {
 public:
  FakeEngine(asio::io_context& io, std::string package) : io_(io), package_(std::move(package)), restartTimer_(io) {
    // Defaults the settings page reads. Values made only of digits are written unquoted by
    // SettingsScript.
    settings_ = {{L"qevUsername", L"alice"}, {L"qevAutoLogin", L"0"}, {L"qevWebUI", L"1"}, {L"qevLaunchUI", L"1"},
                 {L"qevUI", L"qevUI"}, {L"qevHTTPPassword", L""}, {L"qevPort", L"0"}, {L"qevWebUIPort", L"34522"},
                 {L"qevAdapter", L""}, {L"qevLanguage", L"en"}, {L"qevTimeout", L"0"}, {L"qevAcceptRemote", L"0"},
                 {L"qevDHCPAssignPS2", L"1"}, {L"qevCodepage", L"0"}, {L"qevSwitchWirelessMode", L"0"}};
  }

  // Builds a fresh server and endpoints on the given port. The port is 0 at first, so the system
  // chooses, and it is the previous port after a restart.
  void Start(unsigned short port) {
    HttpServerOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = port;
    o.version = L"7.4.34";
    // The lambda reads package_ on each lookup rather than copying it once.
    o.package = PackageFileLookup([this] { return package_; });
    server_ = std::make_unique<HttpServer>(io_, o);
    // The same object serves as link, view and settings. No log line queue is given.
    endpoints_ = std::make_unique<WebEndpoints>(
        io_, WebEndpoints::Deps{*this, *this, *this, language_, nullptr, L"7.4.34"});
    endpoints_->AddRoutes(*server_);
    server_->AddRoute("05: /test/push", [this](HTTPSession& s) {
      auto it = s.FormParameters().find(L"line");
      // When an interface is attached the line goes out at once. Otherwise it waits in held_ until
      // a logged-in GetState replays it.
      if (it != s.FormParameters().end()) (attached_ ? Send(it->second) : held_.push_back(it->second));
      s.Reply(200, "text/plain", "OK");
      return true;
    });
    server_->AddRoute("05: /test/playing", [this](HTTPSession& s) {
      // Only on=1 turns playing on. A missing parameter or any other value turns it off.
      playing_ = s.QueryParameters().count(L"on") && s.QueryParameters().at(L"on") == L"1";
      s.Reply(200, "text/plain", "OK");
      return true;
    });
    server_->AddRoute("05: /test/commands", [this](HTTPSession& s) {
      std::wstring out;
      for (const auto& c : commands_) {
        // One line per recorded command, with its fields joined by TAB. For example,
        // {"QEV_CLIENT_CHAT","hi"} becomes "QEV_CLIENT_CHAT\thi".
        for (std::size_t i = 0; i < c.size(); ++i) out += (i ? L"\t" : L"") + c[i];
        out += L"\n";
      }
      s.Reply(200, "text/plain", WideToUtf8(out));
      return true;
    });
    server_->AddRoute("99: /*", [this](HTTPSession& s) { return ServeStaticFile(s, server_->Options()); });
    server_->Start();
  }
  unsigned short Port() const { return server_->Port(); }

  // --- WebUiLink ---
  bool IsAttached() const override { return attached_; }
  // Any attach counts as a web attach, so both queries always agree.
  bool IsWebAttached() const override { return attached_; }
  void AttachWeb() override { attached_ = true; }
  void Detach() override {
    attached_ = false;
    // The detach is recorded among the commands so a test can see where it fell in order.
    commands_.push_back({L"(detach)"});
  }
  void ProcessCommand(const std::vector<std::wstring>& e) override {
    // Every command is recorded before it is handled, including names that are not handled below.
    // e[0] requires at least one field.
    commands_.push_back(e);
    const std::wstring& name = e[0];
    // Missing fields read as empty. For example, with e={"QEV_CLIENT_CHAT"}, f(1) is "".
    auto f = [&](std::size_t i) { return i < e.size() ? e[i] : std::wstring(); };
    if (name == L"QEV_CLIENT_GETSTATE") {
      GetState();
    } else if (name == L"QEV_CLIENT_LOGIN" && e.size() >= 3) {
      // Only the fixed password "secret" logs in; the user name from field 1 is taken as given.
      // Changing storedPassword_ does not change what is accepted here.
      if (f(2) != L"secret") {
        Send(L"QEV_CLIENT_STATUS;Authentication failed;");
        Send(L"QEV_CLIENT_AUTHENTICATION_FAILED;");
        return;
      }
      loggedIn_ = true;
      user_ = f(1);
      GetState();
    } else if (name == L"QEV_CLIENT_VECTOR" && e.size() >= 3) {
      EnterArena(f(1));
    } else if (name == L"QEV_CLIENT_CHATMODE" && e.size() >= 2) {
      // As the real engine: entering an arena leaves the chat room alone;
      // the interface picks the room.
      if (f(1) == room_) return;
      room_ = f(1);
      Send(L"QEV_CLIENT_CHATMODE;" + room_ + L";");
      // Leaving to an empty room still echoes CHATMODE, but sends no join line.
      if (!room_.empty()) Send(L"QEV_CLIENT_JOINS_CHAT;" + room_ + L";" + user_ + L";");
    } else if (name == L"QEV_CLIENT_GET_VECTORS" && e.size() >= 2) {
      // Each child's path, user count and 1 fill the three placeholders, one SUB_VECTOR line per
      // child from the fixed tree.
      for (const auto& [path, users] : Children(f(1)))
        Send(Fmt(std::wstring(L"QEV_CLIENT_SUB_VECTOR;%1%;%2%;%3%;0;0;"), path, users, 1));
      // User arenas created under this path follow the fixed children. operator[] adds an empty
      // entry for an unknown path.
      for (const auto& line : userArenas_[f(1)]) Send(line);
    } else if (name == L"QEV_CLIENT_CHAT" && e.size() >= 2) {
      Send(Fmt(std::wstring(L"QEV_CLIENT_CHAT;%1%;%2%;%3%;"), room_, user_, f(1)));
    } else if (name == L"QEV_CLIENT_ADD_CONTACT" && e.size() >= 2) {
      contacts_.insert(f(1));
      Send(L"QEV_CLIENT_ADD_CONTACT;" + f(1) + L";");
    } else if (name == L"QEV_CLIENT_REMOVE_CONTACT" && e.size() >= 2) {
      contacts_.erase(f(1));
      Send(L"QEV_CLIENT_REMOVE_CONTACT;" + f(1) + L";");
    } else if (name == L"QEV_CLIENT_ARENA_STATUS" && e.size() >= 3) {
      Send(Fmt(std::wstring(L"QEV_CLIENT_ARENA_STATUS;%1%;%2%;"), f(1), f(2)));
    } else if (name == L"QEV_CLIENT_CREATE_VECTOR" && e.size() >= 4) {
      // The arena is created under the current one. With arena_ "Arena/Xbox" and user "alice", the
      // path is "Arena/Xbox/alice's arena". An empty field 3 gives flag 0, anything else gives 1.
      std::wstring path = arena_ + L"/" + user_ + L"'s arena";
      std::wstring line = Fmt(std::wstring(L"QEV_CLIENT_USER_SUB_VECTOR;%1%;1;0;%2%;%3%;%4%;"), path,
                              f(3).empty() ? L"0" : L"1", f(1), f(2));
      // Stored under the current arena, so a later GET_VECTORS for that arena sends the line
      // again.
      userArenas_[arena_].push_back(line);
      Send(line);
    } else if (name == L"QEV_CLIENT_GET_METRICS") {
      // tick_ cycles the numbers. At tick 1 the first two values are 1700 and 1500. While playing,
      // the four frame figures are 1, 1, 11 and 9. playing_ as 0 zeroes those four.
      ++tick_;
      Send(Fmt(std::wstring(L"QEV_CLIENT_METRICS;Test Orbital;yes;11.22.33.44;34001;7.4.34;Linux/libpcap;Team Selvo;"
                            L"veth-home;1;%1%;%2%;0;120;0;80;libpcap;0;%3%;%4%;%5%;%6%;;"),
               1000 + (tick_ % 5) * 700, 600 + (tick_ % 3) * 900, playing_ * (tick_ % 4), playing_ * (tick_ % 3),
               playing_ * (10 + tick_ % 7), playing_ * (8 + tick_ % 5)));
      Send(L"QEV_CLIENT_RELAY_METRICS;7;5;");
      Send(L"QEV_CLIENT_SEAL_METRICS;2;1;3;4;0;1;");
    }
  }

  // --- WebEngineView ---
  WebEngineStatus Status() const override {
    WebEngineStatus s;
    s.loggedIn = loggedIn_;
    s.userName = user_;
    s.currentArena = arena_;
    return s;
  }
  // Refused before login. Otherwise it behaves like a VECTOR command.
  bool RequestArena(const std::wstring& arena) override {
    if (!loggedIn_) return false;
    EnterArena(arena);
    return true;
  }

  // --- WebSettings ---
  std::wstring SettingsScript() const override {
    std::wstring s = L"var engine_platform = 'linux';\nvar engine_keychain = true;\nvar engine_settings = {\n";
    // The account password is always emitted empty, ahead of the stored settings, so
    // storedPassword_ never appears in the script.
    s += L"'qevPassword': '',\n";
    bool first = true;
    for (const auto& [k, v] : settings_) {
      if (!first) s += L",\n";
      first = false;
      // "34522" and "0" stay bare, while "" and "en" are quoted; an empty value is not counted as
      // a number.
      bool number = !v.empty() && v.find_first_not_of(L"0123456789") == std::wstring::npos;
      s += L"'" + k + L"': " + (number ? v : L"'" + EscapeJs(v) + L"'");
    }
    s += L"\n};\n\nvar adapter_list = {\n'veth-home': 'Home LAN (veth)'\n};\n\n";
    s += L"var language_list = {\n'en': 'English',\n'de': 'Deutsch'\n};\n";
    return s;
  }
  bool ApplySettings(const std::map<std::wstring, std::wstring>& values) override {
    bool restart = false;
    for (const auto& [k, v] : values) {
      // The account password goes only to storedPassword_ and never into settings_.
      if (k == L"qevPassword") {
        storedPassword_ = v;
        continue;
      }
      // A restart is needed only when qevPort or qevAdapter actually changes. For example, qevPort
      // "0" to "0" needs none, and "0" to "34600" needs one.
      if ((k == L"qevPort" || k == L"qevAdapter") && settings_[k] != v) restart = true;
      settings_[k] = v;
    }
    // Every call is recorded whole, password included.
    applied_.push_back(values);
    return restart;
  }
  void RequestRestart() override {
    // As the real engine: the answer goes out, the interface is let go,
    // then the process restarts.
    Send(L"QEV_CLIENT_STATUS;Shutting down...;");
    Send(L"QEV_CLIENT_DETACH;");
    // The restart has two stages on one timer: after 300 ms the server stops, and 1200 ms later a
    // new one starts. Re-arming the timer during the first wait aborts that wait, so the earlier
    // callback sees an error and returns.
    restartTimer_.expires_after(std::chrono::milliseconds(300));
    restartTimer_.async_wait([this](const boost::system::error_code& e) {
      if (e) return;
      // The port is read before Stop, so the new server binds the same port.
      unsigned short port = server_->Port();
      server_->Stop();
      endpoints_->Outbox().Timer().cancel();
      restartTimer_.expires_after(std::chrono::milliseconds(1200));
      restartTimer_.async_wait([this, port](const boost::system::error_code& e2) {
        if (e2) return;
        // The old server and endpoints are moved to the retired lists rather than destroyed here.
        retired_.push_back(std::move(server_));
        retiredEndpoints_.push_back(std::move(endpoints_));
        // Attach, login and arena are reset. Room, contacts, held lines, settings and stored
        // password carry over to the new server.
        attached_ = false;
        loggedIn_ = false;
        arena_.clear();
        Start(port);
      });
    });
  }

 private:
  void Send(const std::wstring& line) {
    // Lines are dropped while nothing is attached. Only /test/push holds lines back.
    if (attached_) endpoints_->Outbox().Push(line);
  }

  std::vector<std::pair<std::wstring, int>> Children(const std::wstring& path) const {
    // A fixed two-level tree. Any other path has no children.
    if (path == L"Arena") return {{L"Arena/Xbox", 12}, {L"Arena/PlayStation", 7}, {L"Arena/Nintendo", 3}};
    if (path == L"Arena/Xbox") return {{L"Arena/Xbox/Halo 2", 5}, {L"Arena/Xbox/MechAssault", 2}};
    return {};
  }

  void EnterArena(const std::wstring& path) {
    arena_ = path;
    // An empty path means the messenger and carries flag 0. Moderator and status lines follow only
    // for a real arena.
    Send(Fmt(std::wstring(L"QEV_CLIENT_VECTOR;%1%;%2%;"), path, path.empty() ? L"0" : L"1"));
    Send(path.empty() ? L"QEV_CLIENT_CONNECTED_MESSENGER;" : L"QEV_CLIENT_CONNECTED_ARENA;");
    if (!path.empty()) {
      Send(L"QEV_CLIENT_MODERATOR_PRIVILEGES;" + path + L";" + user_ + L";");
      Send(L"QEV_CLIENT_ARENA_STATUS;1;1;");
    }
  }

  // Not logged in: sends the stored account, password included. Logged in: sends a full state
  // report and flushes held lines. Device lines follow in both cases.
  void GetState() {
    if (!loggedIn_) {
      // The stored account; the password must never appear on the page.
      Send(L"QEV_CLIENT_NOT_LOGGED_IN;alice;" + storedPassword_ + L";0;");
    } else {
      Send(L"QEV_CLIENT_LOGGED_IN;");
      Send(L"QEV_CLIENT_STATUS;Online;");
      Send(L"QEV_CLIENT_USER_DATA;" + user_ + L";");
      Send(L"QEV_CLIENT_ARENA_STATUS;1;1;");
      if (arena_.empty()) {
        Send(L"QEV_CLIENT_CONNECTED_MESSENGER;");
      } else {
        Send(L"QEV_CLIENT_VECTOR;" + arena_ + L";1;");
        Send(L"QEV_CLIENT_CONNECTED_ARENA;");
      }
      // The first state report after login picks the default room.
      if (room_.empty()) room_ = L"General Chat";
      Send(L"QEV_CLIENT_CHATMODE;" + room_ + L";");
      Send(L"QEV_CLIENT_JOINS_CHAT;" + room_ + L";" + user_ + L";");
      Send(L"QEV_CLIENT_ADMIN_PRIVILEGES;;");
      for (const std::wstring& c : contacts_) {
        Send(L"QEV_CLIENT_ADD_CONTACT;" + c + L";");
        // Only bob is ever reported online.
        if (c == L"bob") Send(L"QEV_CLIENT_CONTACT_ONLINE;bob;");
      }
      for (const std::wstring& line : held_) Send(line);
      held_.clear();
    }
    Send(L"QEV_CLIENT_LOCAL_DEVICE;0050F2010203;");
    Send(L"QEV_CLIENT_DHCP_SUCCESS;0050F2010203;");
  }

  asio::io_context& io_;
  std::string package_;
  asio::steady_timer restartTimer_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<WebEndpoints> endpoints_;
  std::vector<std::unique_ptr<HttpServer>> retired_;
  std::vector<std::unique_ptr<WebEndpoints>> retiredEndpoints_;
  std::map<std::string, std::wstring> language_{{"ID_ENGINE_LOG_TITLE", L"Qev Engine Log"}};
  std::map<std::wstring, std::wstring> settings_;
  std::vector<std::map<std::wstring, std::wstring>> applied_;
  std::vector<std::vector<std::wstring>> commands_;
  // Seeded contacts that each logged-in state report lists.
  std::set<std::wstring> contacts_{L"bob", L"carol"};
  std::vector<std::wstring> held_;
  std::map<std::wstring, std::vector<std::wstring>> userArenas_;
  // Sent in the not-logged-in state line, and replaced by a saved qevPassword.
  std::wstring storedPassword_ = L"secret";
  bool attached_ = false;
  bool loggedIn_ = false;
  std::wstring user_ = L"alice";
  std::wstring arena_;
  std::wstring room_;
  int tick_ = 0;
  bool playing_ = false;
};

}  // namespace
}  // namespace qev

int main(int argc, char** argv) {
  // Exits with status 2 unless given exactly PORTFILE and WEBUI_ZIP.
  if (argc != 3) {
    std::cerr << "usage: qevWebUIFakeEngine PORTFILE WEBUI_ZIP\n";
    return 2;
  }
  boost::asio::io_context io;
  qev::FakeEngine engine(io, argv[2]);
  engine.Start(0);
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the rename. A reader waiting for PORTFILE then sees the whole port or no file at all.
    std::ofstream(std::string(argv[1]) + ".tmp") << engine.Port() << "\n";
    std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // SIGINT or SIGTERM stops the context, so run returns and main exits with 0.
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}
