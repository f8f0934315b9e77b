// Whatever a sample file holds and whatever the host sets, the host gets
// finite, bounded output. Float files written at integer scale (a known
// writer bug), near the float maximum, far beyond it as doubles, or full of
// NaNs and infinities play through the instrument at parameter extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/output_guard.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/test_support.h"

namespace quorlix {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kRate = 44100;
constexpr int kFrames = kRate;  // one second

// A decaying 220 Hz tone with a fresh attack every eighth of a second, at
// `scale` times full scale.
double Tone(int i, double scale) {
  const double t = static_cast<double>(i) / kRate;
  return scale * std::exp(-std::fmod(t, 0.125) * 30.0) * std::sin(6.283185307179586 * 220.0 * t);
}

void Put(Bytes& out, std::uint64_t v, int bytes) {
  for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}

// A stereo IEEE float file of 32- or 64-bit samples, values given as doubles.
Bytes FloatFile(int bits, const std::vector<double>& values) {
  Bytes data;
  for (double v : values) {
    if (bits == 32)
      Put(data, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
    else
      Put(data, std::bit_cast<std::uint64_t>(v), 8);
  }
  Bytes out = {'R', 'I', 'F', 'F'};
  Put(out, 36 + data.size(), 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  Put(out, 16, 4);
  Put(out, 3, 2);
  Put(out, 2, 2);
  Put(out, kRate, 4);
  Put(out, static_cast<std::uint64_t>(kRate) * 2 * (bits / 8), 4);
  Put(out, 2 * (bits / 8), 2);
  Put(out, static_cast<std::uint64_t>(bits), 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  Put(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<double> Scaled(double scale) {
  std::vector<double> v;
  for (int i = 0; i < kFrames; ++i) {
    v.push_back(Tone(i, scale));
    v.push_back(Tone(i, -scale));
  }
  return v;
}

// The same tone, every third sample NaN or an infinity.
std::vector<double> Poisoned() {
  std::vector<double> v = Scaled(1.0);
  const double bad[3] = {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()};
  for (std::size_t i = 0; i < v.size(); i += 3) v[i] = bad[(i / 3) % 3];
  return v;
}

struct FileCase {
  const char* name;
  int bits;
  std::vector<double> (*values)();
};

const FileCase kFiles[] = {
    {"IntegerScale", 32, [] { return Scaled(32767.0); }},
    {"NearFloatMax", 32, [] { return Scaled(3.4e38); }},
    {"Huge", 32, [] { return Scaled(1e30); }},
    {"DoubleBeyondFloat", 64, [] { return Scaled(1e300); }},
    {"DoubleHuge", 64, [] { return Scaled(1e30); }},
    {"NaNAndInfinities", 32, Poisoned},
    {"FullScale", 32, [] { return Scaled(1.0); }},
};

// Parameter settings a host may leave the instrument in (plain values).
struct Setting {
  const char* name;
  std::vector<std::pair<int, float>> values;
};

const Setting kSettings[] = {
    {"Defaults", {}},
    {"LoudAndLong", {{kVolume, 6.0f}, {kRelease, 3000.0f}, {kVelSens, 0.0f}, {kChoke, 0.0f}}},
    {"ResonantLowPass", {{kVolume, 6.0f}, {kFiltType, 1.0f}, {kReso, 100.0f}, {kCutoff, 40.0f}}},
    {"ResonantBandPass",
     {{kVolume, 6.0f}, {kFiltType, 3.0f}, {kReso, 100.0f}, {kCutoff, 18000.0f}}},
    {"EveryEffect",
     {{kFiltType, 2.0f},
      {kReso, 100.0f},
      {kDrive, 100.0f},
      {kCrush, 3.0f},
      {kLofi, 5.0f},
      {kPitch, 24.0f}}},
    {"LoopReversedDown", {{kPlayMode, 2.0f}, {kReverse, 1.0f}, {kPitch, -24.0f}, {kChoke, 0.0f}}},
};

class HostileInputTest : public testing::TestWithParam<FileCase> {
 protected:
  void TearDown() override { qxtest::ClearSampleFolders(); }
};

// From the host's values (defaults but the sample), then the setting; 16
// overlapping notes at full velocity. Returns both channels, block by block.
std::vector<float> Render(Quorlix& plugin, const Setting& setting) {
  plugin.prepare(kRate, 256);
  for (const auto& [index, value] : setting.values) plugin.parameterChanged(index, value);
  std::vector<float> out;
  float left[256], right[256];
  float* outputs[2] = {left, right};
  for (int block = 0; block < 120; ++block) {
    mpc::MidiShortEvent notes[2] = {
        {0, {0x90, static_cast<std::uint8_t>(36 + block % 16), 127}, 3},
        {128, {0x90, static_cast<std::uint8_t>(36 + (block + 5) % 16), 127}, 3}};
    mpc::ProcessContext context;
    context.outputs = outputs;
    context.numOutputs = 2;
    context.numFrames = 256;
    context.events = notes;
    context.numEvents = block < 32 ? 2 : 0;
    plugin.process(context);
    out.insert(out.end(), left, left + 256);
    out.insert(out.end(), right, right + 256);
  }
  return out;
}

bool Loaded(Quorlix& plugin, std::size_t frames) {
  return qxtest::Eventually([&] {
    const SliceMap* map = plugin.engine.handoff.currentMap.load();
    return map && map->sample->frames() == frames;
  });
}

TEST_P(HostileInputTest, OutputIsFiniteAndBoundedAtEverySetting) {
  const FileCase& file = GetParam();
  ASSERT_TRUE(qxtest::WriteFile(qxtest::SampleFolder() + "/hostile.wav",
                                FloatFile(file.bits, file.values())));
  Quorlix plugin;
  plugin.setParameterPlain(kSample, 1.0f);
  ASSERT_TRUE(Loaded(plugin, kFrames));
  // No decoded value lies beyond +-4, whatever the file held.
  const Sample& sample = *plugin.engine.handoff.currentMap.load()->sample;
  for (std::size_t i = 0; i < sample.frames(); ++i) {
    ASSERT_TRUE(std::fabs(sample.left[i]) <= 4.0f && std::fabs(sample.right[i]) <= 4.0f) << i;
  }
  for (const Setting& setting : kSettings) {
    const std::vector<float> out = Render(plugin, setting);
    float peak = 0.0f;
    int nonFinite = 0;
    for (float v : out) {
      if (!std::isfinite(v))
        ++nonFinite;
      else
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_EQ(nonFinite, 0) << setting.name;
    EXPECT_LE(peak, kOutputLimit) << setting.name;
    if (file.bits == 32) {
      EXPECT_GT(peak, 0.0f) << setting.name;  // the notes did play
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInputTest, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<FileCase>& param) {
                           return std::string(param.param.name);
                         });

// A file at integer scale plays exactly like the same tone written at the
// limit of +-4: the limit is where the reader puts it, nothing louder.
TEST(HostileInputLevel, AnIntegerScaleFilePlaysAsTheLimitedFile) {
  std::vector<double> limited = Scaled(32767.0);
  for (double& v : limited) v = std::clamp(v, -4.0, 4.0);
  std::vector<std::vector<float>> outputs;
  for (const auto& values : {Scaled(32767.0), limited}) {
    qxtest::ClearSampleFolders();
    ASSERT_TRUE(qxtest::WriteFile(qxtest::SampleFolder() + "/level.wav", FloatFile(32, values)));
    Quorlix plugin;
    plugin.setParameterPlain(kSample, 1.0f);
    ASSERT_TRUE(Loaded(plugin, kFrames));
    outputs.push_back(Render(plugin, kSettings[0]));
  }
  qxtest::ClearSampleFolders();
  EXPECT_EQ(outputs[0], outputs[1]);
  float peak = 0.0f;
  for (float v : outputs[0]) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 1.0f);
  EXPECT_LE(peak, kOutputLimit);
}

// ---- The last pass over the output ---------------------------------------

struct GuardCase {
  float in;
  float out;
  bool nonFinite;
};

const GuardCase kGuardCases[] = {
    {0.5f, 0.5f, false},
    {-0.0f, -0.0f, false},
    {1e-40f, 1e-40f, false},
    {kOutputLimit, kOutputLimit, false},
    {-kOutputLimit, -kOutputLimit, false},
    {40.0f, kOutputLimit, false},
    {-1e30f, -kOutputLimit, false},
    {std::numeric_limits<float>::max(), kOutputLimit, false},
    {std::numeric_limits<float>::infinity(), 0.0f, true},
    {-std::numeric_limits<float>::infinity(), 0.0f, true},
    {std::numeric_limits<float>::quiet_NaN(), 0.0f, true},
    {-std::numeric_limits<float>::quiet_NaN(), 0.0f, true},
};

class OutputGuardTest : public testing::TestWithParam<int> {};

// Each case at every position of blocks of 1 to 17 samples, the others fine,
// so the vector part (once and twice) and the tail all see it.
TEST_P(OutputGuardTest, ZeroesNonFiniteAndLimitsTheRest) {
  const int length = GetParam();
  for (const GuardCase& c : kGuardCases) {
    for (int at = 0; at < length; ++at) {
      std::vector<float> block(static_cast<std::size_t>(length), 0.25f);
      block[static_cast<std::size_t>(at)] = c.in;
      EXPECT_EQ(GuardOutput(block.data(), length), c.nonFinite) << c.in << " at " << at;
      for (int i = 0; i < length; ++i) {
        const float expected = i == at ? c.out : 0.25f;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(block[static_cast<std::size_t>(i)]),
                  std::bit_cast<std::uint32_t>(expected))
            << c.in << " at " << at << ", sample " << i;
      }
    }
  }
  float none[1] = {std::numeric_limits<float>::quiet_NaN()};
  EXPECT_FALSE(GuardOutput(none, 0));
  EXPECT_TRUE(std::isnan(none[0]));  // nothing beyond the count is touched
}

INSTANTIATE_TEST_SUITE_P(Lengths, OutputGuardTest, testing::Range(1, 18));

}  // namespace
}  // namespace quorlix
