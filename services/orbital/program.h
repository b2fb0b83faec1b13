#pragma once
// qevOrbital's program: the command line, the `user` sub-commands and the
// server's run until SIGINT or SIGTERM.

#include "services/orbital/settings.h"
#include "services/orbital/store.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace qev::orbital {

// A name fit for an account: it appears in lines, arena paths and file names.
bool ValidAccountName(const std::string& name);

// Runs a `user` sub-command against the store; messages go to `out`/`err`.
// Returns the process exit code.
int RunUserCommand(Store& store, const Settings& settings, const std::vector<std::string>& command,
                   std::istream& in, std::ostream& out, std::ostream& err);

int RunProgram(int argc, const char* const argv[]);

}  // namespace qev::orbital
