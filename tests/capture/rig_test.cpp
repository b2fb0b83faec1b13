// The capture side against real clients: a console stand-in in its own
// network namespace at the far end of a veth, with a Wii U's MAC, asks for
// an address with busybox udhcpc, ARPs for its gateway with arping and asks
// the connection-test name with dig. The engine's side captures with libpcap
// in a second namespace. Nothing leaves the two namespaces.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

#include "tests/capture/kit/netns_rig.h"

namespace qev::test {
namespace {

const std::string kHelper = QEV_RIG_HELPER;
const char* const kConsoleMac = "00:1f:32:0a:0b:0c";

class LanRig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig.unavailable().empty()) GTEST_SKIP() << rig.unavailable();
    ASSERT_EQ(rig.consoleNs->Run("ip link set dev " + rig.consoleIf + " address " + kConsoleMac), 0);
    ASSERT_EQ(rig.engineNs->Run("cat /sys/class/net/" + rig.engineIf + "/address", &engineMac), 0);
    engineMac = engineMac.substr(0, 17);
    output = rig.dir() + "/engine.out";
    engine = std::make_unique<Process>(rig.engineNs->Name(),
                                       std::vector<std::string>{kHelper, "capture", rig.engineIf, rig.dir()},
                                       std::map<std::string, std::string>{}, output);
    ASSERT_TRUE(WaitForText(output, "ready", std::chrono::seconds(10))) << ReadFile(output);
  }

  std::string Log() { return ReadFile(rig.dir() + "/qevengine.log"); }

  NetnsRig rig;
  std::string engineMac;
  std::string output;
  std::unique_ptr<Process> engine;
};

TEST_F(LanRig, ConsoleGetsItsAddressGatewayAndConnectionTestAnswers) {
  // udhcpc's event script records what it was given and applies the address.
  const std::string lease = rig.dir() + "/lease";
  const std::string script = rig.dir() + "/event.sh";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
         "case \"$1\" in bound|renew)\n"
         "  echo \"ip=$ip mask=$mask subnet=$subnet router=$router dns=$dns lease=$lease "
         "serverid=$serverid domain=$domain\" > "
      << lease
      << "\n"
         "  ip addr add $ip/$mask dev $interface ;;\n"
         "esac\n"
         "exit 0\n";
  }
  chmod(script.c_str(), 0755);
  std::string out;
  ASSERT_EQ(rig.consoleNs->Run("udhcpc -i " + rig.consoleIf + " -f -q -n -t 4 -T 1 -s " + script, &out), 0)
      << out << ReadFile(output);
  EXPECT_EQ(ReadFile(lease),
            "ip=10.254.11.12 mask=16 subnet=255.255.0.0 router=10.254.0.1 dns=10.254.0.1 "
            "lease=4294967295 serverid=10.254.0.1 domain=selvo-qev\n");

  // The gateway address answers ARP with the engine adapter's address.
  ASSERT_EQ(rig.consoleNs->Run("arping -c 1 -w 3 -i " + rig.consoleIf + " 10.254.0.1", &out), 0) << out;
  EXPECT_NE(out.find(engineMac), std::string::npos) << out << " " << engineMac;
  EXPECT_NE(out.find("(10.254.0.1)"), std::string::npos) << out;

  // The connection-test name resolves to two addresses of the gateway.
  ASSERT_EQ(rig.consoleNs->Run("dig @10.254.0.1 ctest.selvo-qev.net A +tries=2 +time=2 +noall +answer", &out), 0)
      << out;
  std::istringstream lines(out);
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string name, ttl, cls, type, data;
    f >> name >> ttl >> cls >> type >> data;
    answers.push_back(name + " " + ttl + " " + type + " " + data);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "ctest.selvo-qev.net. 540 CNAME ctest.edge.selvo-qev.net.",
                         "ctest.edge.selvo-qev.net. 60 CNAME e1.cdn.selvo-qev.net.",
                         "e1.cdn.selvo-qev.net. 60 A 10.254.0.1",
                         "e1.cdn.selvo-qev.net. 60 A 10.254.0.1"}))
      << out;

  // The console's own frames went on to the peers; the DHCP ones did not.
  std::string engineOut = ReadFile(output);
  EXPECT_NE(engineOut.find("forward C "), std::string::npos) << engineOut;
}

TEST_F(LanRig, FramesLongerThanAPoolBufferAreDiscarded) {
  struct Case {
    int length;
    std::string expect;
    bool inOutput;
  } cases[] = {
      {1700, "Discarding 1700 byte packet: No available buffer of that size", false},
      {1600, "forward C 1602", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string out;
    ASSERT_EQ(rig.consoleNs->Run(
                  kHelper + " send " + rig.consoleIf + " " + std::to_string(c.length) + " " + kConsoleMac, &out),
              0)
        << out;
    const std::string file = c.inOutput ? output : rig.dir() + "/qevengine.log";
    EXPECT_TRUE(WaitForText(file, c.expect, std::chrono::seconds(5))) << ReadFile(file);
  }
  EXPECT_EQ(ReadFile(output).find("forward C 1702"), std::string::npos);
}

TEST_F(LanRig, BurstOfFramesArrivesWhole) {
  // More frames back to back than the capture ring of a default-sized
  // buffer holds in immediate mode.
  std::string out;
  ASSERT_EQ(rig.consoleNs->Run(kHelper + " send " + rig.consoleIf + " 1514 " + kConsoleMac + " 400", &out), 0) << out;
  auto forwarded = [&] {
    std::string text = ReadFile(output);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("forward C 1516", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (int i = 0; i < 250 && forwarded() < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(forwarded(), 400u);
}

TEST(LanRigRights, CaptureWithoutRightsGivesTheAdvice) {
  NetnsRig rig;
  if (!rig.unavailable().empty()) GTEST_SKIP() << rig.unavailable();
  std::string out;
  int status = rig.engineNs->Run(
      "setpriv --reuid=65534 --regid=65534 --clear-groups " + kHelper + " capture " + rig.engineIf + " " + rig.dir(),
      &out);
  EXPECT_EQ(status, 255) << out;
  EXPECT_NE(out.find("Insufficient privileges when accessing network adapters. Please run as "
                     "root (sudo) or grant cap_net_admin capability to the engine with:\n"
                     "setcap cap_net_raw,cap_net_admin=eip " + kHelper + "\nID_ERROR_14\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace qev::test
