/*
 * Builds the rig in the constructor and keeps any failure as a reason string instead of throwing;
 * the destructor takes it down again. Build works in a fixed order: the namespace check, the
 * temporary folder, the two namespaces, then a veth pair. The pair is made in the engine namespace
 * with its peer moved into the console one, and each end is then set up.
 */
#include "tests/capture/kit/netns_rig.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace qev::test {

NetnsRig::NetnsRig() { unavailable_ = Build(); }

std::string NetnsRig::Build() {
  std::string why = NamespacesUnavailable();
  if (!why.empty()) return why;
  char tmpl[] = "/tmp/qevrigXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "no temporary directory";
  dir_ = tmpl;
  // The folder is opened to everyone, as dir() promises; a failure of chmod is ignored.
  chmod(dir_.c_str(), 0777);

  const std::string suffix = UniqueSuffix();
  engineIf = "qve" + suffix;
  consoleIf = "qvc" + suffix;
  engineNs = std::make_unique<Netns>("qle");
  consoleNs = std::make_unique<Netns>("qlc");
  if (!engineNs->Ok() || !consoleNs->Ok()) return "no namespaces";
  std::string out;
  if (engineNs->Run("ip link add " + engineIf + " type veth peer name " + consoleIf + " netns " + consoleNs->Name(),
                    &out) != 0)
    return "no veth pair: " + out;
  // IPv6 goes before the ends come up, or they would send its frames.
  for (auto [ns, ifName] : {std::pair{engineNs.get(), engineIf}, std::pair{consoleNs.get(), consoleIf}}) {
    if (ns->Run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 && ip link set " + ifName + " mtu 2000 && ip link set " +
                    ifName + " up",
                &out) != 0)
      return "veth end " + ifName + ": " + out;
  }
  return {};
}

NetnsRig::~NetnsRig() {
  // The namespaces go first, console then engine, and the folder is removed last, with any error
  // swallowed.
  consoleNs.reset();
  engineNs.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace qev::test
