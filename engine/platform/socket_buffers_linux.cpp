#include "engine/platform/socket_buffers.h"

#include <sys/socket.h>

#include <climits>

namespace qev::platform {

namespace {

void SetOne(int fd, int forced, int plain, int value) {
  // The forced form passes the system's ceiling (net.core.rmem_max and
  // wmem_max) where the capability allows; otherwise the plain form takes
  // what the ceiling leaves.
  if (setsockopt(fd, SOL_SOCKET, forced, &value, sizeof value) != 0)
    setsockopt(fd, SOL_SOCKET, plain, &value, sizeof value);
}

}  // namespace

std::size_t SetSocketBuffers(int fd, std::size_t bytes) {
  if (fd < 0) return 0;
  // The system doubles what it is given for its own bookkeeping.
  const int value = static_cast<int>(bytes / 2 > INT_MAX ? INT_MAX : bytes / 2);
  if (value > 0) {
    SetOne(fd, SO_RCVBUFFORCE, SO_RCVBUF, value);
    SetOne(fd, SO_SNDBUFFORCE, SO_SNDBUF, value);
  }
  int granted = 0;
  socklen_t size = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0 || granted < 0) return 0;
  return static_cast<std::size_t>(granted);
}

}  // namespace qev::platform
