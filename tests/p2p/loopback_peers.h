#pragma once
// What the tests of real engines on loopback share: loopback endpoints and a
// capture manager that keeps the frames the engine injects. Header-only.

#include "engine/core/collaborators.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <vector>

namespace qev::test {

inline boost::asio::ip::udp::endpoint Loopback(std::uint16_t port) {
  return boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
}

struct RecordingCapture : CaptureManager {
  void ActivateAdapters(bool) override {}
  void InjectFrame(const std::uint8_t* frame, std::size_t size) override {
    injected.emplace_back(frame, frame + size);
  }
  std::vector<std::vector<std::uint8_t>> injected;
};

}  // namespace qev::test
