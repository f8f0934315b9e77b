/*
 * Checks how a sample is cut into slices and which values are published with the cut. The first
 * tests hand a mode, sensitivity and tempo straight to computeSlices; the later ones store them as
 * Engine parameters and go through SliceAndPublish. Samples are silent, and onsets, strengths,
 * tempo and key are filled in by hand, so expected starts follow from lengths and metadata alone.
 * They are worked out by hand or by a separate calculation, then compared with the map, often
 * along with a check that the slices cover the sample without gaps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/loader.h"
#include "instrument/parameters.h"

namespace quorlix {
namespace {

using Frames = std::vector<std::uint32_t>;

// Both channels get the same length of silence. Onsets and strengths are left for the caller, who
// has to fill the two lists in step, since they are paired by index.
std::shared_ptr<Sample> MakeSample(std::size_t frames, double rate = 44100.0) {
  auto s = std::make_shared<Sample>();
  s->sampleRate = rate;
  s->left.assign(frames, 0.0f);
  s->right.assign(frames, 0.0f);
  return s;
}

// Starts from a fresh map on each call, so nothing carries over between cuts. The defaults mean an
// onset threshold of 0.1 and, at 44100 Hz, a quarter beat of 22050 frames.
SliceMap Cut(const Sample& sample, std::int32_t mode, float sens = 50.0f, float tempo = 120.0f) {
  SliceMap map;
  computeSlices(sample, mode, map, sens, tempo);
  return map;
}

// Every map tiles its sample: starts ascending from 0, ends the next start, last end N.
void ExpectTiles(const SliceMap& map, std::uint32_t frames) {
  // These two checks guard the indexing below. A failed ASSERT leaves only this helper, so the
  // calling test still runs on.
  ASSERT_FALSE(map.starts.empty());
  ASSERT_EQ(map.starts.size(), map.ends.size());
  EXPECT_EQ(map.starts[0], 0u);
  // The strict comparison also rejects a repeated start, which would be an empty slice. A
  // one-slice map skips the loop and rests on the first and last checks.
  for (std::size_t i = 0; i + 1 < map.starts.size(); ++i) {
    EXPECT_LT(map.starts[i], map.starts[i + 1]);
    EXPECT_EQ(map.ends[i], map.starts[i + 1]);
  }
  EXPECT_EQ(map.ends.back(), frames);
}

// Each end is the next start, so the first start is dropped and the sample length appended: {0, 3}
// over 7 frames gives {3, 7}. Needs at least one start, because begin() + 1 is undefined on an
// empty vector.
Frames EndsOf(const Frames& starts, std::uint32_t frames) {
  Frames ends(starts.begin() + 1, starts.end());
  ends.push_back(frames);
  return ends;
}

// ---- equal modes ----

struct EqualCase {
  const char* what;
  // 0 asks for 16 slices, 1 for 32 and 2 for 8.
  std::int32_t mode;
  std::uint32_t frames;
  Frames starts;  // worked out by hand: ⌊i × frames / divisions⌋, repeats merged
};

class EqualSlices : public ::testing::TestWithParam<EqualCase> {};

TEST_P(EqualSlices, StartAtTheFloorOfEqualShares) {
  const EqualCase& c = GetParam();
  auto sample = MakeSample(c.frames);
  const SliceMap map = Cut(*sample, c.mode);
  EXPECT_EQ(map.starts, c.starts) << c.what;
  // The ends are derived from the expected starts, not from the map's own, so a wrong start cannot
  // excuse a matching wrong end.
  EXPECT_EQ(map.ends, EndsOf(c.starts, c.frames)) << c.what;
  ExpectTiles(map, c.frames);
}

// Counts from 0, so the last entry is (count - 1) × step: Multiples(62500, 16) ends at 937500.
Frames Multiples(std::uint32_t step, std::uint32_t count) {
  Frames out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(i * step);
  return out;
}

Frames Consecutive(std::uint32_t count) { return Multiples(1, count); }

// The million-frame cases divide evenly; the others bring out the rounding and merging. Seven
// frames in 8 shares floor to 0 0 1 2 3 4 5 6, so one repeat merges and seven slices remain.
INSTANTIATE_TEST_SUITE_P(
    Modes, EqualSlices,
    ::testing::Values(EqualCase{"16 of a million", 0, 1000000, Multiples(62500, 16)},
                      EqualCase{"32 of a million", 1, 1000000, Multiples(31250, 32)},
                      EqualCase{"8 of a million", 2, 1000000, Multiples(125000, 8)},
                      // 44101 / 16 = 2756.3125
                      EqualCase{"16 of 44101",
                                0,
                                44101,
                                {0, 2756, 5512, 8268, 11025, 13781, 16537, 19294, 22050, 24806,
                                 27563, 30319, 33075, 35832, 38588, 41344}},
                      // ⌊31 i / 32⌋ is i − 1 from i = 1 on: 0 twice, then each frame once.
                      EqualCase{"32 of 31", 1, 31, Consecutive(31)},
                      EqualCase{"8 of 7", 2, 7, Consecutive(7)}));

TEST(EqualSlicesExact, TenFramesMergeIntoTenOneFrameSlices) {
  // Before merging: 0 0 1 1 2 3 3 4 5 5 6 6 7 8 8 9.
  auto sample = MakeSample(10);
  const SliceMap map = Cut(*sample, 0);
  EXPECT_EQ(map.starts, (Frames{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(map.ends, (Frames{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(EqualSlicesExact, ProductDoesNotWrapAt32Bits) {
  // 150,000,001 × 31 is beyond 2^32. The frames stay untouched (the allocator
  // leaves them uninitialised), so this costs address space, not memory.
  constexpr std::size_t kFrames = 150000001;
  // Only the left channel is resized, so the cut has to take its frame count from there.
  Sample sample;
  try {
    sample.left.resize(kFrames);
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "no address space for a 150M-frame sample here";
  }
  const SliceMap map = Cut(sample, 1);
  ASSERT_EQ(map.count(), 32);
  for (unsigned i = 0; i < 32; ++i) {
    // The product stays far below 2^53, so this is exact even where long double is no wider than
    // double. For i = 31 it is 4650000031 / 32, which floors to 145312500; a product wrapped at 32
    // bits would give 11094772. Wrapping would set in from i = 29.
    const long double exact = std::floor(static_cast<long double>(i) * kFrames / 32.0L);
    EXPECT_EQ(map.starts[i], static_cast<std::uint32_t>(exact)) << i;
  }
  EXPECT_EQ(map.ends.back(), kFrames);
}

// The onsets are strong enough to pass the threshold, so transient mode has to discard them for
// their position. Even with no frames there is one slice, from 0 to 0, so the lists of starts and
// ends are not empty.
TEST(EmptySample, GivesOneEmptySliceInEveryMode) {
  auto sample = MakeSample(0);
  sample->onsets = {0, 100};
  sample->onsetStrengths = {1.0f, 1.0f};
  for (std::int32_t mode : {0, 1, 2, 3, 4, 5, 6, 7, -1}) {
    const SliceMap map = Cut(*sample, mode);
    EXPECT_EQ(map.starts, Frames{0}) << mode;
    EXPECT_EQ(map.ends, Frames{0}) << mode;
  }
}

// ---- transient mode ----

struct TransientCase {
  const char* what;
  float sens;
  // Frame positions, in any order; they may repeat or lie past the end. Each pairs with the
  // strength at the same index.
  std::vector<std::uint32_t> onsets;
  std::vector<float> strengths;
  // Includes the leading 0, which is a start whether or not an onset lies there.
  Frames expectedStarts;
};

class TransientSlices : public ::testing::TestWithParam<TransientCase> {};

TEST_P(TransientSlices, AdmitOnsetsByStrengthAndPosition) {
  const TransientCase& c = GetParam();
  auto sample = MakeSample(200000);
  sample->onsets = c.onsets;
  sample->onsetStrengths = c.strengths;
  const SliceMap map = Cut(*sample, 3, c.sens);
  EXPECT_EQ(map.starts, c.expectedStarts) << c.what;
  ExpectTiles(map, 200000);
}

// An onset equal to the threshold is admitted: at sens 0 the power is exactly 1, so 0.5 passes and
// 0.499 does not. The other strengths keep a little off 0.1 and 0.02, where float rounding could
// decide the outcome.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransientSlices,
    ::testing::Values(
        // Threshold 0.5 × 0.04^(sens/100): 0.5 at 0, 0.1 at 50, 0.02 at 100.
        TransientCase{"sens 0", 0.0f, {5000, 6000, 7000}, {0.5f, 0.499f, 0.9f}, {0, 5000, 7000}},
        TransientCase{
            "sens 50", 50.0f, {5000, 6000, 7000}, {0.101f, 0.099f, 0.5f}, {0, 5000, 7000}},
        TransientCase{
            "sens 100", 100.0f, {5000, 6000, 7000}, {0.0201f, 0.0199f, 0.019f}, {0, 5000}},
        TransientCase{"none strong enough", 50.0f, {5000, 6000}, {0.05f, 0.01f}, {0}},
        TransientCase{"no onsets", 50.0f, {}, {}, {0}},
        // 30 ms at 44100 Hz is frame 1323 (truncated); only later onsets count.
        TransientCase{"30 ms floor", 50.0f, {0, 1323, 1324}, {1.0f, 1.0f, 1.0f}, {0, 1324}},
        TransientCase{"unsorted onsets", 50.0f, {9000, 3000}, {1.0f, 1.0f}, {0, 3000, 9000}},
        TransientCase{"duplicates merge", 50.0f, {3000, 3000}, {1.0f, 1.0f}, {0, 3000}},
        TransientCase{"onset past the end", 50.0f, {3000, 250000}, {1.0f, 1.0f}, {0, 3000}}));

// At 44100 Hz both onsets would lie past frame 1323 and be kept. Losing 1440 shows that the floor
// uses the sample's own rate and that an onset exactly on it is refused.
TEST(TransientSlicesFloor, FollowsTheSampleRate) {
  auto sample = MakeSample(100000, 48000.0);  // 30 ms = 1440 frames
  sample->onsets = {1440, 1441};
  sample->onsetStrengths = {1.0f, 1.0f};
  EXPECT_EQ(Cut(*sample, 3).starts, (Frames{0, 1441}));
}

// With the start at 0, 63 onsets fill the limit of 64 slices exactly. Their strengths run from
// 0.201 to 0.263, all above the 0.1 threshold.
TEST(TransientSlicesCap, SixtyThreeQualifyingOnsetsAreAllKept) {
  auto sample = MakeSample(1000000);
  Frames expected{0};
  for (std::uint32_t j = 1; j <= 63; ++j) {
    sample->onsets.push_back(j * 10000);
    sample->onsetStrengths.push_back(0.2f + 0.001f * static_cast<float>(j));
    expected.push_back(j * 10000);
  }
  const SliceMap map = Cut(*sample, 3, 50.0f);
  EXPECT_EQ(map.count(), 64);
  EXPECT_EQ(map.starts, expected);
}

TEST(TransientSlicesCap, MoreThanSixtyThreeKeepTheStrongestInPositionOrder) {
  // 100 onsets; the strength rises and falls with position so the strongest
  // 63 are a contiguous middle block, and 20 weak ones are mixed in.
  auto sample = MakeSample(2000000);
  std::vector<std::pair<float, std::uint32_t>> qualifying;
  for (std::uint32_t j = 0; j < 120; ++j) {
    const std::uint32_t position = 5000 + j * 15000;
    // Every sixth onset falls below the threshold, which leaves 100 of the 120. The peak at 60.3
    // lies off the midpoint between indices, so no two onsets are equally far from it and
    // strengths do not tie: 60 is 0.3 away, 61 is 0.7.
    const float strength =
        j % 6 == 5 ? 0.01f : 1.0f - std::fabs(static_cast<float>(j) - 60.3f) / 100.0f;
    sample->onsets.push_back(position);
    sample->onsetStrengths.push_back(strength);
    // Repeats the admission rule for sens 50, where the threshold is 0.1.
    if (strength >= 0.1f) qualifying.emplace_back(strength, position);
  }
  ASSERT_GT(qualifying.size(), 64u);
  // Independent reference: select by strength with a plain partial sort.
  std::vector<std::pair<float, std::uint32_t>> ranked = qualifying;
  std::sort(ranked.begin(), ranked.end(), [](auto a, auto b) { return a.first > b.first; });
  // With a tie here the chosen set would depend on how the sort orders equal strengths.
  ASSERT_GT(ranked[62].first, ranked[63].first) << "the test needs a clear 63rd place";
  Frames expected{0};
  for (int k = 0; k < 63; ++k) expected.push_back(ranked[static_cast<std::size_t>(k)].second);
  // Selection is by strength, but the map lists starts by position, so the chosen onsets are put
  // back in order.
  std::sort(expected.begin(), expected.end());

  const SliceMap map = Cut(*sample, 3, 50.0f);
  EXPECT_EQ(map.count(), 64);
  EXPECT_EQ(map.starts, expected);
  ExpectTiles(map, 2000000);
}

TEST(TransientSlicesThreshold, IsComputedIn32BitFloats) {
  // At sens 1 the 32-bit threshold lies just below the 64-bit one, so an
  // onset of exactly the 32-bit strength tells the two apart.
  const float threshold = 0.5f * std::pow(0.04f, 1.0f / 100.0f);
  // States the premise: if pow rounds differently on a platform, the test stops here instead of
  // passing without telling the two widths apart.
  ASSERT_LT(static_cast<double>(threshold), 0.5 * std::pow(0.04, 0.01));
  auto sample = MakeSample(200000);
  sample->onsets = {5000, 6000};
  // The first onset equals the 32-bit threshold and must pass; the second is the next float below
  // it and must not. A 64-bit comparison would refuse both.
  sample->onsetStrengths = {threshold, std::nextafter(threshold, 0.0f)};
  EXPECT_EQ(Cut(*sample, 3, 1.0f).starts, (Frames{0, 5000}));
}

// The weakest strength, 0.15, is still above the 0.1 threshold, so only the cap can remove that
// onset. The others lie between 0.836 and 0.899.
TEST(TransientSlicesCap, SixtyFourQualifyingOnsetsDropTheWeakest) {
  auto sample = MakeSample(1000000);
  Frames expected{0};
  for (std::uint32_t j = 1; j <= 64; ++j) {
    sample->onsets.push_back(j * 10000);
    // The weakest sits in the middle, so neither end of the list is special.
    sample->onsetStrengths.push_back(j == 30 ? 0.15f : 0.9f - 0.001f * static_cast<float>(j));
    if (j != 30) expected.push_back(j * 10000);
  }
  const SliceMap map = Cut(*sample, 3, 50.0f);
  EXPECT_EQ(map.starts, expected);
}

TEST(TransientSlicesCap, RepeatedPositionsCountBeforeTheyMerge) {
  // 63 distinct onsets plus a second one at the first position: 65 entries
  // before clean-up, so the weakest (the last position) is dropped even
  // though merging would have left only 64.
  auto sample = MakeSample(1000000);
  Frames expected{0};
  for (std::uint32_t j = 1; j <= 63; ++j) {
    sample->onsets.push_back(j * 10000);
    sample->onsetStrengths.push_back(j == 63 ? 0.2f : 0.8f);
    if (j != 63) expected.push_back(j * 10000);
  }
  // At 0.7 the repeat outranks the 0.2 at 630000, so the cap keeps both entries at 10000 and drops
  // the last position. The pair then merges, leaving 63 starts.
  sample->onsets.push_back(10000);
  sample->onsetStrengths.push_back(0.7f);
  const SliceMap map = Cut(*sample, 3, 50.0f);
  EXPECT_EQ(map.starts, expected);
  ExpectTiles(map, 1000000);
}

// ---- beat modes ----

struct GridCase {
  const char* what;
  std::int32_t mode;
  float tempo;
  std::uint32_t frames;
  double rate;
  double length;  // L in frames
  // For "eighth 93", L is about 14225.8 and point 35 lies at 497903, only 2097 frames before the
  // end. That is less than L / 4 = 3556, so points 0 to 34 remain: 35 slices.
  int count;
};

class GridSlices : public ::testing::TestWithParam<GridCase> {};

// Grid lengths L and counts worked out apart: L = beats × 60 / tempo × rate
// (tempo at least 40), and a point k × L starts a slice while it lies more
// than L / 4 before the end, at most 128 of them. The positions are sums of
// L in 64-bit floats, truncated: within a frame of k × L.
TEST_P(GridSlices, FollowTheGrid) {
  const GridCase& c = GetParam();
  auto sample = MakeSample(c.frames, c.rate);
  const SliceMap map = Cut(*sample, c.mode, 50.0f, c.tempo);
  ASSERT_EQ(map.count(), c.count) << c.what;
  for (int k = 0; k < map.count(); ++k)
    EXPECT_NEAR(static_cast<double>(map.starts[static_cast<std::size_t>(k)]), k * c.length, 1.0)
        << c.what << ", slice " << k;
  ExpectTiles(map, c.frames);
}

// Modes 9 and -2 must give the same 88200-frame bars as mode 6. NaN compares false with
// everything, so whether a clamp yields 40 or lets NaN through depends on the order of its
// operands. In the last case about 302 grid points would fit, so the cap decides the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridSlices,
    ::testing::Values(
        GridCase{"quarter 120", 4, 120.0f, 88200, 44100.0, 22050.0, 4},
        GridCase{"eighth 93", 5, 93.0f, 500000, 44100.0, 1323000.0 / 93.0, 35},
        GridCase{"bars 120", 6, 120.0f, 400000, 44100.0, 88200.0, 5},
        GridCase{"other modes are bars", 9, 120.0f, 400000, 44100.0, 88200.0, 5},
        GridCase{"negative mode is bars", -2, 120.0f, 400000, 44100.0, 88200.0, 5},
        GridCase{"slow tempo cut at 40", 4, 30.0f, 500000, 44100.0, 66150.0, 8},
        GridCase{"NaN tempo counts as 40", 4, std::nanf(""), 500000, 44100.0, 66150.0, 8},
        GridCase{"odd rate", 4, 133.0f, 1000000, 22050.0, 1323000.0 / 133.0, 101},
        GridCase{"200 BPM eighths capped", 5, 200.0f, 2000000, 44100.0, 6615.0, 128}));

// The sample is exactly four beats long. The fifth grid point falls on its end and starts no
// slice.
TEST(GridSlicesExact, QuarterBeatsAt120On88200Frames) {
  auto sample = MakeSample(88200);
  const SliceMap map = Cut(*sample, 4, 50.0f, 120.0f);
  EXPECT_EQ(map.starts, (Frames{0, 22050, 44100, 66150}));
  EXPECT_EQ(map.ends, (Frames{22050, 44100, 66150, 88200}));
}

TEST(GridSlicesExact, QuarterGridEndRule) {
  // L = 22050: a point less than L/4 = 5512.5 frames before the end is dropped.
  EXPECT_EQ(Cut(*MakeSample(66150 + 5512), 4).starts, (Frames{0, 22050, 44100}));
  // Frame counts are whole, so 5512 and 5513 are the nearest values on either side of the 5512.5
  // limit.
  EXPECT_EQ(Cut(*MakeSample(66150 + 5513), 4).starts, (Frames{0, 22050, 44100, 66150}));
}

// The start at 0 is exempt from the end rule: with 1 or 5512 frames it lies less than L / 4 before
// the end and is still kept.
TEST(GridSlicesExact, SampleWithinAQuarterGridIsOneSlice) {
  for (std::uint32_t frames : {1u, 5512u, 5513u}) {
    const SliceMap map = Cut(*MakeSample(frames), 4, 50.0f, 120.0f);
    EXPECT_EQ(map.starts, Frames{0});
    EXPECT_EQ(map.ends, Frames{frames});
  }
}

TEST(GridSlicesExact, PositionsAreAccumulatedNotMultiplied) {
  // At 40.5 BPM the quarter grid is 65333.33… frames. Six additions give
  // 391999.99999999994, which truncates to 391999; 6 × L would give 392000.
  auto sample = MakeSample(600000);
  const SliceMap map = Cut(*sample, 4, 50.0f, 40.5f);
  // Compared exactly, because the one-frame tolerance in FollowTheGrid would accept both 391999
  // and 392000.
  EXPECT_EQ(map.starts, (Frames{0, 65333, 130666, 196000, 261333, 326666, 391999, 457333, 522666}));
}

TEST(GridSlicesExact, EighthsAt200BpmStopAt128) {
  // L = 6615 frames; the 128th point is 127 × 6615 and the last slice runs to the end.
  auto sample = MakeSample(2000000);
  const SliceMap map = Cut(*sample, 5, 50.0f, 200.0f);
  ASSERT_EQ(map.count(), 128);
  EXPECT_EQ(map.starts[127], 127u * 6615u);
  EXPECT_EQ(map.ends[127], 2000000u);
}

// ---- makeSliceMap: tempo choice and published values ----

struct TempoCase {
  const char* what;
  // A value of at least 40 is used as set; anything lower means automatic.
  float bpm;
  // 0 stands for no detected tempo, which leads to the fallback of 120.
  float detected;
  // The tempo the map reports, before the lower limit of 40 is applied to the grid. A detected 30
  // is reported as 30 while its grid has the 66150 frames of 40 BPM.
  float expectedTempo;
  std::uint32_t expectedGridLength;  // quarter grid at 44100 Hz
};

class MapTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P(MapTempo, ChoosesSetThenDetectedThen120) {
  const TempoCase& c = GetParam();
  Engine engine{ParameterDefaults()};
  engine.params[kChopMode].store(4.0f);
  engine.params[kBpm].store(c.bpm);
  // Twenty seconds leave ample room for a second slice even on the longest grid here, 66150
  // frames.
  auto sample = MakeSample(44100 * 20);
  sample->tempo = c.detected;
  // The unique_ptr takes ownership of the returned map, so it is freed even when an ASSERT below
  // returns early.
  std::unique_ptr<SliceMap> map(SliceAndPublish(engine, sample));
  ASSERT_TRUE(map);
  EXPECT_FLOAT_EQ(map->tempo, c.expectedTempo) << c.what;
  ASSERT_GE(map->count(), 2);
  EXPECT_EQ(map->starts[1], c.expectedGridLength) << c.what;
  // The map must refer to this very sample, not to a copy.
  EXPECT_EQ(map->sample.get(), sample.get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapTempo,
    ::testing::Values(TempoCase{"set 120", 120.0f, 90.0f, 120.0f, 22050},
                      TempoCase{"set 40", 40.0f, 90.0f, 40.0f, 66150},
                      TempoCase{"39.9 is automatic", 39.9f, 90.0f, 90.0f, 29400},
                      TempoCase{"0 is automatic", 0.0f, 90.0f, 90.0f, 29400},
                      TempoCase{"nothing detected", 0.0f, 0.0f, 120.0f, 22050},
                      TempoCase{"detected 30 cut at 40", 0.0f, 30.0f, 30.0f, 66150}));

// 0.5 is the telling value: away from zero it becomes mode 1 with 32 slices, while rounding half
// to even would give mode 0 with 16. The shared engine also shows that the mode is read afresh on
// each call.
TEST(MapChopMode, RoundsTheModeHalfAwayFromZero) {
  Engine engine{ParameterDefaults()};
  auto sample = MakeSample(1000000);
  const std::pair<float, int> cases[] = {{0.49f, 16}, {0.5f, 32}, {1.5f, 8}, {2.4f, 8}};
  for (auto [value, count] : cases) {
    engine.params[kChopMode].store(value);
    std::unique_ptr<SliceMap> map(SliceAndPublish(engine, sample));
    EXPECT_EQ(map->count(), count) << value;
  }
}

// The thresholds 0.5, 0.1 and 0.02 admit neither onset, then the one at 0.3, then both. The start
// at 0 adds one to each count.
TEST(MapTransient, UsesTheSensParameter) {
  Engine engine{ParameterDefaults()};
  engine.params[kChopMode].store(3.0f);
  auto sample = MakeSample(200000);
  sample->onsets = {5000, 6000};
  sample->onsetStrengths = {0.3f, 0.05f};
  engine.params[kSens].store(0.0f);
  EXPECT_EQ(std::unique_ptr<SliceMap>(SliceAndPublish(engine, sample))->count(), 1);
  engine.params[kSens].store(50.0f);
  EXPECT_EQ(std::unique_ptr<SliceMap>(SliceAndPublish(engine, sample))->count(), 2);
  engine.params[kSens].store(100.0f);
  EXPECT_EQ(std::unique_ptr<SliceMap>(SliceAndPublish(engine, sample))->count(), 3);
}

struct KeyCase {
  std::int32_t key;
  bool minor;
  std::int32_t code;
};

class PublishedKey : public ::testing::TestWithParam<KeyCase> {};

// A minor key is published as key + 12, so 9 becomes 21. With no key, -1 stays -1 even when minor
// is set; adding 12 there would give 11, the code of a major key.
TEST_P(PublishedKey, CodesMinorKeysFrom12) {
  Engine engine{ParameterDefaults()};
  auto sample = MakeSample(1000);
  sample->key = GetParam().key;
  sample->minor = GetParam().minor;
  sample->tempo = 97.5f;
  engine.params[kChopMode].store(2.0f);
  std::unique_ptr<SliceMap> map(SliceAndPublish(engine, sample));
  EXPECT_EQ(engine.published.detectedKey.load(), GetParam().code);
  EXPECT_EQ(engine.published.sliceCount.load(), 8);
  EXPECT_FLOAT_EQ(engine.published.detectedTempo.load(), 97.5f);
}

INSTANTIATE_TEST_SUITE_P(Keys, PublishedKey,
                         ::testing::Values(KeyCase{-1, false, -1}, KeyCase{-1, true, -1},
                                           KeyCase{9, false, 9}, KeyCase{9, true, 21},
                                           KeyCase{0, false, 0}, KeyCase{11, true, 23}));

// The set 150 BPM shapes the grid, ten quarters of 17640 frames, and is what the map reports. The
// published tempo stays 0 because nothing was detected in the sample.
TEST(PublishedValues, TempoIsTheDetectedOneNotTheGrids) {
  Engine engine{ParameterDefaults()};
  engine.params[kChopMode].store(4.0f);
  engine.params[kBpm].store(150.0f);
  auto sample = MakeSample(44100 * 4);
  sample->tempo = 0.0f;
  std::unique_ptr<SliceMap> map(SliceAndPublish(engine, sample));
  EXPECT_FLOAT_EQ(map->tempo, 150.0f);
  EXPECT_FLOAT_EQ(engine.published.detectedTempo.load(), 0.0f);
  EXPECT_EQ(engine.published.sliceCount.load(), map->count());
}

}  // namespace
}  // namespace quorlix
