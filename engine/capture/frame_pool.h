#pragma once
// The frame buffer pool: every captured frame is copied into one of a fixed
// set of preallocated buffers, so capture allocates nothing per frame.
//
// Threads: Claim is called by the capture threads and serialised by the
// pool's one lock (the only lock of the engine). Release is called by the I/O
// thread once the frame is processed and takes no lock: it is a single store
// of the in-use flag, which the claiming thread reads under the lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qev {

class FramePool {
 public:
  struct Buffer {
    std::size_t capacity = 0;
    std::atomic<bool> inUse{false};
    std::size_t length = 0;
    std::unique_ptr<std::uint8_t[]> data;
  };

  static constexpr std::size_t kBuffers = 500;
  static constexpr std::size_t kBufferSize = 1600;

  explicit FramePool(std::size_t count = kBuffers, std::size_t size = kBufferSize);

  // Copies the frame into a free buffer and marks it in use. A frame longer
  // than the largest buffer is refused at once (null, with the discard log
  // line). While every buffer is in use the claim keeps trying until one is
  // released or `giveUp` says so (the adapter is closing); then null.
  Buffer* Claim(const std::uint8_t* frame, std::size_t length,
                const std::function<bool()>& giveUp = {});

  static void Release(Buffer* b) {
    b->length = 0;
    b->inUse.store(false, std::memory_order_release);
  }

  std::size_t largest() const { return largest_; }

 private:
  Buffer* TryClaim(const std::uint8_t* frame, std::size_t length);

  std::mutex lock_;
  std::vector<Buffer> buffers_;
  std::size_t cursor_ = 0;
  std::size_t largest_ = 0;
};

}  // namespace qev
