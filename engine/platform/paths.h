#pragma once
// Where the engine keeps its files on this platform.

#include <string>

namespace qev::platform {

// The per-user data folder, ending in "/": "$XDG_CONFIG_HOME/Selvo Qev/",
// else "~/.config/Selvo Qev/", else "/tmp/" when no home is known.
std::string DataFolder();

// The folder of the log file: $TEMP, else empty (the working directory).
std::string LogFolder();

// The running platform's name as user-visible texts give it ("Linux").
std::string PlatformName();

}  // namespace qev::platform
