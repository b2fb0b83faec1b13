#pragma once
// The engine's eight named loggers. All write through the root logger, which
// is OFF unless the engine runs with "--log".

#include "common/log.h"

namespace qev::log {

log4cplus::Logger& App();         // "qevAppLog": application, desktop windows
log4cplus::Logger& Http();        // "httpClientLog"
log4cplus::Logger& Pcap();        // "pcapLog": capture manager
log4cplus::Logger& Engine();      // "engineLog"
log4cplus::Logger& UiHandler();   // "uiHandlerLog"
log4cplus::Logger& Adapter();     // "selvoAdapterLog"
log4cplus::Logger& P2p();         // "p2pHandlerLog"
log4cplus::Logger& BufferPool();  // "bufferPoolLog"

// Root OFF; with `toFile`, the rolling "qevengine.log" in `folder` (or the
// working directory when empty) at TRACE, and the start line.
void Configure(bool toFile, const std::string& folder);

}  // namespace qev::log
