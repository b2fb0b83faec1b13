#include "services/orbital/program.h"

#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "services/orbital/server.h"

#include <boost/asio/signal_set.hpp>
#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utf8.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>

namespace qev::orbital {

bool ValidAccountName(const std::string& name) {
  if (name.empty() || name.size() > 64 || !utf8::is_valid(name.begin(), name.end())) return false;
  if (name.front() == ' ' || name.back() == ' ' || name.compare(0, 2, "**") == 0) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == ';' || c == '/' || c == '\\') return false;
  }
  return true;
}

namespace {

// Reads one line without echoing it when standard input is a terminal.
std::string ReadPassword(std::istream& in, std::ostream& out) {
  bool tty = &in == &std::cin && isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    out << "Password: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(in, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    out << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The data folder holds every account's password verifier: only its owner
// may enter it. A folder an earlier version made open is closed again, but
// one that plainly is not qevOrbital's alone (another user's, or a shared
// sticky one such as /tmp) is left as it is, with a warning.
bool PrepareDataFolder(const std::string& folder, std::ostream& err) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct stat st {};
  if (ec || ::stat(folder.c_str(), &st) != 0) {
    err << "qevOrbital: cannot create data folder " << folder << ": "
        << (ec ? ec.message() : std::generic_category().message(errno)) << "\n";
    return false;
  }
  if ((st.st_mode & 077) == 0) return true;
  const bool ownFolder = st.st_uid == ::geteuid() && (st.st_mode & S_ISVTX) == 0;
  if (!ownFolder || ::chmod(folder.c_str(), 0700) != 0)
    err << "qevOrbital: warning: other users can open the data folder " << folder << "\n";
  return true;
}

// Every signed-in engine holds a connection, so a descriptor, for as long as
// it stays; the 1,024 a process gets by default would end the server at
// about a thousand users. The hard limit is the operator's choice
// (LimitNOFILE= in the service unit); the soft one is raised to it. Returns
// the soft limit in force.
rlim_t RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

const char* RoleName(Role r) {
  switch (r) {
    case Role::Admin: return "admin";
    case Role::Moderator: return "moderator";
    default: return "user";
  }
}

}  // namespace

int RunUserCommand(Store& store, const Settings& settings, const std::vector<std::string>& command,
                   std::istream& in, std::ostream& out, std::ostream& err) {
  auto usage = [&] {
    err << "usage: user add NAME | user del NAME | user list | user admin NAME on|off | "
           "user moderator NAME on|off\n";
    return 2;
  };
  if (command.size() < 2) return usage();
  const std::string& verb = command[1];
  if (verb == "list" && command.size() == 2) {
    for (const auto& a : store.Accounts()) out << a.name << "\t" << RoleName(a.role) << "\n";
    return 0;
  }
  if (verb == "add" && command.size() == 3) {
    const std::string& name = command[2];
    if (!ValidAccountName(name)) {
      err << "invalid account name (1-64 characters, no ';', '/', '\\' or control characters)\n";
      return 1;
    }
    std::string password = ReadPassword(in, out);
    if (password.empty()) {
      err << "empty password refused\n";
      return 1;
    }
    // The engine hashes its password one byte per character; so do we.
    std::string password8 = NarrowBytes(Utf8ToWideOrBytes(password));
    if (!store.AddAccount(name, PasswordVerifier(password8, settings.clientKey))) {
      err << "account " << name << " exists already\n";
      return 1;
    }
    out << "account " << name << " added\n";
    return 0;
  }
  if (verb == "del" && command.size() == 3) {
    if (!store.DeleteAccount(command[2])) {
      err << "no account " << command[2] << "\n";
      return 1;
    }
    out << "account " << command[2] << " deleted\n";
    return 0;
  }
  if ((verb == "admin" || verb == "moderator") && command.size() == 4) {
    const std::string& flag = command[3];
    if (flag != "on" && flag != "off") return usage();
    auto account = store.FindAccount(command[2]);
    if (!account) {
      err << "no account " << command[2] << "\n";
      return 1;
    }
    Role role = flag == "off" ? Role::User : verb == "admin" ? Role::Admin : Role::Moderator;
    // Switching one role off leaves the other one alone.
    if (flag == "off" && RoleName(account->role) != verb) role = account->role;
    store.SetRole(account->name, role);
    out << account->name << " is now " << RoleName(role) << "\n";
    return 0;
  }
  return usage();
}

int RunProgram(int argc, const char* const argv[]) {
  log4cplus::Initializer logInit;
  CommandLine cl = ParseCommandLine(argc, argv);
  if (!cl.error.empty()) {
    std::cerr << "qevOrbital: " << cl.error << "\n\n" << UsageText();
    return 2;
  }
  if (cl.help) {
    std::cout << UsageText();
    return 0;
  }
  if (cl.version) {
    std::cout << "qevOrbital " << VersionText() << "\n";
    return 0;
  }
  Settings& s = cl.settings;
  auto root = log4cplus::Logger::getRoot();
  if (s.log) {
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%Y-%m-%d %H:%M:%S} %-5p %m%n"));
    root.addAppender(appender);
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    log::SetEnabled(true);
  } else {
    root.setLogLevel(log4cplus::OFF_LOG_LEVEL);
  }

  // Whatever the server creates (the data folder, the database and its side
  // files) is its owner's alone.
  ::umask(077);
  if (!PrepareDataFolder(s.dataFolder, std::cerr)) return 1;
  std::error_code ec;
  try {
    if (!cl.command.empty()) {
      Store store(s.DatabasePath());
      return RunUserCommand(store, s, cl.command, std::cin, std::cout, std::cerr);
    }

    if (s.arenaFile.empty()) {
      std::string own = s.dataFolder + "/arenas.conf";
      s.arenaFile = std::filesystem::exists(own, ec) ? own : DefaultArenaFile();
    }
    std::vector<std::string> errors;
    ArenaTree arenas = ArenaTree::Load(s.arenaFile, &errors);
    for (const auto& e : errors) std::cerr << "qevOrbital: arenas: " << e << "\n";
    if (arenas.size() == 0) {
      std::cerr << "qevOrbital: no arenas in " << s.arenaFile << "\n";
      return 1;
    }

    const rlim_t openFiles = RaiseOpenFilesLimit();
    boost::asio::io_context io;
    Server server(io, s, arenas);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& e, int) {
      if (!e) server.Stop();
    });
    std::signal(SIGPIPE, SIG_IGN);
    std::cout << "qevOrbital \"" << s.serverName << "\" (" << s.serverId << "): udp " << s.listenAddress << ":"
              << server.UdpPort() << ", tcp " << s.listenAddress << ":" << server.TcpPort();
    if (s.httpEnabled)
      std::cout << (s.tlsCertFile.empty() ? ", http " : ", https ") << s.httpAddress << ":" << server.HttpPort();
    std::cout << ", data " << s.dataFolder << ", " << arenas.size() << " arenas, " << openFiles << " open files"
              << std::endl;
    io.run();
    std::cout << "qevOrbital stopped" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qevOrbital: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace qev::orbital
