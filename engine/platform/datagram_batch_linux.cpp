/*
 * Moves datagrams many per system call with Linux recvmmsg and sendmmsg. Each slot's buffer is
 * described by one iovec and one mmsghdr in Headers, rebuilt before every call. Receive replaces
 * the whole batch with what the socket holds, recording each length and sender, while Add appends
 * slots that Send then hands over from a chosen `first` on. Both calls retry on EINTR and report
 * EAGAIN as would_block.
 */
#include "engine/platform/datagram_batch.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace qev::platform {

// The system's descriptions of the slots, kept beside them.
struct DatagramBatch::Headers {
  std::vector<mmsghdr> messages;
  std::vector<iovec> parts;
};

DatagramBatch::DatagramBatch(std::size_t slots, std::size_t slotBytes)
    : slotBytes_(slotBytes), slots_(slots), headers_(std::make_unique<Headers>()) {
  // The extra byte never enters an iovec, so a caller can still put a terminating zero after a
  // full-length datagram.
  for (Slot& s : slots_) s.bytes.reset(new std::uint8_t[slotBytes + 1]);
  headers_->messages.resize(slots);
  headers_->parts.resize(slots);
}

DatagramBatch::~DatagramBatch() = default;

namespace {

boost::system::error_code ErrorOf(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK) return boost::asio::error::would_block;
  return boost::system::error_code(error, boost::system::system_category());
}

}  // namespace

std::size_t DatagramBatch::Receive(int fd, boost::system::error_code& ec) {
  ec.clear();
  count_ = 0;
  auto& messages = headers_->messages;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    headers_->parts[i] = iovec{slots_[i].bytes.get(), slotBytes_};
    // Zeroed on every call, because the previous call left its msg_len, msg_flags and a shortened
    // msg_namelen behind.
    std::memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &headers_->parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = slots_[i].endpoint.data();
    // The kernel writes the sender's real address length back here, which the resize below applies
    // to the endpoint.
    messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(slots_[i].endpoint.capacity());
  }
  int n;
  do {
    n = recvmmsg(fd, messages.data(), static_cast<unsigned>(slots_.size()), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    ec = ErrorOf(errno);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    Slot& s = slots_[i];
    s.length = messages[i].msg_len;
    s.endpoint.resize(messages[i].msg_hdr.msg_namelen);
    s.addressed = true;
  }
  count_ = static_cast<std::size_t>(n);
  return count_;
}

bool DatagramBatch::Add(const void* bytes, std::size_t length, const Endpoint* to) {
  // A zero length is accepted; the copy is skipped, so `bytes` may then be null.
  if (full() || length > slotBytes_) return false;
  Slot& s = slots_[count_++];
  if (length) std::memcpy(s.bytes.get(), bytes, length);
  s.length = length;
  s.addressed = to != nullptr;
  if (to) s.endpoint = *to;
  return true;
}

std::size_t DatagramBatch::Send(int fd, std::size_t first, boost::system::error_code& ec) {
  ec.clear();
  if (first >= count_) return 0;
  auto& messages = headers_->messages;
  const std::size_t n = count_ - first;
  // Header i describes slot first + i, so header arrays of capacity size always suffice.
  for (std::size_t i = 0; i < n; ++i) {
    Slot& s = slots_[first + i];
    headers_->parts[i] = iovec{s.bytes.get(), s.length};
    std::memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &headers_->parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    if (s.addressed) {
      messages[i].msg_hdr.msg_name = s.endpoint.data();
      messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(s.endpoint.size());
    }
  }
  int sent;
  do {
    sent = sendmmsg(fd, messages.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    ec = ErrorOf(errno);
    return 0;
  }
  // A short count means the next one was refused; the system says why only
  // when that one is first, so it is asked again for it.
  if (static_cast<std::size_t>(sent) < n) {
    // Example: five slots from 0 and sendmmsg returns 3; asking again from slot 3 makes the
    // refused one first, so its errno reaches `ec`, or it goes out and sending continues.
    const std::size_t more = Send(fd, first + sent, ec);
    return sent + more;
  }
  return n;
}

}  // namespace qev::platform
