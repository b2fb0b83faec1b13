#pragma once
// A capture manager that only injects: each frame goes out as it is on one
// interface, through a raw packet socket. Make it on a thread inside the
// interface's namespace. Also a raw reader for the console's end of a veth.

#include "engine/core/collaborators.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qev::test {

class PacketInjector : public CaptureManager {
 public:
  explicit PacketInjector(const std::string& interfaceName);
  ~PacketInjector() override;
  bool ok() const { return fd_ >= 0; }

  void ActivateAdapters(bool) override {}
  void InjectFrame(const std::uint8_t* frame, std::size_t size) override;

  std::atomic<std::uint64_t> injected{0};

 private:
  int fd_ = -1;
};

// Receives every frame arriving on an interface (not the ones it sends).
class FrameReader {
 public:
  explicit FrameReader(const std::string& interfaceName);
  ~FrameReader();
  bool ok() const { return fd_ >= 0; }
  // The next frame whose EtherType is `etherType`, or nothing after `wait`.
  std::optional<std::vector<std::uint8_t>> Next(std::uint16_t etherType,
                                                std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

}  // namespace qev::test
