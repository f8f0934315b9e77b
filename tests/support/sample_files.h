// Synthesized WAV files with known content for loader, display and bench tests.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/test_support.h"

namespace qxtest {

struct KeyedWav {
  int tonic = 9;  // pitch class of the key, 0 = C
  bool minor = true;
  double seconds = 1.0;
  std::size_t frames = 0;  // when > 0, the exact length (seconds is then ignored)
  int sampleRate = 44100;
  int channels = 2;
  WavEncoding encoding = WavEncoding::kPcm16;
  double beatsPerMinute = 0.0;  // > 0 adds a click on every beat
};

// Steady sine tones on the twelve pitch classes of one octave (440 Hz up),
// each as loud as its weight in the key's profile, so a key estimator that
// correlates chroma with the standard major/minor profiles finds exactly
// this key. Frames = seconds × rate, truncated, unless `frames` is set.
bool WriteKeyedWav(const std::string& path, const KeyedWav& keyed);

// A file that names itself a WAV but holds no audio the reader accepts.
bool WriteBrokenWav(const std::string& path);

}  // namespace qxtest
