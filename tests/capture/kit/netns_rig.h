#pragma once
// The capture rig: an "engine" namespace and a "console" namespace joined
// by one veth pair, each holding only lo and its veth end (MTU 2000, no
// IPv6, so the only frames on the pair are the test's), and a fresh folder
// for the test's files. Everything goes with the rig.

#include "tests/support/netns.h"

#include <memory>
#include <string>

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

  // A folder for the test's files that anyone may write, removed with the rig.
  const std::string& dir() const { return dir_; }

  std::unique_ptr<Netns> engineNs, consoleNs;
  std::string engineIf, consoleIf;

 private:
  std::string Build();

  std::string unavailable_;
  std::string dir_;
};

}  // namespace qev::test
