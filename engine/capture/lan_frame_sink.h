#pragma once
// Where the capture manager hands every captured frame: the engine's frame
// switch (engine/core), which decides the frame's fate. Called on the I/O
// thread with the frame and the adapter that captured it; the frame is only
// valid during the call.

#include <cstddef>
#include <cstdint>

namespace qev {

class SelvoAdapter;

class LanFrameSink {
 public:
  virtual void OnLocalEthernet(SelvoAdapter& from, const std::uint8_t* frame,
                               std::size_t length) = 0;

 protected:
  ~LanFrameSink() = default;
};

}  // namespace qev
