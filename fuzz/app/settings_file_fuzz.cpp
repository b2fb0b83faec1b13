// The settings file "qevUserConfig.txt": the input is the file as it lies in
// the data folder (a temporary one, with the environment fixed once: the
// system language, a system proxy, and no D-Bus session bus, so that the
// credential store fails at once instead of being asked).
//
// Property: what is saved reads back. Loading the input rewrites the file;
// loading that file gives the same values (the account aside: the file never
// carries it) and rewrites it byte for byte; an explicit save changes
// nothing either.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "common/text.h"
#include "engine/app/user_config.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class QuietHost : public qev::UserConfigHost {
 public:
  void ShowMessage(const std::wstring& text) override { ++messages; }
  std::wstring LanguageText(const std::string& id) const override {
    return id == "ID_ERROR_11" ? L"The configuration file has an error: %1% (50%)" : L"";
  }
  std::wstring VersionText() const override { return L"7.4.34"; }
  void FetchLanguage(const std::wstring& code) override {}
  int messages = 0;
};

std::string Folder() {
  const char* shm = "/dev/shm";
  std::string dir = (access(shm, W_OK) == 0 ? std::string(shm) : std::string("/tmp")) +
                    "/qev-fuzz-settings-XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  return dir;
}

// Every value the file carries (qevLib is read but never written).
auto Values(const qev::CQevUserConfig& c) {
  return std::make_tuple(
      c.qevAutoLogin, c.qevWebUI, c.qevLaunchUI, c.qevUI, c.qevHTTPPassword, c.qevAutoOpenChat,
      c.qevDHCPAssignPS2, c.qevDHCPAssignPS3, c.qevDHCPAssignPS4, c.qevDHCPAssignGamecube,
      c.qevDHCPAssignWii, c.qevDHCPAssignWiiU, c.qevDHCPAssignXBoxOne, c.qevDHCPAssignSwitch,
      c.qevDHCPAssignXBoxHomeBrew, c.qevDHCPAssignXBox360HomeBrew, c.qevEnableXBoxHomeBrew,
      c.qevEnableXBox360HomeBrew, c.qevDisableSleep, c.qevPSPMode, c.qevSwitchWirelessMode,
      c.qevCodepage, c.qevLanguage, c.qevPAT, c.qevPort, c.qevWebUIPort, c.qevProxyAutoDetect,
      c.qevProxyServer, c.qevProxyPort, c.qevAdapter, c.qevTimeout, c.qevUIClose, c.qevAcceptRemote,
      c.qevConfigHost);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Setup {
  Setup() {
    folder = Folder();
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    // No session bus: the credential store reports failure at once.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    setenv("http_proxy", "http://192.0.2.1:3128/", 1);
    static std::string cleanup = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(cleanup, ignored);
    });
  }
  std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  QuietHost host;
  qev::CQevUserConfig first(host);
  first.InitPaths();
  const std::string path = qev::WideToUtf8(first.configFile);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(static_cast<bool>(out));
  }
  first.Load();
  const std::string saved = ReadAll(path);
  Check(saved == first.FileText());

  qev::CQevUserConfig second(host);
  second.InitPaths();
  second.Load();
  // An empty language is written as "English" (the file's old default).
  if (first.qevLanguage.empty()) first.qevLanguage = L"English";
  Check(Values(first) == Values(second));
  Check(ReadAll(path) == saved);
  Check(second.Save() && ReadAll(path) == saved);
  return 0;
}
