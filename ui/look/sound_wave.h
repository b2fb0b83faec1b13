#pragma once
// qevUI's three notification sounds, synthesised in code: each is a complete
// WAV file image (16-bit mono PCM at 22050 Hz, at most 0.4 s) that a player
// can load as it stands. No toolkit here, so the sounds can be checked
// without a display or a sound device.

#include <cstdint>
#include <vector>

#include "ui/look/face.h"

namespace qev {

constexpr int kWaveSampleRate = 22050;

// The same bytes on every call.
std::vector<uint8_t> MakeWave(Sound sound);

}  // namespace qev
