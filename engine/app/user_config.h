#pragma once
// The engine's settings: the user's choices kept in "qevUserConfig.txt" in
// the data folder, and the run-time values that the command line and the
// server configuration set. One object exists; the application creates it
// with built-in values, sets its paths, applies the command line and loads
// the file, which also detects the proxy, takes the account from the
// credential store and rewrites the file in its canonical form at once.
//
// Not guarded: loading runs on the GUI thread before the I/O thread exists;
// later each field is written and read whole by the I/O thread (web UI,
// package download) and the GUI thread, and no reader depends on two fields
// changing together.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app/keychain.h"
#include "engine/web/settings_script.h"

namespace qev {

// What the settings need from the application.
class UserConfigHost {
 public:
  virtual ~UserConfigHost() = default;
  // The application's message box.
  virtual void ShowMessage(const std::wstring& text) = 0;
  // The language table's text for an identifier such as "ID_ERROR_11";
  // empty when the table does not have it.
  virtual std::wstring LanguageText(const std::string& id) const = 0;
  // The engine version for the file's header ("7.4.34").
  virtual std::wstring VersionText() const = 0;
  // Fetches the language file of `code` from the configuration host and
  // hands it to the UI server's language completion.
  virtual void FetchLanguage(const std::wstring& code) = 0;
};

class CQevUserConfig {
 public:
  static constexpr const wchar_t* kFileName = L"qevUserConfig.txt";
  static constexpr unsigned kDefaultWebUIPort = 34522;

  explicit CQevUserConfig(UserConfigHost& host);

  // Sets configFolder (the platform's data folder, created here) and
  // configFile.
  void InitPaths();
  // Reads configFile into the persistent settings (defaults for what it does
  // not give), resolves language, code page and proxy, takes the account
  // from the credential store, then saves.
  void Load();
  // Moves an account held in memory into the credential store and rewrites
  // configFile. Returns whether the file was written.
  bool Save();
  // Why the web UI's values (as ApplySettings takes them) must not be saved:
  // remote access with no web password would let anyone on the network
  // drive the engine, and a web password with a line break cannot be kept
  // as typed. Empty when they may be saved.
  std::wstring Refusal(const std::map<std::wstring, std::wstring>& values) const;
  // Takes the web UI's values (key -> value text; keys not given keep their
  // value), saves, and returns whether the change needs an engine restart.
  bool ApplySettings(const std::map<std::wstring, std::wstring>& values);
  // The settings the web UI's settings page shows, in its order (never the
  // account password).
  std::vector<PageSetting> PageSettings() const;

  // Narrow text in the user's code page (`qevCodepage`).
  std::string ToNarrow(std::wstring_view wide) const;
  std::wstring FromNarrow(std::string_view narrow) const;

  // The text configFile would hold now.
  std::string FileText() const;

  // --- persistent settings, named by their keys in the file ---
  std::wstring qevUsername;  // never written to the file
  std::string qevPassword;   // exact bytes; never written to the file
  bool qevAutoLogin = false;
  bool qevWebUI = true;
  bool qevLaunchUI = true;
  std::wstring qevUI = L"qevUI";
  std::wstring qevHTTPPassword;
  bool qevAutoOpenChat = true;
  bool qevDHCPAssignPS2 = true;
  bool qevDHCPAssignPS3 = true;
  bool qevDHCPAssignPS4 = true;
  bool qevDHCPAssignGamecube = true;
  bool qevDHCPAssignWii = true;
  bool qevDHCPAssignWiiU = true;
  bool qevDHCPAssignXBoxOne = true;
  bool qevDHCPAssignSwitch = true;
  bool qevDHCPAssignXBoxHomeBrew = false;
  bool qevDHCPAssignXBox360HomeBrew = false;
  bool qevEnableXBoxHomeBrew = false;
  bool qevEnableXBox360HomeBrew = false;
  bool qevDisableSleep = false;
  bool qevPSPMode = false;
  bool qevSwitchWirelessMode = false;
  int qevCodepage = -1;       // -1 until Load chooses from the system language
  std::wstring qevLanguage;   // "en", "de", ...
  bool qevPAT = false;
  unsigned qevPort = 0;       // 0: the system chooses
  unsigned qevWebUIPort = kDefaultWebUIPort;
  bool qevProxyAutoDetect = true;
  std::wstring qevProxyServer;
  unsigned qevProxyPort = 0;
  std::wstring qevAdapter;    // empty: chosen automatically
  unsigned qevTimeout = 0;
  bool qevUIClose = true;
  bool qevAcceptRemote = false;
  // The configuration host last given with --confighost; empty: built-in.
  std::wstring qevConfigHost;
  unsigned qevSocketBufferKB = 4096;  // peer socket buffers; 0: the system's
  std::wstring qevLib = L"pssdk";  // accepted in the file, otherwise unused

  // --- run-time values, never in the file ---
  std::wstring configFolder;  // ends in "/"
  std::wstring configFile;
  bool openConfigUI = false;
  bool helpRequested = false;
  bool devMode = false;
  bool devCrossOrigin = false;
  std::wstring orbOverride;
  int mesh = 8;
  // Host of the web UI package; the application sets it to its
  // configuration host, the server configuration may name another.
  std::wstring webUIHost;
  bool webUIOutdated = false;
  bool launchUIAfterDownload = false;
  int webUIDownloadAttempts = 0;
  unsigned portInUse = 0;
  // Copied by the engine object when it is built.
  int orbPort = 34525;
  int orbPortAlt = 34526;
  int orbFlags = 0;

  // The account store; Load reads it and Save writes it.
  CQevKeyChain keyChain;

 private:
  UserConfigHost& host_;
};

// The language code and the code page the system's locale name (such as
// "zh_TW.UTF-8") stands for.
std::wstring LanguageForLocale(const std::string& locale);
int CodePageForLocale(const std::string& locale);

// Host and port from a proxy setting: "http://host:port/", "host:port", or
// the per-protocol list "http=host:port;https=host:port". False (outputs
// untouched) when it does not name exactly a host and a port.
bool ParseProxySetting(const std::string& setting, std::wstring& host, unsigned& port);

}  // namespace qev
