// Key estimation on synthesized cadences: I-IV-V-I in major keys and
// i-iv-V-i (with the raised leading tone) in minor keys, harmonic tones
// with the chord root doubled in the bass.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "library/sample.h"
#include "tests/unit/analysis_signals.h"

namespace {

struct KeyCase {
  const char* name;
  int tonic;  // 0 = C
  bool minor;
  double rate;
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, CadenceGivesItsKey) {
  const KeyCase& c = GetParam();
  const std::size_t chord = static_cast<std::size_t>(0.5 * c.rate);
  quorlix::Sample s = qxtest::SilentSample(c.rate, 4 * chord);
  const int root = 60 + c.tonic - (c.tonic > 6 ? 12 : 0);  // G3 .. F#4
  const int third = c.minor ? 3 : 4;
  // Intervals above the tonic: tonic triad, subdominant triad, dominant
  // triad voiced below the tonic (its third is the leading tone either way).
  const std::vector<std::vector<int>> chords = {
      {0, third, 7}, {5, 5 + third, 12}, {-5, -1, 2}, {0, third, 7}};
  const int bass[4] = {0, 5, -5, 0};
  for (std::size_t i = 0; i < chords.size(); ++i) {
    for (int step : chords[i]) qxtest::AddHarmonicTone(s, root + step, i * chord, chord, 0.08f);
    qxtest::AddHarmonicTone(s, root + bass[i] - 12, i * chord, chord, 0.08f);
  }
  Analyse(s);
  EXPECT_EQ(s.key, c.tonic);
  EXPECT_EQ(s.minor, c.minor);
}

const KeyCase kKeyCases[] = {
    {"CMajor", 0, false, 44100},      {"GMajor", 7, false, 44100}, {"EFlatMajor", 3, false, 44100},
    {"FSharpMajor", 6, false, 48000}, {"AMajor", 9, false, 22050}, {"AMinor", 9, true, 44100},
    {"DMinor", 2, true, 44100},       {"FMinor", 5, true, 48000},  {"BMinor", 11, true, 44100},
    {"CSharpMinor", 1, true, 96000},
};

INSTANTIATE_TEST_SUITE_P(Cadences, KeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
