// The settings file as a real file in a temporary data folder, the account
// in the private keyring (see private_keyring.h), the environment as the
// system's language and proxy.

#include "engine/app/user_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/text.h"

namespace qev {
namespace {

namespace fs = std::filesystem;

// Stands in for the application: it records every message shown and every language fetch asked
// for, and knows only one language text, the ID_ERROR_11 template that the parser's error messages
// start from, which a test may replace.
class RecordingHost : public UserConfigHost {
 public:
  void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
  std::wstring LanguageText(const std::string& id) const override {
    return id == "ID_ERROR_11" ? error11 : L"";
  }
  std::wstring error11 = L"The configuration file has an error: %1%";
  std::wstring VersionText() const override { return L"7.4.34"; }
  void FetchLanguage(const std::wstring& code) override { fetched.push_back(code); }

  std::vector<std::wstring> messages;
  std::vector<std::wstring> fetched;
};

// Read in binary so CR bytes survive for the line-ending check.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the data folder first, since the Selvo Qev subfolder does not exist in a fresh temporary
// root.
void WriteAll(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The file a first start writes with the system language German.
const char* const kFreshFile =
    "# Selvo Qev Engine Configuration\n"
    "#  Version 7.4.34\n"
    "\n"
    "[QevUserConfig]\n"
    "\n"
    "# Use automatic login\nqevAutoLogin=0\n\n"
    "# Use Web User Interface instead of GUI program\nqevWebUI=1\n\n"
    "# Automatically launch Qev user interface\nqevLaunchUI=1\n\n"
    "# User interface program name\nqevUI=qevUI\n\n"
    "# Web UI Password\nqevHTTPPassword=!\n\n"
    "# Automatically open chat\nqevAutoOpenChat=1\n\n"
    "# Automatically assign IP addresses to PS2 Consoles\nqevDHCPAssignPS2=1\n\n"
    "# Automatically assign IP addresses to PS3 Consoles\nqevDHCPAssignPS3=1\n\n"
    "# Automatically assign IP addresses to PS4 Consoles\nqevDHCPAssignPS4=1\n\n"
    "# Automatically assign IP addresses to Gamecube Consoles\nqevDHCPAssignGamecube=1\n\n"
    "# Automatically assign IP addresses to Wii Consoles\nqevDHCPAssignWii=1\n\n"
    "# Automatically assign IP addresses to WiiU Consoles\nqevDHCPAssignWiiU=1\n\n"
    "# Automatically assign IP addresses to XBox One Consoles\nqevDHCPAssignXBoxOne=1\n\n"
    "# Automatically assign IP addresses to Switch Consoles\nqevDHCPAssignSwitch=1\n\n"
    "# Automatically assign IP addresses to XBox Consoles for homebrew\nqevDHCPAssignXBoxHomeBrew=0\n\n"
    "# Automatically assign IP addresses to XBox 360 Consoles for homebrew\nqevDHCPAssignXBox360HomeBrew=0\n\n"
    "# Enable XBox homebrew\nqevEnableXBoxHomeBrew=0\n\n"
    "# Enable XBox 360 homebrew\nqevEnableXBox360HomeBrew=0\n\n"
    "# Disable sleep mode\nqevDisableSleep=0\n\n"
    "# Enable PSP Mode (Automatic SSID detection)\nqevPSPMode=0\n\n"
    "# Enable Switch Wireless Mode\nqevSwitchWirelessMode=0\n\n"
    "# MBCS code page for asian character sets\nqevCodepage=0\n\n"
    "# Language\nqevLanguage=de\n\n"
    "# Enable port address translation\nqevPAT=0\n\n"
    "# Set UDP port for peer-to-peer connections (0=random)\nqevPort=0\n\n\n"
    "# Set TCP port for Web UI connections (connect with http://127.0.0.1:[portnumber]/)\n"
    "#  Default is 34522 - this does not need to be changed in most cases.  You DO NOT need to "
    "forward this port in your router.\nqevWebUIPort=34522\n\n"
    "# Autodetect Proxy Server\nqevProxyAutoDetect=1\n\n"
    "# Proxy server IP address\nqevProxyServer=!\n\n"
    "# Proxy server port\nqevProxyPort=0\n\n"
    "# Network adapter (!=autodetect)\nqevAdapter=!\n\n"
    "# Automatically shut down engine after x minutes (0=never)\nqevTimeout=0\n\n"
    "# Automatically shut down engine when UI closes\nqevUIClose=1\n\n"
    "# Accept connections from user interfaces on other computers\nqevAcceptRemote=0\n\n\n"
    "# Configuration host: languages, server configuration and web UI "
    "(HOST[:PORT] or https://HOST[:PORT]; !=built-in)\n"
    "qevConfigHost=!\n\n"
    "# Receive and send buffers of the peer-to-peer UDP socket in KB (0=system default)\n"
    "qevSocketBufferKB=4096\n\n";

// Each test gets a fresh mkdtemp folder as XDG_CONFIG_HOME, so the settings file is root/Selvo
// Qev/qevUserConfig.txt. Locale and proxy variables are cleared and LANG is set to German so
// defaults are predictable, which is why kFreshFile holds qevLanguage=de. Any account left in the
// keyring is deleted, its error ignored, so every test starts without one.
class UserConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qev-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "http_proxy", "HTTP_PROXY"}) ::unsetenv(name);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    file_ = root_ / "Selvo Qev" / "qevUserConfig.txt";
    std::string error;
    CQevKeyChain().DeletePassword(error);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A config object with its paths set, as the application makes it.
  std::unique_ptr<CQevUserConfig> Make() {
    // InitPaths must come before Load, since it sets configFile, the path that Load reads and
    // rewrites.
    auto config = std::make_unique<CQevUserConfig>(host_);
    config->InitPaths();
    return config;
  }
  std::unique_ptr<CQevUserConfig> LoadFile(const std::string& text) {
    WriteAll(file_, text);
    auto config = Make();
    config->Load();
    return config;
  }

  fs::path root_, file_;
  RecordingHost host_;
};

// With no file present, Load writes every key with its default, byte for byte as kFreshFile, and
// shows no message.
TEST_F(UserConfigTest, FirstStartWritesEveryKeyWithItsDefault) {
  auto config = Make();
  EXPECT_EQ(WideToUtf8(config->configFile), file_.string());
  config->Load();
  EXPECT_EQ(ReadAll(file_), kFreshFile);
  EXPECT_TRUE(host_.messages.empty());

  // It holds the web UI's password: only its owner may read it.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing reached the credential store.
  std::string account, password, error;
  EXPECT_EQ(CQevKeyChain().ReadPassword(account, password, error), CQevKeyChain::kNotFound);
  // Reading its own file back changes nothing.
  Make()->Load();
  EXPECT_EQ(ReadAll(file_), kFreshFile);
}

// LC_ALL wins over LANG, as the last row shows. Language and country both count: ja gives jp with
// 932, zh_CN gives zn with 936, zh_TW and zh_HK give zn with 950, ko gives 949, and nl_SR falls
// back to en while nl_BE gives nl. C and an empty LANG give en; every other code page is 0.
TEST_F(UserConfigTest, LanguageAndCodePageFollowTheSystemLocale) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const wchar_t* language;
    int codePage;
  };
  const Case cases[] = {
      {nullptr, "ja_JP.UTF-8", L"jp", 932},  {nullptr, "zh_CN.UTF-8", L"zn", 936},
      {nullptr, "zh_TW.Big5", L"zn", 950},   {nullptr, "zh_HK", L"zn", 950},
      {nullptr, "ko_KR.UTF-8", L"ko", 949},  {nullptr, "nl_BE.UTF-8", L"nl", 0},
      {nullptr, "nl_SR", L"en", 0},          {nullptr, "fr_CA.UTF-8", L"fr", 0},
      {nullptr, "es_MX", L"es", 0},          {nullptr, "C", L"en", 0},
      {nullptr, "", L"en", 0},               {"de_AT.UTF-8", "ja_JP.UTF-8", L"de", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " / " + c.lang);
    if (c.lcAll)
      ::setenv("LC_ALL", c.lcAll, 1);
    else
      ::unsetenv("LC_ALL");
    ::setenv("LANG", c.lang, 1);
    // The file is removed each round, so the values come from the locale again rather than from
    // the file the last round wrote.
    fs::remove(file_);
    auto config = Make();
    config->Load();
    EXPECT_EQ(config->qevLanguage, c.language);
    EXPECT_EQ(config->qevCodepage, c.codePage);
  }
  // Values in the file are kept.
  auto config = LoadFile("[QevUserConfig]\nqevLanguage=fr\nqevCodepage=1252\n");
  EXPECT_EQ(config->qevLanguage, L"fr");
  EXPECT_EQ(config->qevCodepage, 1252);
}

// CR LF endings are read, blanks around "=" are dropped, a "#" inside a value is kept, and an
// unknown key passes without a message; the rewrite uses LF only and leaves the unknown key out.
TEST_F(UserConfigTest, ReadsCrLfFilesAndWritesLf) {
  auto config = LoadFile(
      "# Selvo Qev Engine Configuration\r\n\r\n[QevUserConfig]\r\n\r\n"
      "qevAutoLogin=1\r\nqevUI = /opt/qev/bin/qevUI --small\r\nqevPort=4000\r\n"
      "qevCodepage=932\r\nqevLanguage=jp\r\nqevAdapter=eth1\r\nqevUIClose=0\r\n"
      "qevHTTPPassword=a#b c\r\nqevTimeout=15\r\nunknownKey=1\r\n");
  EXPECT_TRUE(host_.messages.empty()) << WideToUtf8(host_.messages.front());
  EXPECT_TRUE(config->qevAutoLogin);
  EXPECT_EQ(config->qevUI, L"/opt/qev/bin/qevUI --small");
  EXPECT_EQ(config->qevPort, 4000u);
  EXPECT_EQ(config->qevCodepage, 932);
  EXPECT_EQ(config->qevLanguage, L"jp");
  EXPECT_EQ(config->qevAdapter, L"eth1");
  EXPECT_FALSE(config->qevUIClose);
  EXPECT_EQ(config->qevHTTPPassword, L"a#b c");  // "#" inside a value is not a comment
  EXPECT_EQ(config->qevTimeout, 15u);

  std::string written = ReadAll(file_);
  EXPECT_EQ(written.find('\r'), std::string::npos);
  EXPECT_EQ(written.find("unknownKey"), std::string::npos);
  EXPECT_NE(written.find("\nqevHTTPPassword=a#b c\n"), std::string::npos);
  EXPECT_NE(written.find("\nqevAdapter=eth1\n"), std::string::npos);
}

// Account keys from an older file are read, written to the keyring as UTF-8 and removed from the
// file, so neither the key names nor any part of the password is left in it. qevPassword holds the
// narrow UTF-8 bytes, qevUsername the wide text.
TEST_F(UserConfigTest, OldFileAccountMovesIntoTheCredentialStore) {
  const std::string password = "p\xC3\xA4ss#word;1";
  auto config = LoadFile("[QevUserConfig]\nqevUsername=J\xC3\xB6rg\nqevPassword=" + password +
                         "\nqevAutoLogin=1\n");
  EXPECT_EQ(config->qevUsername, L"J\u00f6rg");
  EXPECT_EQ(config->qevPassword, password);

  std::string account, stored, error;
  ASSERT_EQ(CQevKeyChain().ReadPassword(account, stored, error), CQevKeyChain::kOk) << error;
  EXPECT_EQ(account, "J\xC3\xB6rg");
  EXPECT_EQ(stored, password);
  std::string written = ReadAll(file_);
  EXPECT_EQ(written.find("qevUsername"), std::string::npos);
  EXPECT_EQ(written.find("qevPassword"), std::string::npos);
  EXPECT_EQ(written.find("ss#word"), std::string::npos);

  // The next start takes the account from the store alone.
  auto again = Make();
  again->Load();
  EXPECT_EQ(again->qevUsername, L"J\u00f6rg");
  EXPECT_EQ(again->qevPassword, password);
}

// When the keyring already holds an account, the account keys in the file are ignored.
TEST_F(UserConfigTest, StoredAccountWinsOverTheFile) {
  std::string error;
  ASSERT_EQ(CQevKeyChain().WritePassword("stored", "from-store", error), CQevKeyChain::kOk) << error;
  auto config = LoadFile("[QevUserConfig]\nqevUsername=old\nqevPassword=from-file\n");
  EXPECT_EQ(config->qevUsername, L"stored");
  EXPECT_EQ(config->qevPassword, "from-store");
}

// A file that group and others could read comes out of Load with those bits cleared, because Load
// rewrites it.
TEST_F(UserConfigTest, RewritingAReadableFileMakesItPrivate) {
  WriteAll(file_, "[QevUserConfig]\nqevHTTPPassword=web-secret\n");
  fs::permissions(file_, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  auto config = Make();
  config->Load();
  EXPECT_EQ(config->qevHTTPPassword, L"web-secret");
  EXPECT_EQ(fs::status(file_).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

// A save that fails halfway (here the file system refuses more than a few
// bytes, as a full disk would) leaves the previous settings whole.
TEST_F(UserConfigTest, ASaveCutShortKeepsThePreviousFile) {
  // The file must exceed 200 bytes so that the 100-byte limit set below cuts the new version
  // short.
  auto config = LoadFile("[QevUserConfig]\nqevHTTPPassword=web-secret\nqevAdapter=lan0\n");
  const std::string before = ReadAll(file_);
  ASSERT_GT(before.size(), 200u);

  config->qevHTTPPassword = L"changed";
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Beyond RLIMIT_FSIZE the kernel sends SIGXFSZ, which by default ends the process; ignoring it
  // turns the overflow into a failed write that Save can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = config->Save();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadAll(file_), before);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);

  // With the limit lifted the same object saves, and a fresh load sees the change while the
  // untouched adapter survives.
  EXPECT_TRUE(config->Save());
  auto reloaded = Make();
  reloaded->Load();
  EXPECT_EQ(reloaded->qevHTTPPassword, L"changed");
  EXPECT_EQ(reloaded->qevAdapter, L"lan0");
}

// Port 0 is read as the default 34522, and the rewrite stores 34522.
TEST_F(UserConfigTest, WebUIPortZeroBecomesTheDefault) {
  auto config = LoadFile("[QevUserConfig]\nqevWebUIPort=0\n");
  EXPECT_EQ(config->qevWebUIPort, 34522u);
  EXPECT_NE(ReadAll(file_).find("\nqevWebUIPort=34522\n"), std::string::npos);
}

// With qevProxyAutoDetect=1 the variable's http setting replaces the file's: a scheme in any case
// and a path are dropped, an http= entry is picked from a list, and a port that is not a number
// gives port 0. A setting without a port, with a user name, without an http entry or empty keeps
// the file's values, as does autodetect 0.
TEST_F(UserConfigTest, ProxyComesFromTheEnvironment) {
  struct Case {
    const char* variable;
    const char* value;
    const char* autoDetect;
    const wchar_t* server;
    unsigned port;
  };
  // The file names 198.51.100.7:3128; detection replaces it only with a
  // setting that names a host and a port.
  const Case cases[] = {
      {"http_proxy", "http://192.0.2.1:8080/", "1", L"192.0.2.1", 8080},
      {"HTTP_PROXY", "192.0.2.1:8081", "1", L"192.0.2.1", 8081},
      {"http_proxy", "http=192.0.2.1:8080;https=192.0.2.1:8443", "1", L"192.0.2.1", 8080},
      {"http_proxy", "HTTP://proxy.example:80/path", "1", L"proxy.example", 80},
      {"http_proxy", "192.0.2.1:port", "1", L"192.0.2.1", 0},
      {"http_proxy", "192.0.2.1", "1", L"198.51.100.7", 3128},
      {"http_proxy", "http://user:pw@192.0.2.1:8080/", "1", L"198.51.100.7", 3128},
      {"http_proxy", "https=192.0.2.1:8443;ftp=192.0.2.1:21", "1", L"198.51.100.7", 3128},
      {"http_proxy", "", "1", L"198.51.100.7", 3128},
      {"http_proxy", "http://192.0.2.1:8080/", "0", L"198.51.100.7", 3128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value + " autodetect " + c.autoDetect);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::setenv(c.variable, c.value, 1);
    auto config = LoadFile(std::string("[QevUserConfig]\nqevProxyServer=198.51.100.7\nqevProxyPort=3128\n") +
                           "qevProxyAutoDetect=" + c.autoDetect + "\n");
    EXPECT_EQ(config->qevProxyServer, c.server);
    EXPECT_EQ(config->qevProxyPort, c.port);
  }
  ::unsetenv("http_proxy");
  ::setenv("http_proxy", "http://192.0.2.9:1/", 1);
  ::setenv("HTTP_PROXY", "http://192.0.2.1:2/", 1);
  // With both variables set, lower-case http_proxy wins; an empty file leaves autodetect at its
  // default of 1.
  EXPECT_EQ(LoadFile("")->qevProxyServer, L"192.0.2.9");
}

// The language file comes from the configuration host: its texts only get
// their placeholders filled, whatever else they hold.
TEST_F(UserConfigTest, TheLanguageTextOfTheMessageIsNeverAFormat) {
  // The template gets the offending line in place of %1% only; every other percent sequence,
  // including ones a printf-style formatter would read as huge widths or argument indexes, stays
  // literal text.
  host_.error11 = L"50% broken: %1% %1$2000000000s %88888888888% %2%";
  LoadFile("[QevUserConfig]\nthis is no setting\n");
  ASSERT_EQ(host_.messages.size(), 1u);
  const std::wstring& m = host_.messages[0];
  EXPECT_EQ(m.rfind(L"50% broken: ", 0), 0u) << WideToUtf8(m);
  EXPECT_NE(m.find(L"this is no setting"), std::wstring::npos) << WideToUtf8(m);
  EXPECT_NE(m.find(L" %1$2000000000s %88888888888% %2%"), std::wstring::npos) << WideToUtf8(m);
}

// Each fault gives exactly one message, the template with the fault in place of %1%, naming the
// key or quoting the line. For the duplicate the first qevPort=4000 stands and 5000 is the one
// reported; a bad qevAutoLogin leaves false.
TEST_F(UserConfigTest, RejectedLinesAreReportedAndTheRestIsKept) {
  struct Case {
    const char* what;
    std::string file;
    const char* mentions;  // in the parser's message
  };
  const Case cases[] = {
      {"duplicate key", "[QevUserConfig]\nqevPort=4000\nqevTimeout=9\nqevPort=5000\n", "qevPort"},
      {"malformed line", "[QevUserConfig]\nqevPort=4000\nthis is no setting\nqevTimeout=9\n",
       "this is no setting"},
      {"wrong type", "[QevUserConfig]\nqevPort=4000\nqevAutoLogin=maybe\nqevTimeout=9\n", "qevAutoLogin"},
      {"number out of range", "[QevUserConfig]\nqevPort=4000\nqevCodepage=99999999999\nqevTimeout=9\n",
       "qevCodepage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.messages.clear();
    auto config = LoadFile(c.file);
    ASSERT_EQ(host_.messages.size(), 1u);
    std::string message = WideToUtf8(host_.messages[0]);
    EXPECT_EQ(message.rfind("The configuration file has an error: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    // Loading went on: the good lines count, the bad one has its default.
    EXPECT_EQ(config->qevPort, 4000u);
    EXPECT_EQ(config->qevTimeout, 9u);
    EXPECT_FALSE(config->qevAutoLogin);
    // The rewrite no longer holds the fault.
    host_.messages.clear();
    Make()->Load();
    EXPECT_TRUE(host_.messages.empty()) << WideToUtf8(host_.messages.front());
  }
}

// ApplySettings returns true when a setting that needs a restart changes from the loaded default:
// qevPort 4000 but not 0 or a non-number, qevWebUIPort 8080 but not 34522, a named adapter but not
// an empty one, autodetect 0 but not 1. Timeout, auto-login, web UI password, code page and
// qevUIClose ask for none here.
TEST_F(UserConfigTest, ApplySettingsSaysWhenARestartIsNeeded) {
  struct Case {
    const char* key;
    const char* value;
    bool restart;
  };
  // Each applied to a freshly loaded default configuration.
  const Case cases[] = {
      {"qevTimeout", "30", false},       {"qevPort", "4000", true},
      {"qevPort", "0", false},           {"qevPort", "not a number", false},
      {"qevWebUIPort", "8080", true},    {"qevWebUIPort", "34522", false},
      {"qevAdapter", "eth1", true},      {"qevAdapter", "", false},
      {"qevPSPMode", "1", true},         {"qevSwitchWirelessMode", "1", true},
      {"qevPAT", "1", true},             {"qevAcceptRemote", "1", true},
      {"qevProxyAutoDetect", "0", true}, {"qevProxyAutoDetect", "1", false},
      {"qevProxyServer", "192.0.2.1", true}, {"qevProxyPort", "3128", true},
      {"qevAutoLogin", "1", false},      {"qevHTTPPassword", "x", false},
      {"qevCodepage", "932", false},     {"qevUIClose", "true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    fs::remove(file_);
    auto config = Make();
    config->Load();
    EXPECT_EQ(config->ApplySettings({{WidenBytes(c.key), WidenBytes(c.value)}}), c.restart);
  }
}

// What the web UI saves reads back identical after a restart, "!" and
// blanks at the ends included; files written before read as they did.
TEST_F(UserConfigTest, SavedTextsReadBackIdentical) {
  // Values the older file syntax would alter, "!", blanks at the ends, quotes, "#" and the empty
  // string, must come back unchanged after ApplySettings saves them and a fresh object loads them.
  const std::wstring values[] = {L"!", L" pass ", L"\"quoted\"", L"\"", L"a # b", L"!x", L"  ", L"\tpw",
                                 L"caf\u00e9 ", L"", L"pw"};
  for (const std::wstring& v : values) {
    SCOPED_TRACE(WideToUtf8(v));
    auto config = LoadFile("");
    config->ApplySettings({{L"qevHTTPPassword", v}, {L"qevUI", v}});
    auto reloaded = Make();
    reloaded->Load();
    EXPECT_EQ(reloaded->qevHTTPPassword, v);
    EXPECT_EQ(reloaded->qevUI, v);
  }
  // Older files: "!" is no value, blanks around a value are not part of it.
  auto old = LoadFile("[QevUserConfig]\nqevHTTPPassword=!\nqevUI=  /opt/qev/qevUI  \n");
  EXPECT_EQ(old->qevHTTPPassword, L"");
  EXPECT_EQ(old->qevUI, L"/opt/qev/qevUI");
}

// Account keys go to the keyring as UTF-8. Only "1" is true, so "yes" gives false. A negative
// timeout becomes 0 while the signed code page keeps -1. The language is trimmed and lowercased to
// "fr" and fetched through the host once. None of these asks for a restart.
TEST_F(UserConfigTest, ApplySettingsStoresValuesAndTheAccount) {
  auto config = Make();
  config->Load();
  bool restart = config->ApplySettings({
      {L"qevUsername", L"n\u00e9o"},
      {L"qevPassword", L"s\u00e9cret"},
      {L"qevAutoLogin", L"1"},
      {L"qevUIClose", L"yes"},  // only "1" is true
      {L"qevTimeout", L"-5"},
      {L"qevCodepage", L"-1"},
      {L"qevHTTPPassword", L"pw\nqevPort=1"},
      {L"qevLanguage", L"  FR "},
  });
  EXPECT_FALSE(restart);
  EXPECT_TRUE(config->qevAutoLogin);
  EXPECT_FALSE(config->qevUIClose);
  EXPECT_EQ(config->qevTimeout, 0u);
  EXPECT_EQ(config->qevCodepage, -1);
  EXPECT_EQ(config->qevLanguage, L"fr");
  EXPECT_EQ(host_.fetched, std::vector<std::wstring>{L"fr"});

  std::string account, password, error;
  ASSERT_EQ(CQevKeyChain().ReadPassword(account, password, error), CQevKeyChain::kOk) << error;
  EXPECT_EQ(account, "n\xC3\xA9o");
  // The literal is split because a hex escape runs on through hex digits, and c is one.
  EXPECT_EQ(password, "s\xC3\xA9" "cret");

  // A line break from the form cannot add a key to the file.
  auto reloaded = Make();
  reloaded->Load();
  EXPECT_EQ(reloaded->qevPort, 0u);
  // The line break is removed from the value, leaving qevPort at its default 0.
  EXPECT_EQ(reloaded->qevHTTPPassword, L"pwqevPort=1");
  EXPECT_TRUE(reloaded->qevAutoLogin);
  EXPECT_EQ(reloaded->qevLanguage, L"fr");

  // The same language again fetches nothing.
  reloaded->ApplySettings({{L"qevLanguage", L"fr"}});
  EXPECT_EQ(host_.fetched.size(), 1u);
}

// The page lists 34 settings from qevAutoLogin to qevConfigHost, each value as text, integer or
// bool; an empty language is shown as en, and the qevPassword set here must not reach it.
TEST_F(UserConfigTest, TheSettingsPageShowsEveryKeyButTheAccountInItsOrder) {
  auto config = Make();
  config->Load();
  config->qevPassword = "never-sent";
  config->qevHTTPPassword = L"web";
  config->qevLanguage.clear();
  config->qevPort = 4000;
  std::vector<PageSetting> page = config->PageSettings();

  ASSERT_EQ(page.size(), 34u);
  EXPECT_EQ(page.front().key, "qevAutoLogin");
  EXPECT_EQ(page.back().key, "qevConfigHost");
  auto value = [&page](const std::string& key) {
    for (const PageSetting& s : page)
      if (s.key == key) return s.value;
    ADD_FAILURE() << key << " is not on the page";
    return PageSetting{}.value;
  };
  EXPECT_EQ(value("qevHTTPPassword"), (decltype(PageSetting::value){std::wstring(L"web")}));
  EXPECT_EQ(value("qevLanguage"), (decltype(PageSetting::value){std::wstring(L"en")}));
  EXPECT_EQ(value("qevPort"), (decltype(PageSetting::value){4000LL}));
  EXPECT_EQ(value("qevUIClose"), (decltype(PageSetting::value){true}));
  for (const PageSetting& s : page) {
    EXPECT_NE(s.key, "qevPassword");
    EXPECT_NE(s.key, "qevUsername");
  }
}

// Code page 0 means UTF-8 both ways. Other code pages convert through their own table, and a
// character the table lacks, like é under 932, becomes "?".
TEST_F(UserConfigTest, NarrowTextFollowsTheCodePage) {
  auto config = Make();
  config->qevCodepage = 0;
  EXPECT_EQ(config->ToNarrow(L"J\u00f6rg"), "J\xC3\xB6rg");
  EXPECT_EQ(config->FromNarrow("J\xC3\xB6rg"), L"J\u00f6rg");
  config->qevCodepage = 932;
  EXPECT_EQ(config->ToNarrow(L"\u65e5\u672c a\u00e9"), "\x93\xFA\x96\x7B a?");
  EXPECT_EQ(config->FromNarrow("\x93\xFA\x96\x7B"), L"\u65e5\u672c");
  config->qevCodepage = 1252;
  EXPECT_EQ(config->ToNarrow(L"caf\u00e9 \u20ac"), "caf\xE9 \x80");
  EXPECT_EQ(config->FromNarrow("caf\xE9"), L"caf\u00e9");
}

}  // namespace
}  // namespace qev
