#pragma once
// Where qevUI finds the web content its rows and pages come from: arena
// pictures, the content page beside the chat and the sign-up page. It is the
// host of a qevOrbital's web service (or any web server holding the same
// files). Unless the command line or the environment names another, it is
// the configuration host the engine on this machine uses, read from the
// engine's settings file in the shared data folder: that host's qevOrbital
// serves the pages. qevUI does not reach into the engine's code, so the
// engine's choice is written here again and must stay in step with it
// (engine/app/app.cpp, ChooseConfigHost).

#include <optional>
#include <string>

#include "ui/data_folder.h"

namespace qev {

// The engine's settings file in the data folder, and the host the engine
// uses when neither its command line, QEV_CONFIG_HOST nor the file names one.
inline constexpr char kEngineSettingsFile[] = "qevUserConfig.txt";
inline constexpr char kBuiltInConfigHost[] = "config.selvoqev.net";

// The `qevConfigHost` value of the engine's settings file (in its
// [QevUserConfig] section, quotes taken off), as written; nothing when the
// file cannot be read, lacks the key or says it is unset ("!").
std::optional<std::string> ConfigHostSetting(const std::string& settingsFile);

// The engine's configuration host as a content address: QEV_CONFIG_HOST
// (which the engine hands on to a qevUI it starts), else the settings file's
// value, else the built-in host; one that does not read as a host counts as
// none, as in the engine. "http://" and a final "/", which the engine
// accepts, are allowed.
std::string EngineContentAddress(const UiEnvironment& environment);

// The content host qevUI uses: the one `option` or QEV_CONTENT_HOST names
// (ContentAddress: nothing when it is malformed), else the engine's
// (EngineContentAddress).
std::optional<std::string> ChosenContentAddress(std::optional<std::string> option, const UiEnvironment& environment);

// The value of `--content-host HOST[:PORT]`, else of QEV_CONTENT_HOST (empty
// values count as unset), as "http://HOST:PORT" (port 80 when none is
// given); "https://HOST[:PORT]" gives "https://HOST:PORT" (port 443). The
// host is a name of letters, digits, dots and dashes (which
// takes in IPv4 addresses); the port a number from 1 to 65535. Nothing when
// neither names a host, or when the one given is malformed: a mistyped host
// does not fall back to another.
std::optional<std::string> ContentAddress(std::optional<std::string> option, const UiEnvironment& environment);

}  // namespace qev
