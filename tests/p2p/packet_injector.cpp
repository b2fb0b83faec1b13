/*
 * Opens raw AF_PACKET sockets bound to one interface, which tests use to write Ethernet frames
 * onto it and to read frames back filtered by EtherType. PacketInjector and FrameReader each open
 * their own socket through OpenBound at construction and close it in their destructor. A failed
 * open leaves fd_ at -1.
 */
#include "tests/p2p/packet_injector.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qev::test {

namespace {

int OpenBound(const std::string& interfaceName) {
  // ETH_P_ALL in network byte order makes the socket see frames of every protocol on the bound
  // interface.
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) return -1;
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
  if (addr.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

PacketInjector::PacketInjector(const std::string& interfaceName) : fd_(OpenBound(interfaceName)) {}

PacketInjector::~PacketInjector() {
  if (fd_ >= 0) close(fd_);
}

void PacketInjector::InjectFrame(const std::uint8_t* frame, std::size_t size) {
  if (size == 0) return;
  // injected counts only frames the kernel accepted whole; empty frames are skipped before any
  // send.
  if (send(fd_, frame, size, 0) == static_cast<ssize_t>(size)) ++injected;
}

FrameReader::FrameReader(const std::string& interfaceName) : fd_(OpenBound(interfaceName)) {}

FrameReader::~FrameReader() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::vector<std::uint8_t>> FrameReader::Next(std::uint16_t etherType,
                                                           std::chrono::milliseconds wait) {
  auto give_up = std::chrono::steady_clock::now() + wait;
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll loops back, and the remaining time is recomputed before the
    // next wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Frames shorter than a 14-byte Ethernet header, and copies of this host's own outgoing
    // frames, are skipped.
    if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
    // Bytes 12 and 13 hold the EtherType, big-endian.
    if ((buf[12] << 8 | buf[13]) != etherType) continue;
    return std::vector<std::uint8_t>(buf.begin(), buf.begin() + n);
  }
}

}  // namespace qev::test
