// The web UI's server in front of the real UI server and an engine object
// wired to recording fakes: the browser's commands do what the same UDP
// commands do, the engine's lines reach the browser's poll, and the text
// API reads and moves the engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>

#include "common/login_hash.h"
#include "engine/app/web_ui_server.h"
#include "tests/ui/ui_fixture.h"
#include "tests/web/web_fixture.h"

namespace qev {
namespace {

using test::Get;
using test::HttpReply;
using test::Post;
using test::RawClient;
using testing::Lines;
using testing::UdpUi;

class WebUIServerTest : public testing::UiServerFixture {
 protected:
  void StartWithWeb() {
    customize = [this](UiServerServices& s) {
      s.createWebServer = [this](_uihandler& ui, std::uint16_t) {
        WebUIServerParts parts{h.engine, settings, language};
        parts.version = L"7.4.34";
        parts.bindAddress = "127.0.0.1";
        parts.openAdapters = [] { return 1; };
        parts.activeAdapterName = [] { return std::wstring(L"veth-home"); };
        parts.restart = [this] { ++restarts; };
        parts.settingsApplied = [this] { ++applied; };
        parts.listening = [this](std::uint16_t p) { webPort = p; };
        return MakeWebUIServer(h.io, ui, 0, std::move(parts));
      };
    };
    Start();
    ASSERT_NE(webPort, 0);
  }

  HttpReply Exchange(const std::string& request) {
    RawClient c(webPort);
    c.Send(request);
    EXPECT_TRUE(PumpUntil([&] { return c.Available() > 0; }));
    Pump();
    return c.Read();
  }
  unsigned Attach() { return std::stoul(Exchange(Get("/connector/attach", webPort)).body); }
  std::string Command(unsigned id, const std::string& command) {
    return Exchange(Post("/connector/command", webPort,
                         "sessionid=" + std::to_string(id) + "&command=" + command)).body;
  }

  // The user's settings as the web UI's settings page reads and saves them.
  struct QuietConfigHost : UserConfigHost {
    void ShowMessage(const std::wstring&) override {}
    std::wstring LanguageText(const std::string&) const override { return {}; }
    std::wstring VersionText() const override { return L"7.4.34"; }
    void FetchLanguage(const std::wstring&) override {}
  } configHost;
  CQevUserConfig settings{configHost};
  std::map<std::string, std::wstring> language;
  int restarts = 0;
  int applied = 0;
  std::uint16_t webPort = 0;
};

TEST_F(WebUIServerTest, BrowserCommandsDoWhatUdpCommandsDo) {
  struct Case {
    std::string udp;
    std::string web;  // form-encoded, fields separated by TAB
  } cases[] = {
      {"QEV_CLIENT_VECTOR;Arena/Sub;pw;", "QEV_CLIENT_VECTOR%09Arena%2FSub%09pw%09"},
      {"QEV_CLIENT_ADD_CONTACT;bob;", "QEV_CLIENT_ADD_CONTACT%09bob"},
      {"QEV_CLIENT_PM;bob;hi there;", "QEV_CLIENT_PM%09bob%09hi+there"},
      {"QEV_CLIENT_CHAT;hello;", "QEV_CLIENT_CHAT%09hello"},
  };
  StartWithWeb();
  h.LogIn();
  for (const auto& c : cases) {
    UdpUi ui(h.io);
    Say(ui, "QEV_CLIENT_TAKEOVER;");
    h.ClearRecords();
    Say(ui, c.udp);
    Lines fromUdp = h.orbital.lines;
    h.ClearRecords();

    unsigned id = Attach();
    EXPECT_EQ(ui.Take(), (Lines{L"QEV_CLIENT_ATTACH;", L"QEV_CLIENT_DETACH;"})) << c.udp;
    EXPECT_EQ(Command(id, c.web), "OK");
    EXPECT_FALSE(fromUdp.empty()) << c.udp;
    EXPECT_EQ(h.orbital.lines, fromUdp) << c.udp;
  }
}

TEST_F(WebUIServerTest, EngineLinesReachThePoll) {
  StartWithWeb();
  unsigned id = Attach();
  EXPECT_TRUE(server->IsWebAttached());
  server->SendClientStatus(L"\u20ac");
  server->Send(std::string("QEV_CLIENT_X;\xe9;"));
  HttpReply r = Exchange(Get("/connector/poll?sessionid=" + std::to_string(id), webPort));
  EXPECT_EQ(r.body, "QEV_CLIENT_STATUS;\xE2\x82\xAC;\x01QEV_CLIENT_X;\xC3\xA9;\x01");
  // A UDP UI taking over leaves the browser a detach line.
  UdpUi ui(h.io);
  Say(ui, "QEV_CLIENT_TAKEOVER;");
  EXPECT_EQ(Exchange(Get("/connector/poll?sessionid=" + std::to_string(id), webPort)).body, "QEV_CLIENT_DETACH;\x01");
}

TEST_F(WebUIServerTest, TextApiReadsAndMovesTheEngine) {
  StartWithWeb();
  h.LogIn();
  h.engine.reachability = Reachability::Yes;
  h.engine.reflectedAddress = L"11.22.33.44";
  h.engine.reflectedPort = 34001;
  h.engine.localDevices.insert(0x0050F2010203ull);
  std::string status = Exchange(Get("/api/v1/getstatus", webPort)).body;
  EXPECT_EQ(status,
            "\xEF\xBB\xBF"
            "connectedToOrb:true\nusername:me\norbName:Orbital One\nreachable:true\n"
            "externalIP:11.22.33.44\nexternalPort:34001\nengineVersion:7.4.34\n"
            "ethernetAdapter:veth-home\nadapterLocked:true\n"
            "detectedConsoles:0050F2010203,\nvector:Messenger\n");

  h.ClearRecords();
  EXPECT_EQ(Exchange(Get("/api/v1/setvector?vector=", webPort)).code, 200u);
  EXPECT_EQ(h.orbital.lines, (Lines{L"QEV_VECTOR;;;", L"QEV_CHATMODE;General Chat;"}));
  EXPECT_TRUE(h.engine.lastArenaActivity.has_value());
  h.ClearRecords();
  Exchange(Get("/api/v1/setvector?vector=Arena%2FXbox", webPort));
  EXPECT_EQ(h.orbital.lines,
            (Lines{L"QEV_VECTOR;Arena/Xbox;;", L"QEV_CHATMODE;Arena/Xbox;", L"QEV_GET_VECTORS;Arena/Xbox;"}));
}

TEST_F(WebUIServerTest, SettingsPageNeverCarriesTheAccountPassword) {
  settings.qevUsername = L"alice";
  settings.qevPassword = "hunter2";
  StartWithWeb();
  HttpReply script = Exchange(Get("/connector/getconfig", webPort));
  EXPECT_NE(script.body.find("'qevUsername': 'alice',"), std::string::npos);
  EXPECT_NE(script.body.find("'qevPassword': '',"), std::string::npos);
  EXPECT_EQ(script.body.find("hunter2"), std::string::npos);
}

// Remote access without a web password would open the engine to everyone
// on the network: such a save is refused and changes nothing; every other
// save is announced, so that settings without a restart apply at once.
TEST_F(WebUIServerTest, SavesApplyAtOnceAndRemoteAccessNeedsAPassword) {
  StartWithWeb();
  HttpReply refused = Exchange(Post("/connector/saveconfig", webPort, "qevAcceptRemote=1&qevAutoOpenChat=0"));
  EXPECT_EQ(refused.code, 400u);
  EXPECT_NE(refused.body.find("web password"), std::string::npos) << refused.body;
  EXPECT_FALSE(settings.qevAcceptRemote);
  EXPECT_TRUE(settings.qevAutoOpenChat);
  EXPECT_EQ(applied, 0);

  EXPECT_EQ(Exchange(Post("/connector/saveconfig", webPort, "qevAutoOpenChat=0")).body, "OK");
  EXPECT_FALSE(settings.qevAutoOpenChat);
  EXPECT_EQ(applied, 1);

  EXPECT_EQ(Exchange(Post("/connector/saveconfig", webPort, "qevAcceptRemote=1&qevHTTPPassword=pw")).body,
            "RESTART");
  EXPECT_TRUE(settings.qevAcceptRemote);
  EXPECT_EQ(applied, 2);
  // With the password set, clearing it alone is refused too.
  const std::string basic = "Authorization: Basic " + std::string("dXNlcjpwdw==") + "\r\n";  // user:pw
  EXPECT_EQ(Exchange(Post("/connector/saveconfig", webPort, "qevHTTPPassword=", basic)).code, 400u);
  EXPECT_EQ(settings.qevHTTPPassword, L"pw");
}

// `text` as a browser form encodes it (application/x-www-form-urlencoded).
std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BasicAuth(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
}

// Whatever the settings page saves as the web password lets the browser in
// afterwards, and again once the engine has read it back from its file:
// only the first ':' of the credentials ends the user name, the rest is
// password. A line break, which the file cannot keep, is refused unsaved.
TEST_F(WebUIServerTest, EverySavedWebPasswordLetsTheBrowserIn) {
  const std::string passwords[] = {
      "a:b", "a:b:c::d", ":lead", "trail:", ":", "::x::", "semi;colon;", "a=b&c=d", "100% + more",
      " blanks at both ends ", "\ttab", "\"quoted\"", "!", "#hash", "back\\slash 'single'",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91", "\xE6\x97\xA5\xE6\x9C\xAC:\xE8\xAA\x9E",
  };
  char folder[] = "/tmp/qev-webpw-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  settings.configFile = Utf8ToWideOrBytes(std::string(folder) + "/qevUserConfig.txt");
  StartWithWeb();

  std::string current;  // none yet: the browser needs no credentials
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    HttpReply saved = Exchange(Post("/connector/saveconfig", webPort,
                                    "qevAutoOpenChat=1&qevHTTPPassword=" + FormEncode(password),
                                    current.empty() ? "" : BasicAuth("user", current)));
    ASSERT_EQ(saved.body, "OK");
    current = password;
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(fromFile ? "read back from the file" : "as saved");
      if (fromFile) settings.Load();
      EXPECT_EQ(settings.qevHTTPPassword, Utf8ToWideOrBytes(password));
      EXPECT_EQ(Exchange(Get("/connector/getconfig", webPort, BasicAuth("user", password))).code, 200u);
      EXPECT_EQ(Exchange(Get("/api/v1/isalive", webPort, BasicAuth("", password))).code, 200u);
      EXPECT_EQ(Exchange(Get("/api/v1/isalive", webPort, BasicAuth("user", password + ":"))).code, 401u);
      EXPECT_EQ(Exchange(Get("/api/v1/isalive", webPort, BasicAuth("user", password.substr(1)))).code, 401u);
      EXPECT_EQ(Exchange(Get("/api/v1/isalive", webPort)).code, 401u);
    }
  }

  for (const char* broken : {"line%0Abreak", "cr%0D", "%0D%0A"}) {
    HttpReply refused = Exchange(Post("/connector/saveconfig", webPort,
                                      std::string("qevHTTPPassword=") + broken, BasicAuth("user", current)));
    EXPECT_EQ(refused.code, 400u) << broken;
    EXPECT_NE(refused.body.find("line breaks"), std::string::npos) << refused.body;
    EXPECT_EQ(settings.qevHTTPPassword, Utf8ToWideOrBytes(current)) << broken;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qev
