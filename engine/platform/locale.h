#pragma once
// The user's interface language as the system states it.

#include <string>

namespace qev::platform {

// The locale name that governs user-visible messages, such as "de_DE.UTF-8",
// "zh_TW" or "C"; empty when the system names none.
std::string UserLocaleName();

}  // namespace qev::platform
