#pragma once
// Datagrams moved many per system call: the peer socket reads and sends in
// batches, and frames are injected on an adapter's socket the same way.
// Under a stream of console frames the calls into the system, not the work
// on each frame, are what costs the engine its time.
//
// A batch is a fixed set of slots, each with room for one datagram and its
// terminating zero, allocated once.

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qev::platform {

class DatagramBatch {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;

  DatagramBatch(std::size_t slots, std::size_t slotBytes);
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  std::size_t capacity() const { return slots_.size(); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == slots_.size(); }
  void Clear() { count_ = 0; }

  // Slot i: its bytes (room for slotBytes + 1), length and endpoint.
  std::uint8_t* data(std::size_t i) { return slots_[i].bytes.get(); }
  std::size_t length(std::size_t i) const { return slots_[i].length; }
  const Endpoint& endpoint(std::size_t i) const { return slots_[i].endpoint; }

  // Fills the batch from non-blocking socket `fd` with the datagrams it
  // holds (at most capacity); returns how many. 0 with `ec` would_block
  // when none waits; a datagram longer than a slot arrives cut to it.
  std::size_t Receive(int fd, boost::system::error_code& ec);

  // Adds a datagram to send; false when the batch is full or it does not
  // fit a slot. `to`: none for a socket that sends to one place only.
  bool Add(const void* bytes, std::size_t length, const Endpoint* to = nullptr);

  // Sends slots [first, size()) in order on non-blocking socket `fd` and
  // returns how many went. Stops at the first refusal: would_block (the
  // socket's buffer is full) or another error in `ec`, about the datagram
  // at first + the returned count.
  std::size_t Send(int fd, std::size_t first, boost::system::error_code& ec);

 private:
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    Endpoint endpoint;
    bool addressed = false;
  };
  struct Headers;

  const std::size_t slotBytes_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::unique_ptr<Headers> headers_;
};

}  // namespace qev::platform
