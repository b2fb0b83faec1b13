/*
 * Turns the program's arguments into a CommandLine of Settings plus an optional sub-command, using
 * boost::program_options with each option bound straight to a Settings field or a local. The
 * content paths are filled in first, because each option's default_value copies the field's
 * current value when Options builds the description. After parsing, the code applies the combined
 * and derived values, checks limits and pairings, and loads the TLS files once to test them. Any
 * error stops the checks and is returned in CommandLine::error rather than thrown. UsageText runs
 * the same Options on a throwaway Settings, so the help text shows the same defaults.
 */
#include "services/orbital/settings.h"

#include "services/orbital/metrics.h"
#include "services/orbital/tls_identity.h"

#include <boost/program_options.hpp>

#include <cstdlib>
#include <sstream>

#include <filesystem>
#include <system_error>

// Where the shipped content lies, relative to the program's own folder: in
// an installed tree (<prefix>/bin beside <prefix>/share/qev) and in the
// build tree, where the build mirrors the same layout in <build>/share/qev.
#ifndef QEV_SHARE_FROM_BIN
#define QEV_SHARE_FROM_BIN "../share/qev"
#endif
#ifndef QEV_SHARE_FROM_BUILD
#define QEV_SHARE_FROM_BUILD "../../share/qev"
#endif

namespace po = boost::program_options;

namespace qev::orbital {
namespace {

// An empty variable counts as unset; for example XDG_DATA_HOME=/srv/x gives /srv/x/qevOrbital, and
// with neither variable set the folder is relative to the working directory.
std::string DefaultDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/qevOrbital";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/qevOrbital";
  return "./qevOrbital-data";
}

// The folder of the shipped content (web/, arenas.conf, webui.zip), found
// from the running program so that a copy installed under any prefix, or a
// package, starts with no path options; never a path of the machine that
// built it.
std::string ShareFolder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running binary; when it cannot be read, ec is set and
  // the working directory stands in for the program's folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path bin = ec ? fs::current_path(ec) : exe.parent_path();
  for (const char* relative : {QEV_SHARE_FROM_BIN, QEV_SHARE_FROM_BUILD}) {
    // For a program in /usr/local/bin the first candidate is /usr/local/bin/../share/qev, which
    // normalizes to /usr/local/share/qev; the second goes two levels up to the build tree's
    // share/qev.
    fs::path candidate = (bin / relative).lexically_normal();
    // arenas.conf marks a complete content folder; a failing exists() check counts as absent, so
    // the next candidate is tried.
    if (fs::exists(candidate / "arenas.conf", ec)) return candidate.string();
  }
  // Neither is there: name the installed place, so that messages say where
  // the content was looked for.
  return (bin / QEV_SHARE_FROM_BIN).lexically_normal().string();
}

// Only the two content paths depend on the share folder; the data folder is chosen after parsing,
// because --data may replace it.
void SetDefaultPaths(Settings& s) {
  const std::string share = ShareFolder();
  s.webRoot = share + "/web";
  s.webUiPackage = share + "/webui.zip";
}

// The references must outlive the parse, because notify() writes into them. --port deliberately
// has no default so that its presence can be detected, and "log", "no-http", "help" and "version"
// take no value and are read by count.
po::options_description Options(Settings& s, std::string& clientKeyHex, int& keepalive, int& idle,
                                std::string& arenaFile) {
  po::options_description o("Options");
  o.add_options()
      ("help,h", "print this text and exit")
      ("version", "print the version and exit")
      ("listen", po::value(&s.listenAddress)->default_value(s.listenAddress),
       "IPv4 address of the UDP and TCP orbital ports")
      ("port", po::value<unsigned short>(), "UDP and TCP orbital port (default 34525)")
      ("udp-port", po::value(&s.udpPort)->default_value(s.udpPort), "UDP registration port")
      ("tcp-port", po::value(&s.tcpPort)->default_value(s.tcpPort), "TCP orbital port")
      ("http-listen", po::value(&s.httpAddress)->default_value(s.httpAddress),
       "IPv4 address of the configuration web service")
      ("http-port", po::value(&s.httpPort)->default_value(s.httpPort),
       "port of the configuration web service")
      ("no-http", "do not run the configuration web service")
      ("metrics-from", po::value(&s.metricsFrom)->composing(),
       "address or network (address/prefix) that may read /metrics besides loopback, or \"any\"; "
       "may be given more than once")
      ("tls-cert", po::value(&s.tlsCertFile),
       "PEM certificate (chain) for HTTPS on the web service's port; needs --tls-key; re-read on SIGHUP")
      ("tls-key", po::value(&s.tlsKeyFile), "PEM private key of --tls-cert")
      ("name", po::value(&s.serverName)->default_value(s.serverName), "server name shown to users")
      ("id", po::value(&s.serverId)->default_value(s.serverId), "server id (the engine's --orb choice)")
      ("public-address", po::value(&s.publicAddress),
       "address engines reach this server at (default: the address each request came in on)")
      ("data", po::value(&s.dataFolder), "data folder holding orbital.db (created when missing)")
      ("arenas", po::value(&arenaFile), "arena tree file (default: arenas.conf in the data folder, "
                                        "else the shipped one)")
      ("web-root", po::value(&s.webRoot)->default_value(s.webRoot), "folder the web service serves")
      ("webui", po::value(&s.webUiPackage)->default_value(s.webUiPackage),
       "the web UI package served as /binary/webui.zip")
      ("client-key", po::value(&clientKeyHex),
       "client constant, 40 hex digits (default: QEV_CLIENT_KEY, else the built-in setting)")
      ("keepalive", po::value(&keepalive)->default_value(keepalive), "seconds between keepalive requests")
      ("idle-timeout", po::value(&idle)->default_value(idle),
       "seconds of silence after which a session is dropped")
      ("relay-datagrams", po::value(&s.relayDatagramsPerSecond)->default_value(s.relayDatagramsPerSecond),
       "datagrams per second the relay forwards for one user")
      ("relay-bits", po::value(&s.relayBitsPerSecond)->default_value(s.relayBitsPerSecond),
       "bits per second the relay forwards for one user")
      ("log", "log to standard error");
  return o;
}

}  // namespace

// keepalive and idle must match the starting values in ParseCommandLine, or the help would show
// other defaults than the ones that apply.
std::string UsageText() {
  Settings s;
  SetDefaultPaths(s);
  std::string key, arenas;
  int keepalive = 60, idle = 300;
  std::ostringstream out;
  out << "Usage: qevOrbital [options]                  run the orbital server\n"
         "       qevOrbital [options] user add NAME     add an account (password on standard input)\n"
         "       qevOrbital [options] user del NAME     delete an account and everything it owns\n"
         "       qevOrbital [options] user list         list accounts and their roles\n"
         "       qevOrbital [options] user admin NAME on|off\n"
         "       qevOrbital [options] user moderator NAME on|off\n\n"
      << Options(s, key, keepalive, idle, arenas);
  return out.str();
}

CommandLine ParseCommandLine(int argc, const char* const argv[]) {
  CommandLine cl;
  Settings& s = cl.settings;
  SetDefaultPaths(s);
  std::string clientKeyHex, arenaFile;
  int keepalive = 60, idle = 300;
  po::options_description visible = Options(s, clientKeyHex, keepalive, idle, arenaFile);
  po::options_description all;
  // "command" is added only to the full set, so it is accepted but never printed in the usage
  // text.
  all.add(visible).add_options()("command", po::value(&cl.command));
  po::positional_options_description pos;
  // A count of -1 sends every remaining positional word to "command", for example {"user", "add",
  // "alice"}.
  pos.add("command", -1);
  po::variables_map vm;
  try {
    // Options match whole: an abbreviation is as unknown as a typo.
    const int style = po::command_line_style::default_style & ~po::command_line_style::allow_guessing;
    po::store(po::command_line_parser(argc, argv).options(all).positional(pos).style(style).run(), vm);
    // notify() copies the stored values into the bound Settings fields and locals; without it they
    // would keep their defaults.
    po::notify(vm);
  } catch (const std::exception& e) {
    // This return comes before help is read, so a line such as "--help --bogus" reports an error
    // instead of printing help.
    cl.error = e.what();
    return cl;
  }
  cl.help = vm.count("help") > 0;
  cl.version = vm.count("version") > 0;
  // This runs after notify(), so --port wins over both specific ports: "--port 4000 --udp-port
  // 5000" gives 4000 for UDP and TCP.
  if (vm.count("port")) s.udpPort = s.tcpPort = vm["port"].as<unsigned short>();
  s.httpEnabled = vm.count("no-http") == 0;
  s.log = vm.count("log") > 0;
  if (s.dataFolder.empty()) s.dataFolder = DefaultDataFolder();
  s.arenaFile = arenaFile;  // resolved against the data folder at start
  // The checks run before the values are converted, so a zero or negative number never reaches the
  // session timers.
  if (keepalive < 1 || idle < 2) {
    cl.error = "--keepalive must be at least 1 and --idle-timeout at least 2";
    return cl;
  }
  s.keepaliveInterval = std::chrono::seconds(keepalive);
  s.idleTimeout = std::chrono::seconds(idle);
  // A short idle timeout also shortens the login timeout, for example --idle-timeout 20 turns the
  // 30-second login timeout into 20.
  s.loginTimeout = std::min(s.loginTimeout, s.idleTimeout);
  // An empty --client-key counts as not given and falls back to ClientKey().
  if (!clientKeyHex.empty()) {
    auto key = ParseClientKey(clientKeyHex);
    if (!key) {
      cl.error = "--client-key needs 40 hexadecimal digits";
      return cl;
    }
    s.clientKey = *key;
  } else {
    s.clientKey = ClientKey();
  }
  // Exactly one of the two files given is an error; giving both or neither passes.
  if (s.tlsCertFile.empty() != s.tlsKeyFile.empty()) {
    cl.error = "--tls-cert and --tls-key go together";
    return cl;
  }
  if (!s.tlsCertFile.empty()) {
    // Read now, so that unusable files end the program before it starts.
    try {
      // The loaded context is discarded; the call only proves that the certificate and key can be
      // read and used.
      LoadServerContext(s.tlsCertFile, s.tlsKeyFile);
    } catch (const std::exception& e) {
      cl.error = e.what();
      return cl;
    }
  }
  // An empty name, or one containing ';', is refused.
  if (s.serverName.empty() || s.serverName.find(';') != std::string::npos) {
    cl.error = "--name must be non-empty and may not contain ';'";
    return cl;
  }
  // MetricsAccess::Parse writes its own message into cl.error when it fails.
  if (!MetricsAccess::Parse(s.metricsFrom, &cl.error)) return cl;
  // Only the first word is checked here; the words that follow "user" are left to the code that
  // runs the command.
  if (!cl.command.empty() && cl.command[0] != "user") {
    cl.error = "unknown command: " + cl.command[0];
  }
  return cl;
}

std::string DefaultArenaFile() { return ShareFolder() + "/arenas.conf"; }

}  // namespace qev::orbital
