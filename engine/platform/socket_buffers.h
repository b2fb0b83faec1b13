#pragma once
// How much a socket may hold before the system drops what arrives or holds
// up what is sent. A stream of console frames arrives in bursts; the
// system's default receive buffer holds only about ninety full-size
// datagrams.

#include <cstddef>

namespace qev::platform {

// Asks for receive and send buffers of `bytes` each on socket `fd`. The
// system may grant less: past its own ceiling a program needs the network
// administration capability, which the engine holds for capture. Returns
// the receive buffer granted, 0 when it cannot be read.
std::size_t SetSocketBuffers(int fd, std::size_t bytes);

}  // namespace qev::platform
