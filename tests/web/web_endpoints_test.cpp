// The web UI endpoints over real loopback sockets, against a scripted engine.
#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/web/web_fixture.h"

namespace qev {
namespace {

using test::Get;
using test::HttpReply;
using test::LoopbackOptions;
using test::Post;
using test::RawClient;
using test::WebServerFixture;

// UTF-8 byte order mark that the script and text API replies put before their bodies.
const std::string kBom = "\xEF\xBB\xBF";

class WebEndpointsTest : public ::testing::Test {
 protected:
  WebEndpointsTest() {
    web.OnIo([this] {
      // A short poll timeout lets empty polls return within the test's time.
      web.endpoints->SetPollTimeout(std::chrono::milliseconds(300));
      return 0;
    });
  }
  unsigned Attach() {
    HttpReply r = web.Fetch(Get("/connector/attach", web.Port()));
    EXPECT_EQ(r.code, 200u);
    // The attach reply body is the new session id; stoul throws if it is not a number.
    return std::stoul(r.body);
  }
  std::string PollPath(unsigned id) { return "/connector/poll?sessionid=" + std::to_string(id); }
  void Queue(const std::wstring& line) {
    // The lambda captures line by reference. That holds because OnIo hands back the lambda's
    // result, so the lambda has run before Queue returns.
    web.OnIo([&] {
      web.endpoints->Outbox().Push(line);
      return 0;
    });
  }
  WebServerFixture web{LoopbackOptions()};
};

TEST_F(WebEndpointsTest, AttachTakesOverAndCountsSessions) {
  // With the engine already held by another UI, an attach first sends it QEV_CLIENT_DETACH; each
  // attach then numbers its session one higher than the last.
  web.engine.attached = true;  // a UDP UI holds the engine
  unsigned n = Attach();
  EXPECT_EQ(web.engine.sentToOldUi, std::vector<std::wstring>{L"QEV_CLIENT_DETACH;"});
  EXPECT_TRUE(web.engine.IsWebAttached());
  EXPECT_EQ(Attach(), n + 1);
  // The older browser tab no longer polls.
  HttpReply r = web.Fetch(Get(PollPath(n), web.Port()));
  // The earlier session id is no longer attached, so its poll is refused with 500.
  EXPECT_EQ(r.code, 500u);
  EXPECT_EQ(r.body, "Not attached");
}

TEST_F(WebEndpointsTest, PollReturnsQueuedLinesAtOnceEachFollowedByU0001) {
  unsigned id = Attach();
  Queue(L"QEV_CLIENT_CHAT;General Chat;J\u00fcrgen;hi;");
  Queue(L"QEV_CLIENT_JOINS_VECTOR;bob;");
  HttpReply r = web.Fetch(Get(PollPath(id), web.Port()));
  EXPECT_EQ(r.code, 200u);
  EXPECT_EQ(r.Header("Content-type"), "text/plain");
  // Each queued line is sent in UTF-8 followed by \x01, in queue order, without waiting for the
  // timer.
  EXPECT_EQ(r.body, "QEV_CLIENT_CHAT;General Chat;J\xC3\xBCrgen;hi;\x01QEV_CLIENT_JOINS_VECTOR;bob;\x01");
  // The queue is drained.
  Queue(L"X;");
  // Only the new line comes back, so the earlier poll drained the queue.
  EXPECT_EQ(web.Fetch(Get(PollPath(id), web.Port())).body, "X;\x01");
}

TEST_F(WebEndpointsTest, EmptyPollWaitsForTheTimerOrTheNextLine) {
  unsigned id = Attach();
  // Nothing queued: an empty answer when the timer runs out.
  HttpReply idle = web.Fetch(Get(PollPath(id), web.Port()));
  EXPECT_EQ(idle.code, 200u);
  // With nothing queued, the 300 ms timer ends the poll with an empty 200.
  EXPECT_EQ(idle.body, "");

  // A line queued while the poll waits wakes it; the request pipelined
  // behind the poll is answered only after it.
  web.OnIo([this] {
    // With a one-hour timer, only a queued line can end the next poll within the test.
    web.endpoints->SetPollTimeout(std::chrono::hours(1));
    return 0;
  });
  RawClient c(web.Port());
  c.Send(Get(PollPath(id), web.Port()) + Get("/api/v1/isalive", web.Port()));
  // The loop spins until the outbox timer is set more than 30 minutes ahead, which shows the poll
  // is parked, so the line below arrives while it waits rather than before it.
  while (web.OnIo([this] { return web.endpoints->Outbox().Timer().expiry(); }) <
         std::chrono::steady_clock::now() + std::chrono::minutes(30))
    std::this_thread::yield();
  Queue(L"QEV_CLIENT_LOGGED_IN;");
  HttpReply woken = c.Read();
  EXPECT_EQ(woken.body, "QEV_CLIENT_LOGGED_IN;\x01");
  // The isalive request pipelined behind the poll is answered only after the poll's reply.
  EXPECT_EQ(c.Read().body, "OK\n");
}

TEST_F(WebEndpointsTest, LinesOfAVanishedPollWaitForTheNext) {
  unsigned id = Attach();
  web.OnIo([this] {
    web.endpoints->SetPollTimeout(std::chrono::hours(1));
    return 0;
  });
  {
    RawClient gone(web.Port());
    gone.Send(Get(PollPath(id), web.Port()));
    while (web.OnIo([this] { return web.endpoints->Outbox().Timer().expiry(); }) <
           std::chrono::steady_clock::now() + std::chrono::minutes(30))
      std::this_thread::yield();
  }
  // The browser closed the connection; wait until the server noticed.
  while (web.OnIo([this] { return web.server->LiveSessions(); }) != 0) std::this_thread::yield();
  Queue(L"QEV_CLIENT_PM;bob;hello;");
  EXPECT_EQ(web.Fetch(Get(PollPath(id), web.Port())).body, "QEV_CLIENT_PM;bob;hello;\x01");
}

TEST_F(WebEndpointsTest, PollAnsweredAfterAReattachGets404) {
  unsigned id = Attach();
  web.OnIo([this] {
    web.endpoints->SetPollTimeout(std::chrono::hours(1));
    return 0;
  });
  RawClient c(web.Port());
  c.Send(Get(PollPath(id), web.Port()));
  while (web.OnIo([this] { return web.endpoints->Outbox().Timer().expiry(); }) <
         std::chrono::steady_clock::now() + std::chrono::minutes(30))
    std::this_thread::yield();
  // Reattaching while the old poll waits gives a new session id.
  Attach();
  Queue(L"L;");
  HttpReply r = c.Read();
  // When the queued line wakes the old poll, that poll gets 404 instead of the line.
  EXPECT_EQ(r.code, 404u);
  EXPECT_EQ(r.body, "404 Page Not Found");
}

TEST_F(WebEndpointsTest, CommandRunsTheLineAsAStreamUiWould) {
  unsigned id = Attach();
  std::string sid = std::to_string(id);
  struct Case {
    std::string body;
    unsigned code;
  } cases[] = {
      {"sessionid=" + sid + "&command=QEV_CLIENT_VECTOR%09Arena%2FSub%09", 200},
      {"sessionid=" + sid + "&command=QEV_CLIENT_CHAT%09a;b+%C3%A9", 200},
      {"sessionid=" + std::to_string(id + 1) + "&command=QEV_CLIENT_GETSTATE", 500},
      {"sessionid=x&command=QEV_CLIENT_GETSTATE", 500},
      {"sessionid=" + sid, 500},
  };
  for (const auto& c : cases) {
    // %09 is a tab, which splits the command into fields, so a trailing tab yields an empty last
    // field. ';' and '+' are decoded as text, not as separators. A wrong or non-numeric id, or a
    // missing command, gets 500 "Not attached".
    HttpReply r = web.Fetch(Post("/connector/command", web.Port(), c.body));
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.body, c.code == 200 ? "OK" : "Not attached");
  }
  std::vector<std::vector<std::wstring>> expected = {{L"QEV_CLIENT_VECTOR", L"Arena/Sub", L""},
                                                     {L"QEV_CLIENT_CHAT", L"a;b \u00e9"}};
  EXPECT_EQ(web.engine.commands, expected);

  // Detached: commands and polls are refused, detach itself too.
  EXPECT_EQ(web.Fetch(Get("/connector/detach", web.Port())).body, "OK");
  EXPECT_EQ(web.Fetch(Post("/connector/command", web.Port(), cases[0].body)).code, 500u);
  EXPECT_EQ(web.Fetch(Get(PollPath(id), web.Port())).code, 500u);
  HttpReply again = web.Fetch(Get("/connector/detach", web.Port()));
  EXPECT_EQ(again.code, 500u);
  EXPECT_EQ(again.body, "Not attached");
}

TEST_F(WebEndpointsTest, SettingsScriptAndSave) {
  HttpReply script = web.Fetch(Get("/connector/getconfig", web.Port()));
  EXPECT_EQ(script.Header("Content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body, kBom + "var engine_settings = {'qevUI': 'qevUI'};\n");

  // Settings that apply at once answer OK. qevPort answers RESTART and adds one to the restart
  // count, while both saves are recorded in applied.
  HttpReply ok = web.Fetch(Post("/connector/saveconfig", web.Port(), "qevTimeout=5&qevUI=my+ui"));
  EXPECT_EQ(ok.body, "OK");
  HttpReply restart = web.Fetch(Post("/connector/saveconfig", web.Port(), "qevPort=4000"));
  EXPECT_EQ(restart.body, "RESTART");
  // The scripted engine's fields are written on the server's thread, so they are read under its
  // mutex.
  std::lock_guard<std::mutex> l(web.engine.m);
  ASSERT_EQ(web.engine.applied.size(), 2u);
  EXPECT_EQ(web.engine.applied[0].at(L"qevUI"), L"my ui");
  EXPECT_EQ(web.engine.restarts, 1);
}

TEST_F(WebEndpointsTest, LanguageScriptAndLogPageEscapeTheirTexts) {
  web.language = {{"ID_A", L"Plain"}, {"ID_B", L"say \"hi\"</script>\\"}, {"ID_ENGINE_LOG_TITLE", L"Log <1>"}};
  HttpReply js = web.Fetch(Get("/scripts/locale.js", web.Port()));
  EXPECT_EQ(js.Header("Content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, kBom +
                         "var ui_strings = {\r\n"
                         "\"ID_A\": \"Plain\",\r\n"
                         "\"ID_B\": \"say \\\"hi\\\"\\u003c/script>\\\\\",\r\n"
                         "\"ID_ENGINE_LOG_TITLE\": \"Log \\u003c1>\"\r\n};\r\n");

  web.logLines.Push(L"chat from <b>eve</b> & \u00e9");
  HttpReply page = web.Fetch(Get("/log.htm", web.Port()));
  // The log page HTML-escapes <, > and & in both the title and each line, and ends every line with
  // <br/>.
  EXPECT_EQ(page.body,
            "<html>\n<head>\n<title>Log &lt;1&gt;</title>\n"
            "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n"
            "</head>\n<body>\n"
            "chat from &lt;b&gt;eve&lt;/b&gt; &amp; \xC3\xA9<br/>\n"
            "</body>\n</html>\n");
}

TEST(LogLineQueue, KeepsTheNewestLines) {
  LogLineQueue q(3);
  for (int i = 0; i < 5; ++i) q.Push(std::to_wstring(i));
  // With room for 3, pushing 0 to 4 drops the oldest two and keeps the rest in order.
  EXPECT_EQ(q.Lines(), (std::vector<std::wstring>{L"2", L"3", L"4"}));
}

TEST_F(WebEndpointsTest, TextApi) {
  {
    // The status is filled under the engine's mutex, because the server reads it from its own
    // thread.
    std::lock_guard<std::mutex> l(web.engine.m);
    WebEngineStatus& s = web.engine.status;
    s.loggedIn = true;
    s.userName = L"J\u00fcrgen";
    s.orbName = L"Orbital One";
    s.reachable = true;
    s.externalIP = L"11.22.33.44";
    s.externalPort = 34001;
    s.activeAdapterName = L"veth0";
    s.adapterLocked = true;
    s.localDevices = {0x0050F2010203ull};
  }
  HttpReply status = web.Fetch(Get("/api/v1/getstatus", web.Port()));
  // Each detected console is printed as 12 upper-case hex digits followed by a comma.
  EXPECT_EQ(status.body, kBom +
                             "connectedToOrb:true\n"
                             "username:J\xC3\xBCrgen\n"
                             "orbName:Orbital One\n"
                             "reachable:true\n"
                             "externalIP:11.22.33.44\n"
                             "externalPort:34001\n"
                             "engineVersion:7.4.34\n"
                             "ethernetAdapter:veth0\n"
                             "adapterLocked:true\n"
                             "detectedConsoles:0050F2010203,\n"
                             "vector:Messenger\n");
  EXPECT_EQ(web.Fetch(Get("/api/v1/getvector", web.Port())).body, kBom + "vector:Messenger\n");

  struct Case {
    std::string query;
    unsigned code;
    std::string body;
  } cases[] = {
      {"", 500, "FAIL\n"},
      {"?vector=", 200, kBom + "OK\nrequestedVector:\n"},
      {"?vector=Arena%2FR%C3%A4tsel", 200, kBom + "OK\nrequestedVector:Arena/R\xC3\xA4tsel\n"},
  };
  // A missing vector parameter fails, while an empty value is accepted and forwarded as an empty
  // request; the value is percent-decoded from UTF-8.
  for (const Case& c : cases) {
    HttpReply r = web.Fetch(Get("/api/v1/setvector" + c.query, web.Port()));
    EXPECT_EQ(r.code, c.code) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  EXPECT_EQ(web.engine.arenaRequests, (std::vector<std::wstring>{L"", L"Arena/R\u00e4tsel"}));

  web.engine.status.loggedIn = false;
  HttpReply offline = web.Fetch(Get("/api/v1/setvector?vector=A", web.Port()));
  EXPECT_EQ(offline.code, 500u);
  // When not logged in, setvector is refused with "Not connected" on a second line.
  EXPECT_EQ(offline.body, "FAIL\nNot connected\n");
  // Another API version, the bare /api/ prefix and /avatar all fall through to the plain 404 body.
  for (const char* path : {"/api/v2/isalive", "/api/", "/avatar?id=bob"})
    EXPECT_EQ(web.Fetch(Get(path, web.Port())).body, "404 Page Not Found") << path;
}

}  // namespace
}  // namespace qev
