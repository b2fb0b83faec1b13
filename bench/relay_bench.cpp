// Console-to-console delivery over whatever joins two console namespaces: the
// engines' relay, a plain kernel bridge or another tunnel. Console A sends
// Xbox 360 system-link frames (IPv4 UDP 3074 -> 3074) at a series of offered
// rates; console B receives them and reports frames per second delivered,
// loss and one-way latency. Both consoles are raw sockets on `con0` of their
// own network namespace, opened from this one process by entering each
// namespace in turn, so both ends read the same clock.
//
// With --fanout-ns it measures an arena instead: every console listed
// broadcasts at each offered rate at once, and each counts the frames it gets
// from every other one.
//
// Usage (root): relay_bench --tx-ns NS_A --rx-ns NS_B [options]
//               relay_bench --fanout-ns NS,NS,... [options]
//   --dev NAME        console interface in both namespaces (con0)
//   --dst KIND        broadcast (default) or directed (to console B's MAC)
//   --sizes LIST      frame sizes in bytes, without the check sequence (60,1500)
//   --rates LIST      offered frames per second, 0 = as fast as A can send
//                     (1000,5000,10000,20000,50000,0)
//   --seconds S       sending time per step (3)
//   --label TEXT      first column of every result line
//   --warmup S        how long to wait for the path to carry frames both ways (40)
//   --latencies FILE  also write every frame's "size offered seq sent_ns latency_ns"
//                     (for finding when a path stalls)
//   --count-ns LIST   namespaces whose UDP receive-queue overflows are counted
//                     per step (the relaying programs' sockets), comma-separated
//   --cpu-pids A,B    the programs carrying the path on A's side and on B's
//                     (the engines): their CPU time per frame is reported;
//                     with --fanout-ns one pid per console, in the same order
//
// Prints one tab-separated line per size and rate:
//   label size offered sent received delivered_fps loss_pct p50_us p99_us max_us
//   duplicates udp_overflows console_drops cpu_a_us cpu_b_us
// (console_drops: frames console B's own socket had no room for, so lost by
// the measurement rather than by the path; cpu_a_us: CPU microseconds program
// A used per frame console A sent, cpu_b_us: program B per frame console B
// got, "-" without --cpu-pids or when the program ended).
// With --fanout-ns (--dst, --count-ns and --latencies do not apply; rates
// are per console, none 0), one line per size, rate and receiving console:
//   label size offered console expected delivered loss_pct worst_loss_pct
//   duplicates console_drops cpu_core
// (console: its namespace; expected: frames the others sent; worst_loss_pct:
// the loss from the one other console it heard worst; cpu_core: CPU time of
// its program over the sending window, as a fraction of one core).
// Returns 0 whatever the figures are; 2 when the path never carried a
// frame (in fan-out, between some two consoles), 1 on a usage or setup error.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kSystemLinkPort = 3074;
constexpr std::size_t kHeaders = 14 + 20 + 8;  // Ethernet, IPv4, UDP
// Payload: tag, sequence number, send time; fits the 18 bytes a 60-byte
// frame leaves.
constexpr std::size_t kPayload = 4 + 4 + 8;
constexpr std::size_t kMaxFrame = 1514;
constexpr std::uint32_t kHelloSeq = 0xffffffffu;

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(std::int64_t t) {
  timespec ts{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SleepMs(int ms) { SleepUntilNs(NowNs() + std::int64_t(ms) * 1000000); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "relay_bench: %s%s%s\n", what.c_str(), errno ? ": " : "", errno ? std::strerror(errno) : "");
  std::exit(1);
}

std::vector<long> ParseList(const std::string& text) {
  std::vector<long> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    long v = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end || v < 0) Fail("bad number in list: " + text);
    out.push_back(v);
  }
  return out;
}

// One console: a raw socket on its interface, opened inside its namespace.
struct Console {
  int fd = -1;
  std::uint8_t mac[6] = {};
  std::uint32_t ip = 0;  // host order
};

Console OpenConsole(const std::string& ns, const std::string& dev) {
  int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (self < 0 || target < 0) Fail("cannot open network namespace " + ns);
  if (setns(target, CLONE_NEWNET) != 0) Fail("cannot enter network namespace " + ns);

  Console c;
  c.fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (c.fd < 0) Fail("AF_PACKET socket in " + ns);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", dev.c_str());
  if (ioctl(c.fd, SIOCGIFHWADDR, &ifr) != 0) Fail("no interface " + dev + " in " + ns);
  std::memcpy(c.mac, ifr.ifr_hwaddr.sa_data, 6);
  unsigned ifindex = if_nametoindex(dev.c_str());
  if (ifindex == 0) Fail("no interface " + dev + " in " + ns);
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_IP);
  ll.sll_ifindex = static_cast<int>(ifindex);
  if (bind(c.fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) Fail("bind to " + dev + " in " + ns);
  // A deep receive queue, so that what is lost is lost on the path under
  // test and not in this reader while it is descheduled.
  int size = 64 * 1024 * 1024;
  if (setsockopt(c.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  int on = 1;
  setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  // The address a console of this family holds: 10.252.M4.M5.
  c.ip = (10u << 24) | (252u << 16) | (std::uint32_t(c.mac[4]) << 8) | c.mac[5];

  if (setns(self, CLONE_NEWNET) != 0) Fail("cannot return to the own network namespace");
  close(self);
  close(target);
  return c;
}

std::uint16_t Checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += (std::uint32_t(p[i]) << 8) | p[i + 1];
  if (n & 1) sum += std::uint32_t(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void Put16(std::uint8_t* p, std::uint16_t v) { p[0] = v >> 8; p[1] = v & 0xff; }
void Put32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (24 - 8 * i)) & 0xff; }
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t Get32(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// A system-link frame from `from` to `toMac` with the payload fields zeroed.
std::vector<std::uint8_t> MakeFrame(const Console& from, const std::uint8_t* toMac, std::uint32_t toIp, std::size_t size) {
  std::vector<std::uint8_t> f(size, 0);
  std::memcpy(&f[0], toMac, 6);
  std::memcpy(&f[6], from.mac, 6);
  Put16(&f[12], ETH_P_IP);
  std::uint8_t* ip = &f[14];
  ip[0] = 0x45;
  Put16(ip + 2, static_cast<std::uint16_t>(size - 14));
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  Put32(ip + 12, from.ip);
  Put32(ip + 16, toIp);
  Put16(ip + 10, Checksum(ip, 20));
  std::uint8_t* udp = ip + 20;
  Put16(udp, kSystemLinkPort);
  Put16(udp + 2, kSystemLinkPort);
  Put16(udp + 4, static_cast<std::uint16_t>(size - 34));
  for (std::size_t i = kHeaders + kPayload; i < size; ++i) f[i] = static_cast<std::uint8_t>(i);
  return f;
}

void Stamp(std::vector<std::uint8_t>& f, std::uint32_t tag, std::uint32_t seq, std::int64_t t) {
  std::uint8_t* p = &f[kHeaders];
  Put32(p, tag);
  Put32(p + 4, seq);
  std::uint64_t u = static_cast<std::uint64_t>(t);
  Put32(p + 8, static_cast<std::uint32_t>(u >> 32));
  Put32(p + 12, static_cast<std::uint32_t>(u));
}

// One received frame of ours: tag, sequence number, latency.
struct Arrival {
  std::uint32_t tag = 0, seq = 0;
  std::int64_t sentAt = 0, receivedAt = 0;
};

// Reads one frame, waiting at most `timeoutMs`; false when none came or the
// frame is not one of ours (sent by this console, not system link, too short).
bool Receive(const Console& c, int timeoutMs, Arrival& a) {
  std::uint8_t buf[kMaxFrame + 64];
  sockaddr_ll from{};
  iovec iov{buf, sizeof buf};
  alignas(cmsghdr) char control[128];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(c.fd, &msg, MSG_DONTWAIT);
  if (n < 0) {
    // Poll only when the queue is empty: under load the reader then costs
    // one system call per frame.
    pollfd pfd{c.fd, POLLIN, 0};
    if (errno != EAGAIN || poll(&pfd, 1, timeoutMs) <= 0) return false;
    msg.msg_namelen = sizeof from;
    msg.msg_controllen = sizeof control;
    n = recvmsg(c.fd, &msg, MSG_DONTWAIT);
    if (n < 0) return false;
  }
  std::int64_t at = 0;
  for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(cm), sizeof ts);
      at = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
  }
  if (at == 0) at = NowNs();
  if (from.sll_pkttype == PACKET_OUTGOING) return false;
  if (static_cast<std::size_t>(n) < kHeaders + kPayload) return false;
  if (Get16(buf + 12) != ETH_P_IP || buf[23] != IPPROTO_UDP) return false;
  if (Get16(buf + 34) != kSystemLinkPort || Get16(buf + 36) != kSystemLinkPort) return false;
  const std::uint8_t* p = buf + kHeaders;
  a.tag = Get32(p);
  a.seq = Get32(p + 4);
  a.sentAt = static_cast<std::int64_t>((std::uint64_t(Get32(p + 8)) << 32) | Get32(p + 12));
  a.receivedAt = at;
  return true;
}

bool Send(const Console& c, const std::vector<std::uint8_t>& f) {
  return send(c.fd, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size());
}

// Waits until the path carries frames both ways: some paths learn where a
// console is only from its own frames (a bridge, a relay that records the
// consoles behind each peer) and some start forwarding only a while after
// they are set up.
bool WarmUp(const Console& a, const Console& b, std::uint32_t tag, int seconds) {
  const std::uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  auto fromA = MakeFrame(a, bcast, 0x0afcffff, 60);
  auto fromB = MakeFrame(b, bcast, 0x0afcffff, 60);
  bool aHeard = false, bHeard = false;
  std::int64_t end = NowNs() + std::int64_t(seconds) * 1000000000;
  while (NowNs() < end && !(aHeard && bHeard)) {
    Stamp(fromA, tag, kHelloSeq, NowNs());
    Stamp(fromB, tag, kHelloSeq, NowNs());
    Send(a, fromA);
    Send(b, fromB);
    std::int64_t until = NowNs() + 200000000;
    Arrival got;
    while (NowNs() < until) {
      if (Receive(b, 20, got) && got.tag == tag) bHeard = true;
      if (Receive(a, 0, got) && got.tag == tag) aHeard = true;
    }
  }
  return aHeard && bHeard;
}

// Reads until `timeoutMs` pass without a frame.
void Drain(const Console& c, int quietMs) {
  Arrival got;
  while (Receive(c, quietMs, got)) {
  }
}

// Datagrams dropped because a UDP socket's receive queue was full, summed
// over the namespaces `fds` are open on.
std::uint64_t UdpOverflows(const std::vector<int>& fds) {
  std::uint64_t total = 0;
  int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  for (int fd : fds) {
    if (setns(fd, CLONE_NEWNET) != 0) continue;
    FILE* f = std::fopen("/proc/thread-self/net/snmp", "r");
    if (!f) continue;
    char names[1024], values[1024];
    while (std::fgets(names, sizeof names, f) && std::fgets(values, sizeof values, f)) {
      if (std::strncmp(names, "Udp:", 4) != 0) continue;
      std::stringstream n(names), v(values);
      std::string name, value;
      while (n >> name && v >> value)
        if (name == "RcvbufErrors") total += std::strtoull(value.c_str(), nullptr, 10);
      break;
    }
    std::fclose(f);
  }
  if (self >= 0) {
    setns(self, CLONE_NEWNET);
    close(self);
  }
  return total;
}

// Frames the console's socket dropped since the last call (reading the
// statistics resets them).
std::uint64_t ConsoleDrops(const Console& c) {
  tpacket_stats st{};
  socklen_t len = sizeof st;
  if (getsockopt(c.fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0) return 0;
  return st.tp_drops;
}

// CPU time a program has used, all its threads together, in ns; -1 once it
// has ended. The kernel's per-process CPU clock keeps the time of threads
// that ended too, so a worker thread that comes and goes within a step is
// still counted (summing /proc/PID/task/*/schedstat would lose it).
std::int64_t CpuNs(pid_t pid) {
  clockid_t clock;
  timespec ts;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::vector<std::int64_t> CpuNs(const std::vector<pid_t>& pids) {
  std::vector<std::int64_t> out;
  for (pid_t pid : pids) out.push_back(CpuNs(pid));
  return out;
}

// CPU ns used between two samples, -1 when either is missing.
std::int64_t CpuUsed(const std::vector<std::int64_t>& before, const std::vector<std::int64_t>& after, std::size_t i) {
  if (i >= before.size() || i >= after.size() || before[i] < 0 || after[i] < 0) return -1;
  return after[i] - before[i];
}

std::string PerFrameUs(std::int64_t ns, std::uint64_t frames) {
  if (ns < 0 || frames == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ns / 1000.0 / double(frames));
  return text;
}

struct Step {
  std::size_t size = 0;
  long rate = 0;  // frames per second offered, 0 = as fast as possible
  std::uint32_t tag = 0;
  // Filled by the sender.
  std::uint64_t sent = 0, sendErrors = 0;
  std::int64_t firstSend = 0, lastSend = 0;
  std::atomic<bool> sending{true};
  // Filled by the receiver.
  std::vector<std::int64_t> latencies;
  std::vector<std::pair<std::uint32_t, std::int64_t>> sentAt;  // with --latencies only
  bool keepSentAt = false;
  std::vector<bool> seen;
  std::uint64_t duplicates = 0;
  std::int64_t lastReceive = 0;
  // The carrying programs' CPU time as sending starts and once the path has
  // gone quiet after it: the step's work without the receiver's second of
  // silence, in which an idle program's housekeeping would be counted too.
  std::vector<pid_t> cpuPids;
  std::vector<std::int64_t> cpuStart, cpuEnd;
};

void Sender(const Console& a, const std::uint8_t* dstMac, std::uint32_t dstIp, double seconds, Step& s) {
  auto frame = MakeFrame(a, dstMac, dstIp, s.size);
  const std::int64_t duration = static_cast<std::int64_t>(seconds * 1e9);
  const std::int64_t start = NowNs();
  s.firstSend = start;
  std::uint32_t seq = 0;
  if (s.rate > 0) {
    const std::uint64_t total = static_cast<std::uint64_t>(seconds * s.rate);
    const double period = 1e9 / s.rate;
    while (seq < total) {
      std::int64_t now = NowNs();
      // Everything due by now goes out at once; the sleep between bursts
      // leaves the processor to the path under test.
      while (seq < total && start + std::int64_t(seq * period) <= now) {
        Stamp(frame, s.tag, seq, NowNs());
        if (Send(a, frame)) ++s.sent; else ++s.sendErrors;
        ++seq;
      }
      if (seq < total) SleepUntilNs(start + std::int64_t(seq * period));
    }
  } else {
    for (;;) {
      std::int64_t now = NowNs();
      if (now - start >= duration) break;
      for (int i = 0; i < 64; ++i) {
        Stamp(frame, s.tag, seq, NowNs());
        if (Send(a, frame)) ++s.sent; else ++s.sendErrors;
        ++seq;
      }
    }
  }
  s.lastSend = NowNs();
  s.sending = false;
}

void Receiver(const Console& b, Step& s) {
  Arrival got;
  std::int64_t quietSince = 0;
  for (;;) {
    if (Receive(b, 20, got)) {
      quietSince = 0;  // a late frame: the CPU sample is taken again when it goes quiet
      if (got.tag != s.tag || got.seq == kHelloSeq) continue;  // late frames of an earlier step
      if (got.seq >= s.seen.size()) s.seen.resize(std::max<std::size_t>(got.seq + 1, s.seen.size() * 2));
      if (s.seen[got.seq]) {
        ++s.duplicates;
        continue;
      }
      s.seen[got.seq] = true;
      s.latencies.push_back(got.receivedAt - got.sentAt);
      if (s.keepSentAt) s.sentAt.emplace_back(got.seq, got.sentAt);
      s.lastReceive = got.receivedAt;
      continue;
    }
    if (s.sending) continue;
    // After the last frame went out, give the path a second of silence to
    // deliver what it still holds, then stop.
    std::int64_t now = NowNs();
    if (quietSince == 0) {
      quietSince = now;
      s.cpuEnd = CpuNs(s.cpuPids);
    }
    if (now - quietSince > 1000000000) break;
  }
}

double Percentile(std::vector<std::int64_t>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * (v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k] / 1000.0;
}

// What the command line asks for.
struct Options {
  std::string txNs, rxNs, dev = "con0", dst = "broadcast", label = "path";
  std::vector<std::string> fanout;  // console namespaces, with --fanout-ns
  std::vector<long> sizes = {60, 1500}, rates = {1000, 5000, 10000, 20000, 50000, 0};
  double seconds = 3;
  int warmup = 40;
  std::vector<int> counted;
  std::vector<pid_t> cpuPids;
  std::FILE* latencyFile = nullptr;
};

std::vector<std::string> ParseNames(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (i + 1 >= argc) Fail("missing value after " + k);
    std::string v = argv[++i];
    if (k == "--tx-ns") o.txNs = v;
    else if (k == "--rx-ns") o.rxNs = v;
    else if (k == "--fanout-ns") o.fanout = ParseNames(v);
    else if (k == "--dev") o.dev = v;
    else if (k == "--dst") o.dst = v;
    else if (k == "--sizes") o.sizes = ParseList(v);
    else if (k == "--rates") o.rates = ParseList(v);
    else if (k == "--seconds") o.seconds = std::atof(v.c_str());
    else if (k == "--label") o.label = v;
    else if (k == "--warmup") o.warmup = std::atoi(v.c_str());
    else if (k == "--latencies") {
      o.latencyFile = std::fopen(v.c_str(), "w");
      if (!o.latencyFile) Fail("cannot write " + v);
    }
    else if (k == "--count-ns") {
      for (const std::string& ns : ParseNames(v)) {
        int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail("cannot open network namespace " + ns);
        o.counted.push_back(fd);
      }
    }
    else if (k == "--cpu-pids") {
      for (long pid : ParseList(v)) o.cpuPids.push_back(static_cast<pid_t>(pid));
    }
    else Fail("unknown option " + k);
  }
  errno = 0;
  if (o.fanout.empty()) {
    if (o.txNs.empty() || o.rxNs.empty())
      Fail("usage: relay_bench --tx-ns NS --rx-ns NS [options] | --fanout-ns NS,NS,... [options]");
    if (o.dst != "broadcast" && o.dst != "directed") Fail("--dst is broadcast or directed");
    if (!o.cpuPids.empty() && o.cpuPids.size() != 2) Fail("--cpu-pids takes two pids, A's and B's");
  } else {
    if (o.fanout.size() < 2 || o.fanout.size() > 255) Fail("--fanout-ns takes 2 to 255 namespaces");
    if (!o.cpuPids.empty() && o.cpuPids.size() != o.fanout.size())
      Fail("--cpu-pids takes one pid per --fanout-ns namespace");
    for (long r : o.rates)
      if (r == 0) Fail("fan-out rates are frames per second per console, not 0");
  }
  if (o.seconds <= 0) Fail("--seconds must be positive");
  for (long s : o.sizes)
    if (s < static_cast<long>(kHeaders + kPayload) || s > static_cast<long>(kMaxFrame)) Fail("frame sizes are 60 to 1514 bytes");
  return o;
}

// Console A to console B, one step per size and rate.
int RunPair(const Options& o) {
  Console a = OpenConsole(o.txNs, o.dev);
  Console b = OpenConsole(o.rxNs, o.dev);
  const std::uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const std::uint8_t* dstMac = o.dst == "broadcast" ? bcast : b.mac;
  const std::uint32_t dstIp = o.dst == "broadcast" ? 0x0afcffffu : b.ip;
  const std::string& label = o.label;

  const std::uint32_t run = std::random_device{}() & 0xffff0000u;
  std::fprintf(stderr, "relay_bench: %s: waiting for the path to carry frames both ways\n", label.c_str());
  const std::int64_t waitStart = NowNs();
  if (!WarmUp(a, b, run, o.warmup)) {
    std::fprintf(stderr, "relay_bench: %s: no frame crossed within %d s\n", label.c_str(), o.warmup);
    return 2;
  }
  // What a path needs before it carries anything (a handshake, learning
  // where the consoles are) is a figure too.
  std::fprintf(stderr, "relay_bench: %s: frames crossed both ways after %.1f s\n", label.c_str(),
               (NowNs() - waitStart) / 1e9);
  Drain(a, 300);
  Drain(b, 300);

  std::printf("# label\tsize\toffered\tsent\treceived\tdelivered_fps\tloss_pct\tp50_us\tp99_us\tmax_us\tduplicates\tudp_overflows\tconsole_drops\tcpu_a_us\tcpu_b_us\n");
  std::uint32_t stepNo = 0;
  for (long size : o.sizes) {
    for (long rate : o.rates) {
      Step s;
      s.size = static_cast<std::size_t>(size);
      s.rate = rate;
      s.tag = run | ++stepNo;
      std::size_t expect = rate > 0 ? static_cast<std::size_t>(o.seconds * rate) + 1 : 1 << 20;
      s.latencies.reserve(expect);
      s.seen.resize(expect);
      s.keepSentAt = o.latencyFile != nullptr;
      s.cpuPids = o.cpuPids;
      const std::uint64_t overflowsBefore = UdpOverflows(o.counted);
      ConsoleDrops(b);
      std::thread rx(Receiver, std::cref(b), std::ref(s));
      SleepMs(50);
      s.cpuStart = CpuNs(o.cpuPids);
      Sender(a, dstMac, dstIp, o.seconds, s);
      rx.join();
      Drain(a, 100);
      const std::uint64_t overflows = UdpOverflows(o.counted) - overflowsBefore;
      const std::uint64_t consoleDrops = ConsoleDrops(b);

      std::uint64_t received = s.latencies.size();
      std::string offered = rate > 0 ? std::to_string(rate) : "max";
      if (o.latencyFile) {
        for (std::size_t i = 0; i < s.sentAt.size(); ++i)
          std::fprintf(o.latencyFile, "%ld\t%s\t%u\t%" PRId64 "\t%" PRId64 "\n", size, offered.c_str(), s.sentAt[i].first,
                       s.sentAt[i].second, s.latencies[i]);
        std::fflush(o.latencyFile);
      }
      std::int64_t span = std::max(s.lastSend, s.lastReceive) - s.firstSend;
      double delivered = span > 0 ? received * 1e9 / span : 0;
      double loss = s.sent ? 100.0 * (double(s.sent) - double(received)) / double(s.sent) : 0;
      double p50 = Percentile(s.latencies, 0.50), p99 = Percentile(s.latencies, 0.99);
      double mx = s.latencies.empty() ? 0 : *std::max_element(s.latencies.begin(), s.latencies.end()) / 1000.0;
      const std::string cpuA = PerFrameUs(CpuUsed(s.cpuStart, s.cpuEnd, 0), s.sent);
      const std::string cpuB = PerFrameUs(CpuUsed(s.cpuStart, s.cpuEnd, 1), received);
      std::printf("%s\t%ld\t%s\t%" PRIu64 "\t%" PRIu64 "\t%.0f\t%.2f\t%.1f\t%.1f\t%.1f\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64
                  "\t%s\t%s\n",
                  label.c_str(), size, offered.c_str(), s.sent, received, delivered, loss, p50, p99, mx, s.duplicates,
                  overflows, consoleDrops, cpuA.c_str(), cpuB.c_str());
      std::fflush(stdout);
      if (s.sendErrors)
        std::fprintf(stderr, "relay_bench: %s: %ld bytes at %s/s: %" PRIu64 " sends refused by console A's socket\n",
                     label.c_str(), size, offered.c_str(), s.sendErrors);
    }
  }
  return 0;
}

// Fan-out: every console of an arena broadcasts at the same rate, and each
// counts the frames it gets from every other one. A frame's tag holds the
// run, the step and the sending console's number: run | step << 8 | sender.
constexpr std::uint32_t kSenderBits = 0xffu;

// Reads what the consoles' sockets hold, waiting at most `timeoutMs` for the
// first frame, and hands each frame of ours to handle(console number,
// arrival). False when nothing came.
template <class Handle>
bool ReceiveAny(const std::vector<Console>& cs, int timeoutMs, Handle handle) {
  std::vector<pollfd> pfds;
  for (const Console& c : cs) pfds.push_back(pollfd{c.fd, POLLIN, 0});
  if (poll(pfds.data(), pfds.size(), timeoutMs) <= 0) return false;
  Arrival got;
  for (std::size_t r = 0; r < cs.size(); ++r) {
    if (!(pfds[r].revents & POLLIN)) continue;
    // A bounded batch per console, so that none waits behind a busy one.
    for (int n = 0; n < 64 && Receive(cs[r], 0, got); ++n) handle(r, got);
  }
  return true;
}

// Waits until every console has heard every other one: each engine learns
// the consoles behind its peers from their frames.
bool FanoutWarmUp(const std::vector<Console>& cs, std::uint32_t run, int seconds) {
  const std::uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const std::size_t n = cs.size();
  std::vector<std::vector<std::uint8_t>> hellos;
  for (const Console& c : cs) hellos.push_back(MakeFrame(c, bcast, 0x0afcffff, 60));
  std::vector<std::vector<bool>> heard(n, std::vector<bool>(n, false));
  std::size_t missing = n * (n - 1);
  auto handle = [&](std::size_t r, const Arrival& got) {
    const std::size_t from = got.tag & kSenderBits;
    if ((got.tag & ~kSenderBits) != run || from >= n || from == r || heard[r][from]) return;
    heard[r][from] = true;
    --missing;
  };
  const std::int64_t end = NowNs() + std::int64_t(seconds) * 1000000000;
  while (missing > 0 && NowNs() < end) {
    for (std::size_t i = 0; i < n; ++i) {
      Stamp(hellos[i], run | static_cast<std::uint32_t>(i), kHelloSeq, NowNs());
      Send(cs[i], hellos[i]);
    }
    const std::int64_t until = NowNs() + 200000000;
    while (missing > 0 && NowNs() < until) ReceiveAny(cs, 20, handle);
  }
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t i = 0; i < n; ++i)
      if (i != r && !heard[r][i]) std::fprintf(stderr, "relay_bench: console %zu heard nothing from console %zu\n", r, i);
  return missing == 0;
}

struct FanoutStep {
  std::size_t size = 0;
  long rate = 0;       // frames per second each console offers
  std::uint32_t base = 0;  // run | step << 8
  std::uint64_t perConsole = 0;  // frames each console is to send
  // Filled by the sender.
  std::vector<std::uint64_t> sent;  // per console
  std::uint64_t sendErrors = 0;
  std::int64_t firstSend = 0, lastSend = 0;
  std::atomic<bool> sending{true};
  // Filled by the receiver, per receiving console [r] and sender [i].
  std::vector<std::vector<std::vector<bool>>> seen;
  std::vector<std::vector<std::uint64_t>> got;
  std::vector<std::uint64_t> duplicates;
};

void FanoutSender(const std::vector<Console>& cs, FanoutStep& s) {
  const std::uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const std::size_t n = cs.size();
  std::vector<std::vector<std::uint8_t>> frames;
  for (const Console& c : cs) frames.push_back(MakeFrame(c, bcast, 0x0afcffff, s.size));
  const double period = 1e9 / s.rate;
  const std::int64_t start = NowNs();
  s.firstSend = start;
  std::uint32_t seq = 0;
  while (seq < s.perConsole) {
    const std::int64_t now = NowNs();
    while (seq < s.perConsole && start + std::int64_t(seq * period) <= now) {
      // Each round starts at another console, so that none always goes first.
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (seq + k) % n;
        Stamp(frames[i], s.base | static_cast<std::uint32_t>(i), seq, NowNs());
        if (Send(cs[i], frames[i])) ++s.sent[i]; else ++s.sendErrors;
      }
      ++seq;
    }
    if (seq < s.perConsole) SleepUntilNs(start + std::int64_t(seq * period));
  }
  s.lastSend = NowNs();
  s.sending = false;
}

void FanoutReceiver(const std::vector<Console>& cs, FanoutStep& s) {
  const std::size_t n = cs.size();
  auto handle = [&](std::size_t r, const Arrival& a) {
    const std::size_t from = a.tag & kSenderBits;
    if ((a.tag & ~kSenderBits) != s.base || from >= n || from == r || a.seq >= s.perConsole) return;
    std::vector<bool>::reference seen = s.seen[r][from][a.seq];
    if (seen) {
      ++s.duplicates[r];
      return;
    }
    seen = true;
    ++s.got[r][from];
  };
  std::int64_t quietSince = 0;
  for (;;) {
    if (ReceiveAny(cs, 20, handle)) {
      quietSince = 0;
      continue;
    }
    if (s.sending) continue;
    const std::int64_t now = NowNs();
    if (quietSince == 0) quietSince = now;
    if (now - quietSince > 1000000000) break;
  }
}

// Every console broadcasting at each size and rate; one line per step and
// receiving console.
int RunFanout(const Options& o) {
  std::vector<Console> cs;
  for (const std::string& ns : o.fanout) cs.push_back(OpenConsole(ns, o.dev));
  const std::size_t n = cs.size();
  const std::uint32_t run = std::random_device{}() & 0xffff0000u;
  std::fprintf(stderr, "relay_bench: %s: waiting until each of %zu consoles hears every other\n", o.label.c_str(), n);
  if (!FanoutWarmUp(cs, run, o.warmup)) return 2;
  for (const Console& c : cs) Drain(c, 300);

  std::printf("# label\tsize\toffered\tconsole\texpected\tdelivered\tloss_pct\tworst_loss_pct\tduplicates\tconsole_drops\tcpu_core\n");
  std::uint32_t stepNo = 0;
  for (long size : o.sizes) {
    for (long rate : o.rates) {
      if (++stepNo > 0xff) Fail("too many fan-out steps");
      FanoutStep s;
      s.size = static_cast<std::size_t>(size);
      s.rate = rate;
      s.base = run | (stepNo << 8);
      s.perConsole = static_cast<std::uint64_t>(o.seconds * rate);
      s.sent.assign(n, 0);
      s.seen.assign(n, std::vector<std::vector<bool>>(n, std::vector<bool>(s.perConsole, false)));
      s.got.assign(n, std::vector<std::uint64_t>(n, 0));
      s.duplicates.assign(n, 0);
      for (const Console& c : cs) ConsoleDrops(c);
      std::thread rx(FanoutReceiver, std::cref(cs), std::ref(s));
      SleepMs(50);
      // The engines' CPU over the sending window alone: the load is steady
      // while every console sends, and nothing else runs in it.
      const std::vector<std::int64_t> cpuStart = CpuNs(o.cpuPids);
      FanoutSender(cs, s);
      const std::vector<std::int64_t> cpuEnd = CpuNs(o.cpuPids);
      rx.join();
      const std::int64_t window = s.lastSend - s.firstSend;

      for (std::size_t r = 0; r < n; ++r) {
        std::uint64_t expected = 0, delivered = 0;
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
          if (i == r) continue;
          expected += s.sent[i];
          delivered += s.got[r][i];
          if (s.sent[i]) worst = std::max(worst, 100.0 * (double(s.sent[i]) - double(s.got[r][i])) / double(s.sent[i]));
        }
        const double loss = expected ? 100.0 * (double(expected) - double(delivered)) / double(expected) : 0;
        const std::int64_t cpu = CpuUsed(cpuStart, cpuEnd, r);
        char core[32] = "-";
        if (cpu >= 0 && window > 0) std::snprintf(core, sizeof core, "%.3f", double(cpu) / double(window));
        std::printf("%s\t%ld\t%ld\t%s\t%" PRIu64 "\t%" PRIu64 "\t%.2f\t%.2f\t%" PRIu64 "\t%" PRIu64 "\t%s\n",
                    o.label.c_str(), size, rate, o.fanout[r].c_str(), expected, delivered, loss, worst,
                    s.duplicates[r], static_cast<std::uint64_t>(ConsoleDrops(cs[r])), core);
      }
      std::fflush(stdout);
      if (s.sendErrors)
        std::fprintf(stderr, "relay_bench: %s: %ld bytes at %ld/s: %" PRIu64 " sends refused by the consoles' sockets\n",
                     o.label.c_str(), size, rate, s.sendErrors);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  errno = 0;
  const Options o = ParseOptions(argc, argv);
  return o.fanout.empty() ? RunPair(o) : RunFanout(o);
}
