// Tempo on synthesized one- and two-bar loops. A loop of k bars of four
// beats that is exactly N frames long must come out at the bar-fit tempo
// E = 4k * 60 / (N / rate), not at the 0.5 BPM grid of the sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "analysis/analysis.h"
#include "library/sample.h"
#include "tests/unit/analysis_signals.h"

namespace {

enum class Pattern { kClicks, kDrums };

struct TempoCase {
  const char* name;
  double bpm;
  int bars;
  Pattern pattern;
  double rate;
};

std::ostream& operator<<(std::ostream& os, const TempoCase& c) { return os << c.name; }

class TempoTest : public ::testing::TestWithParam<TempoCase> {};

double BeatFrames(const TempoCase& c) { return 60.0 / c.bpm * c.rate; }

quorlix::Sample MakeLoop(const TempoCase& c) {
  const int beats = 4 * c.bars;
  const std::size_t frames = static_cast<std::size_t>(std::lround(beats * BeatFrames(c)));
  quorlix::Sample s = qxtest::SilentSample(c.rate, frames);
  std::uint32_t seed = 2024;
  for (int b = 0; b < beats; ++b) {
    const std::size_t at = static_cast<std::size_t>(std::lround(b * BeatFrames(c)));
    if (c.pattern == Pattern::kClicks) {
      qxtest::AddClick(s, at, b % 4 == 0 ? 0.9f : 0.5f);
    } else {
      // Kick on 1 and 3, snare on 2 and 4, a short hat on every beat.
      if (b % 2 == 0) qxtest::AddKick(s, at, 0.7f);
      if (b % 2 == 1) qxtest::AddNoiseBurst(s, at, 0.35f, 18.0, 0.25, seed);
      qxtest::AddNoiseBurst(s, at, 0.1f, 80.0, 0.05, seed);
    }
  }
  return s;
}

// The tempo must be the bar fit's E. In a click loop every beat but the
// first (frame 0 never yields an onset) is also an onset, within one hop
// after its first analysis frame minus the pre-roll.
TEST_P(TempoTest, LoopGivesItsBarFitTempo) {
  const TempoCase& c = GetParam();
  quorlix::Sample s = MakeLoop(c);
  Analyse(s);
  const double expected = 4.0 * c.bars * 60.0 / (static_cast<double>(s.frames()) / c.rate);
  EXPECT_NEAR(s.tempo, expected, 2e-4);
  if (c.pattern != Pattern::kClicks) return;
  const int beats = 4 * c.bars;
  ASSERT_EQ(s.onsets.size(), static_cast<std::size_t>(beats - 1));
  const double pre = std::trunc(0.006 * c.rate);
  for (int b = 1; b < beats; ++b) {
    const std::size_t at = static_cast<std::size_t>(std::lround(b * BeatFrames(c)));
    const double frame = 512.0 * static_cast<double>(qxtest::FirstFrameHolding(at));
    EXPECT_NEAR(static_cast<double>(s.onsets[b - 1]), frame - pre + 256.0, 256.0) << "beat " << b;
  }
}

// A click train that is not a whole number of bars long: the bar-fit
// candidates (77.7 and 155.3 BPM for 10.3 beats at 100) miss the beat lag,
// so the sweep's grid tempo stands.
TEST(TempoSweepTest, LoopOfNoWholeBarsKeepsTheSweepTempo) {
  const double rate = 44100, beat = 0.6 * rate;
  quorlix::Sample s = qxtest::SilentSample(rate, static_cast<std::size_t>(10.3 * beat));
  for (int b = 0; b < 11; ++b)
    qxtest::AddClick(s, static_cast<std::size_t>(std::lround(b * beat)), 0.8f);
  Analyse(s);
  EXPECT_FLOAT_EQ(s.tempo, 100.0f);
}

const TempoCase kTempoCases[] = {
    {"Clicks70OneBar", 70, 1, Pattern::kClicks, 44100},
    {"Clicks70TwoBars", 70, 2, Pattern::kClicks, 44100},
    {"Clicks92OneBar", 92, 1, Pattern::kClicks, 44100},
    {"Clicks92TwoBars", 92, 2, Pattern::kClicks, 44100},
    {"Clicks128OneBar", 128, 1, Pattern::kClicks, 44100},
    {"Clicks128TwoBars", 128, 2, Pattern::kClicks, 48000},
    {"Clicks174OneBar", 174, 1, Pattern::kClicks, 44100},
    {"Clicks174TwoBars", 174, 2, Pattern::kClicks, 44100},
    {"Clicks123Point4TwoBars", 123.4, 2, Pattern::kClicks, 44100},
    {"Drums70OneBar", 70, 1, Pattern::kDrums, 44100},
    {"Drums92TwoBars", 92, 2, Pattern::kDrums, 44100},
    {"Drums128OneBar", 128, 1, Pattern::kDrums, 48000},
    {"Drums128TwoBars", 128, 2, Pattern::kDrums, 44100},
    {"Drums174TwoBars", 174, 2, Pattern::kDrums, 44100},
    {"Drums97Point3OneBar", 97.3, 1, Pattern::kDrums, 96000},
};

INSTANTIATE_TEST_SUITE_P(Loops, TempoTest, ::testing::ValuesIn(kTempoCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
