// qevUI's data folder and proxy from a given environment, and the folders
// made in a temporary folder of the test's own.

#include "ui/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

namespace qev {

void PrintTo(const UiProxy& proxy, std::ostream* out) { *out << proxy.host << " port " << proxy.port; }

namespace {

namespace fs = std::filesystem;

using Variables = std::map<std::string, std::string>;

UiEnvironment EnvironmentOf(const Variables& variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UiDataFolder, FollowsTheConfigurationHomeThenHomeThenTmp) {
  struct Case {
    Variables variables;
    std::string folder;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/srv/cfg"}, {"HOME", "/home/ann"}}, "/srv/cfg/Selvo Qev/"},
      {{{"XDG_CONFIG_HOME", "/srv/cfg"}}, "/srv/cfg/Selvo Qev/"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ann"}}, "/home/ann/.config/Selvo Qev/"},
      {{{"HOME", "/home/ann"}}, "/home/ann/.config/Selvo Qev/"},
      {{{"HOME", ""}}, "/tmp/"},
      {{}, "/tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(UiDataFolder(EnvironmentOf(c.variables)), c.folder);
  }
}

class UiDataFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qev-uifolder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  static unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(UiDataFoldersTest, MakesTheFolderAndItsParentsOwnerOnlyWithThePictureCaches) {
  const fs::path data = root_ / "home" / ".config" / "Selvo Qev";
  // A strict umask must not leave the owner without a right it needs.
  mode_t saved = ::umask(0277);
  bool made = CreateUiDataFolders(data.string() + "/");
  ::umask(saved);
  ASSERT_TRUE(made);

  for (const fs::path& folder : {root_ / "home", root_ / "home" / ".config", data}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  EXPECT_TRUE(fs::is_directory(data / "avatarcache"));
  EXPECT_TRUE(fs::is_directory(data / "avatarcache" / "arenacache"));
  EXPECT_TRUE(CreateUiDataFolders(data.string() + "/")) << "a second start finds them all";
}

TEST_F(UiDataFoldersTest, LeavesTheModeOfAFolderThatExists) {
  // The fallback folder is the shared /tmp/: it must keep its mode.
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  ASSERT_TRUE(CreateUiDataFolders(shared.string() + "/"));
  EXPECT_EQ(ModeOf(shared), 01777u);
  EXPECT_TRUE(fs::is_directory(shared / "avatarcache" / "arenacache"));
}

TEST_F(UiDataFoldersTest, FailsWhenAFileStandsInTheWay) {
  std::ofstream(root_ / "Selvo Qev") << "not a folder";
  EXPECT_FALSE(CreateUiDataFolders((root_ / "Selvo Qev").string() + "/"));

  fs::create_directory(root_ / "other");
  std::ofstream(root_ / "other" / "avatarcache") << "not a folder";
  EXPECT_FALSE(CreateUiDataFolders((root_ / "other").string() + "/"));
}

TEST(ParseUiProxy, ReadsTheFormsTheEnvironmentUses) {
  struct Case {
    const char* setting;
    std::optional<UiProxy> proxy;
  } cases[] = {
      {"proxy.example:3128", UiProxy{"proxy.example", 3128}},
      {"http://192.0.2.1:8080/", UiProxy{"192.0.2.1", 8080}},
      {"HTTP://proxy.example:80/path/more", UiProxy{"proxy.example", 80}},
      {"proxy.example:3128/", UiProxy{"proxy.example", 3128}},
      {"  http://proxy.example:3128/\n", UiProxy{"proxy.example", 3128}},
      {"http://proxy.example/", UiProxy{"proxy.example", 80}},
      {"http://proxy.example", UiProxy{"proxy.example", 80}},
      {"http://ann:secret@proxy.example:3128/", UiProxy{"proxy.example", 3128}},
      {"http://ann:p@ss@proxy.example:3128/", UiProxy{"proxy.example", 3128}},
      {"[::1]:3128", UiProxy{"::1", 3128}},
      {"http://[2001:db8::1]/", UiProxy{"2001:db8::1", 80}},
      {"proxy.example:65535", UiProxy{"proxy.example", 65535}},
      // Refused: nothing usable, or a proxy we cannot speak to.
      {"proxy.example", std::nullopt},
      {"proxy.example:", std::nullopt},
      {"proxy.example:0", std::nullopt},
      {"proxy.example:65536", std::nullopt},
      {"proxy.example:99999999999", std::nullopt},
      {"proxy.example:port", std::nullopt},
      {"proxy.example:+80", std::nullopt},
      {":3128", std::nullopt},
      {"http://:3128/", std::nullopt},
      {"http://", std::nullopt},
      {"", std::nullopt},
      {"https://proxy.example:443/", std::nullopt},
      {"socks5://proxy.example:1080", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]3128", std::nullopt},
      {"[]:3128", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUiProxy(c.setting), c.proxy) << "setting \"" << c.setting << "\"";
  }
}

TEST(SystemUiProxy, TakesTheLowerCaseVariableFirst) {
  struct Case {
    const char* what;
    Variables variables;
    std::optional<UiProxy> proxy;
  } cases[] = {
      {"lower case wins", {{"http_proxy", "a.example:1"}, {"HTTP_PROXY", "b.example:2"}}, UiProxy{"a.example", 1}},
      {"upper case alone", {{"HTTP_PROXY", "b.example:2"}}, UiProxy{"b.example", 2}},
      {"empty counts as unset", {{"http_proxy", ""}, {"HTTP_PROXY", "b.example:2"}}, UiProxy{"b.example", 2}},
      // A setting the user made but we cannot use means going direct, not
      // through a proxy the user did not choose.
      {"unusable lower case", {{"http_proxy", "a.example"}, {"HTTP_PROXY", "b.example:2"}}, std::nullopt},
      {"neither", {{"https_proxy", "c.example:3"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SystemUiProxy(EnvironmentOf(c.variables)), c.proxy);
  }
}

}  // namespace
}  // namespace qev
