// Sample::Analyse() on short, silent and click signals whose onsets follow
// from the frame layout (hop 512, window 1024) and the pre-roll alone, and
// the key matcher on chroma vectors with a known answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "library/sample.h"
#include "tests/unit/analysis_signals.h"

namespace {

constexpr float kAny = std::numeric_limits<float>::quiet_NaN();
constexpr std::int32_t kAnyKey = -2;  // a click's flat spectrum has some key

struct Click {
  std::size_t at;
  float amp;
};

struct EdgeCase {
  const char* name;
  double rate;
  std::size_t frames;
  std::vector<Click> clicks;
  std::vector<std::uint32_t> onsets;
  std::vector<float> strengths;  // empty: not checked
  float tempo;                   // kAny: not checked
  std::int32_t key;              // kAnyKey: not checked
};

std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << c.name; }

// The position an onset found in the first frame holding sample c gets.
std::uint32_t OnsetFor(std::size_t c, double rate) {
  const std::size_t pos = qxtest::FirstFrameHolding(c) * 512;
  const std::size_t pre = static_cast<std::size_t>(0.006 * rate);
  return static_cast<std::uint32_t>(pos > pre ? pos - pre : 0);
}

class AnalyseEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(AnalyseEdgeTest, GivesTheExpectedAnalysis) {
  const EdgeCase& c = GetParam();
  quorlix::Sample s = qxtest::SilentSample(c.rate, c.frames);
  for (const Click& k : c.clicks) qxtest::AddClick(s, k.at, k.amp);
  Analyse(s);
  EXPECT_EQ(s.onsets, c.onsets);
  ASSERT_EQ(s.onsetStrengths.size(), s.onsets.size());
  if (!c.strengths.empty()) {
    ASSERT_EQ(s.onsetStrengths.size(), c.strengths.size());
    for (std::size_t i = 0; i < c.strengths.size(); ++i)
      EXPECT_NEAR(s.onsetStrengths[i], c.strengths[i], 1e-5f);
  }
  if (!std::isnan(c.tempo)) {
    EXPECT_FLOAT_EQ(s.tempo, c.tempo);
  }
  if (c.key != kAnyKey) {
    EXPECT_EQ(s.key, c.key);
    EXPECT_FALSE(s.minor);
  }
}

// A click at c lies in frames h with 512h <= c <= 512h + 1023. Its first
// frame's flux is the sum of 512 positive rises; the next frame sees it
// through a smaller window weight (every rise negative), so the click's
// frame is the only non-zero flux value near it. Its strength is then
// 1 - 1/(values in its local mean): 16/17 in open space, fewer at the edges.
// clang-format off
const EdgeCase kEdgeCases[] = {
    {"Frames2047", 44100, 2047, {{600, 1.0f}}, {0}, {1.0f}, 0.0f, -1},
    {"Frames2048Silent", 44100, 2048, {}, {}, {}, 60.0f, -1},
    // H = 3: frame 1 is the only one that can hold an onset; the mean spans all three.
    {"Frames2048Click", 44100, 2048, {{1100, 1.0f}}, {OnsetFor(1100, 44100)}, {2.0f / 3.0f}, 60.0f, -1},
    {"Silence4s", 44100, 176400, {}, {}, {}, 120.0f, -1},
    {"SingleClick", 44100, 88200, {{44100, 1.0f}}, {43256}, {16.0f / 17.0f}, kAny, kAnyKey},
    // 1764 frames (40 ms) apart, under the 70 ms spacing: one onset survives.
    {"TwoClicksFirstStronger", 44100, 88200, {{44100, 1.0f}, {45864, 0.3f}}, {43256}, {}, kAny, kAnyKey},
    {"TwoClicksSecondStronger", 44100, 88200, {{44100, 0.3f}, {45864, 1.0f}}, {OnsetFor(45864, 44100)}, {}, kAny,
     kAnyKey},
    // Clicks seen only by the first or only by the last frame.
    {"ClickInFirstFrameOnly", 44100, 44100, {{300, 1.0f}}, {}, {}, kAny, kAnyKey},
    {"ClickInLastFrameOnly", 44100, 44100, {{43800, 1.0f}}, {}, {}, kAny, kAnyKey},
    // Frame 1 at 44100 Hz: 512 - 264 stays positive; at 96000 Hz 512 - 576 clamps to 0.
    {"OnsetAtFrameOne44k", 44100, 44100, {{1100, 1.0f}}, {248}, {0.9f}, kAny, kAnyKey},
    {"PreRollReachesZero96k", 96000, 48000, {{1100, 1.0f}}, {0}, {0.9f}, kAny, kAnyKey},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, AnalyseEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(AnalyseEdgeTest, TwoClickExpectationsAreDistinct) {
  // Guards the table: the second click's first frame is 3 frames after the first's.
  EXPECT_EQ(qxtest::FirstFrameHolding(44100), 85u);
  EXPECT_EQ(qxtest::FirstFrameHolding(45864), 88u);
  EXPECT_EQ(OnsetFor(45864, 44100), 88u * 512u - 264u);
}

TEST(AnalyseEdgeTest, ReplacesEarlierResults) {
  quorlix::Sample s = qxtest::SilentSample(44100, 176400);
  s.onsets = {1, 2, 3};
  s.onsetStrengths = {0.5f, 0.5f, 0.5f};
  s.tempo = 99.0f;
  s.key = 7;
  Analyse(s);
  EXPECT_TRUE(s.onsets.empty());
  EXPECT_TRUE(s.onsetStrengths.empty());
  EXPECT_FLOAT_EQ(s.tempo, 120.0f);
  EXPECT_EQ(s.key, -1);
}

// Audio or rates no reader produces still give a well-formed result.
struct OddInput {
  const char* name;
  double rate;
  float fill;
};

class AnalyseOddInputTest : public ::testing::TestWithParam<OddInput> {};

TEST_P(AnalyseOddInputTest, GivesWellFormedResult) {
  const OddInput& c = GetParam();
  quorlix::Sample s = qxtest::SilentSample(c.rate, 20000);
  for (std::size_t i = 0; i < s.frames(); i += 97) {
    s.left[i] = c.fill;
    s.right[i] = -0.5f;
  }
  Analyse(s);
  ASSERT_EQ(s.onsets.size(), s.onsetStrengths.size());
  for (std::size_t i = 0; i < s.onsets.size(); ++i) {
    EXPECT_LT(s.onsets[i], s.frames());
    if (i > 0) {
      EXPECT_LE(s.onsets[i - 1], s.onsets[i]);
    }
  }
  EXPECT_GE(s.tempo, 60.0f);
  EXPECT_LE(s.tempo, 200.0f);
  EXPECT_GE(s.key, -1);
  EXPECT_LE(s.key, 11);
}

const OddInput kOddInputs[] = {
    {"NaN", 44100, std::numeric_limits<float>::quiet_NaN()},
    {"Infinity", 44100, std::numeric_limits<float>::infinity()},
    {"Huge", 44100, 3e38f},
    {"ZeroRate", 0, 0.8f},
    {"NegativeRate", -44100, 0.8f},
    {"TinyRate", 1, 0.8f},
    {"HugeRate", 1e12, 0.8f},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnalyseOddInputTest, ::testing::ValuesIn(kOddInputs),
                         [](const auto& test) { return std::string(test.param.name); });

// The key matcher on chroma vectors with a known answer.
struct ChromaCase {
  const char* name;
  double chroma[12];
  std::int32_t key;
  bool minor;
};

class MatchKeyTest : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(MatchKeyTest, FindsTheKey) {
  const ChromaCase& c = GetParam();
  const quorlix::analysis::KeyMatch m = quorlix::analysis::MatchKey(c.chroma);
  EXPECT_EQ(m.key, c.key);
  EXPECT_EQ(m.minor, c.minor);
}

const ChromaCase kChromaCases[] = {
    // Equal energy everywhere correlates 0 with every profile: the first candidate stays.
    {"UniformOnes", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, false},
    {"UniformLarge", {37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37}, 0, false},
    {"Zero", {}, -1, false},
    // A single pitch class: the tonic entry is each profile's largest (major wins, 0.684).
    {"OnlyD", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, false},
    // The C major and A minor triads.
    {"CMajorTriad", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, 0, false},
    {"AMinorTriad", {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 9, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, MatchKeyTest, ::testing::ValuesIn(kChromaCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Each profile, rotated to a tonic, is matched perfectly by its own key.
TEST(MatchKeyTest, RotatedProfilesGiveTheirKeys) {
  for (int mode = 0; mode < 2; ++mode) {
    const double* profile =
        mode == 0 ? quorlix::analysis::kMajorProfile : quorlix::analysis::kMinorProfile;
    for (int t = 0; t < 12; ++t) {
      double chroma[12];
      for (int i = 0; i < 12; ++i) chroma[(t + i) % 12] = profile[i];
      const quorlix::analysis::KeyMatch m = quorlix::analysis::MatchKey(chroma);
      EXPECT_EQ(m.key, t) << "mode " << mode;
      EXPECT_EQ(m.minor, mode == 1) << "tonic " << t;
      EXPECT_NEAR(quorlix::analysis::KeyCorrelation(chroma, t, profile), 1.0, 1e-9);
    }
  }
}

TEST(MatchKeyTest, UniformChromaCorrelatesZero) {
  const double chroma[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int t = 0; t < 12; ++t) {
    EXPECT_EQ(quorlix::analysis::KeyCorrelation(chroma, t, quorlix::analysis::kMajorProfile), 0.0);
    EXPECT_EQ(quorlix::analysis::KeyCorrelation(chroma, t, quorlix::analysis::kMinorProfile), 0.0);
  }
}

}  // namespace
