// The flip sequencer's step search, start/stop and slice choice, on a
// hand-built engine. The render loop's use of them is covered through the
// built plug-in in tests/boundary/flip_test.cpp.
#include "engine/flip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "instrument/parameters.h"

namespace quorlix {
namespace {

struct Step {
  std::int64_t index;
  std::int64_t frame;  // absolute output frame
};

// Walks blocks the way the render loop does (no events): ask for the next
// step in the rest of the block, take it when it is due, advance the free
// position over every rendered stretch.
class Walker {
 public:
  explicit Walker(double rate) : engine(std::make_unique<Engine>()) {
    engine->engineSampleRate = rate;
  }

  void Block(std::int32_t frames, const HostTime& host, double tempo) {
    std::int32_t f = 0;
    while (f < frames) {
      std::int32_t g = frames;
      const std::int32_t i = nextStepFrame(*engine, f, g, host, tempo);
      if (i >= 0 && i <= f) {
        steps.push_back({engine->stepIndex, position + f});
        bars.push_back(engine->barIndex);
        inBar.push_back(engine->stepInBar);
        if (host.hostSynced())
          engine->lastHostStep = engine->stepIndex;
        else
          engine->lastFreeStep = engine->stepIndex;
        continue;
      }
      if (i > f) g = i;
      if (!host.hostSynced())
        engine->freePosition += 4.0 * static_cast<double>(g - f) * tempo / 60.0 / engine->engineSampleRate;
      f = g;
    }
    position += frames;
  }

  void Blocks(int count, std::int32_t frames, HostTime host, double tempo) {
    for (int b = 0; b < count; ++b) {
      Block(frames, host, tempo);
      if (host.hostSynced()) host.ppqPosition += frames * tempo / 60.0 / engine->engineSampleRate;
    }
  }

  std::unique_ptr<Engine> engine;
  std::vector<Step> steps;
  std::vector<std::int64_t> bars;
  std::vector<std::int32_t> inBar;
  std::int64_t position = 0;
};

HostTime FreeRunning() {
  HostTime t;
  t.tempoValid = true;
  t.tempo = 120.0;
  return t;
}

HostTime Playing(double ppq) {
  HostTime t = FreeRunning();
  t.isPlaying = true;
  t.ppqValid = true;
  t.ppqPosition = ppq;
  return t;
}

// Independent values of the published hash (computed with arbitrary-
// precision integers, masked to 32 bits).
TEST(Lowbias32, KnownValues) {
  EXPECT_EQ(lowbias32(0u), 0u);
  EXPECT_EQ(lowbias32(1u), 0x688990c0u);
  EXPECT_EQ(lowbias32(2u), 0xd1132181u);
  EXPECT_EQ(lowbias32(12345u), 0x912efcf7u);
  EXPECT_EQ(lowbias32(0xdeadbeefu), 0xe628c683u);
  EXPECT_EQ(lowbias32(0xffffffffu), 0x6768824au);
}

TEST(FlipStart, ResetsTheFreeClockAndKeepsTheHostStep) {
  Engine engine;
  engine.freePosition = 17.5;
  engine.stepInBar = 9;
  engine.barIndex = 3;
  engine.stepIndex = 57;
  engine.lastFreeStep = 56;
  engine.lastHostStep = 40;
  startSequencer(engine);
  EXPECT_TRUE(engine.sequencerRunning);
  EXPECT_TRUE(engine.sequencerStarted);
  EXPECT_EQ(engine.freePosition, 0.0);
  EXPECT_EQ(engine.stepInBar, 0);
  EXPECT_EQ(engine.barIndex, 0);
  EXPECT_EQ(engine.stepIndex, 0);
  EXPECT_EQ(engine.lastFreeStep, -1);
  EXPECT_EQ(engine.lastHostStep, 40);
}

TEST(FlipStop, ReleasesOnlySequencerVoices) {
  Engine engine;
  engine.sequencerRunning = true;
  engine.voices[0].active = true;
  engine.voices[0].fromSequencer = true;
  engine.voices[1].active = true;
  engine.voices[1].fromSequencer = false;
  engine.voices[1].note = 40;
  engine.voices[2].active = false;
  engine.voices[2].fromSequencer = true;
  stopSequencer(engine);
  EXPECT_FALSE(engine.sequencerRunning);
  EXPECT_TRUE(engine.voices[0].released);
  EXPECT_TRUE(engine.voices[0].active);
  EXPECT_FALSE(engine.voices[1].released);
  EXPECT_FALSE(engine.voices[2].released);
}

// 120 BPM at 48000 Hz: one sixteenth is 6000 frames. The position adds up
// block by block, so a step may come one frame early.
TEST(FlipFreeRunning, StepsEvery6000FramesFromTheKeyDownFrame) {
  Walker w(48000);
  w.engine->params[kSwing] = 50.0f;
  startSequencer(*w.engine);
  w.Blocks(60, 512, FreeRunning(), 120.0);
  ASSERT_GE(w.steps.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(w.steps[k].index, static_cast<std::int64_t>(k));
    EXPECT_NEAR(static_cast<double>(w.steps[k].frame), 6000.0 * static_cast<double>(k), 1.0) << k;
    EXPECT_LE(w.steps[k].frame, static_cast<std::int64_t>(6000 * k));
  }
}

TEST(FlipFreeRunning, SwingSeventyFiveDelaysOddStepsHalfASixteenth) {
  Walker w(48000);
  w.engine->params[kSwing] = 75.0f;
  startSequencer(*w.engine);
  w.Blocks(60, 512, FreeRunning(), 120.0);
  ASSERT_GE(w.steps.size(), 4u);
  const double expected[] = {0, 9000, 12000, 21000};
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(static_cast<double>(w.steps[k].frame), expected[k], 1.0) << k;
}

TEST(FlipFreeRunning, BarsCountSixteenSteps) {
  Walker w(48000);
  startSequencer(*w.engine);
  w.Blocks(200, 1024, FreeRunning(), 240.0);  // 3000 frames a step
  ASSERT_GE(w.steps.size(), 40u);
  for (std::size_t k = 0; k < 40; ++k) {
    EXPECT_EQ(w.bars[k], static_cast<std::int64_t>(k / 16));
    EXPECT_EQ(w.inBar[k], static_cast<std::int32_t>(k % 16));
  }
}

// Lowering the swing while the clock stands between an odd step's old and
// new place puts that step behind the clock. It sounds at once, and the
// pattern carries on in order.
TEST(FlipFreeRunning, StepLeftBehindByLowerSwingFiresAtOnce) {
  Walker w(48000);
  w.engine->params[kSwing] = 75.0f;
  startSequencer(*w.engine);
  w.Blocks(14, 512, FreeRunning(), 120.0);  // to frame 7168: 1.19 sixteenths
  ASSERT_EQ(w.steps.size(), 1u);
  w.engine->params[kSwing] = 50.0f;
  w.Blocks(50, 512, FreeRunning(), 120.0);
  ASSERT_GE(w.steps.size(), 4u);
  EXPECT_EQ(w.steps[1].index, 1);
  EXPECT_EQ(w.steps[1].frame, 7168);
  EXPECT_EQ(w.steps[2].index, 2);
  EXPECT_NEAR(static_cast<double>(w.steps[2].frame), 12000.0, 1.0);
  EXPECT_EQ(w.steps[3].index, 3);
  EXPECT_NEAR(static_cast<double>(w.steps[3].frame), 18000.0, 1.0);
}

TEST(FlipFreeRunning, OverdueStepIsReportedAtTheRangeStart) {
  Engine engine;
  engine.engineSampleRate = 48000;
  engine.params[kSwing] = 50.0f;
  engine.sequencerRunning = true;
  engine.lastFreeStep = 4;
  engine.freePosition = 5.25;
  EXPECT_EQ(nextStepFrame(engine, 100, 612, FreeRunning(), 120.0), 100);
  EXPECT_EQ(engine.stepIndex, 5);
  EXPECT_EQ(engine.stepInBar, 5);
}

TEST(FlipFreeRunning, NothingBeyondTheRange) {
  Engine engine;
  engine.engineSampleRate = 48000;
  engine.params[kSwing] = 50.0f;
  engine.lastFreeStep = 0;
  engine.freePosition = 0.5;
  engine.stepIndex = 0;
  // step 1 lies 3000 frames ahead
  EXPECT_EQ(nextStepFrame(engine, 0, 2999, FreeRunning(), 120.0), -1);
  EXPECT_EQ(engine.stepIndex, 0);
  EXPECT_NEAR(nextStepFrame(engine, 0, 3100, FreeRunning(), 120.0), 3000, 1);
  EXPECT_EQ(engine.stepIndex, 1);
}

// At ppq 1.0 the step with index 4 (beat 2) starts the block; the next block
// looks one step back but does not fire it again.
TEST(FlipHostSynced, StepFourAtPpqOneFiresOnce) {
  Walker w(48000);
  startSequencer(*w.engine);
  w.Blocks(12, 512, Playing(1.0), 120.0);
  ASSERT_GE(w.steps.size(), 2u);
  EXPECT_EQ(w.steps[0].index, 4);
  EXPECT_EQ(w.steps[0].frame, 0);
  EXPECT_EQ(w.steps[1].index, 5);
  EXPECT_NEAR(static_cast<double>(w.steps[1].frame), 6000.0, 1.0);
}

TEST(FlipHostSynced, StepOnABlockBoundaryFiresOnceInTheLaterBlock) {
  Walker w(48000);
  // 6000 frames = 1 sixteenth: blocks of 1500 put every step on a boundary.
  w.Blocks(16, 1500, Playing(0.0), 120.0);
  ASSERT_EQ(w.steps.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(w.steps[k].index, static_cast<std::int64_t>(k));
    EXPECT_EQ(w.steps[k].frame, static_cast<std::int64_t>(6000 * k));
  }
}

TEST(FlipHostSynced, SwingMovesOddStepsOnTheHostGrid) {
  Walker w(48000);
  w.engine->params[kSwing] = 75.0f;
  w.Blocks(50, 512, Playing(0.0), 120.0);
  ASSERT_GE(w.steps.size(), 4u);
  const double expected[] = {0, 9000, 12000, 21000};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(w.steps[k].index, static_cast<std::int64_t>(k));
    EXPECT_NEAR(static_cast<double>(w.steps[k].frame), expected[k], 1.0) << k;
  }
}

// Before the song's start (count-in) the step indices are negative: the
// position in the bar takes the low four bits, the bar rounds toward zero.
TEST(FlipHostSynced, NegativePositions) {
  Engine engine;
  engine.engineSampleRate = 48000;
  const HostTime host = Playing(-0.25);  // sixteenth -1
  EXPECT_EQ(nextStepFrame(engine, 0, 512, host, 120.0), 0);
  EXPECT_EQ(engine.stepIndex, -1);
  EXPECT_EQ(engine.stepInBar, 15);
  EXPECT_EQ(engine.barIndex, 0);
  const HostTime earlier = Playing(-4.25);  // sixteenth -17
  engine.lastHostStep = -1000;
  EXPECT_EQ(nextStepFrame(engine, 0, 512, earlier, 120.0), 0);
  EXPECT_EQ(engine.stepInBar, 15);
  EXPECT_EQ(engine.barIndex, -1);
}

// A key pressed while the host plays follows the host's grid, not the key.
TEST(FlipHostSynced, StartFollowsTheHostGrid) {
  Engine engine;
  engine.engineSampleRate = 48000;
  startSequencer(engine);
  const std::int32_t frame = nextStepFrame(engine, 0, 4096, Playing(0.1), 120.0);
  EXPECT_FALSE(engine.sequencerStarted);
  EXPECT_EQ(engine.stepIndex, 1);  // the next sixteenth after 0.4
  EXPECT_NEAR(frame, 3600, 1);     // 0.6 sixteenths later
}

TEST(FlipHostSynced, UnusablePositionsGiveNoStep) {
  Engine engine;
  engine.engineSampleRate = 48000;
  for (double ppq : {double(NAN), double(INFINITY), -double(INFINITY), 1.0e300, -1.0e300}) {
    EXPECT_EQ(nextStepFrame(engine, 0, 512, Playing(ppq), 120.0), -1) << ppq;
  }
  EXPECT_EQ(nextStepFrame(engine, 0, 512, Playing(0.0), 0.0), -1);
  EXPECT_EQ(nextStepFrame(engine, 0, 512, Playing(0.0), NAN), -1);
  EXPECT_EQ(nextStepFrame(engine, 0, 512, FreeRunning(), -5.0), -1);
}

// The Skip pattern leaves a step silent when its hash falls in the lowest 31
// of 100; step 0 always sounds. Over many seeds that is about 31 %.
TEST(FlipSkip, AboutThirtyOnePercentSilent) {
  int silent = 0, total = 0;
  for (std::uint32_t seed = 1; seed <= 99; ++seed)
    for (std::uint32_t s = 1; s < 16; ++s) {
      ++total;
      if (lowbias32(s + 31u * seed) % 100 <= 30) ++silent;
    }
  EXPECT_NEAR(static_cast<double>(silent) / total, 0.31, 0.03);
}

}  // namespace
}  // namespace quorlix
