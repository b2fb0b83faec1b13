// The settings page's script: every text survives as a JavaScript literal,
// and the account password is never part of it.

#include "engine/web/settings_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/text.h"

namespace qev {
namespace {

// Every text holds quotes, backslashes or non-ASCII characters, and qevHTTPPassword sits in the
// settings map, to exercise both escaping and the password rule.
SettingsPage TrickyPage() {
  SettingsPage page;
  page.platform = "Linux";
  page.userName = L"o'neil";
  page.settings = {{"qevAutoLogin", false},
                   {"qevHTTPPassword", std::wstring(L"it's \"q\" \\")},
                   {"qevPort", 4000LL},
                   {"qevConfigHost", std::wstring()}};
  page.adapters = {{L"eth0", L"Intel 'Gigabit'"}, {L"wlan0", L"Wi-Fi \"5 GHz\" \\ n"}};
  page.languages = {{L"en", L"English"}, {L"fr", L"Fran\u00e7ais"}};
  return page;
}

TEST(SettingsScript, WritesThePageAsTheSettingsPageReadsIt) {
  std::string text = WideToUtf8(SettingsScript(TrickyPage()));
  EXPECT_EQ(text,
            "var engine_platform = 'Linux';\nvar engine_keychain = true;\n"
            "var engine_settings = {\n'qevUsername': 'o\\'neil',\n'qevPassword': '',\n"
            "'qevAutoLogin': 0,\n'qevHTTPPassword': 'it\\'s \\\"q\\\" \\\\',\n'qevPort': 4000,\n"
            "'qevConfigHost': ''\n};\n\n"
            "var adapter_list = {\n'eth0': 'Intel \\'Gigabit\\'',\n"
            "'wlan0': 'Wi-Fi \\\"5 GHz\\\" \\\\ n'\n};\n\n"
            "var language_list = {\n'en': 'English',\n'fr': 'Fran\xC3\xA7" "ais'\n};\n\n");
}

TEST(SettingsScript, AJavaScriptEngineReadsTheTextsBackUnchanged) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  namespace fs = std::filesystem;
  // The process id in the file name keeps parallel runs from sharing one file.
  fs::path js = fs::temp_directory_path() / ("qev-settings-" + std::to_string(::getpid()) + ".js");
  std::ofstream(js, std::ios::binary)
      << WideToUtf8(SettingsScript(TrickyPage()))
      << "process.stdout.write([engine_settings.qevUsername, engine_settings.qevHTTPPassword,"
         " adapter_list.wlan0, language_list.fr, Object.keys(engine_settings).length].join('|'));\n";
  std::string out;
  {
    // pclose is the deleter, so leaving the block waits for node and closes the pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(("node " + js.string()).c_str(), "r"), ::pclose);
    ASSERT_TRUE(p);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  }
  fs::remove(js);
  // Six keys: the four settings given plus qevUsername and qevPassword, which the script always
  // adds.
  EXPECT_EQ(out, "o'neil|it's \"q\" \\|Wi-Fi \"5 GHz\" \\ n|Fran\xC3\xA7" "ais|6");
}

}  // namespace
}  // namespace qev
