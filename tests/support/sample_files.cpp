#include "tests/support/sample_files.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace qxtest {

namespace {

// Krumhansl–Kessler key profiles, tonic first.
constexpr double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                      2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                      2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

}  // namespace

bool WriteKeyedWav(const std::string& path, const KeyedWav& keyed) {
  const std::size_t frames =
      keyed.frames > 0 ? keyed.frames : static_cast<std::size_t>(keyed.seconds * keyed.sampleRate);
  const double* profile = keyed.minor ? kMinorProfile : kMajorProfile;
  double amplitude[12];
  double total = 0.0;
  for (int pc = 0; pc < 12; ++pc) {
    // Pitch class pc sits at interval (pc - tonic) above the tonic.
    amplitude[pc] = profile[((pc - keyed.tonic) % 12 + 12) % 12];
    total += amplitude[pc];
  }
  // One rotating phasor per tone: a sine per sample per tone would make
  // writing fixtures slower than the code under test.
  const double kTwoPi = 6.283185307179586;
  double re[12], im[12], stepRe[12], stepIm[12];
  for (int pc = 0; pc < 12; ++pc) {
    // MIDI 69 is A 440; use the octave from A4 up so every class stays
    // far above 120 Hz and far apart in an 8192-point spectrum.
    const int midi = 69 + ((pc - 9) % 12 + 12) % 12;
    const double w = kTwoPi * 440.0 * std::pow(2.0, (midi - 69) / 12.0) / keyed.sampleRate;
    re[pc] = 1.0;
    im[pc] = 0.0;
    stepRe[pc] = std::cos(w);
    stepIm[pc] = std::sin(w);
  }
  std::vector<float> data(frames * static_cast<std::size_t>(keyed.channels));
  const double beatFrames =
      keyed.beatsPerMinute > 0.0 ? 60.0 / keyed.beatsPerMinute * keyed.sampleRate : 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    double x = 0.0;
    for (int pc = 0; pc < 12; ++pc) {
      x += amplitude[pc] / total * im[pc];
      const double r = re[pc] * stepRe[pc] - im[pc] * stepIm[pc];
      im[pc] = re[pc] * stepIm[pc] + im[pc] * stepRe[pc];
      re[pc] = r;
    }
    x *= 0.5;
    if (beatFrames > 0.0) {
      const double sinceBeat = std::fmod(static_cast<double>(i), beatFrames);
      if (sinceBeat < 64.0) x += 0.4 * (1.0 - sinceBeat / 64.0) * ((i & 1) ? 1.0 : -1.0);
    }
    for (int c = 0; c < keyed.channels; ++c)
      data[i * static_cast<std::size_t>(keyed.channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(x);
  }
  return WriteWav(path, keyed.sampleRate, keyed.channels, keyed.encoding, data);
}

bool WriteBrokenWav(const std::string& path) {
  const std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 4,   0,   0,   0,
                                           'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k'};
  return WriteFile(path, bytes);
}

}  // namespace qxtest
