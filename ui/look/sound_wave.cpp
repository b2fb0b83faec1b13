#include "ui/look/sound_wave.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace qev {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One sine note with a bell-like partial, placed on the sound's time line.
// Every note fades in over a few milliseconds and decays to silence by its
// end, so that no sound starts or stops with a click.
struct Note {
  double start;      // seconds
  double length;     // seconds
  double frequency;  // Hz
  double decay;      // per second; 0 holds the note until its release
  double level;      // 0..1 of full scale
};

double Envelope(const Note& note, double t) {
  constexpr double kAttack = 0.006;
  constexpr double kRelease = 0.025;
  double gain = note.decay > 0 ? std::exp(-note.decay * t) : 1.0;
  if (t < kAttack) gain *= t / kAttack;
  const double left = note.length - t;
  if (left < kRelease) gain *= std::max(0.0, left / kRelease);
  return gain;
}

std::vector<int16_t> Render(const std::vector<Note>& notes) {
  double end = 0;
  for (const Note& note : notes) end = std::max(end, note.start + note.length);
  std::vector<double> mix(static_cast<size_t>(std::ceil(end * kWaveSampleRate)), 0.0);
  for (const Note& note : notes) {
    const size_t first = static_cast<size_t>(note.start * kWaveSampleRate);
    const size_t count = static_cast<size_t>(note.length * kWaveSampleRate);
    for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
      const double t = static_cast<double>(i) / kWaveSampleRate;
      const double phase = 2 * kPi * note.frequency * t;
      // A quiet octave above gives the tone a little brightness.
      const double tone = 0.85 * std::sin(phase) + 0.15 * std::sin(2 * phase);
      mix[first + i] += note.level * Envelope(note, t) * tone;
    }
  }
  std::vector<int16_t> samples(mix.size());
  for (size_t i = 0; i < mix.size(); ++i)
    samples[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i], -1.0, 1.0) * 32767.0));
  return samples;
}

std::vector<Note> Score(Sound sound) {
  switch (sound) {
    case Sound::kJoin:  // two rising tones: someone arrived
      return {{0.00, 0.13, 659.3, 0, 0.45}, {0.13, 0.17, 987.8, 6, 0.45}};
    case Sound::kInvitation:  // a rising three-note chime, each note ringing into the next
      return {{0.00, 0.16, 1046.5, 9, 0.35}, {0.10, 0.16, 1318.5, 9, 0.35}, {0.20, 0.18, 1568.0, 9, 0.35}};
    case Sound::kMessage:  // a short blip
      return {{0.00, 0.07, 1480.0, 25, 0.5}};
  }
  return {};
}

void PutText(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xff));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The canonical 44-byte header (RIFF, a 16-byte "fmt " chunk, then "data"),
// little-endian whatever the machine.
std::vector<uint8_t> WaveFile(const std::vector<int16_t>& samples) {
  constexpr uint16_t kChannels = 1;
  constexpr uint16_t kBytesPerSample = 2;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * kBytesPerSample);
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  PutText(out, "RIFF");
  Put32(out, 36 + dataBytes);
  PutText(out, "WAVE");
  PutText(out, "fmt ");
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, kChannels);
  Put32(out, kWaveSampleRate);
  Put32(out, kWaveSampleRate * kChannels * kBytesPerSample);
  Put16(out, kChannels * kBytesPerSample);
  Put16(out, 8 * kBytesPerSample);
  PutText(out, "data");
  Put32(out, dataBytes);
  for (int16_t sample : samples) Put16(out, static_cast<uint16_t>(sample));
  return out;
}

}  // namespace

std::vector<uint8_t> MakeWave(Sound sound) { return WaveFile(Render(Score(sound))); }

}  // namespace qev
