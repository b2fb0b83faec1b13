// Settings file reading and writing. Every persistent key is described once
// in kKeys below (type, default, comment, whether a change needs a restart);
// loading, saving, the web UI's changes and its settings script all walk
// that table, so a key cannot be added to one and forgotten in another.
//
// The file is UTF-8 with LF line ends; CR LF files are read as well. Values
// are read up to the end of the line, so a "#" inside a value (a password,
// a program path) is part of the value, unlike in most configuration readers
// where it would start a comment and silently cut the value short.

#include "engine/app/user_config.h"

#include <boost/program_options.hpp>

#include <cctype>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <variant>

#include "common/placeholders.h"
#include "common/text.h"
#include "common/code_page.h"
#include "engine/base/loggers.h"
#include "engine/platform/file_replace.h"
#include "engine/platform/locale.h"
#include "engine/platform/paths.h"
#include "engine/platform/proxy.h"

namespace po = boost::program_options;

namespace qev {
namespace {

constexpr const char* kSection = "QevUserConfig";
constexpr const char* kNotSet = "!";

using Member = std::variant<bool CQevUserConfig::*, unsigned CQevUserConfig::*,
                            int CQevUserConfig::*, std::wstring CQevUserConfig::*>;

struct Key {
  const char* name;
  Member member;
  const char* defaultText;  // as the file would give it
  const char* comment;      // line(s) above the key; nullptr: never written
  bool restart;             // a change takes effect only after a restart
};

// In the order of the file.
const Key kKeys[] = {
    {"qevAutoLogin", &CQevUserConfig::qevAutoLogin, "0", "# Use automatic login", false},
    {"qevWebUI", &CQevUserConfig::qevWebUI, "1", "# Use Web User Interface instead of GUI program", false},
    {"qevLaunchUI", &CQevUserConfig::qevLaunchUI, "1", "# Automatically launch Qev user interface", false},
    {"qevUI", &CQevUserConfig::qevUI, "qevUI", "# User interface program name", false},
    {"qevHTTPPassword", &CQevUserConfig::qevHTTPPassword, kNotSet, "# Web UI Password", false},
    {"qevAutoOpenChat", &CQevUserConfig::qevAutoOpenChat, "1", "# Automatically open chat", false},
    {"qevDHCPAssignPS2", &CQevUserConfig::qevDHCPAssignPS2, "1",
     "# Automatically assign IP addresses to PS2 Consoles", false},
    {"qevDHCPAssignPS3", &CQevUserConfig::qevDHCPAssignPS3, "1",
     "# Automatically assign IP addresses to PS3 Consoles", false},
    {"qevDHCPAssignPS4", &CQevUserConfig::qevDHCPAssignPS4, "1",
     "# Automatically assign IP addresses to PS4 Consoles", false},
    {"qevDHCPAssignGamecube", &CQevUserConfig::qevDHCPAssignGamecube, "1",
     "# Automatically assign IP addresses to Gamecube Consoles", false},
    {"qevDHCPAssignWii", &CQevUserConfig::qevDHCPAssignWii, "1",
     "# Automatically assign IP addresses to Wii Consoles", false},
    {"qevDHCPAssignWiiU", &CQevUserConfig::qevDHCPAssignWiiU, "1",
     "# Automatically assign IP addresses to WiiU Consoles", false},
    {"qevDHCPAssignXBoxOne", &CQevUserConfig::qevDHCPAssignXBoxOne, "1",
     "# Automatically assign IP addresses to XBox One Consoles", false},
    {"qevDHCPAssignSwitch", &CQevUserConfig::qevDHCPAssignSwitch, "1",
     "# Automatically assign IP addresses to Switch Consoles", false},
    {"qevDHCPAssignXBoxHomeBrew", &CQevUserConfig::qevDHCPAssignXBoxHomeBrew, "0",
     "# Automatically assign IP addresses to XBox Consoles for homebrew", false},
    {"qevDHCPAssignXBox360HomeBrew", &CQevUserConfig::qevDHCPAssignXBox360HomeBrew, "0",
     "# Automatically assign IP addresses to XBox 360 Consoles for homebrew", false},
    {"qevEnableXBoxHomeBrew", &CQevUserConfig::qevEnableXBoxHomeBrew, "0", "# Enable XBox homebrew", false},
    {"qevEnableXBox360HomeBrew", &CQevUserConfig::qevEnableXBox360HomeBrew, "0",
     "# Enable XBox 360 homebrew", false},
    {"qevDisableSleep", &CQevUserConfig::qevDisableSleep, "0", "# Disable sleep mode", false},
    {"qevPSPMode", &CQevUserConfig::qevPSPMode, "0", "# Enable PSP Mode (Automatic SSID detection)", true},
    {"qevSwitchWirelessMode", &CQevUserConfig::qevSwitchWirelessMode, "0",
     "# Enable Switch Wireless Mode", true},
    {"qevCodepage", &CQevUserConfig::qevCodepage, "-1", "# MBCS code page for asian character sets", false},
    {"qevLanguage", &CQevUserConfig::qevLanguage, kNotSet, "# Language", false},
    {"qevPAT", &CQevUserConfig::qevPAT, "0", "# Enable port address translation", true},
    {"qevPort", &CQevUserConfig::qevPort, "0", "# Set UDP port for peer-to-peer connections (0=random)", true},
    {"qevWebUIPort", &CQevUserConfig::qevWebUIPort, "34522",
     "# Set TCP port for Web UI connections (connect with http://127.0.0.1:[portnumber]/)\n"
     "#  Default is 34522 - this does not need to be changed in most cases.  You DO NOT need to "
     "forward this port in your router.",
     true},
    {"qevProxyAutoDetect", &CQevUserConfig::qevProxyAutoDetect, "1", "# Autodetect Proxy Server", true},
    {"qevProxyServer", &CQevUserConfig::qevProxyServer, kNotSet, "# Proxy server IP address", true},
    {"qevProxyPort", &CQevUserConfig::qevProxyPort, "0", "# Proxy server port", true},
    {"qevAdapter", &CQevUserConfig::qevAdapter, kNotSet, "# Network adapter (!=autodetect)", true},
    {"qevTimeout", &CQevUserConfig::qevTimeout, "0",
     "# Automatically shut down engine after x minutes (0=never)", false},
    {"qevUIClose", &CQevUserConfig::qevUIClose, "1", "# Automatically shut down engine when UI closes", false},
    {"qevAcceptRemote", &CQevUserConfig::qevAcceptRemote, "0",
     "# Accept connections from user interfaces on other computers", true},
    {"qevConfigHost", &CQevUserConfig::qevConfigHost, kNotSet,
     "# Configuration host: languages, server configuration and web UI "
     "(HOST[:PORT] or https://HOST[:PORT]; !=built-in)",
     true},
    {"qevSocketBufferKB", &CQevUserConfig::qevSocketBufferKB, "4096",
     "# Receive and send buffers of the peer-to-peer UDP socket in KB (0=system default)", true},
    {"qevLib", &CQevUserConfig::qevLib, "pssdk", nullptr, false},
};

// Written by older versions only; read so that Save moves them into the
// credential store.
constexpr const char* kUsernameKey = "qevUsername";
constexpr const char* kPasswordKey = "qevPassword";

std::string OptionName(const char* key) { return std::string(kSection) + "." + key; }

template <class T>
bool ParseDecimal(std::string_view text, T& out) {
  if (text.empty()) return false;
  bool negative = text[0] == '-';
  if (negative && !std::numeric_limits<T>::is_signed) return false;
  size_t i = negative ? 1 : 0;
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(std::numeric_limits<T>::max()) + 1) return false;
  }
  if (negative) value = -value;
  if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
      value > static_cast<long long>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(value);
  return true;
}

template <class T>
T DecimalOrZero(std::string_view text) {
  T value{};
  return ParseDecimal(text, value) ? value : T{};
}

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::wstring TrimLower(std::wstring_view s) {
  const wchar_t* ws = L" \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::wstring_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  std::wstring out(s.substr(b, e - b + 1));
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// Line breaks cannot be held by a line of the file; one arriving from the
// web form would otherwise end the value and start a key of its own.
std::wstring WithoutLineBreaks(std::wstring_view s) {
  std::wstring out;
  for (wchar_t c : s)
    if (c != L'\r' && c != L'\n') out.push_back(c);
  return out;
}

// A text value as the file holds it. Lines are trimmed when read and "!"
// means "not set", so a value that is "!" or has blanks at either end (or
// is itself in quotes) is written in double quotes, which reading removes.
// Values written before quoting existed read as they always did, unless
// they both began and ended with a quote.
std::string TextForFile(std::wstring_view value) {
  std::string text = WideToUtf8(value);
  const bool quote = text == kNotSet || Trim(text) != text ||
                     (text.size() >= 2 && text.front() == '"' && text.back() == '"');
  return quote ? "\"" + text + "\"" : text;
}

std::wstring TextFromFile(const std::string& text) {
  if (text == kNotSet) return {};
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return Utf8ToWideOrBytes(std::string_view(text).substr(1, text.size() - 2));
  return Utf8ToWideOrBytes(text);
}

// One "name = value" line of the file as the options parser sees it.
struct FileEntry {
  std::string name;  // "Section.key", or "key" outside any section
  std::string value;
};

// Splits the file into entries. The first malformed line is reported in
// `error` (later good lines are still read).
std::vector<FileEntry> ReadEntries(std::istream& in, std::string& error) {
  std::vector<FileEntry> entries;
  std::string section, line;
  while (std::getline(in, line)) {
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      section = Trim(std::string_view(text).substr(1, text.size() - 2));
      continue;
    }
    size_t eq = text.find('=');
    std::string name = eq == std::string::npos ? std::string() : Trim(text.substr(0, eq));
    if (name.empty()) {
      if (error.empty())
        error = po::invalid_config_file_syntax(text, po::invalid_syntax::unrecognized_line).what();
      continue;
    }
    entries.push_back({section.empty() ? name : section + "." + name, Trim(text.substr(eq + 1))});
  }
  return entries;
}

template <class T>
po::typed_value<T>* Typed(const char* defaultText) {
  T value{};
  ParseDecimal(defaultText, value);
  return po::value<T>()->default_value(value);
}

}  // namespace

CQevUserConfig::CQevUserConfig(UserConfigHost& host) : host_(host) {}

void CQevUserConfig::InitPaths() {
  QEV_TRACE(log::App(), "Entering CQevUserConfig::InitPaths()");
  std::string folder = platform::DataFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // exists already, or nothing we can do
  configFolder = Utf8ToWideOrBytes(folder);
  configFile = configFolder + kFileName;
  QEV_TRACE(log::App(), "Exiting CQevUserConfig::InitPaths()");
}

void CQevUserConfig::Load() {
  QEV_TRACE(log::App(), "Entering CQevUserConfig::Load()");
  po::options_description desc(WideToUtf8(host_.LanguageText("ID_CONFIG_OPTIONS")));
  auto add = desc.add_options();
  add(OptionName(kUsernameKey).c_str(), po::value<std::string>()->default_value(kNotSet), "");
  add(OptionName(kPasswordKey).c_str(), po::value<std::string>()->default_value(kNotSet), "");
  for (const Key& k : kKeys) {
    std::string name = OptionName(k.name);
    const char* text = k.comment ? k.comment + 2 : "";
    std::visit(
        [&](auto member) {
          using T = std::decay_t<decltype(std::declval<CQevUserConfig&>().*member)>;
          if constexpr (std::is_same_v<T, bool>)
            add(name.c_str(), po::value<bool>()->default_value(k.defaultText[0] == '1'), text);
          else if constexpr (std::is_same_v<T, std::wstring>)
            add(name.c_str(), po::value<std::string>()->default_value(k.defaultText), text);
          else
            add(name.c_str(), Typed<T>(k.defaultText), text);
        },
        k.member);
  }

  // Each entry is stored on its own so that one bad line costs only its own
  // key: the rest of the file still counts, and the rewrite drops the fault.
  std::string error;
  po::variables_map vm;
  {
    std::ifstream in(WideToUtf8(configFile), std::ios::binary);
    std::vector<FileEntry> entries;
    if (in) entries = ReadEntries(in, error);
    std::set<std::string> seen;
    for (const FileEntry& e : entries) {
      if (!desc.find_nothrow(e.name, false)) continue;  // not ours: ignored
      if (!seen.insert(e.name).second) {
        if (error.empty()) {
          po::multiple_occurrences dup;
          dup.set_option_name(e.name);
          error = dup.what();
        }
        continue;  // the first occurrence stands
      }
      po::parsed_options one(&desc);
      po::option option(e.name, {e.value});
      option.original_tokens = {e.name, e.value};
      one.options.push_back(option);
      try {
        po::store(one, vm);
      } catch (const po::error& ex) {
        if (error.empty()) error = ex.what();
        vm.erase(e.name);  // back to the default
      }
    }
    po::store(po::parsed_options(&desc), vm);  // defaults for every key not given
  }
  if (!error.empty()) {
    QEV_DEBUG(log::App(), "Configuration file rejected: " << error);
    std::wstring pattern = host_.LanguageText("ID_ERROR_11");
    std::wstring detail = Utf8ToWideOrBytes(error);
    // Before the language file has arrived the table is empty; the parser's
    // own message is still better than an empty box.
    host_.ShowMessage(pattern.empty() ? detail : FillPlaceholders(pattern, {detail}));
  }

  std::string languageText;
  for (const Key& k : kKeys) {
    const po::variable_value& v = vm[OptionName(k.name)];
    std::visit(
        [&](auto member) {
          using T = std::decay_t<decltype(this->*member)>;
          if constexpr (std::is_same_v<T, std::wstring>) {
            const std::string& text = v.as<std::string>();
            if (member == &CQevUserConfig::qevLanguage) languageText = text;
            this->*member = TextFromFile(text);
          } else {
            this->*member = v.as<T>();
          }
        },
        k.member);
  }
  const std::string& user = vm[OptionName(kUsernameKey)].as<std::string>();
  const std::string& pass = vm[OptionName(kPasswordKey)].as<std::string>();
  qevUsername = TextFromFile(user);
  // The old password key is kept as bytes, quotes and all.
  qevPassword = pass == kNotSet ? std::string() : pass;

  std::string locale = platform::UserLocaleName();
  if (languageText == kNotSet) qevLanguage = LanguageForLocale(locale);
  // The C library's own character-type locale is left alone: narrow text
  // goes through ToNarrow, which follows qevCodepage.
  if (qevCodepage == -1) qevCodepage = CodePageForLocale(locale);
  if (qevWebUIPort == 0) qevWebUIPort = kDefaultWebUIPort;

  if (qevProxyAutoDetect) ParseProxySetting(platform::SystemProxySetting(), qevProxyServer, qevProxyPort);

  std::string account, password, keyError;
  if (keyChain.ReadPassword(account, password, keyError) == CQevKeyChain::kOk && !account.empty() &&
      !password.empty()) {
    qevUsername = Utf8ToWideOrBytes(account);
    qevPassword = password;
  }

  Save();
  QEV_TRACE(log::App(), "Exiting CQevUserConfig::Load()");
}

bool CQevUserConfig::Save() {
  QEV_TRACE(log::App(), "Entering CQevUserConfig::Save()");
  if (!qevUsername.empty() && !qevPassword.empty()) {
    // A write replaces the stored credential in one step; deleting it first
    // would lose it whenever the write then failed.
    std::string error;
    keyChain.WritePassword(WideToUtf8(qevUsername), qevPassword, error);
  }
  // The file holds the web UI's password, so it is private to its owner;
  // it is replaced whole, so a save cut short keeps the previous settings.
  bool written = platform::ReplaceFileContents(WideToUtf8(configFile), FileText(), true);
  QEV_TRACE(log::App(), "Exiting CQevUserConfig::Save()");
  return written;
}

std::string CQevUserConfig::FileText() const {
  std::ostringstream out;
  out << "# Selvo Qev Engine Configuration\n"
      << "#  Version " << WideToUtf8(host_.VersionText()) << "\n\n"
      << "[" << kSection << "]\n\n";
  for (const Key& k : kKeys) {
    if (!k.comment) continue;
    out << k.comment << "\n" << k.name << "=";
    std::visit(
        [&](auto member) {
          using T = std::decay_t<decltype(this->*member)>;
          const T& value = this->*member;
          if constexpr (std::is_same_v<T, bool>)
            out << (value ? "1" : "0");
          else if constexpr (std::is_same_v<T, std::wstring>)
            out << (!value.empty() ? TextForFile(value)
                    : member == &CQevUserConfig::qevLanguage ? "English"
                                                              : kNotSet);
          else
            out << value;
        },
        k.member);
    out << "\n\n";
    if (std::string_view(k.name) == "qevPort" || std::string_view(k.name) == "qevAcceptRemote")
      out << "\n";
  }
  return out.str();
}

std::wstring CQevUserConfig::Refusal(const std::map<std::wstring, std::wstring>& values) const {
  auto remote = values.find(L"qevAcceptRemote");
  auto password = values.find(L"qevHTTPPassword");
  const bool acceptRemote =
      remote == values.end() ? qevAcceptRemote : !remote->second.empty() && remote->second[0] == L'1';
  const std::wstring& webPassword = password == values.end() ? qevHTTPPassword : password->second;
  // A line of the file cannot hold a line break, and dropping it would
  // store a password other than the one typed, which then never matches.
  if (WithoutLineBreaks(webPassword) != webPassword)
    return L"The web password cannot contain line breaks: choose one without.";
  if (acceptRemote && webPassword.empty())
    return L"Accepting interfaces on other computers needs a web password: set one, or turn remote access off.";
  return {};
}

bool CQevUserConfig::ApplySettings(const std::map<std::wstring, std::wstring>& values) {
  QEV_TRACE(log::App(), "Entering CQevUserConfig::ApplySettings()");
  auto find = [&](const char* key) -> const std::wstring* {
    auto it = values.find(WidenBytes(key));
    return it == values.end() ? nullptr : &it->second;
  };
  if (const std::wstring* v = find(kUsernameKey)) qevUsername = *v;
  if (const std::wstring* v = find(kPasswordKey)) qevPassword = WideToUtf8(*v);

  bool restart = false;
  for (const Key& k : kKeys) {
    const std::wstring* given = find(k.name);
    if (!given || k.member == Member(&CQevUserConfig::qevLib)) continue;
    bool changed = std::visit(
        [&](auto member) {
          using T = std::decay_t<decltype(this->*member)>;
          T value{};
          if constexpr (std::is_same_v<T, bool>) {
            value = !given->empty() && (*given)[0] == L'1';
          } else if constexpr (std::is_same_v<T, std::wstring>) {
            if (member == &CQevUserConfig::qevLanguage) {
              value = WithoutLineBreaks(TrimLower(*given));
              if (value == qevLanguage) return false;
              qevLanguage = value;
              host_.FetchLanguage(value);
              return true;
            }
            value = WithoutLineBreaks(*given);
          } else {
            value = DecimalOrZero<T>(NarrowBytes(*given));
          }
          bool differs = !(this->*member == value);
          this->*member = value;
          return differs;
        },
        k.member);
    if (changed && k.restart) restart = true;
  }
  Save();
  QEV_TRACE(log::App(), "Exiting CQevUserConfig::ApplySettings()");
  return restart;
}

std::vector<PageSetting> CQevUserConfig::PageSettings() const {
  static const char* const kOrder[] = {
      "qevAutoLogin", "qevLaunchUI", "qevHTTPPassword", "qevAutoOpenChat", "qevDHCPAssignPS2",
      "qevDHCPAssignPS3", "qevDHCPAssignPS4", "qevDHCPAssignGamecube", "qevDHCPAssignWii",
      "qevDHCPAssignWiiU", "qevDHCPAssignXBoxOne", "qevDHCPAssignXBoxHomeBrew",
      "qevDHCPAssignXBox360HomeBrew", "qevDHCPAssignSwitch", "qevEnableXBoxHomeBrew",
      "qevEnableXBox360HomeBrew", "qevWebUI", "qevUI", "qevDisableSleep", "qevProxyAutoDetect",
      "qevPSPMode", "qevSwitchWirelessMode", "qevProxyServer", "qevProxyPort", "qevCodepage",
      "qevLanguage", "qevPAT", "qevPort", "qevWebUIPort", "qevAdapter", "qevTimeout", "qevUIClose",
      "qevAcceptRemote", "qevConfigHost"};
  std::vector<PageSetting> settings;
  for (const char* name : kOrder) {
    const Key* key = nullptr;
    for (const Key& k : kKeys)
      if (std::string_view(k.name) == name) key = &k;
    PageSetting setting{name, false};
    std::visit(
        [&](auto member) {
          using T = std::decay_t<decltype(this->*member)>;
          const T& value = this->*member;
          if constexpr (std::is_same_v<T, bool>)
            setting.value = value;
          else if constexpr (std::is_same_v<T, std::wstring>)
            setting.value = member == &CQevUserConfig::qevLanguage && value.empty() ? std::wstring(L"en") : value;
          else
            setting.value = static_cast<long long>(value);
        },
        key->member);
    settings.push_back(std::move(setting));
  }
  return settings;
}

std::string CQevUserConfig::ToNarrow(std::wstring_view wide) const {
  return WideToCodePage(wide, qevCodepage < 0 ? 0 : qevCodepage);
}

std::wstring CQevUserConfig::FromNarrow(std::string_view narrow) const {
  return CodePageToWide(narrow, qevCodepage < 0 ? 0 : qevCodepage);
}

namespace {

// "de_DE.UTF-8@euro" -> ("de", "DE").
std::pair<std::string, std::string> LocaleParts(const std::string& locale) {
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  size_t sep = name.find_first_of("_-");
  std::string language = name.substr(0, sep);
  std::string territory = sep == std::string::npos ? std::string() : name.substr(sep + 1);
  for (auto& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {language, territory};
}

}  // namespace

std::wstring LanguageForLocale(const std::string& locale) {
  auto [language, territory] = LocaleParts(locale);
  if (language == "zh") return L"zn";
  if (language == "nl") return territory.empty() || territory == "NL" || territory == "BE" ? L"nl" : L"en";
  if (language == "fr") return L"fr";
  if (language == "de") return L"de";
  if (language == "ja") return L"jp";
  if (language == "ko") return L"ko";
  if (language == "es") return L"es";
  return L"en";
}

int CodePageForLocale(const std::string& locale) {
  auto [language, territory] = LocaleParts(locale);
  if (language == "zh") {
    bool traditional = territory == "TW" || territory == "HK" || territory == "MO" ||
                       territory == "SG" || territory == "HANT";
    return traditional ? 950 : 936;
  }
  if (language == "ja") return 932;
  if (language == "ko") return 949;
  return 0;
}

bool ParseProxySetting(const std::string& setting, std::wstring& host, unsigned& port) {
  std::string text = setting;
  if (text.find(';') != std::string::npos) {
    std::string http;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part, ';');) {
      if (part.compare(0, 5, "http=") == 0) {
        http = part.substr(5);
        break;
      }
    }
    text = http;
  }
  // The URL form of the environment variables: "http://host:port/".
  std::string lower = text.substr(0, 7);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "http://") text = text.substr(7);
  text = text.substr(0, text.find('/'));

  size_t colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
  host = Utf8ToWideOrBytes(text.substr(0, colon));
  port = DecimalOrZero<unsigned>(text.substr(colon + 1));
  return true;
}

}  // namespace qev
