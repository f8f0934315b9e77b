// The render loop and the voices, on a hand-built engine: exact frames
// against values worked out from the rules (ramps, constants, sines of known
// period), and the run-based mixer against the frame-by-frame one.
#include "engine/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/parameters.h"
#include "library/sample.h"

namespace quorlix {
namespace {

// Builds a stereo sample by calling the two fill functions with each frame index. They are plain
// function pointers, so they can't carry captured state; values that depend on a test case have to
// be set on the returned sample, as the key lock test does with its key.
std::shared_ptr<Sample> MakeSample(std::size_t frames, double sampleRate,
                                   float (*fillLeft)(std::size_t),
                                   float (*fillRight)(std::size_t)) {
  auto sample = std::make_shared<Sample>();
  sample->sampleRate = sampleRate;
  sample->left.resize(frames);
  sample->right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    sample->left[i] = fillLeft(i);
    sample->right[i] = fillRight(i);
  }
  return sample;
}

// The slices tile the sample without gaps: each one ends where the next starts, and the last ends
// at the sample's end. Starts {0, 7, 15} on 100 frames give [0, 7), [7, 15) and [15, 100). The
// starts must be ascending for the lengths to make sense.
std::unique_ptr<SliceMap> MakeMap(SamplePtr sample, std::vector<std::uint32_t> starts) {
  auto map = std::make_unique<SliceMap>();
  // The length is read before the move below, which leaves the parameter null.
  const auto frames = static_cast<std::uint32_t>(sample->frames());
  map->sample = std::move(sample);
  map->starts = starts;
  for (std::size_t i = 0; i < starts.size(); ++i)
    map->ends.push_back(i + 1 < starts.size() ? starts[i + 1] : frames);
  return map;
}

// Integer division rounds each start down, so uneven slices differ by at most one frame. The
// product is formed in 64 bits because index times frames could overflow 32 bits on a long sample.
std::vector<std::uint32_t> EqualStarts(std::uint32_t frames, std::uint32_t count) {
  std::vector<std::uint32_t> starts;
  for (std::uint32_t i = 0; i < count; ++i)
    starts.push_back(static_cast<std::uint32_t>(std::uint64_t{i} * frames / count));
  return starts;
}

// Status 0x90 is a note-on on the first channel. Frames count from the start of the block that
// receives the event, not from the start of the test.
EventEntry NoteOn(std::int32_t frame, int note, int velocity = 127) {
  return {frame, 0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)};
}
EventEntry NoteOff(std::int32_t frame, int note) {
  return {frame, 0x80, static_cast<std::uint8_t>(note), 0};
}
EventEntry Control(std::int32_t frame, int controller) {
  return {frame, 0xB0, static_cast<std::uint8_t>(controller), 0};
}

// An engine playing one hand-built map through renderBlock. The effects
// chain stays at its defaults, which pass the mix through unchanged.
struct Rig {
  explicit Rig(std::unique_ptr<SliceMap> m, double engineRate = 44100.0) : map(std::move(m)) {
    // The engine's rate sets the length of the attack, release and end fade in frames, and
    // together with the sample's own rate the playback step.
    engine.voice.engineSampleRate = engineRate;
    set(kVelSens, 0.0f);
    // The engine gets only a raw pointer; the rig keeps ownership. A test that swaps the current
    // map has to keep the new one alive for as long as the engine may render from it.
    engine.handoff.currentMap.store(map.get());
  }
  // Stores the raw parameter value in the units of the parameter, such as milliseconds or percent.
  // It shows in the next render call, which lets tests change settings between blocks.
  void set(Param p, float value) { engine.params[p].store(value); }
  // Renders numFrames frames and returns the left channel (right in `right`).
  std::vector<float> render(std::int32_t numFrames, std::vector<EventEntry> events = {},
                            HostTime time = {}) {
    // Both buffers start at zero, so silence reads back as exactly 0 and can be compared without a
    // tolerance. The right channel is overwritten by the next render call.
    std::vector<float> l(static_cast<std::size_t>(numFrames), 0.0f);
    right.assign(static_cast<std::size_t>(numFrames), 0.0f);
    renderBlock(engine, l.data(), right.data(), numFrames, events.data(),
                static_cast<std::int32_t>(events.size()), time);
    return l;
  }
  int activeVoices() const {
    // Counts voices that still hold a slot, including released ones that are fading out.
    return static_cast<int>(std::count_if(std::begin(engine.voice.voices),
                                          std::end(engine.voice.voices),
                                          [](const Voice& v) { return v.active; }));
  }
  // Declared before the engine, so it is destroyed after it and the engine's raw pointer stays
  // valid throughout the engine's life.
  std::unique_ptr<SliceMap> map;
  Engine engine{ParameterDefaults()};
  std::vector<float> right;
};

float Half(std::size_t) { return 0.5f; }
float Quarter(std::size_t) { return 0.25f; }
float One(std::size_t) { return 1.0f; }
// The value encodes the source frame it came from: an output of 0.01999 means that frame 1999 was
// read. This lets tests work out positions and rates from the output alone.
float Ramp(std::size_t i) { return static_cast<float>(i) * 1e-5f; }

// Attack 0 is the 0.5 ms minimum: at 44100 Hz steps of 1/22.05, the first
// output frame already carries one step, full level on the 23rd frame.
TEST(RenderEnvelope, MinimumAttackReachesFullLevelOnThe23rdFrame) {
  // The sample is far longer than the 64 frames rendered, so the fade at the slice's end can't
  // touch the attack being measured.
  Rig rig(MakeMap(MakeSample(20000, 44100, Half, Quarter), {0}));
  const auto out = rig.render(64, {NoteOn(0, 36)});
  for (int k = 0; k < 40; ++k) {
    const double level = std::min((k + 1) / 22.05, 1.0);
    ASSERT_NEAR(out[k], 0.5 * level, 2e-7) << "frame " << k;
    ASSERT_NEAR(rig.right[k], 0.25 * level, 2e-7) << "frame " << k;
  }
  // Frame 21 carries 22 steps, 22 / 22.05 = 0.9977 of full level. Frame 22 would carry 23 steps
  // and is clamped to exactly 1, which is why the next check can use equality.
  EXPECT_LT(out[21], 0.5f);
  EXPECT_EQ(out[22], 0.5f);
}

// One-shot: note-off is ignored, the slice plays to its end and its last
// 132.3 frames (3 ms at 44100 Hz) fade linearly to 0.
TEST(RenderEnvelope, OneShotFadesLinearlyOverItsLast3ms) {
  const std::uint32_t length = 1000;
  Rig rig(MakeMap(MakeSample(length, 44100, One, One), {0}));
  rig.set(kPlayMode, 0.0f);
  const auto out = rig.render(1200, {NoteOn(0, 36), NoteOff(5, 36)});
  // The fade is measured to the last frame, 999, not to the length. It starts below full level at
  // frame 867, (999 - 867) / 132.3 = 0.998, leaves 1 / 132.3 at frame 998 and is 0 at frame 999.
  const double last = length - 1;
  for (int k = 0; k < 1200; ++k) {
    double expected = 0.0;
    if (k < last) expected = std::min((k + 1) / 22.05, 1.0) * std::min(1.0, (last - k) / 132.3);
    ASSERT_NEAR(out[k], expected, 2e-6) << "frame " << k;
  }
  EXPECT_GT(out[length - 2], 0.0f);
  EXPECT_EQ(out[length - 1], 0.0f);
  EXPECT_EQ(rig.activeVoices(), 0);
}

// Gate: after the note-off the level falls by e^(-1/(fs × release / 4)) per
// frame until it is below 0.0003.
TEST(RenderEnvelope, ReleaseFallsByItsFactorEachFrameDownToTheFloor) {
  // The slice is long enough that its end fade lies outside the 12000 rendered frames, so only the
  // release shapes the tail.
  Rig rig(MakeMap(MakeSample(200000, 44100, One, One), {0}));
  rig.set(kPlayMode, 1.0f);
  rig.set(kRelease, 100.0f);
  const int offAt = 2000;
  const auto out = rig.render(12000, {NoteOn(0, 36), NoteOff(offAt, 36)});
  // The rounding to float matters: it can shift the factor by up to 3e-8, and over roughly 8943
  // frames of repeated multiplication that could add up to more than the relative tolerance of
  // 1e-5 used below.
  const double factor = static_cast<float>(std::exp(-1.0 / (44100.0 * 0.1 * 0.25)));
  // Solves factor^n = 0.0003 for n. With a time constant of 44100 × 0.1 / 4 = 1102.5 frames this
  // is about 8.11 × 1102.5, or 8943 frames, which fits in the 10000 left after the note-off.
  const int frames = static_cast<int>(std::ceil(std::log(0.0003) / std::log(factor)));
  EXPECT_EQ(out[offAt - 1], 1.0f);
  // m = 1 is the note-off frame itself: it already carries one factor, while the frame before it
  // is still at full level.
  for (int m = 1; m < frames - 1; ++m)
    ASSERT_NEAR(out[offAt - 1 + m], std::pow(factor, m), 1e-5 * std::pow(factor, m) + 1e-7) << m;
  // The first level below the floor is not played (±1 frame for float rounding).
  EXPECT_GT(out[offAt + frames - 3], 0.0f);
  EXPECT_EQ(out[offAt + frames], 0.0f);
  EXPECT_EQ(rig.activeVoices(), 0);
}

// The playback rate, read from the slope a ramp takes in the output.
struct RateCase {
  // The expected rate is sampleRate / engineRate × 2^(pitch / 12), in source frames per output
  // frame. For example, 22050 on a 44100 engine raised by 12 semitones gives 0.5 × 2 = 1.
  double sampleRate, engineRate;
  float pitch;
  double expected;
};
class RenderRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(RenderRate, RampSlopeGivesTheRate) {
  const RateCase c = GetParam();
  Rig rig(MakeMap(MakeSample(100000, c.sampleRate, Ramp, Ramp), {0}), c.engineRate);
  rig.set(kPitch, c.pitch);
  const auto out = rig.render(4000, {NoteOn(0, 36)});
  // Both points lie after the 23-frame attack and well before the slice's end fade, so the level
  // is 1 at each. Dividing by the ramp's 1e-5 per frame turns the change in value into source
  // frames per output frame.
  const double slope = (out[3000] - out[1000]) / 2000.0 / 1e-5;
  EXPECT_NEAR(slope, c.expected, 2e-4 * c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, RenderRate,
                         ::testing::Values(RateCase{22050, 44100, 0, 0.5},
                                           RateCase{22050, 44100, 12, 1.0},
                                           RateCase{44100, 44100, -12, 0.5},
                                           RateCase{44100, 44100, 7, 1.4983070768766815},
                                           RateCase{48000, 44100, 0, 48000.0 / 44100.0},
                                           RateCase{44100, 48000, 0, 0.91875}));

// Key lock: the rate measured from the period of a sine in the output.
struct KeyCase {
  // The key is the tonic in semitones above C, or -1 when none was detected. The lock value is one
  // higher than the tonic it selects, because 0 means off: 1 selects C and 10 selects A. The shift
  // is the expected move in semitones.
  std::int32_t key;
  bool minor;
  float keyLock;
  int shift;
};
class RenderKeyLock : public ::testing::TestWithParam<KeyCase> {};

constexpr double kSinePeriod = 64.0;
float Sine(std::size_t i) {
  return static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / kSinePeriod));
}

// Averages the period over the upward zero crossings in the range, dividing the distance from
// first to last by the number of periods between them. The range must hold at least two crossings,
// otherwise the divisor is zero.
double MeasuredPeriod(const std::vector<float>& out, int from, int to) {
  double first = -1, lastCrossing = -1;
  int crossings = 0;
  for (int k = from; k + 1 < to; ++k) {
    if (out[k] < 0.0f && out[k + 1] >= 0.0f) {
      // Places the crossing between the two frames by linear interpolation. Values of -0.03 and
      // 0.07 give k + 0.3. The divisor can't be zero, because the condition makes the first value
      // negative and the second not.
      const double t = k + out[k] / (out[k] - out[k + 1]);
      if (first < 0) first = t;
      lastCrossing = t;
      ++crossings;
    }
  }
  return (lastCrossing - first) / (crossings - 1);
}

TEST_P(RenderKeyLock, ShiftsTheDetectedTonicOntoTheChosenOne) {
  const KeyCase c = GetParam();
  auto sample = MakeSample(200000, 44100, Sine, Sine);
  sample->key = c.key;
  sample->minor = c.minor;
  Rig rig(MakeMap(sample, {0}));
  rig.set(kKeyLock, c.keyLock);
  const auto out = rig.render(20000, {NoteOn(0, 36)});
  // A faster rate shortens the period, hence the source period goes on top: a shift of -3
  // stretches 64 frames to about 76.1, a rate of 0.841. Measuring from frame 100 skips the attack.
  const double rate = kSinePeriod / MeasuredPeriod(out, 100, 20000);
  EXPECT_NEAR(rate, std::pow(2.0, c.shift / 12.0), 1e-4);
}

// The shift takes the shorter way round the octave, from -5 to +6. C to A is 9 up or 3 down, so -3
// is expected. A minor to C moves by 3, tonic to tonic; treating it as its relative major would
// give 0.
INSTANTIATE_TEST_SUITE_P(Keys, RenderKeyLock,
                         ::testing::Values(KeyCase{0, false, 10, -3},  // C major to "A"
                                           KeyCase{6, false, 1, 6},  // F# to "C": a tritone goes up
                                           KeyCase{9, true, 1, 3},   // A minor to "C"
                                           KeyCase{4, false, 1, -4},   // E to "C"
                                           KeyCase{2, false, 3, 0},    // D to "D"
                                           KeyCase{-1, false, 5, 0},   // no key detected
                                           KeyCase{7, false, 0, 0}));  // "Off"

// Slice index = note - base note + 16 × bank, wrapped to the slice count.
struct NoteCase {
  int slices;
  float bank;
  int note;
  int slice;  // -1: no voice
};
class RenderNoteMapping : public ::testing::TestWithParam<NoteCase> {};

TEST_P(RenderNoteMapping, PlaysTheSliceOfItsKey) {
  const NoteCase c = GetParam();
  const auto starts = EqualStarts(64000, static_cast<std::uint32_t>(c.slices));
  Rig rig(MakeMap(MakeSample(64000, 44100, Half, Half), starts));
  rig.set(kBank, c.bank);
  rig.render(16, {NoteOn(0, c.note)});
  const Voice& v = rig.engine.voice.voices[0];
  if (c.slice < 0) {
    EXPECT_FALSE(v.active);
  } else {
    ASSERT_TRUE(v.active);
    // The starts are distinct, so the start position alone identifies the slice that was chosen.
    EXPECT_EQ(v.sliceStart, starts[static_cast<std::size_t>(c.slice)]);
  }
}

// These cases count from a base note of 36. Note 60 on 8 slices gives 24, which wraps to 0; note 0
// in bank 7 gives -36 + 112 = 76, which wraps to 12 of 32. A negative index, as for note 35 in
// bank 0, is not wrapped and starts nothing.
INSTANTIATE_TEST_SUITE_P(Notes, RenderNoteMapping,
                         ::testing::Values(NoteCase{16, 0, 36, 0}, NoteCase{16, 0, 51, 15},
                                           NoteCase{16, 1, 36, 0}, NoteCase{32, 1, 36, 16},
                                           NoteCase{16, 0, 35, -1}, NoteCase{16, 1, 35, 15},
                                           NoteCase{8, 0, 60, 0}, NoteCase{32, 7, 0, 12}));

// Velocity gain 1 - v + v × velocity / 127.
TEST(RenderVelocity, GainFollowsTheSensitivity) {
  struct Case {
    float sens;
    int velocity;
    float gain;
  };
  // Sensitivity is in percent. At 60 and velocity 64 the gain is 0.4 + 0.6 × 0.504 = 0.702. The
  // lowest velocity used is 1, since a note-on with velocity 0 counts as a note-off.
  for (const Case c : {Case{100, 64, 64.0f / 127.0f}, Case{0, 1, 1.0f}, Case{0, 127, 1.0f},
                       Case{50, 0x7f, 1.0f}, Case{60, 64, 1.0f - 0.6f + 0.6f * 64.0f / 127.0f}}) {
    Rig rig(MakeMap(MakeSample(1000, 44100, Half, Half), {0}));
    rig.set(kVelSens, c.sens);
    rig.render(1, {NoteOn(0, 36, c.velocity)});
    EXPECT_FLOAT_EQ(rig.engine.voice.voices[0].gain, c.gain) << c.sens << " " << c.velocity;
  }
}

TEST(RenderVoices, SeventeenthNoteTakesTheOldestVoice) {
  Rig rig(MakeMap(MakeSample(64000, 44100, Half, Half), EqualStarts(64000, 32)));
  // With choke off the notes don't release each other, so sixteen can sound together. Each slice
  // lasts 2000 frames, so none ends by itself during the test.
  rig.set(kChoke, 0.0f);
  std::vector<EventEntry> events;
  // Voice 5 starts first, then the rest in order.
  for (int i = 0; i < 16; ++i) events.push_back(NoteOn(i, 40 + i));
  rig.render(20, events);
  ASSERT_EQ(rig.activeVoices(), 16);
  rig.engine.voice.voices[5].startOrder = 0;  // make voice 5 the oldest
  // Note 60 is not among the notes already held, 40 to 55, so finding it in a slot proves that the
  // slot was taken over.
  rig.render(4, {NoteOn(0, 60)});
  EXPECT_EQ(rig.engine.voice.voices[5].note, 60);
  // A new voice carries the current counter value as its order, which makes it the youngest; the
  // lowest order marks the voice to replace.
  EXPECT_EQ(rig.engine.voice.voices[5].startOrder, rig.engine.voice.voiceCounter);
  EXPECT_EQ(rig.activeVoices(), 16);
  int notes = 0;
  for (const Voice& v : rig.engine.voice.voices) notes += v.note == 60;
  EXPECT_EQ(notes, 1);
}

// The two kinds are voices started from keys and voices started by the sequencer. A mono start
// releases earlier voices of its own kind and leaves the other kind playing. The engine is driven
// through startVoice directly, so no rendering changes the flags in between.
TEST(RenderVoices, ChokeReleasesOnlyTheSameKindOfVoice) {
  auto map = MakeMap(MakeSample(64000, 44100, Half, Half), EqualStarts(64000, 16));
  Engine engine{ParameterDefaults()};
  startVoice(engine, *map, 0, 36, false, PlayMode::kGate, Choke::kPoly, false, 1.0, 0.0005f, 1.0f);
  startVoice(engine, *map, 1, -1, true, PlayMode::kGate, Choke::kPoly, false, 1.0, 0.0005f, 1.0f);
  engine.voice.voices[0].releaseFactor = 0.999f;  // as after a first render
  startVoice(engine, *map, 2, 37, false, PlayMode::kGate, Choke::kMono, false, 1.0, 0.0005f, 1.0f);
  EXPECT_TRUE(engine.voice.voices[0].released);
  // A choked voice that already has a release factor gets a faster one: 0.995 per frame instead of
  // 0.999.
  EXPECT_EQ(engine.voice.voices[0].releaseFactor, 0.995f);
  EXPECT_FALSE(engine.voice.voices[1].released);
  EXPECT_FALSE(engine.voice.voices[2].released);
  startVoice(engine, *map, 3, -1, true, PlayMode::kGate, Choke::kMono, false, 1.0, 0.0005f, 1.0f);
  EXPECT_TRUE(engine.voice.voices[1].released);
  EXPECT_EQ(engine.voice.voices[1].releaseFactor,
            0.0f);  // not rendered yet: gets the block's factor later
  EXPECT_FALSE(engine.voice.voices[2].released);
  EXPECT_FALSE(engine.voice.voices[3].released);
}

TEST(RenderVoices, SliceShorterThan8FramesDoesNotSound) {
  // Slice 0 has 7 frames and slice 1 has 8, one on each side of the limit.
  auto map = MakeMap(MakeSample(100, 44100, Half, Half), {0, 7, 15});
  Engine engine{ParameterDefaults()};
  startVoice(engine, *map, 0, 36, false, PlayMode::kGate, Choke::kPoly, false, 1.0, 0.0005f, 1.0f);
  EXPECT_FALSE(engine.voice.voices[0].active);
  startVoice(engine, *map, 1, 37, false, PlayMode::kGate, Choke::kPoly, false, 1.0, 0.0005f, 1.0f);
  // The refused start left no trace, so this voice lands in the first slot again.
  EXPECT_TRUE(engine.voice.voices[0].active);
  EXPECT_EQ(engine.voice.voices[0].sliceEnd - engine.voice.voices[0].sliceStart, 8.0);
  // Bad requests start nothing.
  startVoice(engine, *map, 3, 38, false, PlayMode::kGate, Choke::kPoly, false, 1.0, 0.0005f, 1.0f);
  // Slice numbers 3 and -1 lie just outside the three slices. The later calls use the valid slice
  // 2, so only their rates, not a number and then negative, can be the reason for the refusal.
  startVoice(engine, *map, -1, 38, false, PlayMode::kGate, Choke::kPoly, false, 1.0, 0.0005f, 1.0f);
  startVoice(engine, *map, 2, 38, false, PlayMode::kGate, Choke::kPoly, false, std::nan(""),
             0.0005f, 1.0f);
  startVoice(engine, *map, 2, 38, false, PlayMode::kGate, Choke::kPoly, false, -1.0, 0.0005f, 1.0f);
  EXPECT_FALSE(engine.voice.voices[1].active);
}

// A reversed voice starts at sliceEnd - 1 and stops once it reaches sliceStart.
TEST(RenderVoices, ReversedVoicePlaysTheSliceBackwards) {
  Rig rig(MakeMap(MakeSample(3000, 44100, Ramp, Ramp), {0, 1000, 2000}));
  rig.set(kReverse, 1.0f);
  const auto out = rig.render(1100, {NoteOn(0, 37)});
  for (int k = 0; k < 1100; ++k) {
    const double position = 1999 - k;
    double expected = 0;
    // At rate 1 frame 998 reads position 1001 with a fade of 1 / 132.3. Frame 999 would read 1000,
    // where the fade reaches 0 and the voice ends. The fade therefore runs towards the slice's
    // start when playing in reverse.
    if (position > 1000) {
      const double fade = std::min(1.0, (position - 1000) / 132.3);
      expected = position * 1e-5 * std::min((k + 1) / 22.05, 1.0) * fade;
    }
    ASSERT_NEAR(out[k], expected, 1e-7) << k;
  }
}

// "Loop": the slice repeats from sliceEnd - 1 back to sliceStart at full
// level; after note-off the voice fades and stops at the next boundary.
TEST(RenderVoices, LoopWrapsWithoutFadeAndStopsAtTheNextBoundaryAfterRelease) {
  Rig rig(MakeMap(MakeSample(400, 44100, Ramp, Ramp), {0, 100, 200, 300}));
  rig.set(kPlayMode, 2.0f);
  // With so slow a release the level is still about 0.9986 at the boundary 45 frames after the
  // note-off. The silence that follows must then come from the boundary, not from the release
  // floor.
  rig.set(kRelease, 3000.0f);
  const int offAt = 450;
  const auto out = rig.render(800, {NoteOn(0, 37), NoteOff(offAt, 37)});
  const double factor = std::exp(-1.0 / (44100.0 * 3.0 * 0.25));
  double level = 1.0;
  for (int k = 0; k < 800; ++k) {
    // The loop repeats every 99 frames, not 100: reaching position 199 counts as being back at
    // 100. Frame 98 reads 198 and frame 99 reads 100.
    const int position = 100 + k % 99;
    double expected = position * 1e-5;
    if (k < 22) expected *= (k + 1) / 22.05;
    if (k >= offAt) {
      level *= factor;
      // First boundary after the release: the frame that wraps at 99 × 5.
      const double fade = std::min(1.0, (199.0 - position) / 132.3);
      expected = k < 5 * 99 ? expected * level * fade : 0.0;
    }
    ASSERT_NEAR(out[k], expected, 2e-7) << k;
  }
  EXPECT_EQ(rig.activeVoices(), 0);
}

// A looping voice faster than its slice span: the position is kept inside
// the slice by the remainder of the span, and no read leaves the slice.
struct WrapCase {
  float pitch;
  bool reversed;
};
class RenderFastLoop : public ::testing::TestWithParam<WrapCase> {};

// Values inside the slice run from 0 to 0.7, while frames outside it hold 1000. Even a small
// interpolation weight on an outside frame would push the output far above 0.7.
float InsideMarkers(std::size_t i) {
  return i >= 8 && i < 16 ? static_cast<float>(i - 8) / 10.0f : 1000.0f;
}

TEST_P(RenderFastLoop, StaysInsideItsSlice) {
  const WrapCase c = GetParam();
  // Sample rate 4 × the engine's: +24 semitones gives rate 16 on a slice
  // [8, 16) whose span is 7.
  Rig rig(MakeMap(MakeSample(32, 4 * 44100.0, InsideMarkers, InsideMarkers), {0, 8, 16}));
  rig.set(kPlayMode, 2.0f);
  rig.set(kPitch, c.pitch);
  rig.set(kReverse, c.reversed ? 1.0f : 0.0f);
  const auto out = rig.render(400, {NoteOn(0, 37)});
  const double rate = 4.0 * std::pow(2.0, c.pitch / 12.0);
  for (int k = 0; k < 400; ++k) {
    ASSERT_LE(std::fabs(out[k]), 0.7f) << k;
    // At rate 16 each step moves 16 mod 7 = 2 frames, so forward reads go 8, 10, 12, 14, 9 and so
    // on. In reverse the same offsets count down from 15.
    const double offset = std::fmod(k * rate, 7.0);
    const double position = c.reversed ? 15.0 - offset : 8.0 + offset;
    const double value = std::floor(position) == 15.0 ? 0.7 : (position - 8.0) / 10.0;
    ASSERT_NEAR(out[k], value * std::min((k + 1) / 22.05, 1.0), 1e-5) << k;
  }
  // The position of the last frame read.
  const Voice& v = rig.engine.voice.voices[0];
  ASSERT_TRUE(v.active);
  // The stored position has already been advanced past the last read, and the wrap is applied when
  // the next frame is read. Undoing one step gives the position that was really used.
  const double lastRead = c.reversed ? v.position + v.rate : v.position - v.rate;
  EXPECT_GE(lastRead, 8.0);
  EXPECT_LE(lastRead, 15.0);
}

// The fractional pitches reach reads between two frames near the slice's ends. At +10 semitones
// the rate is about 7.13, just above the span of 7, so nearly each step wraps by a little more
// than one span.
INSTANTIATE_TEST_SUITE_P(Pitches, RenderFastLoop,
                         ::testing::Values(WrapCase{24, false}, WrapCase{24, true},
                                           WrapCase{23.5f, false}, WrapCase{23.5f, true},
                                           WrapCase{10, false}));

// A rate of exactly two spans: every other wrap overshoots by exactly one
// span, and the one-span wrap then lands on the slice's last frame (inside
// the slice), so the reads alternate between the first and the last frame;
// only the overshoots beyond a span are taken modulo the span. Both the run
// mixer and the frame loop.
class RenderTwoSpanLoop : public ::testing::TestWithParam<bool> {};

TEST_P(RenderTwoSpanLoop, AlternatesBetweenTheSlicesEnds) {
  const bool reversed = GetParam();
  // 14 × the engine's rate: rate 14 on the slice [8, 16), span 7.
  auto map = MakeMap(MakeSample(32, 14 * 44100.0, InsideMarkers, InsideMarkers), {0, 8, 16});
  Rig rig(std::move(map));
  rig.set(kPlayMode, 2.0f);
  rig.set(kReverse, reversed ? 1.0f : 0.0f);
  const auto out = rig.render(200, {NoteOn(0, 37)});

  Engine plain{ParameterDefaults()};
  // The rig owns the map by now, so it is reached through the rig. The rate of 14 is passed
  // directly, and the attack matches the minimum that the rig's engine uses, so both outputs can
  // share one expected curve.
  startVoice(plain, *rig.map, 1, 37, false, PlayMode::kLoop, Choke::kPoly, reversed, 14.0, 0.0005f,
             1.0f);
  std::vector<float> pl(200, 0.0f), pr(200, 0.0f);
  RenderVoicesReference(plain, pl.data(), pr.data(), 0, 200, rig.map.get(), 0.06f);

  for (int k = 0; k < 200; ++k) {
    // Forward reads go 8, then 22, which one span brings back to 15, then 29, which is still
    // outside after one span and is reduced to 8. Even frames thus read the first frame and odd
    // ones the last; reversing swaps them.
    const bool first = (k % 2 == 0) != reversed;
    const double expected = (first ? 0.0 : 0.7) * std::min((k + 1) / 22.05, 1.0);
    ASSERT_NEAR(out[k], expected, 1e-6) << k;
    ASSERT_NEAR(pl[k], expected, 1e-6) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, RenderTwoSpanLoop, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Reversed" : "Forward"; });

// Note-on and note-off in one block, "Gate": sounding from frame 10, released at 20.
TEST(RenderBlock, GateNoteOnAndOffInOneBlock) {
  Rig rig(MakeMap(MakeSample(20000, 44100, One, One), {0}));
  rig.set(kPlayMode, 1.0f);
  const auto out = rig.render(64, {NoteOn(10, 36), NoteOff(20, 36)});
  const float factor = static_cast<float>(std::exp(-1.0 / (44100.0 * 0.06 * 0.25)));
  for (int k = 0; k < 10; ++k) EXPECT_EQ(out[k], 0.0f);
  // The note-off comes before the attack is finished. After ten steps the level is 10 / 22.05 =
  // 0.454, and the release must fall from there instead of jumping to full level first.
  float level = 0;
  for (int k = 10; k < 64; ++k) {
    if (k < 20)
      level = std::min(level + 1.0f / 22.05f, 1.0f);
    else
      level *= factor;
    ASSERT_NEAR(out[k], level, 1e-6) << k;
  }
}

TEST(RenderBlock, AllSoundOffCutsAtItsFrameAndAllNotesOffReleases) {
  for (const int controller : {120, 123}) {
    Rig rig(MakeMap(MakeSample(20000, 44100, One, One), {0}));
    rig.set(kPlayMode, 0.0f);  // even one-shot voices
    rig.engine.sequencer.sequencerRunning = true;
    // A first block takes the voice past its attack, so a level of exactly 1 just before the
    // controller arrives shows that nothing happened early.
    rig.render(64, {NoteOn(0, 36)});
    const auto out = rig.render(128, {Control(50, controller)});
    EXPECT_FALSE(rig.engine.sequencer.sequencerRunning);
    EXPECT_EQ(out[49], 1.0f);
    // Controller 120 silences the voice on its own frame and frees it. Controller 123 starts a
    // normal release, which leaves the voice audible and falling to the end of the block.
    if (controller == 120) {
      for (int k = 50; k < 128; ++k) ASSERT_EQ(out[k], 0.0f) << k;
      EXPECT_EQ(rig.activeVoices(), 0);
    } else {
      EXPECT_LT(out[50], 1.0f);
      EXPECT_GT(out[127], 0.0f);
      EXPECT_LT(out[127], out[50]);
      EXPECT_TRUE(rig.engine.voice.voices[0].released);
    }
  }
}

TEST(RenderBlock, OtherControllersAndMessagesAreIgnored) {
  Rig rig(MakeMap(MakeSample(20000, 44100, One, One), {0}));
  rig.set(kPlayMode, 1.0f);
  rig.render(64, {NoteOn(0, 36)});
  // The 0xA0 message names the very note that is sounding, so it would release the voice if it
  // were taken for a note-off. The 0xF8 message has no channel and must not be read as one.
  rig.render(
      64, {Control(0, 7), Control(1, 121), {2, 0xE0, 0, 64}, {3, 0xA0, 36, 10}, {4, 0xF8, 0, 0}});
  EXPECT_EQ(rig.activeVoices(), 1);
  EXPECT_FALSE(rig.engine.voice.voices[0].released);
  rig.render(8, {{0, 0x93, 36, 0}});  // note-on with velocity 0 on another channel is a note-off
  EXPECT_TRUE(rig.engine.voice.voices[0].released);
}

TEST(RenderBlock, NothingSoundsWithoutAMap) {
  Rig rig(MakeMap(MakeSample(20000, 44100, One, One), {0}));
  rig.engine.handoff.currentMap.store(nullptr);
  const auto out = rig.render(64, {NoteOn(0, 36)});
  EXPECT_EQ(rig.activeVoices(), 0);
  for (float x : out) EXPECT_EQ(x, 0.0f);
  // The block is counted even though there was nothing to play, so whoever watches the counter
  // still sees the engine make progress.
  EXPECT_EQ(rig.engine.handoff.blockCounter.load(), 1u);
}

TEST(RenderBlock, FlipNoteStartsAndStopsTheSequencerOnlyWhenFlipIsOn) {
  Rig rig(MakeMap(MakeSample(20000, 44100, One, One), EqualStarts(20000, 16)));
  rig.set(kFlipNote, 24.0f);
  // Setting the base note to the flip note makes note 24 play slice 0 while flip is off. Otherwise
  // it would lie below the base note and the first half could not show an ordinary voice.
  rig.set(kBaseNote, 24.0f);
  rig.render(16, {NoteOn(0, 24)});
  EXPECT_FALSE(rig.engine.sequencer.sequencerRunning);
  EXPECT_TRUE(rig.engine.voice.voices[0].active);  // an ordinary key with flip "Off"
  rig.set(kFlip, 1.0f);
  // The controller on frame 0 cuts the voice left from the previous block, so slot 0 is free when
  // the sequencer fires its first step on frame 1.
  rig.render(16, {Control(0, 120), NoteOn(1, 24)});
  EXPECT_TRUE(rig.engine.sequencer.sequencerRunning);
  ASSERT_TRUE(rig.engine.voice.voices[0].active);
  EXPECT_TRUE(rig.engine.voice.voices[0].fromSequencer);  // the first step fired on frame 1
  rig.render(16, {NoteOff(0, 24)});
  EXPECT_FALSE(rig.engine.sequencer.sequencerRunning);
  EXPECT_TRUE(rig.engine.voice.voices[0].released);
}

// A map for another sample cuts every voice; a re-slice of the same one
// lets them play on with their own bounds.
TEST(RenderBlock, NewSampleCutsVoicesButReSliceDoesNot) {
  auto sample = MakeSample(64000, 44100, Half, Half);
  Rig rig(MakeMap(sample, EqualStarts(64000, 16)));
  rig.render(64, {NoteOn(0, 37)});
  auto resliced = MakeMap(sample, EqualStarts(64000, 8));
  rig.engine.handoff.currentMap.store(resliced.get());
  auto out = rig.render(64);
  EXPECT_EQ(rig.activeVoices(), 1);
  // The voice keeps its old slice, [4000, 8000). In the new map slice 1 starts at 8000, so reading
  // the bounds from the map again would show here.
  EXPECT_EQ(rig.engine.voice.voices[0].sliceStart, 4000.0);
  EXPECT_EQ(out[0], 0.5f);
  // This sample has the same contents as the first one but is a separate object. The cut therefore
  // depends on which sample object the map holds, not on the audio in it.
  auto other = MakeMap(MakeSample(64000, 44100, Half, Half), EqualStarts(64000, 16));
  rig.engine.handoff.currentMap.store(other.get());
  out = rig.render(64);
  EXPECT_EQ(rig.activeVoices(), 0);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  rig.map = std::move(other);  // keep the maps alive until the engine is gone
}

TEST(RenderBlock, SingleBufferSumsBothChannels) {
  Rig stereo(MakeMap(MakeSample(20000, 44100, Half, Quarter), {0}));
  Rig mono(MakeMap(MakeSample(20000, 44100, Half, Quarter), {0}));
  const auto l = stereo.render(256, {NoteOn(3, 36)});
  std::vector<float> one(256, 0.0f);
  const EventEntry on = NoteOn(3, 36);
  // Passing one buffer for both channels makes the engine add them into it: 0.5 left plus 0.25
  // right gives 0.75 once the attack is over.
  renderBlock(mono.engine, one.data(), one.data(), 256, &on, 1, HostTime{});
  for (int k = 0; k < 256; ++k) ASSERT_NEAR(one[k], l[k] + stereo.right[k], 1e-7) << k;
  EXPECT_EQ(one[100], 0.75f);
}

TEST(RenderBlock, BlockTempoComesFromTheHostOrTheMap) {
  auto map = MakeMap(MakeSample(100, 44100, Half, Half), {0});
  map->tempo = 92.0f;
  Engine engine{ParameterDefaults()};
  HostTime time;
  time.tempoValid = true;
  time.tempo = 140.0;
  EXPECT_EQ(DecodeBlockParams(engine, map.get(), time).tempo, 140.0);
  // A tempo of 20 is rejected even though it is marked valid, and so is an infinite one. Both fall
  // back to the map's tempo; without a usable host tempo or a map the result is 120.
  time.tempo = 20.0;
  EXPECT_EQ(DecodeBlockParams(engine, map.get(), time).tempo, 92.0);
  time.tempo = INFINITY;
  EXPECT_EQ(DecodeBlockParams(engine, map.get(), time).tempo, 92.0);
  time.tempo = 140.0;
  time.tempoValid = false;
  EXPECT_EQ(DecodeBlockParams(engine, nullptr, time).tempo, 120.0);
}

TEST(RenderBlock, DecodesTheParameters) {
  Engine engine{ParameterDefaults()};
  engine.params[kAttack].store(0.0f);
  engine.params[kRelease].store(1.0f);
  engine.params[kPlayMode].store(1.5f);
  engine.params[kChoke].store(0.49f);
  engine.params[kReverse].store(0.5f);
  engine.params[kBank].store(2.5f);
  engine.params[kVelSens].store(100.0f);
  // Times go in as milliseconds and come out in seconds, with minimums of 0.5 ms for attack and 5
  // ms for release. Choices round to the nearest step with halves going up: 1.5 becomes 2 (loop),
  // 2.5 becomes 3 (bank D) and 0.49 stays 0. With no map the rate is 1.
  const BlockParams b = DecodeBlockParams(engine, nullptr, HostTime{});
  EXPECT_EQ(b.attackTime, 0.0005f);
  EXPECT_EQ(b.releaseTime, 0.005f);
  EXPECT_EQ(b.playMode, PlayMode::kLoop);
  EXPECT_EQ(b.choke, Choke::kPoly);
  EXPECT_TRUE(b.reverse);
  EXPECT_EQ(b.bank, Bank::kD);
  EXPECT_EQ(b.velSens, 1.0f);
  EXPECT_EQ(b.rate, 1.0);
}

// The sequencer is off at 0 and below; values above the list play "Straight".
TEST(RenderBlock, DecodesTheFlipMode) {
  Engine engine{ParameterDefaults()};
  // The value is rounded before it is checked against the list: 7.5 becomes 8, one past the last
  // mode, and plays straight. Not-a-number must give off, since it fails ordinary range
  // comparisons.
  const std::pair<float, FlipMode> cases[] = {
      {-1.0f, FlipMode::kOff},     {0.4f, FlipMode::kOff},    {0.5f, FlipMode::kStraight},
      {3.0f, FlipMode::kShuffle},  {7.0f, FlipMode::kRandom}, {7.5f, FlipMode::kStraight},
      {1e9f, FlipMode::kStraight}, {NAN, FlipMode::kOff}};
  for (const auto& [value, mode] : cases) {
    engine.params[kFlip].store(value);
    EXPECT_EQ(DecodeBlockParams(engine, nullptr, HostTime{}).flipMode, mode) << value;
  }
}

// ---- run-based mixer against the frame loop ----

struct Pair {
  // One engine is rendered by the run-based mixer and the other by the frame loop. Whatever
  // changes one must change the other in the same way, or later differences say nothing about the
  // mixers.
  Engine fast{ParameterDefaults()}, plain{ParameterDefaults()};
};

// Draws each setting once and starts the same voice in both engines. Drawing separately for each
// would give them different voices.
void StartBoth(Pair& p, const SliceMap& map, std::mt19937& rng, bool fromSequencer) {
  std::uniform_int_distribution<int> slice(0, map.count() - 1), mode(0, kPlayModeCount - 1),
      coin(0, 1);
  // 14: twice the span of an 8-frame slice, so looping wraps land on its ends.
  const double rates[] = {1.0, 1.0, 0.5, 2.0, 3.0, 0.91875, 1.0594630943592953, 16.0, 14.0, 0.0};
  double rate = rates[std::uniform_int_distribution<int>(0, 9)(rng)];
  // The 0 in the table is a marker, not a rate: about one start in ten gets a random rate instead,
  // so the mixers also meet rates that are not round.
  if (rate == 0.0) rate = std::uniform_real_distribution<double>(0.05, 8.0)(rng);
  const float attacks[] = {0.0005f, 0.002f, 0.02f, 0.3f};
  const float attack = attacks[std::uniform_int_distribution<int>(0, 3)(rng)];
  const int s = slice(rng), m = mode(rng);
  // Two coins make about a quarter of the voices mono. More would keep releasing the earlier ones
  // and leave few voices sounding together.
  const Choke choke = coin(rng) && coin(rng) ? Choke::kMono : Choke::kPoly;
  const bool reverse = coin(rng);
  const float gain = std::uniform_real_distribution<float>(0.1f, 1.0f)(rng);
  startVoice(p.fast, map, s, 40, fromSequencer, static_cast<PlayMode>(m), choke, reverse, rate,
             attack, gain);
  startVoice(p.plain, map, s, 40, fromSequencer, static_cast<PlayMode>(m), choke, reverse, rate,
             attack, gain);
}

class RenderRunsMatchFrames : public ::testing::TestWithParam<bool> {};

TEST_P(RenderRunsMatchFrames, OnEverySample) {
  const bool mono = GetParam();
  // Fixed seeds repeat the same sequence on each run, so a failure can be reproduced from its
  // trial and block numbers.
  std::mt19937 rng(mono ? 1234 : 5678);
  auto sample = std::make_shared<Sample>();
  sample->left.resize(30000);
  sample->right.resize(30000);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (std::size_t i = 0; i < 30000; ++i) {
    sample->left[i] = noise(rng);
    sample->right[i] = noise(rng);
  }
  double worst = 0;
  long frames = 0;
  for (int trial = 0; trial < 80; ++trial) {
    // Slices from 8 frames to several thousand.
    std::vector<std::uint32_t> starts = {0};
    while (starts.back() < 29000) {
      const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
      const std::uint32_t len = kind == 0
                                    ? std::uniform_int_distribution<std::uint32_t>(8, 20)(rng)
                                    : std::uniform_int_distribution<std::uint32_t>(21, 4000)(rng);
      starts.push_back(starts.back() + len);
    }
    // The last start may lie beyond the sample, up to 32999 for 30000 frames. Dropping it leaves a
    // last start below 29000, so the final slice has more than 1000 frames.
    starts.pop_back();
    auto map = MakeMap(sample, starts);
    Pair p;
    const double rates[] = {44100.0, 48000.0, 22050.0};
    p.fast.voice.engineSampleRate = p.plain.voice.engineSampleRate = rates[trial % 3];
    const float releases[] = {0.005f, 0.06f, 0.5f};
    const int voices = std::uniform_int_distribution<int>(1, 16)(rng);
    for (int v = 0; v < voices; ++v) StartBoth(p, *map, rng, v % 5 == 4);

    const int blockFrames = std::uniform_int_distribution<int>(1, 700)(rng);
    std::vector<float> fl(static_cast<std::size_t>(blockFrames)), fr(fl.size()), pl(fl.size()),
        pr(fl.size());
    for (int block = 0; block < 40; ++block) {
      // Both engines start from the same noise instead of silence, so a mixer that overwrites the
      // buffer where the other adds to it is caught.
      for (std::size_t i = 0; i < fl.size(); ++i) fl[i] = fr[i] = pl[i] = pr[i] = noise(rng) * 0.1f;
      if (mono) {
        fr = fl;
        pr = pl;
      }
      const float release = releases[std::uniform_int_distribution<int>(0, 2)(rng)];
      int f = 0;
      while (f < blockFrames) {
        // The block is cut into random ranges [f, g), so runs are broken at arbitrary points.
        // State carried from one range to the next must come out the same in both mixers.
        const int g = std::min(blockFrames, f + std::uniform_int_distribution<int>(1, 300)(rng));
        float* fR = mono ? fl.data() : fr.data();
        float* pR = mono ? pl.data() : pr.data();
        renderVoices(p.fast, fl.data(), fR, f, g, map.get(), release);
        RenderVoicesReference(p.plain, pl.data(), pR, f, g, map.get(), release);
        f = g;
        // Events between the ranges: releases, new voices, chokes.
        const int what = std::uniform_int_distribution<int>(0, 9)(rng);
        if (what < 3) {
          const int v = std::uniform_int_distribution<int>(0, 15)(rng);
          // The slot may be inactive; the flag is still set on both engines so that they stay
          // identical.
          p.fast.voice.voices[v].released = p.plain.voice.voices[v].released = true;
        } else if (what < 5) {
          StartBoth(p, *map, rng, what == 4);
        }
      }
      for (std::size_t i = 0; i < fl.size(); ++i) {
        ASSERT_NEAR(fl[i], pl[i], 1e-4)
            << "trial " << trial << " block " << block << " frame " << i;
        if (!mono) {
          ASSERT_NEAR(fr[i], pr[i], 1e-4)
              << "trial " << trial << " block " << block << " frame " << i;
        }
        worst = std::max(worst, static_cast<double>(std::fabs(fl[i] - pl[i])));
      }
      frames += blockFrames;
      for (int v = 0; v < 16; ++v) {
        const Voice &a = p.fast.voice.voices[v], &b = p.plain.voice.voices[v];
        // Whether a voice has ended is compared exactly, without a tolerance: both mixers must
        // agree on it at the end of each block.
        ASSERT_EQ(a.active, b.active) << "trial " << trial << " voice " << v;
        if (!a.active) continue;
        ASSERT_NEAR(a.position, b.position, 1e-6);
        ASSERT_NEAR(a.level, b.level, 1e-6);
        // The position may lie up to one step outside the slice, because it is advanced after a
        // read and wrapped before the next one.
        ASSERT_GE(a.position, a.sliceStart - a.rate);
        ASSERT_LE(a.position, a.sliceEnd - 1.0 + a.rate);
      }
    }
  }
  // Reached only if each comparison passed, so the recorded value shows how much of the 1e-4
  // tolerance the left channel used.
  RecordProperty("worst", std::to_string(worst));
  // Guards against the random block lengths coming out so short that little was compared.
  EXPECT_GT(frames, 60000);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RenderRunsMatchFrames, ::testing::Values(false, true),
                         [](const auto& test) {
                           return test.param ? "SingleBuffer" : "TwoBuffers";
                         });

}  // namespace
}  // namespace quorlix
