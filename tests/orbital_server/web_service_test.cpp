// The configuration web service over real HTTP on loopback.
#include "orbital_rig.h"

#include "services/orbital/web_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qev::orbital::test {
namespace {

// Each test gets a fresh temporary folder, settings derived from it, a served folder holding fixed
// files, and a running server. Members are built in declaration order, so `dir` exists before
// `settings` reads `dir.path()`.
class WebServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.publicAddress = "192.0.2.7";
    // The angle brackets give the configuration test a name whose output must come back escaped.
    settings.serverName = "LAN <Party>";
    WriteFile(settings.webRoot + "/connector/locales/en.xml", "<qevstrings/>");
    WriteFile(settings.webRoot + "/legacyqevui/content.php", "<html>content</html>");
    // The configuration page is a template: each {{...}} mark is replaced per request, as traced
    // in the first test.
    WriteFile(settings.webRoot + "/connector/clientgetconfig2.php",
              "<config><orb ip=\"{{ORB_IP}}\" id=\"{{ORB_ID}}\" name=\"{{ORB_NAME}}\"/>"
              "<version module=\"webui\" current=\"{{WEBUI_VERSION}}\" server=\"{{WEB_HOST}}\"/></config>");
    WriteFile(settings.webUiPackage, "PK-package");
    WriteFile(dir.path() + "/secret.txt", "outside");
    // This link sits inside the served folder but points at a file outside it; the path test
    // expects it to give 404.
    std::filesystem::create_symlink(dir.path() + "/secret.txt", settings.webRoot + "/link.txt");
    // The server is built last, from the settings and files prepared above.
    server = std::make_unique<RunningServer>(settings, ArenaTree::Parse(kTestArenas));
  }

  TempDir dir;
  Settings settings = TestSettings(dir.path());
  std::unique_ptr<RunningServer> server;
};

// Each request carries a query string, and the file must still be found. In the configuration
// page, ORB_IP becomes publicAddress, ORB_NAME becomes serverName with < and > turned into
// entities, and WEBUI_VERSION stays "1.0" because the package is not a real zip. WEB_HOST becomes
// the host and port the request reached.
TEST_F(WebServiceTest, ServesTheFolderWithQueryStringsAndFillsInThisServer) {
  struct Case {
    std::string target;
    std::string body;
  };
  std::string host = "127.0.0.1:" + std::to_string(server->Http());
  for (const Case& c : std::vector<Case>{
           {"/connector/locales/en.xml?tick=00112233aabbccdd", "<qevstrings/>"},
           {"/legacyqevui/content.php?username=alice&arena=General%20Chat", "<html>content</html>"},
           {"/binary/webui.zip?tick=1", "PK-package"},
           {"/connector/clientgetconfig2.php?tick=1&mesh=3",
            "<config><orb ip=\"192.0.2.7\" id=\"test\" name=\"LAN &lt;Party&gt;\"/>"
            "<version module=\"webui\" current=\"1.0\" server=\"" + host + "\"/></config>"},
       }) {
    auto [code, body] = HttpGet(server->Http(), c.target);
    EXPECT_EQ(code, 200) << c.target;
    EXPECT_EQ(body, c.body) << c.target;
  }
}

// The content page names the user and the arena of its query, as text
// whatever they hold; the rest of the page is served as it is.
TEST_F(WebServiceTest, ContentPageNamesTheUserAndArenaOfItsQuery) {
  // The page is rewritten after the server started, and the expected bodies use this new template,
  // so the file is read when a request arrives.
  WriteFile(settings.webRoot + "/legacyqevui/content.php", "<h1>{{ARENA}}</h1><p>Hello, {{USER}}. {{ARENA}}</p>");
  struct Case {
    std::string query;
    std::string body;
  };
  // Traced cases: %20 and '+' decode to spaces, and %C3%A9 stays as the UTF-8 bytes of é. Quotes,
  // ampersands and angle brackets become entities. Empty or absent fields fall back to "guest" and
  // "General Chat".
  for (const Case& c : std::vector<Case>{
           {"?username=ann&arena=Arena/Halo%20Wars", "<h1>Arena/Halo Wars</h1><p>Hello, ann. Arena/Halo Wars</p>"},
           {"?arena=Arena/Special+Interest+Arena&username=b%C3%A9a",
            "<h1>Arena/Special Interest Arena</h1><p>Hello, b\xC3\xA9" "a. Arena/Special Interest Arena</p>"},
           {"?username=%3Cscript%3Ealert(1)%3C/script%3E&arena=%22a%22%20%26%20'b'",
            "<h1>&quot;a&quot; &amp; &apos;b&apos;</h1><p>Hello, &lt;script&gt;alert(1)&lt;/script&gt;. "
            "&quot;a&quot; &amp; &apos;b&apos;</p>"},
           // Only the first of a field counts; a stray "%" stays; control
           // characters go.
           {"?username=first&username=second&arena=100%&x=1", "<h1>100%</h1><p>Hello, first. 100%</p>"},
           {"?username=a%0D%0Ab%00c&arena=%zzx", "<h1>%zzx</h1><p>Hello, abc. %zzx</p>"},
           {"?username=&arena=", "<h1>General Chat</h1><p>Hello, guest. General Chat</p>"},
           {"", "<h1>General Chat</h1><p>Hello, guest. General Chat</p>"},
       }) {
    auto [code, body] = HttpGet(server->Http(), "/legacyqevui/content.php" + c.query);
    EXPECT_EQ(code, 200) << c.query;
    EXPECT_EQ(body, c.body) << c.query;
  }
}

// The shipped page has both marks, so it names what it is given.
TEST(ContentPage, TheShippedPageNamesTheUserAndArena) {
  // QEV_SOURCE_DIR must be defined at build time; the page is read from the source tree, not from
  // the temporary folder.
  std::ifstream in(std::string(QEV_SOURCE_DIR) + "/services/web/legacyqevui/content.php");
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // FillContentPage is given the full request target, path and query. The checks confirm that no
  // "{{" mark is left unfilled and that the user appears in bold.
  const std::string page = FillContentPage(text, "/legacyqevui/content.php?username=ann&arena=Arena/Halo%20Wars");
  EXPECT_NE(page.find("<h1>Arena/Halo Wars</h1>"), std::string::npos);
  EXPECT_NE(page.find("<b>ann</b>"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

// Each target must give 404 and never the outside text. The targets cover plain and
// percent-encoded "..", an encoded backslash, the symlink, a target without a leading slash, an
// encoded NUL, broken or trailing escapes, and a missing file.
TEST_F(WebServiceTest, NoPathLeavesTheServedFolder) {
  for (const char* target : {"/../secret.txt", "/connector/../../secret.txt", "/%2e%2e/secret.txt",
                             "/connector/%2E%2E%2F%2E%2E%2Fsecret.txt", "/..%5csecret.txt", "/link.txt",
                             "secret.txt", "/%00", "/%zz", "/connector/locales/en.xml%", "/missing.xml"}) {
    auto [code, body] = HttpGet(server->Http(), target);
    EXPECT_EQ(code, 404) << target;
    EXPECT_EQ(body.find("outside"), std::string::npos) << target;
  }
}

// FillConfiguration takes the version from the package's js/qevUI.js. With no package it reports
// "1.0". After zipping a script that holds "var version=2.15;", it reports "2.15". This test needs
// the zip program.
TEST(ServerConfiguration, AnnouncesTheVersionOfThePackageItServes) {
  TempDir dir;
  Settings s = TestSettings(dir.path());
  const std::string templ = "current=\"{{WEBUI_VERSION}}\"";
  EXPECT_EQ(FillConfiguration(templ, s, "h", "w"), "current=\"1.0\"");  // no package yet
  WriteFile(dir.path() + "/pkg/js/qevUI.js", "var x=1;var version=2.15;");
  std::filesystem::create_directories(dir.path() + "/build");
  // Zipping from inside pkg names the entry js/qevUI.js rather than a path that includes the
  // temporary folder.
  ASSERT_EQ(std::system(("cd '" + dir.path() + "/pkg' && zip -q -r '" + s.webUiPackage + "' js").c_str()), 0);
  EXPECT_EQ(FillConfiguration(templ, s, "h", "w"), "current=\"2.15\"");
}

// ResolveWebPath returns the canonical path. The query is dropped, "//" and "./" collapse, a
// trailing slash maps to index.html, and %2e decodes. A ".." segment is refused even when it leads
// back inside, and "/" is refused here because the root has no index.html.
TEST(WebPath, ResolvesOnlyFilesBelowTheRoot) {
  TempDir dir;
  WriteFile(dir.path() + "/a/b.txt", "b");
  WriteFile(dir.path() + "/a/index.html", "i");
  std::string root = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(ResolveWebPath(dir.path(), "/a/b.txt?x=1"), root + "/a/b.txt");
  EXPECT_EQ(ResolveWebPath(dir.path(), "//a/./b.txt"), root + "/a/b.txt");
  EXPECT_EQ(ResolveWebPath(dir.path(), "/a/"), root + "/a/index.html");
  EXPECT_EQ(ResolveWebPath(dir.path(), "/a/b%2etxt"), root + "/a/b.txt");
  EXPECT_FALSE(ResolveWebPath(dir.path(), "/a/../a/b.txt"));
  EXPECT_FALSE(ResolveWebPath(dir.path(), "/"));
}

}  // namespace
}  // namespace qev::orbital::test
