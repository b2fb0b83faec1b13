#pragma once
#include "engine/app/command_line.h"

#include <string>
#include <vector>

namespace qev {
// Runs the engine without windows until it is told to stop; the exit code.
int RunHeadless(const std::vector<std::string>& argv, const CommandLineOptions& options);
}  // namespace qev
