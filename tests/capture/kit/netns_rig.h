#pragma once
// Network namespaces for rig tests: an "engine" namespace and a "console"
// namespace joined by one veth pair, each holding only lo and its veth end.
// Names carry a random suffix; everything is deleted, and every process the
// rig started is ended, when the rig goes away.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qev::test {

class NetnsRig {
 public:
  NetnsRig();
  ~NetnsRig();
  NetnsRig(const NetnsRig&) = delete;
  NetnsRig& operator=(const NetnsRig&) = delete;

  // Empty when the rig stands; else why it could not be built (not root,
  // no namespaces), for GTEST_SKIP.
  const std::string& unavailable() const { return unavailable_; }

  // Runs `command` with sh inside namespace `ns`; returns its exit status,
  // its standard output and error in `output`.
  int Run(const std::string& ns, const std::string& command, std::string* output = nullptr);
  // Starts `argv` inside `ns` with its output going to `outputFile`.
  pid_t Start(const std::string& ns, const std::vector<std::string>& argv,
              const std::string& outputFile);
  // Ends a process started here (SIGTERM, then SIGKILL after 2 s).
  void Stop(pid_t pid);

  // A fresh directory for the test's files, removed with the rig.
  const std::string& dir() const { return dir_; }

  std::string engineNs, consoleNs, engineIf, consoleIf;

 private:
  std::string unavailable_;
  std::string dir_;
  std::vector<pid_t> started_;
  std::vector<std::string> namespaces_;
};

// Reads a whole file; empty when missing.
std::string ReadFile(const std::string& path);
// Waits up to `seconds` for `text` to appear in the file.
bool WaitForText(const std::string& path, const std::string& text, double seconds);

}  // namespace qev::test
