/*
 * Holds the flag read by the logging macros and turns wide text into narrow UTF-8.
 */
#include "common/log.h"

#include "common/text.h"

namespace qev::log {
namespace {
bool enabled = false;
}

void SetEnabled(bool on) { enabled = on; }
bool Enabled() { return enabled; }
std::string W(std::wstring_view wide) { return WideToUtf8(wide); }

}  // namespace qev::log
