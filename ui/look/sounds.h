#pragma once
// Playing qevUI's notification sounds (ui/look/sound_wave.h makes them).

#include "ui/look/face.h"

namespace qev {

// Starts `sound` and returns at once. Where the machine has no sound device
// nothing is heard and nothing is said: no message box, no log line.
// GUI thread only.
void PlaySound(Sound sound);

}  // namespace qev
