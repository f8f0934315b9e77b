// The flip sequencer's step search, start/stop and slice choice, on a
// hand-built engine. The render loop's use of them is covered through the
// built plug-in in tests/boundary/flip_test.cpp.
#include "engine/flip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/parameters.h"
#include "library/sample.h"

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
  explicit Walker(double rate) : engine(std::make_unique<Engine>(ParameterDefaults())) {
    engine->voice.engineSampleRate = rate;
  }

  void Block(std::int32_t frames, const HostTime& host, double tempo) {
    std::int32_t f = 0;
    while (f < frames) {
      std::int32_t g = frames;
      const std::int32_t i = nextStepFrame(*engine, f, g, host, tempo);
      if (i >= 0 && i <= f) {
        steps.push_back({engine->sequencer.stepIndex, position + f});
        bars.push_back(engine->sequencer.barIndex);
        inBar.push_back(engine->sequencer.stepInBar);
        if (host.hostSynced())
          engine->sequencer.lastHostStep = engine->sequencer.stepIndex;
        else
          engine->sequencer.lastFreeStep = engine->sequencer.stepIndex;
        continue;
      }
      if (i > f) g = i;
      if (!host.hostSynced())
        engine->sequencer.freePosition +=
            4.0 * static_cast<double>(g - f) * tempo / 60.0 / engine->voice.engineSampleRate;
      f = g;
    }
    position += frames;
  }

  void Blocks(int count, std::int32_t frames, HostTime host, double tempo) {
    for (int b = 0; b < count; ++b) {
      Block(frames, host, tempo);
      if (host.hostSynced())
        host.ppqPosition += frames * tempo / 60.0 / engine->voice.engineSampleRate;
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

// Pressing the flip note again restarts a free-running pattern from its
// first step on the key-down frame, in bar 0, whatever it had reached.
TEST(FlipStart, AgainRestartsTheFreePatternAtTheKey) {
  Walker w(48000);
  StartSequencer(w.engine->sequencer);
  w.Blocks(80, 512, FreeRunning(), 120.0);  // 40960 frames: steps 0 to 6, in bar 0
  ASSERT_EQ(w.steps.size(), 7u);
  w.Blocks(1, 1000, FreeRunning(), 120.0);  // the key goes down between two steps
  const std::int64_t key = w.position;
  w.steps.clear();
  w.bars.clear();
  w.inBar.clear();
  StartSequencer(w.engine->sequencer);
  w.Blocks(40, 512, FreeRunning(), 120.0);
  ASSERT_GE(w.steps.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(w.steps[k].index, static_cast<std::int64_t>(k));
    EXPECT_NEAR(static_cast<double>(w.steps[k].frame - key), 6000.0 * static_cast<double>(k), 1.0)
        << k;
    EXPECT_EQ(w.bars[k], 0);
    EXPECT_EQ(w.inBar[k], static_cast<std::int32_t>(k));
  }
}

// With the host playing, a second press within a step does not sound that
// step again: the pattern stays on the host's grid.
TEST(FlipStart, AgainWithinAHostStepDoesNotRepeatIt) {
  Walker w(48000);
  StartSequencer(w.engine->sequencer);
  w.Block(512, Playing(1.0), 120.0);
  ASSERT_EQ(w.steps.size(), 1u);
  EXPECT_EQ(w.steps[0].index, 4);
  StartSequencer(w.engine->sequencer);
  w.Block(512, Playing(1.0 + 512.0 / 24000.0), 120.0);
  EXPECT_EQ(w.steps.size(), 1u);
  w.Blocks(12, 512, Playing(1.0 + 1024.0 / 24000.0), 120.0);
  ASSERT_GE(w.steps.size(), 2u);
  EXPECT_EQ(w.steps[1].index, 5);
  EXPECT_NEAR(static_cast<double>(w.steps[1].frame), 6000.0, 1.0);
}

TEST(FlipStop, ReleasesOnlySequencerVoices) {
  Engine engine{ParameterDefaults()};
  engine.sequencer.sequencerRunning = true;
  engine.voice.voices[0].active = true;
  engine.voice.voices[0].fromSequencer = true;
  engine.voice.voices[1].active = true;
  engine.voice.voices[1].fromSequencer = false;
  engine.voice.voices[1].note = 40;
  engine.voice.voices[2].active = false;
  engine.voice.voices[2].fromSequencer = true;
  StopSequencer(engine.sequencer, engine.voice);
  EXPECT_FALSE(engine.sequencer.sequencerRunning);
  EXPECT_TRUE(engine.voice.voices[0].released);
  EXPECT_TRUE(engine.voice.voices[0].active);
  EXPECT_FALSE(engine.voice.voices[1].released);
  EXPECT_FALSE(engine.voice.voices[2].released);
}

// 120 BPM at 48000 Hz: one sixteenth is 6000 frames. The position adds up
// block by block, so a step may come one frame early.
TEST(FlipFreeRunning, StepsEvery6000FramesFromTheKeyDownFrame) {
  Walker w(48000);
  w.engine->params[kSwing] = 50.0f;
  StartSequencer(w.engine->sequencer);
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
  StartSequencer(w.engine->sequencer);
  w.Blocks(60, 512, FreeRunning(), 120.0);
  ASSERT_GE(w.steps.size(), 4u);
  const double expected[] = {0, 9000, 12000, 21000};
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(static_cast<double>(w.steps[k].frame), expected[k], 1.0) << k;
}

TEST(FlipFreeRunning, BarsCountSixteenSteps) {
  Walker w(48000);
  StartSequencer(w.engine->sequencer);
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
  StartSequencer(w.engine->sequencer);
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
  Engine engine{ParameterDefaults()};
  engine.voice.engineSampleRate = 48000;
  engine.params[kSwing] = 50.0f;
  engine.sequencer.sequencerRunning = true;
  engine.sequencer.lastFreeStep = 4;
  engine.sequencer.freePosition = 5.25;
  EXPECT_EQ(nextStepFrame(engine, 100, 612, FreeRunning(), 120.0), 100);
  EXPECT_EQ(engine.sequencer.stepIndex, 5);
  EXPECT_EQ(engine.sequencer.stepInBar, 5);
}

TEST(FlipFreeRunning, NothingBeyondTheRange) {
  Engine engine{ParameterDefaults()};
  engine.voice.engineSampleRate = 48000;
  engine.params[kSwing] = 50.0f;
  engine.sequencer.lastFreeStep = 0;
  engine.sequencer.freePosition = 0.5;
  engine.sequencer.stepIndex = 0;
  // step 1 lies 3000 frames ahead
  EXPECT_EQ(nextStepFrame(engine, 0, 2999, FreeRunning(), 120.0), -1);
  EXPECT_EQ(engine.sequencer.stepIndex, 0);
  EXPECT_NEAR(nextStepFrame(engine, 0, 3100, FreeRunning(), 120.0), 3000, 1);
  EXPECT_EQ(engine.sequencer.stepIndex, 1);
}

// At ppq 1.0 the step with index 4 (beat 2) starts the block; the next block
// looks one step back but does not fire it again.
TEST(FlipHostSynced, StepFourAtPpqOneFiresOnce) {
  Walker w(48000);
  StartSequencer(w.engine->sequencer);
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
  Engine engine{ParameterDefaults()};
  engine.voice.engineSampleRate = 48000;
  const HostTime host = Playing(-0.25);  // sixteenth -1
  EXPECT_EQ(nextStepFrame(engine, 0, 512, host, 120.0), 0);
  EXPECT_EQ(engine.sequencer.stepIndex, -1);
  EXPECT_EQ(engine.sequencer.stepInBar, 15);
  EXPECT_EQ(engine.sequencer.barIndex, 0);
  const HostTime earlier = Playing(-4.25);  // sixteenth -17
  engine.sequencer.lastHostStep = -1000;
  EXPECT_EQ(nextStepFrame(engine, 0, 512, earlier, 120.0), 0);
  EXPECT_EQ(engine.sequencer.stepInBar, 15);
  EXPECT_EQ(engine.sequencer.barIndex, -1);
}

// A key pressed while the host plays follows the host's grid, not the key.
TEST(FlipHostSynced, StartFollowsTheHostGrid) {
  Engine engine{ParameterDefaults()};
  engine.voice.engineSampleRate = 48000;
  StartSequencer(engine.sequencer);
  const std::int32_t frame = nextStepFrame(engine, 0, 4096, Playing(0.1), 120.0);
  EXPECT_FALSE(engine.sequencer.sequencerStarted);
  EXPECT_EQ(engine.sequencer.stepIndex, 1);  // the next sixteenth after 0.4
  EXPECT_NEAR(frame, 3600, 1);               // 0.6 sixteenths later
}

TEST(FlipHostSynced, UnusablePositionsGiveNoStep) {
  Engine engine{ParameterDefaults()};
  engine.voice.engineSampleRate = 48000;
  for (double ppq : {double(NAN), double(INFINITY), -double(INFINITY), 1.0e300, -1.0e300}) {
    EXPECT_EQ(nextStepFrame(engine, 0, 512, Playing(ppq), 120.0), -1) << ppq;
  }
  EXPECT_EQ(nextStepFrame(engine, 0, 512, Playing(0.0), 0.0), -1);
  EXPECT_EQ(nextStepFrame(engine, 0, 512, Playing(0.0), NAN), -1);
  EXPECT_EQ(nextStepFrame(engine, 0, 512, FreeRunning(), -5.0), -1);
}

// A map of n slices of 100 frames each over a silent sample.
std::unique_ptr<SliceMap> MakeMap(int n) {
  auto sample = std::make_shared<Sample>();
  sample->sampleRate = 48000;
  sample->left.assign(static_cast<std::size_t>(n) * 100, 0.0f);
  sample->right.assign(static_cast<std::size_t>(n) * 100, 0.0f);
  auto map = std::make_unique<SliceMap>();
  map->sample = sample;
  for (int i = 0; i < n; ++i) {
    map->starts.push_back(static_cast<std::uint32_t>(i * 100));
    map->ends.push_back(static_cast<std::uint32_t>(i * 100 + 100));
  }
  return map;
}

struct ModeCase {
  const char* name;
  FlipMode mode;
  int slices;
  std::int64_t bar;
  std::vector<int> expected;  // slice per step of the bar, -1 for silence
};

class FlipModes : public ::testing::TestWithParam<ModeCase> {};

// Which slice each step of a bar starts, for every mode, with the default
// seed 7 (the hashed modes' rows come from a separate implementation of the
// published hash).
TEST_P(FlipModes, SliceOrder) {
  const ModeCase& c = GetParam();
  const auto map = MakeMap(c.slices);
  Engine engine{ParameterDefaults()};
  engine.voice.engineSampleRate = 48000;
  engine.params[kFlipSeed] = 7.0f;
  std::vector<int> got;
  for (int s = 0; s < 16; ++s) {
    engine.sequencer.stepInBar = s;
    engine.sequencer.barIndex = c.bar;
    const std::uint64_t before = engine.voice.voiceCounter;
    fireStep(engine, *map, c.mode, false, 1.0, 0.001f);
    if (engine.voice.voiceCounter == before) {
      got.push_back(-1);
      continue;
    }
    const Voice* newest = nullptr;
    for (const Voice& v : engine.voice.voices)
      if (v.active && v.startOrder == engine.voice.voiceCounter) newest = &v;
    ASSERT_NE(newest, nullptr);
    got.push_back(static_cast<int>(newest->sliceStart) / 100);
    EXPECT_TRUE(newest->fromSequencer);
    EXPECT_EQ(newest->note, -1);
    EXPECT_FALSE(newest->looping);
    EXPECT_EQ(newest->gain, 1.0f);
    EXPECT_EQ(newest->rate, c.mode == FlipMode::kHalfTime ? 0.5 : 1.0) << "step " << s;
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlipModes,
    ::testing::Values(
        ModeCase{"Straight16",
                 FlipMode::kStraight,
                 16,
                 0,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        ModeCase{"Straight5",
                 FlipMode::kStraight,
                 5,
                 0,
                 {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0}},
        ModeCase{"Straight32",
                 FlipMode::kStraight,
                 32,
                 3,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        ModeCase{
            "Reverse8", FlipMode::kReverse, 8, 0, {7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0}},
        ModeCase{"Reverse16",
                 FlipMode::kReverse,
                 16,
                 0,
                 {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        ModeCase{"Reverse32",
                 FlipMode::kReverse,
                 32,
                 0,
                 {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        ModeCase{"Shuffle16",
                 FlipMode::kShuffle,
                 16,
                 0,
                 {9, 0, 12, 15, 14, 4, 8, 11, 1, 7, 2, 13, 3, 5, 6, 10}},
        ModeCase{"Shuffle16Bar5",
                 FlipMode::kShuffle,
                 16,
                 5,
                 {9, 0, 12, 15, 14, 4, 8, 11, 1, 7, 2, 13, 3, 5, 6, 10}},
        ModeCase{
            "Shuffle8", FlipMode::kShuffle, 8, 0, {1, 0, 4, 7, 6, 4, 0, 3, 1, 7, 2, 5, 3, 5, 6, 2}},
        ModeCase{"Stutter16",
                 FlipMode::kStutter,
                 16,
                 0,
                 {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 12, 12}},
        ModeCase{
            "Stutter8", FlipMode::kStutter, 8, 0, {0, 0, 2, 2, 4, 4, 6, 6, 0, 0, 2, 2, 4, 4, 4, 4}},
        ModeCase{"HalfTime16",
                 FlipMode::kHalfTime,
                 16,
                 0,
                 {0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1}},
        ModeCase{"HalfTime5",
                 FlipMode::kHalfTime,
                 5,
                 0,
                 {0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 0, -1, 1, -1, 2, -1}},
        ModeCase{"Skip16",
                 FlipMode::kSkip,
                 16,
                 0,
                 {0, 1, 2, -1, 4, 5, -1, 7, -1, 9, -1, 11, -1, 13, 14, 15}},
        ModeCase{"Skip16Bar9",
                 FlipMode::kSkip,
                 16,
                 9,
                 {0, 1, 2, -1, 4, 5, -1, 7, -1, 9, -1, 11, -1, 13, 14, 15}},
        ModeCase{"Random16Bar0",
                 FlipMode::kRandom,
                 16,
                 0,
                 {14, 10, 7, 15, 6, 7, 2, 2, 15, 2, 9, 12, 13, 13, 13, 3}},
        ModeCase{"Random16Bar1",
                 FlipMode::kRandom,
                 16,
                 1,
                 {15, 5, 15, 10, 4, 6, 15, 4, 3, 11, 13, 10, 6, 4, 12, 1}},
        ModeCase{"Random16BarMinus1",
                 FlipMode::kRandom,
                 16,
                 -1,
                 {11, 1, 8, 3, 3, 0, 0, 1, 7, 1, 10, 4, 5, 11, 6, 15}},
        ModeCase{"Random8Bar0",
                 FlipMode::kRandom,
                 8,
                 0,
                 {6, 2, 7, 7, 6, 7, 2, 2, 7, 2, 1, 4, 5, 5, 5, 3}},
        // A step fired with the mode at "Off" (the sequencer does not run then).
        ModeCase{"OffIsStraight",
                 FlipMode::kOff,
                 8,
                 0,
                 {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}}),
    [](const ::testing::TestParamInfo<ModeCase>& test) { return std::string(test.param.name); });

TEST(FlipFire, ShuffleIsAPermutationForEverySeed) {
  const auto map = MakeMap(16);
  for (int seed = 1; seed <= 99; ++seed) {
    Engine engine{ParameterDefaults()};
    engine.params[kFlipSeed] = static_cast<float>(seed);
    bool seen[16] = {};
    for (int s = 0; s < 16; ++s) {
      engine.sequencer.stepInBar = s;
      fireStep(engine, *map, FlipMode::kShuffle, false, 1.0, 0.001f);
      for (const Voice& v : engine.voice.voices)
        if (v.active && v.startOrder == engine.voice.voiceCounter)
          seen[static_cast<int>(v.sliceStart) / 100] = true;
    }
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(seen[i]) << "seed " << seed << " slice " << i;
  }
}

TEST(FlipFire, ChokesEarlierSequencerVoicesOnly) {
  const auto map = MakeMap(16);
  Engine engine{ParameterDefaults()};
  engine.voice.voices[5].active = true;  // a key voice
  engine.voice.voices[5].note = 40;
  engine.voice.voices[5].startOrder = 0;
  engine.sequencer.stepInBar = 0;
  fireStep(engine, *map, FlipMode::kStraight, true, 1.0, 0.001f);
  engine.sequencer.stepInBar = 1;
  fireStep(engine, *map, FlipMode::kStraight, true, 1.0, 0.001f);
  int sequencer = 0, released = 0;
  for (const Voice& v : engine.voice.voices) {
    if (!v.active || !v.fromSequencer) continue;
    ++sequencer;
    if (v.released) {
      ++released;
      EXPECT_LE(v.releaseFactor, engine.voice.chokeRelease);
      EXPECT_EQ(static_cast<int>(v.sliceStart) / 100, 0);
    } else {
      EXPECT_TRUE(v.reversed);
    }
  }
  EXPECT_EQ(sequencer, 2);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(engine.voice.voices[5].released);
}

// "Skip" leaves a step silent when its hash falls in the lowest 31 of 100;
// step 0 always sounds. Over many seeds that is about 31 % of the others.
TEST(FlipFire, SkipSilencesAboutThirtyOnePercent) {
  const auto map = MakeMap(16);
  int silent = 0, total = 0;
  for (int seed = 1; seed <= 99; ++seed) {
    Engine engine{ParameterDefaults()};
    engine.params[kFlipSeed] = static_cast<float>(seed);
    for (int s = 0; s < 16; ++s) {
      engine.sequencer.stepInBar = s;
      const std::uint64_t before = engine.voice.voiceCounter;
      fireStep(engine, *map, FlipMode::kSkip, false, 1.0, 0.001f);
      const bool sounded = engine.voice.voiceCounter != before;
      if (s == 0) {
        EXPECT_TRUE(sounded) << "seed " << seed;
        continue;
      }
      ++total;
      if (!sounded) ++silent;
    }
  }
  EXPECT_NEAR(static_cast<double>(silent) / total, 0.31, 0.03);
}

TEST(FlipFire, EmptyMapStartsNothing) {
  SliceMap map;
  map.sample = std::make_shared<Sample>();
  Engine engine{ParameterDefaults()};
  fireStep(engine, map, FlipMode::kStraight, false, 1.0, 0.001f);
  EXPECT_EQ(engine.voice.voiceCounter, 0u);
}

}  // namespace
}  // namespace quorlix
