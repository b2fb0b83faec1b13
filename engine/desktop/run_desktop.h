#pragma once
#include "engine/app/command_line.h"

namespace qev {
// Runs the engine with its desktop presence on the wx event loop; the exit code.
int RunDesktop(int argc, char** argv, const CommandLineOptions& options);
}  // namespace qev
