// The analysis of the built-in demo loop: two bars of sixteenths at 92 BPM,
// so every step but the first (inside the first analysis frame, which never
// yields an onset) is an onset, and the two-bar fit sets the tempo. A step
// is found in the analysis frames that hold its start: the first of them,
// or one hop later.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "analysis/analysis.h"
#include "library/sample.h"
#include "tests/unit/analysis_signals.h"

namespace {

TEST(AnalyseDemoLoopTest, OneOnsetPerSixteenthStepAndTwoBarTempo) {
  quorlix::Sample s;
  quorlix::MakeDemoLoop(s);
  ASSERT_EQ(s.frames(), 230086u);
  Analyse(s);

  const double beat = 60.0 / 92.0;
  const double preRoll = std::trunc(0.006 * 44100.0);
  ASSERT_EQ(s.onsets.size(), 31u);
  ASSERT_EQ(s.onsetStrengths.size(), 31u);
  for (int step = 1; step <= 31; ++step) {
    const std::size_t start = static_cast<std::size_t>(step * beat * 0.25 * 44100.0);
    const double frame = 512.0 * static_cast<double>(qxtest::FirstFrameHolding(start));
    EXPECT_NEAR(static_cast<double>(s.onsets[step - 1]), frame - preRoll, 512.0) << "step " << step;
    EXPECT_GT(s.onsetStrengths[step - 1], 0.02f);
  }
  EXPECT_NEAR(s.tempo, 8.0 * 60.0 / (230086.0 / 44100.0), 0.001);
  EXPECT_NEAR(s.tempo, 92.0004, 0.001);
  EXPECT_GE(s.key, 0);
}

}  // namespace
