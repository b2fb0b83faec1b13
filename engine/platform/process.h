#pragma once
// Starting other programs: the UI client, the browser, and the engine itself
// after a restart. Started programs are never waited for by the caller.

#include <string>
#include <vector>

namespace qev::platform {

// Splits a command line at blanks; double quotes group words with blanks.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// The inverse: words with blanks or quotes are quoted.
std::string JoinCommandLine(const std::vector<std::string>& words);

// Starts the command line's program (looked up in PATH when it has no "/")
// in `workingDirectory`, in a session of its own. Returns whether it started;
// `lastError` receives the system's error number (0 on success).
bool RunAndForgetProcess(const std::string& commandLine, const std::string& workingDirectory,
                         int& lastError);

// Opens a URL in the user's default browser (xdg-open).
bool OpenUrl(const std::string& url);

// The path of the running program.
std::string ProgramPath();

}  // namespace qev::platform
