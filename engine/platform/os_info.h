#pragma once
// The running operating system as the engine reports it in the orbital
// engine status line (its bare name is PlatformName, paths.h).

#include <string>

namespace qev::platform {

// Name, release, version and machine, space separated. Never contains ";"
// (the orbital line's field separator) or control characters.
std::wstring OsDescription();

}  // namespace qev::platform
