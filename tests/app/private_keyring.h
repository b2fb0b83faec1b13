#pragma once
// A private Secret Service for the credential tests: the test program runs
// itself again under its own D-Bus session bus with a gnome-keyring-daemon
// whose keyrings live in a temporary home, so no test ever reads or writes
// the keyring of the user who runs the tests.

#include <map>
#include <string>
#include <vector>

namespace qev::test {

// The test program's main: re-runs the program inside a private session
// (unless already inside one), starts the keyring daemon there, runs the
// tests, and ends the daemon.
int PrivateKeyringMain(int argc, char** argv);

struct ChildResult {
  int exitCode = -1;      // -1: killed or did not end in time
  std::string output;     // standard output
};

// Runs this test program again with `args`, the environment changed by `env`
// (an empty value removes the variable), and a hang guard of `limitSeconds`.
// With `ownBus`, the child gets a fresh D-Bus session bus of its own (but no
// keyring daemon).
ChildResult RunSelf(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, bool ownBus,
                    int limitSeconds);

// Handles the program's helper modes (used by RunSelf's children). Returns
// true and sets `exitCode` when argv asked for one.
bool RunHelperMode(int argc, char** argv, int& exitCode);

}  // namespace qev::test
