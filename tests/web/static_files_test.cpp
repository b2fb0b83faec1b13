// The static-file handler over loopback sockets: the development folder
// first, then the package; 304 for an unchanged file; nothing outside the
// development folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/package_reader.h"
#include "tests/web/web_fixture.h"

namespace qev {
namespace {

namespace fs = std::filesystem;
using test::Get;
using test::HttpReply;
using test::LoopbackOptions;
using test::WebServerFixture;

// Each test gets its own temporary folder with htdocs, which holds client.htm and js/app.js, and
// secret.txt one level above it, for the ".." cases.
class StaticFilesTest : public ::testing::Test {
 protected:
  static constexpr std::time_t kFileTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

  StaticFilesTest() {
    char tmpl[] = "/tmp/qev-htdocs-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place; root_ copies the result.
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ + "/htdocs/js");
    Write("/htdocs/client.htm", "<html>dev</html>");
    Write("/htdocs/js/app.js", "var a;");
    Write("/secret.txt", "not for the browser");
    // The file time of client.htm is pinned to kFileTime, so its Last-Modified and 304 dates are
    // fixed.
    struct utimbuf t {kFileTime, kFileTime};
    ::utime((root_ + "/htdocs/client.htm").c_str(), &t);
  }
  ~StaticFilesTest() override { fs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& text) { std::ofstream(root_ + rel) << text; }

  HttpServerOptions Options(bool dev) {
    HttpServerOptions o = LoopbackOptions();
    o.devMode = dev;
    o.devRoot = root_ + "/htdocs";
    o.package = [](const std::string& name, std::optional<std::time_t> ims, StaticEntry& out) {
      if (name != "client.htm" && name != "css/qev.css") return StaticLookup::NotFound;
      if (ims && *ims == kFileTime + 60) return StaticLookup::NotModified;
      out.data = "<html>" + name + "</html>";
      out.modified = kFileTime + 60;
      return StaticLookup::Found;
    };
    return o;
  }

  void Serve(WebServerFixture& web) {
    web.OnIo([&web] {
      web.server->AddRoute("99: /*", [&web](HTTPSession& s) { return ServeStaticFile(s, web.server->Options()); });
      return 0;
    });
  }

  std::string root_;
};

TEST_F(StaticFilesTest, DevelopmentFolderComesFirst) {
  WebServerFixture web(Options(true));
  Serve(web);
  struct Case {
    std::string path;
    unsigned code;
    std::string body;
    std::string type;
  } cases[] = {
      {"/", 200, "<html>dev</html>", "text/html"},
      {"/js/app.js", 200, "var a;", "text/javascript"},
      {"/css/qev.css", 200, "<html>css/qev.css</html>", "text/css"},  // not in the folder: the package
      {"/missing.png", 404, "404 Page Not Found", "text/html"},
      {"/../secret.txt", 404, "404 Page Not Found", "text/html"},
      {"/js/../../secret.txt", 404, "404 Page Not Found", "text/html"},
  };
  // "/" is served as client.htm. css/qev.css is missing from the folder, so it comes from the
  // package, and any path climbing above htdocs gets a plain 404.
  for (const Case& c : cases) {
    HttpReply r = web.Fetch(Get(c.path, web.Port()));
    EXPECT_EQ(r.code, c.code) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.Header("Content-type"), c.type) << c.path;
  }
  HttpReply dev = web.Fetch(Get("/client.htm", web.Port()));
  // In development mode, Last-Modified is the file's own time on disk.
  EXPECT_EQ(dev.Header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(StaticFilesTest, UnchangedFileGets304WithNoBody) {
  for (bool dev : {true, false}) {
    WebServerFixture web(Options(dev));
    Serve(web);
    // The folder file is dated kFileTime and the package entry one minute later, so each mode
    // needs its own date to get a 304; an earlier date still gets the full file.
    std::string date = dev ? "Sun, 06 Nov 1994 08:49:37 GMT" : "Sun, 06 Nov 1994 08:50:37 GMT";
    HttpReply same = web.Fetch(Get("/", web.Port(), "If-Modified-Since: " + date + "\r\n"));
    EXPECT_EQ(same.code, 304u) << dev;
    EXPECT_EQ(same.Header("Content-length"), "0");
    EXPECT_EQ(same.body, "");
    HttpReply older = web.Fetch(Get("/", web.Port(), "If-Modified-Since: Sat, 05 Nov 1994 08:49:37 GMT\r\n"));
    EXPECT_EQ(older.code, 200u) << dev;
  }
}

TEST_F(StaticFilesTest, WithoutDevelopmentModeOnlyThePackage) {
  WebServerFixture web(Options(false));
  Serve(web);
  // Without development mode the folder is skipped, so "/" comes from the package and js/app.js,
  // which the package lacks, is 404.
  EXPECT_EQ(web.Fetch(Get("/", web.Port())).body, "<html>client.htm</html>");
  EXPECT_EQ(web.Fetch(Get("/js/app.js", web.Port())).code, 404u);
}

// The web UI package as the build packs it, served as the engine serves it.
TEST(WebUIPackage, ServedFromTheBuiltArchive) {
  HttpServerOptions o = LoopbackOptions();
  // PackageFileLookup reads the archive the build produced, whose path the lambda supplies.
  o.package = PackageFileLookup([] { return std::string(QEV_WEBUI_ZIP); });
  WebServerFixture web(o);
  web.OnIo([&web] {
    web.server->AddRoute("99: /*", [&web](HTTPSession& s) { return ServeStaticFile(s, web.server->Options()); });
    return 0;
  });
  ASSERT_TRUE(CheckPackage(QEV_WEBUI_ZIP));
  EXPECT_EQ(PackageWebUIVersion(QEV_WEBUI_ZIP), 1u << 16);

  std::ifstream in(std::string(QEV_WEBUI_DIR) + "/client.htm", std::ios::binary);
  // The whole source file is read so the served root page can be compared byte for byte.
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HttpReply root = web.Fetch(Get("/", web.Port()));
  EXPECT_EQ(root.code, 200u);
  EXPECT_EQ(root.Header("Content-type"), "text/html");
  EXPECT_EQ(root.body, page);

  PackageEntry entry;
  ASSERT_EQ(FindPackageEntry(QEV_WEBUI_ZIP, L"js/qevUI.js", std::nullopt, entry), PackageLookup::Found);
  // The entry's time is taken from the archive itself, so this date matches exactly and gets a 304
  // with an empty body.
  HttpReply same = web.Fetch(Get("/js/qevUI.js", web.Port(), "If-Modified-Since: " + FormatHttpDate(entry.modified) + "\r\n"));
  EXPECT_EQ(same.code, 304u);
  EXPECT_EQ(same.Header("Content-length"), "0");
  HttpReply script = web.Fetch(Get("/js/qevUI.js", web.Port()));
  EXPECT_EQ(script.Header("Content-type"), "text/javascript");
  EXPECT_EQ(script.Header("Last-Modified"), FormatHttpDate(entry.modified));
  // rfind(..., 0) == 0 checks only the start of the script.
  EXPECT_EQ(script.body.rfind("var version=1.0;", 0), 0u);
  EXPECT_EQ(web.Fetch(Get("/nothing.htm", web.Port())).code, 404u);
}

}  // namespace
}  // namespace qev
