#pragma once
// CQevApp: the engine process. It owns the process-wide objects, sets up
// logging, drives start-up and the orderly exit, and provides the services
// every subsystem calls (notices, messages, fatal exit, shutdown, restart,
// launching the UI).
//
// Threads: the GUI thread (the Host's loop) runs OnInit, OnExit and every
// task posted to it; exactly one I/O worker thread runs `IoService()`, on
// which every socket, timer and HTTP completion of the engine runs. The two
// meet only by posting: Host::Post towards the GUI thread, asio::post
// towards the worker.

#include "engine/app/command_line.h"
#include "engine/app/formatters.h"
#include "engine/app/host.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qev {

namespace platform {
class SingleInstance;
}

class CQevApp {
 public:
  // `argv` is the whole command line, the program included.
  CQevApp(std::vector<std::string> argv, CommandLineOptions options, Host& host);
  ~CQevApp();
  CQevApp(const CQevApp&) = delete;
  CQevApp& operator=(const CQevApp&) = delete;

  // GUI thread. False ends the process at once (another instance runs).
  bool OnInit();
  // GUI thread, after the loop has ended.
  int OnExit();

  // Application services.
  void TrayNotification(const std::wstring& text, const std::wstring& title);  // any thread
  void ShowMessage(const std::wstring& text);                                  // any thread
  [[noreturn]] void FatalError(const std::wstring& text);                      // any thread
  void Shutdown();                                                             // any thread
  void Reset();                                                                // any thread
  void LaunchUI();                                                             // GUI thread
  void LaunchConfigUI();                                                       // GUI or I/O thread
  std::wstring MakeTick() { return ticks_.MakeTick(); }                        // any thread

  // The language table; a missing identifier yields an empty text.
  std::wstring LanguageText(const std::string& id) const;
  std::map<std::string, std::wstring>& LanguageStrings() { return languageStrings_; }

  boost::asio::io_context& IoService() { return ioService_; }
  const std::wstring& VersionString() const { return versionString_; }
  const std::string& ConfigHost() const { return configHost_; }
  unsigned short ConfigPort() const { return configPort_; }
  const CommandLineOptions& Options() const { return options_; }
  Host& GetHost() { return host_; }

  void SetRestartOrb(const std::wstring& id) { restartOrb_ = id; }
  bool ResetRequested() const { return resetRequested_; }

  // Builds the relaunch command line: the program's own arguments, then
  // " --orb ID" when an orbital server was chosen.
  std::string RelaunchCommandLine() const;

  static constexpr int kFatalExitCode = 255;

 private:
  void ReadVersionInfo();
  void RunWorkerService();
  void KillSplash(const boost::system::error_code& e);
  void OnQuit();
  void WatchSignals();

  std::vector<std::string> argv_;
  CommandLineOptions options_;
  Host& host_;

  std::wstring versionString_;
  std::string configHost_;
  unsigned short configPort_ = 80;
  std::wstring restartOrb_;
  bool resetRequested_ = false;
  TickGenerator ticks_;
  std::map<std::string, std::wstring> languageStrings_;

  std::unique_ptr<platform::SingleInstance> instanceChecker_;

  boost::asio::io_context ioService_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;
  std::thread worker_;
  std::unique_ptr<boost::asio::steady_timer> splashTimer_;
  std::unique_ptr<boost::asio::steady_timer> configTimer_;
  std::unique_ptr<boost::asio::signal_set> signals_;
};

}  // namespace qev
