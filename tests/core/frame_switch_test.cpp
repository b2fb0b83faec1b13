// The frame switch's rules: the frame kinds of each mode and the frame
// datagram it builds.

#include "engine/core/frame_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qev {
namespace {

TEST(FrameSwitch, FrameKindsOfEachMode) {
  auto sorted = [](std::string s) {
    std::sort(s.begin(), s.end());
    return s;
  };
  EXPECT_EQ(sorted(FrameKinds(FrameMode::kMessenger)), sorted("XGApC"));
  EXPECT_EQ(sorted(FrameKinds(FrameMode::kArena)), sorted("RHBqD"));
  for (char k : std::string("XGApC")) {
    EXPECT_TRUE(IsFrameKind(k, FrameMode::kMessenger)) << k;
    EXPECT_FALSE(IsFrameKind(k, FrameMode::kArena)) << k;
  }
  // The text datagrams' kinds are no frame kinds.
  for (char k : {'1', '2', '3', '4', 'K', 'Q', 'P', 'M', '0', 'f', '^', '$', '}', '\0'}) {
    EXPECT_FALSE(IsFrameKind(k, FrameMode::kMessenger) || IsFrameKind(k, FrameMode::kArena)) << k;
  }
}

TEST(FrameSwitch, FrameDatagramIsKindSeparatorAndTheWholeFrame) {
  std::vector<std::uint8_t> frame(60);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
  std::vector<std::uint8_t> out{9, 9, 9};
  BuildFrameDatagram('X', frame.data(), frame.size(), out);
  ASSERT_EQ(out.size(), 62u);
  EXPECT_EQ(out[0], 'X');
  EXPECT_EQ(out[1], ';');
  EXPECT_EQ(0, std::memcmp(out.data() + 2, frame.data(), frame.size()));
}

}  // namespace
}  // namespace qev
