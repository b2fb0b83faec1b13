#include "ui/look/sounds.h"

#include <wx/log.h>
#include <wx/sound.h>

#include <map>
#include <memory>
#include <vector>

#include "ui/look/sound_wave.h"

namespace qev {
namespace {

// Each sound is synthesised and handed to the player once. Kept on the heap
// and never destroyed: a sound may still be playing on the player's own
// thread while the program exits.
wxSound& Loaded(Sound sound) {
  static auto* sounds = new std::map<Sound, std::unique_ptr<wxSound>>();
  auto& slot = (*sounds)[sound];
  if (!slot) {
    const std::vector<uint8_t> wave = MakeWave(sound);
    slot = std::make_unique<wxSound>();
    slot->Create(wave.size(), wave.data());  // copies the bytes
  }
  return *slot;
}

}  // namespace

void PlaySound(Sound sound) {
  // Without a sound device the player falls back to silence; it must not say
  // so on every join.
  wxLogNull quiet;
  wxSound& player = Loaded(sound);
  if (player.IsOk()) player.Play(wxSOUND_ASYNC);
}

}  // namespace qev
