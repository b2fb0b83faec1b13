#pragma once
// Logging macros over log4cplus. Logging is off unless switched on at start;
// while it is off a log statement costs one load of a plain bool, so the
// per-frame paths may log freely without building any message.

// The system's log4cplus is the narrow-character build; wx headers define
// UNICODE, which would switch its headers to the wide build.
#pragma push_macro("UNICODE")
#pragma push_macro("_UNICODE")
#undef UNICODE
#undef _UNICODE
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#pragma pop_macro("_UNICODE")
#pragma pop_macro("UNICODE")

#include <string>
#include <string_view>

namespace qev::log {

// Set once at start, before any other thread exists.
void SetEnabled(bool on);
bool Enabled();

// Wide text for a log message (log messages are narrow UTF-8).
std::string W(std::wstring_view wide);

}  // namespace qev::log

#define QEV_LOG_AT(logger, LEVEL, expr)            \
  do {                                             \
    if (::qev::log::Enabled()) {                   \
      LOG4CPLUS_##LEVEL(logger, expr);             \
    }                                              \
  } while (0)

#define QEV_TRACE(logger, expr) QEV_LOG_AT(logger, TRACE, expr)
#define QEV_DEBUG(logger, expr) QEV_LOG_AT(logger, DEBUG, expr)
#define QEV_INFO(logger, expr) QEV_LOG_AT(logger, INFO, expr)
#define QEV_ERROR(logger, expr) QEV_LOG_AT(logger, ERROR, expr)
