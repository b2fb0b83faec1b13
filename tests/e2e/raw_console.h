#pragma once
// A console stand-in: an AF_PACKET socket on the console end (con0) of a
// home's LAN, opened inside the console's namespace. It sends whole Ethernet
// frames and looks for a given frame among those that arrive.

#include "tests/support/netns.h"

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qev::e2e {

using Frame = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;
using Ip = std::array<std::uint8_t, 4>;

inline Mac ParseMac(const std::string& text) {
  Mac m{};
  unsigned b[6] = {};
  std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  for (int i = 0; i < 6; ++i) m[i] = static_cast<std::uint8_t>(b[i]);
  return m;
}

// Twelve upper-case hexadecimal digits, the form UI lines carry.
inline std::string MacDigits(const Mac& m) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

inline const Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// An Ethernet frame carrying one UDP datagram over IPv4 (header checksum
// filled, UDP checksum left 0 as consoles' game traffic often does).
inline Frame UdpFrame(const Mac& dst, const Mac& src, const Ip& from, const Ip& to, std::uint16_t sport,
                      std::uint16_t dport, const std::string& payload) {
  Frame f;
  f.insert(f.end(), dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(0x08);
  f.push_back(0x00);
  const std::size_t ipLength = 20 + 8 + payload.size();
  const std::uint8_t ip[20] = {0x45, 0, std::uint8_t(ipLength >> 8), std::uint8_t(ipLength), 0x12, 0x34, 0, 0, 64, 17,
                               0, 0, from[0], from[1], from[2], from[3], to[0], to[1], to[2], to[3]};
  f.insert(f.end(), ip, ip + 20);
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  f[14 + 10] = std::uint8_t(~sum >> 8);
  f[14 + 11] = std::uint8_t(~sum);
  const std::size_t udpLength = 8 + payload.size();
  const std::uint8_t udp[8] = {std::uint8_t(sport >> 8), std::uint8_t(sport), std::uint8_t(dport >> 8),
                               std::uint8_t(dport),      std::uint8_t(udpLength >> 8), std::uint8_t(udpLength),
                               0, 0};
  f.insert(f.end(), udp, udp + 8);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

class RawConsole {
 public:
  RawConsole(const std::string& netns, const std::string& ifname = "con0") {
    test::InNamespace inside(netns);
    if (!inside.Ok()) return;
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0) return;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(ifname.c_str()));
    ifindex_ = at.sll_ifindex;
    ok_ = ifindex_ > 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~RawConsole() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConsole(const RawConsole&) = delete;
  RawConsole& operator=(const RawConsole&) = delete;

  bool Ok() const { return ok_; }

  void Send(const Frame& frame) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex_;
    to.sll_halen = 6;
    std::copy(frame.begin(), frame.begin() + 6, to.sll_addr);
    ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // True when a frame equal to `frame` byte for byte arrives within
  // `timeout`; the console's own outgoing frames do not count.
  bool Receive(const Frame& frame, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const auto next = Next(left);
      if (!next) return false;
      if (*next == frame) return true;
    }
  }

  // The next frame that arrives within `timeout`, whatever it is; the
  // console's own outgoing frames do not count.
  std::optional<Frame> Next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return std::nullopt;
      std::uint8_t buffer[2048];
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      return Frame(buffer, buffer + n);
    }
  }

 private:
  int fd_ = -1;
  int ifindex_ = 0;
  bool ok_ = false;
};

// Sends `frame` from one console once a second until the other console
// receives it unchanged or `timeout` passes. Engines ignore their LAN for a
// few seconds after starting or entering an arena, and contacts come online
// in their own time, so the first frames may rightly go nowhere.
inline bool Crosses(RawConsole& from, const Frame& frame, RawConsole& to,
                    std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    from.Send(frame);
    if (to.Receive(frame, std::chrono::seconds(1))) return true;
  }
  return false;
}

}  // namespace qev::e2e
