/*
 * Preallocates equal-size frame buffers and hands them out round-robin. Claim refuses oversize
 * frames at once, then retries TryClaim, which scans from a shared cursor under the mutex, copies
 * the frame in and keeps the buffer marked in use until Release clears the flag.
 */
#include "engine/capture/frame_pool.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/base/loggers.h"

namespace qev {

FramePool::FramePool(std::size_t count, std::size_t size) : buffers_(count) {
  for (Buffer& b : buffers_) {
    b.capacity = size;
    b.data.reset(new std::uint8_t[size]);
  }
  largest_ = size;
}

FramePool::Buffer* FramePool::TryClaim(const std::uint8_t* frame, std::size_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  for (std::size_t tries = 0; tries < buffers_.size(); ++tries) {
    Buffer& b = buffers_[cursor_];
    cursor_ = (cursor_ + 1) % buffers_.size();
    // The acquire load pairs with Release's release store, so the I/O thread is done with the old
    // contents before memcpy overwrites them.
    if (!b.inUse.load(std::memory_order_acquire) && b.capacity >= length) {
      b.inUse.store(true, std::memory_order_relaxed);
      std::memcpy(b.data.get(), frame, length);
      b.length = length;
      return &b;
    }
  }
  return nullptr;
}

FramePool::Buffer* FramePool::Claim(const std::uint8_t* frame, std::size_t length,
                                    const std::function<bool()>& giveUp) {
  if (length > largest_) {
    QEV_DEBUG(log::BufferPool(),
              "Discarding " << length << " byte packet: No available buffer of that size");
    return nullptr;
  }
  // The I/O thread is behind: wait for it to release a buffer rather than
  // drop console traffic.
  for (unsigned round = 0;; ++round) {
    if (Buffer* b = TryClaim(frame, length)) return b;
    if (giveUp && giveUp()) return nullptr;
    // The first 64 rounds only yield, to catch a quick release; later rounds sleep 200
    // microseconds each instead of spinning.
    if (round < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

}  // namespace qev
