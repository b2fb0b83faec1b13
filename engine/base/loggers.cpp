/*
 * Holds the engine's loggers as function-local statics, each fetched once from log4cplus by name,
 * and sets up their output in Configure. Configure keeps one log4cplus Initializer alive for the
 * program, silences the library's own diagnostics, turns the root off and creates every named
 * logger. Only with toFile does it attach a rolling file appender and open the root to TRACE.
 */
#include "engine/base/loggers.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>

namespace qev::log {

log4cplus::Logger& App() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("qevAppLog");
  return l;
}
log4cplus::Logger& Http() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("httpClientLog");
  return l;
}
log4cplus::Logger& Pcap() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("pcapLog");
  return l;
}
log4cplus::Logger& Engine() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("engineLog");
  return l;
}
log4cplus::Logger& UiHandler() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("uiHandlerLog");
  return l;
}
log4cplus::Logger& Adapter() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("selvoAdapterLog");
  return l;
}
log4cplus::Logger& P2p() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("p2pHandlerLog");
  return l;
}
log4cplus::Logger& BufferPool() {
  static log4cplus::Logger l = log4cplus::Logger::getInstance("bufferPoolLog");
  return l;
}

void Configure(bool toFile, const std::string& folder) {
  static log4cplus::Initializer initializer;
  log4cplus::helpers::LogLog::getLogLog()->setInternalDebugging(false);
  auto root = log4cplus::Logger::getRoot();
  root.setLogLevel(log4cplus::OFF_LOG_LEVEL);
  // Creates each named logger now, so later calls only return the cached reference.
  App(); Http(); Pcap(); Engine(); UiHandler(); Adapter(); P2p(); BufferPool();
  if (!toFile) {
    SetEnabled(false);
    return;
  }
  std::string path = folder.empty() ? std::string("qevengine.log") : folder + "/qevengine.log";
  // Rolls over at 10 MiB into up to ten backup files and flushes each line; the folder itself is
  // not created here.
  log4cplus::SharedAppenderPtr appender(new log4cplus::RollingFileAppender(
      path, 10 * 1024 * 1024, 10, /*immediateFlush=*/true, /*createDirs=*/false));
  appender->setName("First");
  // Local wall-clock time rather than the layout's default of milliseconds
  // since start: log lines are read beside other programs' logs.
  log4cplus::helpers::Properties layout;
  layout.setProperty(LOG4CPLUS_TEXT("DateFormat"), LOG4CPLUS_TEXT("%Y-%m-%d %H:%M:%S.%q"));
  layout.setProperty(LOG4CPLUS_TEXT("Use_gmtime"), LOG4CPLUS_TEXT("false"));
  appender->setLayout(std::make_unique<log4cplus::TTCCLayout>(layout));
  root.addAppender(appender);
  // Raised only after the appender is attached; the named loggers take their level from the root.
  root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  SetEnabled(true);
  QEV_INFO(App(), "Selvo Qev Engine starting with logging enabled");
}

}  // namespace qev::log
