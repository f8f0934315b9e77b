// The flip sequencer heard through the built plug-in, with the test host's
// transport. The sample is 32 segments of 1000 frames at 48 kHz, segment j a
// constant level of 0.02·(j + 1); cut into 8, 16 or 32 equal slices, each
// slice starts with a level that names it. Slices are shorter than a step,
// so every step begins after silence: a step's frame is the first non-zero
// frame of the output and its slice the level some frames later.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/boundary/boundary_support.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/test_support.h"
#include "tools/host/host.h"

namespace {

using namespace qxboundary;

constexpr int kRate = 48000;
constexpr int kSegments = 32;
constexpr int kSegmentFrames = 1000;
constexpr float kLevelStep = 0.02f;
constexpr const char* kSampleName = "flip levels";

float SegmentLevel(int segment) { return kLevelStep * static_cast<float>(segment + 1); }

struct Sounded {
  std::int64_t frame;   // first non-zero frame after silence
  int segment;          // segment whose level sounds `probe` frames later
  std::int64_t length;  // frames until silence again
  bool complete;        // fell silent before the end of the render
};

class FlipThroughPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<float> frames;
    for (int j = 0; j < kSegments; ++j)
      for (int i = 0; i < kSegmentFrames; ++i) {
        frames.push_back(SegmentLevel(j));
        frames.push_back(-SegmentLevel(j));
      }
    ASSERT_TRUE(qxtest::WriteWav(qxtest::SampleFolder() + "/" + kSampleName + ".wav", kRate, 2,
                                 qxtest::WavEncoding::kFloat32, frames));
    host_ = new qxhost::Host();
    std::string error;
    ASSERT_TRUE(qxboundary::StartPlugin(*host_, kRate, 512, &error)) << error;
    ASSERT_GE(qxboundary::SelectSampleNamed(*host_, kSampleName), 1)
        << "the test sample is not listed: " << host_->paramDisplay(kSample);
  }

  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
    qxtest::ClearSampleFolders();
  }

  void SetUp() override {
    ASSERT_NE(host_, nullptr);
    Set(kVolume, 0);
    Set(kBaseNote, 36);
    Set(kPlayMode, 0);
    Set(kFlip, 1);
    Set(kFlipSeed, 7);
    Set(kFlipNote, 24);
    Set(kSwing, 50);
    host().transport = qxhost::Transport();
    host().transport.tempo = 120.0;
    Silence();
    UseSlices(16);
  }

  static qxhost::Host& host() { return *host_; }
  static void Set(int index, float plain) { host_->setParameter(index, Normalised(index, plain)); }

  // All sound off, which also stops the sequencer; one block to apply it.
  static void Silence() {
    host().controlChange(120, 0, 0);
    host().process(64);
  }

  // Chooses the equal cut and waits until the loader has re-sliced: a key on
  // slice 1 must sound that slice's first segment, steadily.
  void UseSlices(int slices) {
    slices_ = slices;
    const int chop = slices == 16 ? 0 : slices == 32 ? 1 : 2;
    Set(kChopMode, static_cast<float>(chop));
    const float expected = SegmentLevel(kSegments / slices);
    for (int attempt = 0; attempt < 500; ++attempt) {
      const std::vector<float> out = Render(1024, 512, {NoteOn(0, 37), NoteOff(1000, 37)});
      Silence();
      if (out[600] == expected && out[700] == expected && out[800] == expected) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the plug-in did not load the test sample cut into " << slices;
  }

  // Renders in blocks, delivering each event in its block at its offset;
  // `beforeBlock` sees each block's first frame. Returns the left channel.
  static std::vector<float> Render(std::int64_t frames, int block, std::vector<Event> events,
                                   const std::function<void(std::int64_t)>& beforeBlock = {}) {
    std::vector<float> out;
    std::size_t next = 0;
    for (std::int64_t start = 0; start < frames; start += block) {
      const int len = static_cast<int>(std::min<std::int64_t>(block, frames - start));
      if (beforeBlock) beforeBlock(start);
      while (next < events.size() && events[next].frame < start + len) {
        const Event& e = events[next++];
        host().midi(e.status, e.data1, e.data2, static_cast<std::int32_t>(e.frame - start));
      }
      host().process(len);
      out.insert(out.end(), host().output(0).begin(), host().output(0).begin() + len);
    }
    return out;
  }

  // Every voice that starts after silence, with the segment it plays
  // `probe` frames in; checks that it holds that level steadily (a second
  // voice started on top would break the level).
  std::vector<Sounded> Listen(const std::vector<float>& out, int probe = 400) const {
    std::vector<Sounded> found;
    const auto n = static_cast<std::int64_t>(out.size());
    for (std::int64_t f = 0; f < n; ++f) {
      if (out[static_cast<std::size_t>(f)] == 0.0f ||
          (f > 0 && out[static_cast<std::size_t>(f - 1)] != 0.0f))
        continue;
      std::int64_t end = f;
      while (end < n && out[static_cast<std::size_t>(end)] != 0.0f) ++end;
      Sounded s{f, -1, end - f, end < n};
      if (f + probe < n) {
        const float level = out[static_cast<std::size_t>(f + probe)];
        s.segment = static_cast<int>(std::lround(level / kLevelStep)) - 1;
        for (std::int64_t g = f + 30; g < std::min(end - 200, f + probe); ++g)
          EXPECT_EQ(out[static_cast<std::size_t>(g)], level) << "voice at " << f << ", frame " << g;
      }
      found.push_back(s);
    }
    return found;
  }

  int SliceOf(const Sounded& s) const { return s.segment / (kSegments / slices_); }

  // The slice of each step of the pattern, -1 for silent steps.
  std::vector<int> Pattern(const std::vector<Sounded>& heard, int steps, double stepFrames) const {
    std::vector<int> pattern(static_cast<std::size_t>(steps), -1);
    for (const Sounded& s : heard) {
      const double at = static_cast<double>(s.frame) / stepFrames;
      const auto k = static_cast<int>(std::lround(at));
      // The accumulated clock may bring a step one frame early.
      EXPECT_NEAR(at, k, 1.5 / stepFrames) << "voice at " << s.frame << " is off the grid";
      if (k >= 0 && k < steps) pattern[static_cast<std::size_t>(k)] = SliceOf(s);
    }
    return pattern;
  }

  static qxhost::Host* host_;
  int slices_ = 16;
};

qxhost::Host* FlipThroughPlugin::host_ = nullptr;

// 120 BPM at 48 kHz: a sixteenth is 6000 frames. The first step sounds on
// the key's own frame; the accumulated position may bring a later one a
// frame early.
TEST_F(FlipThroughPlugin, FreeRunningStepsFollowTheKeyEvery6000Frames) {
  const std::vector<float> out = Render(26000, 512, {NoteOn(100, 24)});
  const std::vector<Sounded> heard = Listen(out);
  ASSERT_EQ(heard.size(), 5u);
  for (std::size_t k = 0; k < heard.size(); ++k) {
    const std::int64_t nominal = 100 + 6000 * static_cast<std::int64_t>(k);
    EXPECT_GE(heard[k].frame, nominal - 1) << k;
    EXPECT_LE(heard[k].frame, nominal) << k;
    EXPECT_EQ(SliceOf(heard[k]), static_cast<int>(k));
  }
  EXPECT_EQ(heard[0].frame, 100);
}

TEST_F(FlipThroughPlugin, SwingSeventyFiveMovesOddStepsHalfASixteenthLate) {
  Set(kSwing, 75);
  const std::vector<float> out = Render(23000, 512, {NoteOn(0, 24)});
  const std::vector<Sounded> heard = Listen(out);
  ASSERT_EQ(heard.size(), 4u);
  const std::int64_t expected[] = {0, 9000, 12000, 21000};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(static_cast<double>(heard[k].frame), static_cast<double>(expected[k]), 1.0) << k;
    EXPECT_EQ(SliceOf(heard[k]), static_cast<int>(k));
  }
}

// Swing lowered from 75 to 50 at frame 7168, while the clock stands between
// step 1's old place (9000) and its new one (6000): step 1 sounds at once
// and steps 2 and 3 follow on their own frames.
TEST_F(FlipThroughPlugin, StepOvertakenByLoweredSwingSoundsAtOnce) {
  Set(kSwing, 75);
  const std::vector<float> out = Render(20000, 512, {NoteOn(0, 24)}, [](std::int64_t start) {
    if (start == 7168) Set(kSwing, 50);
  });
  const std::vector<Sounded> heard = Listen(out);
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].frame, 0);
  EXPECT_EQ(heard[1].frame, 7168);
  EXPECT_NEAR(static_cast<double>(heard[2].frame), 12000.0, 1.0);
  EXPECT_NEAR(static_cast<double>(heard[3].frame), 18000.0, 1.0);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(SliceOf(heard[k]), static_cast<int>(k));
}

// The host plays from ppq 1.0: step 4 (beat 2) starts the first block. The
// next block searches one step back but must not start it again (Listen
// checks that the voice's level stays undisturbed).
TEST_F(FlipThroughPlugin, HostSyncedStepFourAtPpqOneFiresOnce) {
  host().transport.playing = true;
  host().transport.ppqPos = 1.0;
  const std::vector<float> out = Render(13000, 512, {NoteOn(0, 24)});
  const std::vector<Sounded> heard = Listen(out);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].frame, 0);
  EXPECT_EQ(SliceOf(heard[0]), 4);
  EXPECT_NEAR(static_cast<double>(heard[0].length), 2000.0, 2.0);
  EXPECT_NEAR(static_cast<double>(heard[1].frame), 6000.0, 1.0);
  EXPECT_EQ(SliceOf(heard[1]), 5);
  EXPECT_NEAR(static_cast<double>(heard[2].frame), 12000.0, 1.0);
  EXPECT_EQ(SliceOf(heard[2]), 6);
}

struct OrderCase {
  const char* name;
  int mode;
  int slices;
  int bars;
  std::vector<int> expected;  // per step over all bars; -1 silent
};

class FlipOrder : public FlipThroughPlugin, public ::testing::WithParamInterface<OrderCase> {};

// 240 BPM (3000 frames a step) for 16 and 32 slices, 120 BPM (6000) for the
// 8 slices of 4000 frames each. Seed 7; the hashed modes' rows come from a
// separate implementation of the published hash.
TEST_P(FlipOrder, SlicesOfEachStep) {
  const OrderCase& c = GetParam();
  UseSlices(c.slices);
  Set(kFlip, static_cast<float>(c.mode));
  const double stepFrames = c.slices == 8 ? 6000.0 : 3000.0;
  host().transport.tempo = c.slices == 8 ? 120.0 : 240.0;
  const int steps = 16 * c.bars;
  const std::vector<float> out =
      Render(static_cast<std::int64_t>(stepFrames) * steps, 512, {NoteOn(0, 24)});
  const std::vector<Sounded> heard = Listen(out, c.slices == 32 ? 300 : 400);
  EXPECT_EQ(Pattern(heard, steps, stepFrames), c.expected);
  // "Half-time" plays at half the rate: each slice lasts twice as long.
  const std::int64_t sliceFrames = kSegments * kSegmentFrames / c.slices;
  for (const Sounded& s : heard) {
    if (!s.complete) continue;
    EXPECT_NEAR(static_cast<double>(s.length),
                static_cast<double>(c.mode == 5 ? 2 * sliceFrames : sliceFrames), 2.0)
        << "voice at " << s.frame;
  }
}

std::vector<int> Repeat(const std::vector<int>& bar, int times) {
  std::vector<int> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), bar.begin(), bar.end());
  return all;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> bars) {
  std::vector<int> all;
  for (const auto& b : bars) all.insert(all.end(), b.begin(), b.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, FlipOrder,
    ::testing::Values(
        OrderCase{"Straight16", 1, 16, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        OrderCase{"Reverse8", 2, 8, 2, Repeat({7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0}, 2)},
        OrderCase{"Reverse32", 2, 32, 1, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        OrderCase{"Shuffle16", 3, 16, 2,
                  Repeat({9, 0, 12, 15, 14, 4, 8, 11, 1, 7, 2, 13, 3, 5, 6, 10}, 2)},
        OrderCase{"Stutter16", 4, 16, 1, {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 12, 12}},
        OrderCase{"HalfTime16", 5, 16, 1, {0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1}},
        OrderCase{"Skip16", 6, 16, 2,
                  Repeat({0, 1, 2, -1, 4, 5, -1, 7, -1, 9, -1, 11, -1, 13, 14, 15}, 2)},
        OrderCase{"Random16", 7, 16, 3,
                  Join({{14, 10, 7, 15, 6, 7, 2, 2, 15, 2, 9, 12, 13, 13, 13, 3},
                        {15, 5, 15, 10, 4, 6, 15, 4, 3, 11, 13, 10, 6, 4, 12, 1},
                        {8, 13, 6, 7, 7, 4, 9, 0, 12, 6, 2, 8, 4, 15, 8, 1}})}),
    [](const ::testing::TestParamInfo<OrderCase>& test) { return std::string(test.param.name); });

// A new start begins again at bar 0, and "Random" with the same seed plays
// the same bar 0.
TEST_F(FlipThroughPlugin, RandomRepeatsForTheSameBarNumber) {
  Set(kFlip, 7);
  host().transport.tempo = 240.0;
  const std::vector<float> first = Render(48000 * 2, 512, {NoteOn(0, 24), NoteOff(95000, 24)});
  Silence();
  const std::vector<float> again = Render(48000, 512, {NoteOn(0, 24)});
  const std::vector<int> twoBars = Pattern(Listen(first), 32, 3000.0);
  const std::vector<int> oneBar = Pattern(Listen(again), 16, 3000.0);
  EXPECT_EQ(std::vector<int>(twoBars.begin(), twoBars.begin() + 16), oneBar);
  EXPECT_NE(std::vector<int>(twoBars.begin() + 16, twoBars.end()), oneBar);
}

// A looping key on slice 7 with the sequencer, against the same key alone.
// The flip key's release fades the sequencer voice; the key goes on, and no
// further step sounds.
TEST_F(FlipThroughPlugin, ReleasingTheFlipKeyReleasesOnlySequencerVoices) {
  Set(kPlayMode, 2);
  const std::vector<float> both =
      Render(30000, 512, {NoteOn(0, 24), NoteOn(0, 43), NoteOff(1000, 24)});
  Silence();
  const std::vector<float> key = Render(30000, 512, {NoteOn(0, 43)});
  Silence();
  EXPECT_NEAR(both[900] - key[900], SegmentLevel(0), 1e-6);   // step 0 sounds with the key
  EXPECT_LT(both[1800] - key[1800], 0.9f * SegmentLevel(0));  // fading after the release
  for (std::size_t f = 2000; f < both.size(); ++f) {
    ASSERT_NE(key[f], 0.0f) << "frame " << f;
    ASSERT_EQ(both[f], key[f]) << "frame " << f;
  }
}

// With the flip mode "Off" the flip note is an ordinary key: note 40 over
// base note 36 plays slice 4 once.
TEST_F(FlipThroughPlugin, FlipNoteAtModeOffPlaysAsAKey) {
  Set(kFlipNote, 40);
  Set(kFlip, 0);
  const std::vector<float> out = Render(20000, 512, {NoteOn(0, 40)});
  const std::vector<Sounded> heard = Listen(out);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].frame, 0);
  EXPECT_EQ(SliceOf(heard[0]), 4);

  // The same note starts the sequencer once the mode is on.
  Silence();
  Set(kFlip, 1);
  const std::vector<Sounded> sequenced = Listen(Render(20000, 512, {NoteOn(0, 40)}));
  EXPECT_EQ(sequenced.size(), 4u);
}

}  // namespace
