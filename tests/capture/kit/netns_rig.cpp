#include "tests/capture/kit/netns_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace qev::test {

namespace {

int Shell(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitForText(const std::string& path, const std::string& text, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ReadFile(path).find(text) != std::string::npos;
}

NetnsRig::NetnsRig() {
  if (geteuid() != 0) {
    unavailable_ = "rig tests need root";
    return;
  }
  std::random_device rd;
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "%06x", rd() & 0xFFFFFF);
  engineNs = std::string("qle") + suffix;
  consoleNs = std::string("qlc") + suffix;
  engineIf = std::string("qve") + suffix;
  consoleIf = std::string("qvc") + suffix;

  char tmpl[] = "/tmp/qevrigXXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    unavailable_ = "no temporary directory";
    return;
  }
  dir_ = tmpl;
  chmod(dir_.c_str(), 0777);

  for (const std::string& ns : {engineNs, consoleNs}) {
    std::string out;
    if (Shell("ip netns add " + ns, &out) != 0) {
      unavailable_ = "ip netns add failed: " + out;
      return;
    }
    namespaces_.push_back(ns);
    Shell("ip -n " + ns + " link set lo up");
  }
  const char* steps[] = {
      "ip link add {E} netns {EN} type veth peer name {C} netns {CN}",
      "ip -n {EN} link set {E} mtu 2000",
      "ip -n {CN} link set {C} mtu 2000",
      "ip netns exec {EN} sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
      "ip netns exec {CN} sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
      "ip -n {EN} link set {E} up",
      "ip -n {CN} link set {C} up",
  };
  for (std::string step : steps) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{EN}", engineNs},
                              {"{CN}", consoleNs}, {"{E}", engineIf}, {"{C}", consoleIf}}) {
      for (std::size_t at; (at = step.find(key)) != std::string::npos;) step.replace(at, key.size(), value);
    }
    std::string out;
    if (Shell(step, &out) != 0) {
      unavailable_ = step + ": " + out;
      return;
    }
  }
}

NetnsRig::~NetnsRig() {
  for (pid_t pid : started_) Stop(pid);
  for (const std::string& ns : namespaces_) Shell("ip netns del " + ns);
  if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
}

int NetnsRig::Run(const std::string& ns, const std::string& command, std::string* output) {
  return Shell("ip netns exec " + ns + " sh -c " + Quote(command), output);
}

pid_t NetnsRig::Start(const std::string& ns, const std::vector<std::string>& argv,
                      const std::string& outputFile) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    std::vector<std::string> all = {"ip", "netns", "exec", ns};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : all) args.push_back(a.data());
    args.push_back(nullptr);
    execvp("ip", args.data());
    _exit(127);
  }
  if (pid > 0) started_.push_back(pid);
  return pid;
}

void NetnsRig::Stop(pid_t pid) {
  bool known = false;
  for (auto it = started_.begin(); it != started_.end(); ++it) {
    if (*it == pid) {
      started_.erase(it);
      known = true;
      break;
    }
  }
  if (!known || pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace qev::test
