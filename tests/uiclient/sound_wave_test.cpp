// The notification sounds as a player reads them: each wave is walked chunk
// by chunk as a RIFF file and its samples checked for what a listener would
// notice (silence, clipping, clicks at the ends, a tone that should rise).

#include "ui/look/sound_wave.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qev {
namespace {

uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Read16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
std::string Tag(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

struct ParsedWave {
  uint16_t format = 0, channels = 0, bitsPerSample = 0, blockAlign = 0;
  uint32_t sampleRate = 0, byteRate = 0;
  std::vector<int16_t> samples;
};

// Walks the chunks as a reader that trusts nothing would; fails the test and
// returns nothing when the file does not hold together.
std::optional<ParsedWave> Parse(const std::vector<uint8_t>& file) {
  if (file.size() < 12 || Tag(file, 0) != "RIFF" || Tag(file, 8) != "WAVE") {
    ADD_FAILURE() << "not a RIFF/WAVE file";
    return std::nullopt;
  }
  EXPECT_EQ(Read32(file, 4), file.size() - 8) << "RIFF size";
  ParsedWave wave;
  bool haveFormat = false, haveData = false;
  for (size_t at = 12; at < file.size();) {
    if (at + 8 > file.size()) {
      ADD_FAILURE() << "chunk header cut at " << at;
      return std::nullopt;
    }
    const std::string tag = Tag(file, at);
    const uint32_t size = Read32(file, at + 4);
    if (at + 8 + size > file.size()) {
      ADD_FAILURE() << tag << " chunk runs past the end";
      return std::nullopt;
    }
    if (tag == "fmt ") {
      EXPECT_GE(size, 16u);
      wave.format = Read16(file, at + 8);
      wave.channels = Read16(file, at + 10);
      wave.sampleRate = Read32(file, at + 12);
      wave.byteRate = Read32(file, at + 16);
      wave.blockAlign = Read16(file, at + 20);
      wave.bitsPerSample = Read16(file, at + 22);
      haveFormat = true;
    } else if (tag == "data") {
      EXPECT_TRUE(haveFormat) << "data before fmt";
      EXPECT_EQ(at + 8 + size, file.size()) << "data chunk size does not reach the end of the file";
      EXPECT_EQ(size % 2, 0u);
      for (size_t i = 0; i + 1 < size; i += 2) wave.samples.push_back(static_cast<int16_t>(Read16(file, at + 8 + i)));
      haveData = true;
    }
    at += 8 + size + (size & 1);
  }
  if (!haveFormat || !haveData) {
    ADD_FAILURE() << "missing fmt or data chunk";
    return std::nullopt;
  }
  return wave;
}

// Zero crossings per sample over [from, to): twice the pitch over the rate.
double CrossingRate(const std::vector<int16_t>& s, size_t from, size_t to) {
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  return static_cast<double>(crossings) / static_cast<double>(to - from);
}

struct SoundCase {
  const char* name;
  Sound sound;
  double longestSeconds;
};

const SoundCase kSounds[] = {
    {"Join", Sound::kJoin, 0.4},
    {"Invitation", Sound::kInvitation, 0.4},
    {"Message", Sound::kMessage, 0.15},
};

class SoundWave : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundWave, IsAShortAudible16BitMonoPcmWave) {
  const std::vector<uint8_t> file = MakeWave(GetParam().sound);
  const auto wave = Parse(file);
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->format, 1);  // PCM
  EXPECT_EQ(wave->channels, 1);
  EXPECT_EQ(wave->bitsPerSample, 16);
  EXPECT_EQ(wave->sampleRate, 22050u);
  EXPECT_EQ(wave->blockAlign, 2);
  EXPECT_EQ(wave->byteRate, 44100u);

  ASSERT_FALSE(wave->samples.empty());
  EXPECT_LE(wave->samples.size(), GetParam().longestSeconds * 22050);
  int peak = 0;
  for (int16_t s : wave->samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 8000) << "too quiet to hear";
  EXPECT_LT(peak, 32767) << "clipped";
  // Starting or stopping away from zero is heard as a click.
  EXPECT_LT(std::abs(wave->samples.front()), 500);
  EXPECT_LT(std::abs(wave->samples.back()), 500);
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundWave, ::testing::ValuesIn(kSounds),
                         [](const auto& info) { return std::string(info.param.name); });

// The join tones and the invitation chime climb: the pitch of the last
// quarter is well above that of the first.
TEST(SoundWaves, JoinAndInvitationRiseInPitch) {
  for (Sound sound : {Sound::kJoin, Sound::kInvitation}) {
    const auto wave = Parse(MakeWave(sound));
    ASSERT_TRUE(wave);
    const auto& s = wave->samples;
    const size_t quarter = s.size() / 4;
    EXPECT_GT(CrossingRate(s, s.size() - quarter, s.size()), 1.2 * CrossingRate(s, 0, quarter))
        << static_cast<int>(sound);
  }
}

TEST(SoundWaves, AreTheSameOnEveryCallAndDifferFromEachOther) {
  for (const SoundCase& c : kSounds) EXPECT_EQ(MakeWave(c.sound), MakeWave(c.sound)) << c.name;
  EXPECT_NE(MakeWave(Sound::kJoin), MakeWave(Sound::kInvitation));
  EXPECT_NE(MakeWave(Sound::kJoin), MakeWave(Sound::kMessage));
  EXPECT_NE(MakeWave(Sound::kInvitation), MakeWave(Sound::kMessage));
}

}  // namespace
}  // namespace qev
