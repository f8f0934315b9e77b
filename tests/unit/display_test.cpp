// The instrument's value texts, on an instance whose loader is stopped so the
// published values can be set directly.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "engine/choices.h"
#include "instrument/loader.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"

namespace quorlix {
namespace {

// Checks the text that formatParameterValue writes for six parameters, and that it declines
// others. Before each test the fixture stops the loader; the tests then store a published value or
// a file list and compare what Text returns. Text starts from a marker string, so a call that
// returns true without writing fails the comparison. RoundParam is tested directly, without an
// instrument.
class DisplayUnit : public ::testing::Test {
 protected:
  void SetUp() override { StopLoader(plugin.engine); }
  std::string Text(int index, float value) {
    std::string text = "untouched";
    EXPECT_TRUE(plugin.formatParameterValue(index, text, value)) << index;
    return text;
  }
  void Files(std::initializer_list<const char*> paths) {
    // The list is replaced under the library's lock, which is released on return, so the test does
    // not hold it while a text is formatted.
    std::lock_guard<std::mutex> g(plugin.engine.library.lock);
    plugin.engine.library.fileList.assign(paths.begin(), paths.end());
  }
  Quorlix plugin;
};

TEST_F(DisplayUnit, ChopModeRoundsAndLimitsTheLabel) {
  // The number in brackets is this published count. The first value below rounds to
  // kChopModeCount, one past the last index.
  plugin.engine.published.sliceCount.store(23);
  // Above the list: its last value.
  EXPECT_EQ(Text(kChopMode, static_cast<float>(kChopModeCount) - 0.4f),
            std::string(kChopModeLabels[kChopModeCount - 1]) + " (23)");
  EXPECT_EQ(Text(kChopMode, 3.0f), "Transient (23)");
  EXPECT_EQ(Text(kChopMode, 2.5f), "Transient (23)");  // halves away from zero
  EXPECT_EQ(Text(kChopMode, 3.5f), "1/4 Beat (23)");
  // Negative values are limited to index 0.
  EXPECT_EQ(Text(kChopMode, -4.0f), "16 Equal (23)");
  plugin.engine.published.sliceCount.store(128);
  EXPECT_EQ(Text(kChopMode, 5.0f), "1/8 Beat (128)");
}

// Detected keys 0 to 11 are the major keys from C, 12 to 23 the minor ones, and -1 means none,
// shown as "?". The lock is 0 for off, or 1 to 12 for C to B.
struct KeyCase {
  std::int32_t detected;
  float lock;
  const char* text;
};

class KeyLockTexts : public DisplayUnit, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyLockTexts, NameTheTargetAndTheDetectedKey) {
  plugin.engine.published.detectedKey.store(GetParam().detected);
  EXPECT_EQ(Text(kKeyLock, GetParam().lock), GetParam().text);
}

// In the first case 21 is 12 + 9, so Am, and lock 10 is the tenth note, A. Lock 0.4 rounds to 0,
// so Off.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyLockTexts,
    ::testing::Values(KeyCase{21, 10.0f, "A (from Am)"}, KeyCase{0, 1.0f, "C (from C)"},
                      KeyCase{-1, 0.0f, "Off (?)"}, KeyCase{21, 0.0f, "Off (Am)"},
                      KeyCase{9, 0.4f, "Off (A)"}, KeyCase{12, 2.0f, "C# (from Cm)"},
                      KeyCase{23, 12.0f, "B (from Bm)"}, KeyCase{6, 3.0f, "D (from F#)"},
                      KeyCase{-1, 7.0f, "F# (from ?)"}));

TEST_F(DisplayUnit, BpmTexts) {
  plugin.engine.published.detectedTempo.store(92.0004f);
  EXPECT_EQ(Text(kBpm, 39.9f), "Auto 92.0");
  EXPECT_EQ(Text(kBpm, 0.0f), "Auto 92.0");
  EXPECT_EQ(Text(kBpm, 40.0f), "40.0");
  EXPECT_EQ(Text(kBpm, 133.33f), "133.3");
  // NaN must give the automatic text too; a bare "value < 40" test would miss it, as comparisons
  // with NaN are false.
  EXPECT_EQ(Text(kBpm, std::nanf("")), "Auto 92.0");
  plugin.engine.published.detectedTempo.store(0.0f);
  EXPECT_EQ(Text(kBpm, 10.0f), "Auto 0.0");
}

// The octave is note / 12 - 2: 61 is 5 * 12 + 1, so C#3. Values round first and stay within 0 to
// 127, so 200 reads as G8.
TEST_F(DisplayUnit, NotesFromMinusTwoUp) {
  const std::pair<float, const char*> cases[] = {{61.0f, "C#3"}, {11.0f, "B-2"}, {12.0f, "C-1"},
                                                 {60.0f, "C3"},  {127.0f, "G8"}, {0.0f, "C-2"},
                                                 {200.0f, "G8"}, {-5.0f, "C-2"}, {59.5f, "C3"}};
  for (auto [value, text] : cases) {
    EXPECT_EQ(Text(kBaseNote, value), text) << value;
    EXPECT_EQ(Text(kFlipNote, value), text) << value;
  }
}

TEST_F(DisplayUnit, SampleTextsFollowTheIndexRule) {
  // Index 0 is the built-in loop and files count from 1, so 5 is limited to the third. Only the
  // last extension goes, in either case.
  Files({"/s/Kick Loop.wav", "/s/snare.WAV", "/t/Tone.Hard.wav"});
  EXPECT_EQ(Text(kSample, 0.0f), "Demo Loop 92");
  EXPECT_EQ(Text(kSample, 1.0f), "Kick Loop");
  EXPECT_EQ(Text(kSample, 2.0f), "snare");
  EXPECT_EQ(Text(kSample, 5.0f), "Tone.Hard");
  EXPECT_EQ(Text(kSample, 0.4f), "Demo Loop 92");
  // With no files, index 1 falls back to the built-in loop.
  Files({});
  EXPECT_EQ(Text(kSample, 1.0f), "Demo Loop 92");
  // Names of 24 characters fit; the 25-character one keeps 23 and ends in "~".
  Files({"/s/abcdefghijklmnopqrstuvwx.wav", "/s/abcdefghijklmnopqrstuvwxy.wav"});
  EXPECT_EQ(Text(kSample, 1.0f), "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(Text(kSample, 2.0f), "abcdefghijklmnopqrstuvw~");
}

// Adding 0.5 in float and truncating would turn 0.49999997 into 1. Values beyond 32 bits saturate.
TEST(RoundParamTest, HalvesAwayFromZeroAndTheFull32BitRange) {
  const std::pair<float, std::int32_t> cases[] = {{0.5f, 1},
                                                  {-0.5f, -1},
                                                  {2.5f, 3},
                                                  {-2.5f, -3},
                                                  {0.49999997f, 0},
                                                  {126.5f, 127},
                                                  {2147483520.0f, 2147483520},
                                                  {-2147483648.0f, -2147483647 - 1},
                                                  {3.0e9f, 2147483647},
                                                  {-3.0e9f, -2147483647 - 1}};
  for (auto [value, rounded] : cases) EXPECT_EQ(RoundParam(value), rounded) << value;
}

TEST_F(DisplayUnit, OtherParametersAreLeftToTheDefaultText) {
  // A parameter given its own text must leave this list.
  for (int index : {0, 3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 25, -1}) {
    std::string text = "untouched";
    EXPECT_FALSE(plugin.formatParameterValue(index, text, 1.0f)) << index;
    EXPECT_EQ(text, "untouched") << index;
  }
}

}  // namespace
}  // namespace quorlix
