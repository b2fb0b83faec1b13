#pragma once
// Where qevUI finds the web content its rows and pages come from: arena
// pictures, the content page beside the chat and the sign-up page. It is the
// host of a qevOrbital's web service (or any web server holding the same
// files), named on the command line or in the environment; without one,
// qevUI fetches nothing and shows its own pictures.

#include <optional>
#include <string>

#include "ui/data_folder.h"

namespace qev {

// The value of `--content-host HOST[:PORT]`, else of QEV_CONTENT_HOST (empty
// values count as unset), as "http://HOST:PORT" (port 80 when none is
// given); "https://HOST[:PORT]" gives "https://HOST:PORT" (port 443). The host is a name of letters, digits, dots and dashes (which
// takes in IPv4 addresses); the port a number from 1 to 65535. Nothing when
// neither names a host, or when the one given is malformed: a mistyped host
// does not fall back to another.
std::optional<std::string> ContentAddress(std::optional<std::string> option, const UiEnvironment& environment);

}  // namespace qev
