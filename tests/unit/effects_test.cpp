// The effects chain against analytic and separately written expectations.
#include "engine/effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/choices.h"
#include "engine/engine.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "shell/processing.h"

namespace quorlix {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A neutral chain at the given rate; each test switches on what it needs.
std::unique_ptr<Engine> MakeEngine(double rate) {
  auto engine = std::make_unique<Engine>(ParameterDefaults());
  engine->voice.engineSampleRate = rate;
  engine->params[kVolume] = 0.0f;
  engine->params[kFiltType] = 0.0f;
  engine->params[kDrive] = 0.0f;
  engine->params[kCrush] = 0.0f;
  engine->params[kLofi] = 0.0f;
  return engine;
}

// Runs one channel pair through in blocks of `block` frames.
void Process(Engine& engine, std::vector<float>& left, std::vector<float>& right, int block) {
  const int n = static_cast<int>(left.size());
  for (int f = 0; f < n; f += block) {
    const int len = std::min(block, n - f);
    applyEffects(engine, left.data() + f, right.data() + f, len);
  }
}

std::vector<float> Sine(double freq, double rate, int frames, double amplitude) {
  std::vector<float> x(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i)
    x[static_cast<std::size_t>(i)] =
        static_cast<float>(amplitude * std::sin(2 * kPi * freq * i / rate));
  return x;
}

// Amplitude of the component at `freq` over frames [from, end): least-squares
// fit of a·sin + b·cos, so no whole number of periods is needed.
double Amplitude(const std::vector<float>& y, double freq, double rate, int from) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t i = static_cast<std::size_t>(from); i < y.size(); ++i) {
    const double ph = 2 * kPi * freq * static_cast<double>(i) / rate;
    const double s = std::sin(ph), c = std::cos(ph);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y[i] * s;
    yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  return std::hypot(a, b);
}

// The trapezoidal state-variable filter is the bilinear transform of the
// analog one, 1 / (s² + k·s + 1) for low-pass (s² and s on top for high- and
// band-pass), with the cutoff prewarped: s = (1/g)·(z − 1)/(z + 1) and
// g = tan(π·fc/fs). On the unit circle (z − 1)/(z + 1) = j·tan(π·f/fs), so
// the response is the analog one at Ω = tan(π·f/fs) / tan(π·fc/fs).
// "Off" passes the mix as it is. A new type does not compile here until its
// response is written down.
double AnalyticMagnitude(FilterType type, double f, double fc, double reso, double rate) {
  const double k = 2.0 - 1.9 * reso / 100.0;
  const double omega = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
  const std::complex<double> s(0.0, omega);
  const std::complex<double> den = s * s + k * s + 1.0;
  switch (type) {
    case FilterType::kOff:
      return 1.0;
    case FilterType::kLowPass:
      return std::abs(1.0 / den);
    case FilterType::kHighPass:
      return std::abs(s * s / den);
    case FilterType::kBandPass:
      return std::abs(s / den);
  }
  return 0.0;
}

struct FilterPoint {
  double cutoff;
  double reso;
  double rate;
  double freq;
};

// Below, at and above the cutoff, at low and high resonance, at both rates:
// pass band, cutoff and stop band of every type.
constexpr FilterPoint kFilterPoints[] = {
    {1000, 10, 48000, 100},   {1000, 10, 48000, 250},  {1000, 10, 48000, 1000},
    {1000, 10, 48000, 4000},  {1000, 10, 48000, 8000}, {2000, 90, 44100, 2000},
    {2000, 90, 44100, 12000}, {500, 70, 44100, 300},   {3000, 95, 48000, 3000}};

std::vector<FilterType> EveryFilterType() {
  std::vector<FilterType> types;
  for (std::int32_t t = 0; t < kFilterTypeCount; ++t) types.push_back(static_cast<FilterType>(t));
  return types;
}

class FilterResponse : public ::testing::TestWithParam<std::tuple<FilterType, FilterPoint>> {};

// Measured over the second half of one second, after the transient. The
// chain computes in 32-bit floats and lands within 1e-5 dB of the analytic
// value; 0.002 dB (0.023 %) leaves room for other math libraries while a
// cutoff off by 1 % (about 0.09 dB at the cutoff) fails clearly.
TEST_P(FilterResponse, MatchesTheBilinearSvf) {
  const auto& [type, c] = GetParam();
  auto engine = MakeEngine(c.rate);
  engine->params[kFiltType] = static_cast<float>(type);
  engine->params[kCutoff] = static_cast<float>(c.cutoff);
  engine->params[kReso] = static_cast<float>(c.reso);
  const int frames = static_cast<int>(c.rate);
  std::vector<float> left = Sine(c.freq, c.rate, frames, 0.25);
  std::vector<float> right = Sine(c.freq, c.rate, frames, -0.125);
  Process(*engine, left, right, 256);

  const double expected = AnalyticMagnitude(type, c.freq, c.cutoff, c.reso, c.rate);
  const double gotLeft = Amplitude(left, c.freq, c.rate, frames / 2) / 0.25;
  const double gotRight = Amplitude(right, c.freq, c.rate, frames / 2) / 0.125;
  EXPECT_NEAR(20 * std::log10(gotLeft / expected), 0.0, 0.002) << "expected " << expected;
  EXPECT_NEAR(20 * std::log10(gotRight / expected), 0.0, 0.002) << "expected " << expected;
}

// "LowPass_1000Hz_reso10_at_100Hz_48000".
std::string FilterCaseName(const ::testing::TestParamInfo<FilterResponse::ParamType>& info) {
  const FilterType type = std::get<0>(info.param);
  const FilterPoint& c = std::get<1>(info.param);
  std::string name = kFilterTypeLabels[static_cast<std::size_t>(type)];
  std::erase_if(name, [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) == 0; });
  return name + "_" + std::to_string(static_cast<int>(c.cutoff)) + "Hz_reso" +
         std::to_string(static_cast<int>(c.reso)) + "_at_" +
         std::to_string(static_cast<int>(c.freq)) + "Hz_" +
         std::to_string(static_cast<int>(c.rate));
}

INSTANTIATE_TEST_SUITE_P(EveryType, FilterResponse,
                         ::testing::Combine(::testing::ValuesIn(EveryFilterType()),
                                            ::testing::ValuesIn(kFilterPoints)),
                         FilterCaseName);

// Values above the list give its last type (the base never stores them).
TEST(Effects, FilterTypeAboveTheListIsTheLastOne) {
  auto a = MakeEngine(48000), b = MakeEngine(48000);
  a->params[kFiltType] = static_cast<float>(kFilterTypeCount - 1);
  b->params[kFiltType] = static_cast<float>(kFilterTypeCount + 3);
  std::vector<float> l1 = Sine(700, 48000, 2000, 0.5), r1 = l1, l2 = l1, r2 = l1;
  Process(*a, l1, r1, 128);
  Process(*b, l2, r2, 128);
  EXPECT_EQ(l1, l2);
}

// At 32000 Hz a cutoff of 18000 Hz lies beyond Nyquist; the chain limits it
// to 0.45 × 32000 = 14400 Hz. There the low-pass gives 1/k whatever the
// prewarping (k = 1.05 at 50 % resonance), and around it the response is
// that of a 14400 Hz cutoff.
TEST(Effects, CutoffIsLimitedAtLowRates) {
  const std::pair<double, double> cases[] = {
      {14400.0, 1.0 / 1.05},
      {2000.0, AnalyticMagnitude(FilterType::kLowPass, 2000, 14400, 50, 32000)},
      {9000.0, AnalyticMagnitude(FilterType::kLowPass, 9000, 14400, 50, 32000)}};
  for (const auto& [freq, expected] : cases) {
    auto engine = MakeEngine(32000);
    engine->params[kFiltType] = static_cast<float>(FilterType::kLowPass);
    engine->params[kCutoff] = 18000.0f;
    engine->params[kReso] = 50.0f;
    std::vector<float> left = Sine(freq, 32000, 32000, 0.25), right = left;
    Process(*engine, left, right, 512);
    EXPECT_NEAR(20 * std::log10(Amplitude(left, freq, 32000, 16000) / 0.25 / expected), 0.0, 0.002)
        << freq;
  }
}

TEST(Effects, NeutralSettingsPassTheMixUnchanged) {
  auto engine = MakeEngine(44100);
  std::vector<float> left(1000), right(1000);
  std::uint32_t r = 12345;
  for (std::size_t i = 0; i < left.size(); ++i) {
    r = r * 1664525u + 1013904223u;
    left[i] = static_cast<float>(static_cast<std::int32_t>(r)) / 1.0e9f;
    right[i] = -1.5f * left[i] + 1e-30f * static_cast<float>(i);
  }
  const std::vector<float> inL = left, inR = right;
  Process(*engine, left, right, 97);
  EXPECT_EQ(left, inL);
  EXPECT_EQ(right, inR);
}

// Written apart from the chain, in 64-bit arithmetic.
double IdealDrive(double x, double drive) {
  const double d = drive / 100.0;
  const double gain = 1.0 + 8.0 * d;
  const double makeUp = 1.0 / (0.6 + 0.4 * gain);
  double y = std::min(std::max(x * gain, -3.0), 3.0);
  return y * (27.0 + y * y) / (27.0 + 9.0 * y * y) * makeUp;
}

TEST(Effects, DriveFollowsItsSoftClipper) {
  for (double drive : {0.2, 5.0, 50.0, 100.0}) {
    auto engine = MakeEngine(44100);
    engine->params[kDrive] = static_cast<float>(drive);
    std::vector<float> left, right;
    for (int i = -200; i <= 200; ++i) {
      left.push_back(static_cast<float>(i) / 100.0f);
      right.push_back(static_cast<float>(-i) / 37.0f);
    }
    const std::vector<float> inL = left, inR = right;
    Process(*engine, left, right, 64);
    for (std::size_t i = 0; i < left.size(); ++i) {
      ASSERT_NEAR(left[i], IdealDrive(inL[i], drive), 2e-6) << drive << " " << inL[i];
      ASSERT_NEAR(right[i], IdealDrive(inR[i], drive), 2e-6) << drive << " " << inR[i];
    }
  }
}

TEST(Effects, FullDriveTurnsHalfIntoOneOverFourPointTwo) {
  auto engine = MakeEngine(44100);
  engine->params[kDrive] = 100.0f;
  std::vector<float> left(4, 0.5f), right(4, -0.5f);
  Process(*engine, left, right, 4);
  EXPECT_NEAR(left[3], 0.238, 0.0005);
  EXPECT_NEAR(left[3], 1.0 / 4.2, 1e-6);
  EXPECT_NEAR(right[3], -1.0 / 4.2, 1e-6);
}

TEST(Effects, DriveOfAThousandthOrLessIsBypassed) {
  for (float drive : {0.05f, 0.1f}) {
    auto engine = MakeEngine(44100);
    engine->params[kDrive] = drive;
    std::vector<float> left = {0.5f, 2.0f, -7.0f}, right = {0.25f, -0.1f, 3.5f};
    const std::vector<float> inL = left, inR = right;
    Process(*engine, left, right, 3);
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
  }
}

struct CrushCase {
  int crush;
  float in;
  float out;
};

class Crush : public ::testing::TestWithParam<CrushCase> {};

TEST_P(Crush, RoundsToTheNearestStepHalvesAwayFromZero) {
  const CrushCase& c = GetParam();
  auto engine = MakeEngine(44100);
  engine->params[kCrush] = static_cast<float>(c.crush);
  std::vector<float> left = {c.in}, right = {-c.in};
  Process(*engine, left, right, 1);
  EXPECT_EQ(left[0], c.out);
  EXPECT_EQ(right[0], -c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Crush,
    ::testing::Values(CrushCase{5, 0.3f, 0.25f},         // 2.4 → 2, /8
                      CrushCase{5, 0.3125f, 0.375f},     // 2.5 → 3
                      CrushCase{5, 0.31249997f, 0.25f},  // just under a half
                      CrushCase{5, 0.0624f, 0.0f},       // 0.4992 → 0
                      CrushCase{5, 1.0f, 1.0f},
                      CrushCase{4, 0.3f, 0.3125f},  // 6 bit: 9.6 → 10, /32
                      CrushCase{3, 0.5f + 1.0f / 256.0f, 0.5f + 1.0f / 128.0f},  // 8 bit tie
                      CrushCase{2, 0.1f, 51.0f / 512.0f},    // 10 bit: 51.2 → 51
                      CrushCase{1, 0.1f, 205.0f / 2048.0f},  // 12 bit: 204.8 → 205
                      CrushCase{1, 5000.0f, 5000.0f},        // beyond 2^23 / q: integer already
                      CrushCase{1, 1.0e20f, 1.0e20f}));

TEST(Effects, TwelveBitQuantisesToStepsOf1Over2048) {
  auto engine = MakeEngine(44100);
  engine->params[kCrush] = 1.0f;
  std::vector<float> left, right;
  for (int i = 0; i < 3000; ++i) {
    left.push_back(std::sin(static_cast<float>(i) * 0.01f) * 0.9f);
    right.push_back(static_cast<float>(i - 1500) / 1700.0f);
  }
  const std::vector<float> inL = left, inR = right;
  Process(*engine, left, right, 333);
  for (std::size_t i = 0; i < left.size(); ++i) {
    for (auto [out, in] : {std::pair{left[i], inL[i]}, std::pair{right[i], inR[i]}}) {
      const double steps = static_cast<double>(out) * 2048.0;
      ASSERT_EQ(steps, std::round(steps));
      ASSERT_LE(std::fabs(out - in), 0.5 / 2048.0 + 1e-9);
    }
  }
}

TEST(Effects, NonFiniteInputPassesTheCrusher) {
  auto engine = MakeEngine(44100);
  engine->params[kCrush] = 3.0f;
  std::vector<float> left = {INFINITY, NAN}, right = {-INFINITY, 0.7f};
  Process(*engine, left, right, 2);
  EXPECT_EQ(left[0], INFINITY);
  EXPECT_TRUE(std::isnan(left[1]));
  EXPECT_EQ(right[0], -INFINITY);
  EXPECT_EQ(right[1], 0.703125f);  // 89.6 → 90, /128
}

std::vector<float> Ramp(int frames, float start) {
  std::vector<float> x;
  for (int i = 0; i < frames; ++i) x.push_back(start + static_cast<float>(i));
  return x;
}

// The phase starts at 1: frames 0 and 1 refresh the hold, then every other
// frame repeats its predecessor. Blocks of odd length test that the hold
// carries over.
TEST(Effects, TwentyTwoKilohertzAt44100HoldsEveryOtherFrame) {
  auto engine = MakeEngine(44100);
  engine->params[kLofi] = 2.0f;
  std::vector<float> left = Ramp(40, 0.0f), right = Ramp(40, 100.0f);
  Process(*engine, left, right, 7);
  for (int i = 0; i < 40; ++i) {
    const int source = i < 2 ? i : (i % 2 == 1 ? i : i - 1);
    EXPECT_EQ(left[static_cast<std::size_t>(i)], static_cast<float>(source)) << i;
    EXPECT_EQ(right[static_cast<std::size_t>(i)], 100.0f + static_cast<float>(source)) << i;
  }
}

TEST(Effects, TwentySixKilohertzAt22050RefreshesEveryFrame) {
  auto engine = MakeEngine(22050);
  engine->params[kLofi] = 1.0f;
  std::vector<float> left = Ramp(50, 1.0f), right = Ramp(50, -20.0f);
  const std::vector<float> inL = left, inR = right;
  Process(*engine, left, right, 16);
  EXPECT_EQ(left, inL);
  EXPECT_EQ(right, inR);
}

// 8000 Hz at 48000 Hz: a new value every sixth frame (the phase step is
// 1/6 in 64-bit, so the counting does not drift over a second).
TEST(Effects, EightKilohertzHoldsSixFrames) {
  auto engine = MakeEngine(48000);
  engine->params[kLofi] = 5.0f;
  std::vector<float> left = Ramp(48000, 0.0f), right = left;
  Process(*engine, left, right, 500);
  int changes = 0;
  for (std::size_t i = 1; i < left.size(); ++i)
    if (left[i] != left[i - 1]) ++changes;
  EXPECT_NEAR(changes, 8000, 1);
  EXPECT_EQ(left[0], 0.0f);
}

TEST(Effects, VolumeGlidesWithAOnePole) {
  auto engine = MakeEngine(44100);
  std::vector<float> left(100, 1.0f), right(100, 1.0f);
  Process(*engine, left, right, 100);  // settles at 0 dB
  EXPECT_EQ(left[99], 1.0f);

  engine->params[kVolume] = -6.0f;
  const double target = std::pow(10.0, -6.0 / 20.0);  // 0.501
  left.assign(2000, 1.0f);
  right.assign(2000, 1.0f);
  Process(*engine, left, right, 128);
  // After 500 updates of 0.002 the glide has covered 1 − 0.998^500 ≈ 63 %.
  const double covered = (1.0 - left[499]) / (1.0 - target);
  EXPECT_NEAR(covered, 1.0 - std::pow(0.998, 500), 1e-4);
  EXPECT_NEAR(covered, 0.63, 0.005);
  EXPECT_EQ(left[499], right[499]);
  EXPECT_NEAR(left[1999], target + (1.0 - target) * std::pow(0.998, 2000), 1e-4);
}

// A fresh chain (as after prepare or reset) starts at its target volume.
TEST(Effects, FirstBlockStartsAtTheTargetVolume) {
  auto engine = MakeEngine(44100);
  engine->params[kVolume] = -6.0f;
  std::vector<float> left(10, 1.0f), right(10, 0.5f);
  Process(*engine, left, right, 10);
  const float target = std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_FLOAT_EQ(left[0], target);
  EXPECT_FLOAT_EQ(left[9], target);
  EXPECT_FLOAT_EQ(right[0], 0.5f * target);
}

// Through the instrument: reset() makes the next block start at the target
// volume instead of gliding on from where the gain stood.
TEST(Effects, ResetDropsTheGlide) {
  Quorlix instrument;
  instrument.prepare(44100.0, 256);
  std::vector<float> left(256), right(256);
  float* outputs[2] = {left.data(), right.data()};
  mpc::ProcessReplacing(instrument, nullptr, outputs, 256);
  EXPECT_EQ(instrument.engine.effects.smoothedGain, 1.0f);
  instrument.setParameterPlain(kVolume, -6.0f);
  mpc::ProcessReplacing(instrument, nullptr, outputs, 256);
  const float target = std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_GT(instrument.engine.effects.smoothedGain, target + 0.2f);  // still on its way
  instrument.reset();
  mpc::ProcessReplacing(instrument, nullptr, outputs, 256);
  EXPECT_FLOAT_EQ(instrument.engine.effects.smoothedGain, target);
}

TEST(Effects, EmptyBlockStillSetsTheStartingGain) {
  auto engine = MakeEngine(44100);
  engine->params[kVolume] = 6.0f;
  applyEffects(*engine, nullptr, nullptr, 0);
  EXPECT_FLOAT_EQ(engine->effects.smoothedGain, std::pow(10.0f, 0.3f));
  EXPECT_EQ(engine->effects.holdPhase, 1.0);
}

// Splitting a stream into blocks must not change it: every state carries
// over exactly.
TEST(Effects, BlockSplitsDoNotChangeTheOutput) {
  auto setUp = [](Engine& e) {
    e.params[kFiltType] = 2.0f;
    e.params[kCutoff] = 800.0f;
    e.params[kReso] = 80.0f;
    e.params[kDrive] = 40.0f;
    e.params[kCrush] = 2.0f;
    e.params[kLofi] = 3.0f;
    e.params[kVolume] = -3.0f;
  };
  std::vector<float> refL = Sine(330, 48000, 3000, 0.8), refR = Sine(210, 48000, 3000, 0.6);
  auto reference = MakeEngine(48000);
  setUp(*reference);
  Process(*reference, refL, refR, 3000);
  for (int block : {1, 7, 128, 1001}) {
    std::vector<float> l = Sine(330, 48000, 3000, 0.8), r = Sine(210, 48000, 3000, 0.6);
    auto engine = MakeEngine(48000);
    setUp(*engine);
    Process(*engine, l, r, block);
    EXPECT_EQ(l, refL) << block;
    EXPECT_EQ(r, refR) << block;
  }
}

TEST(Effects, FilterOffFreezesItsStates) {
  auto engine = MakeEngine(48000);
  engine->params[kFiltType] = 1.0f;
  std::vector<float> left = Sine(500, 48000, 300, 0.5), right = left;
  Process(*engine, left, right, 300);
  float frozen[4];
  std::copy(std::begin(engine->effects.filterState), std::end(engine->effects.filterState), frozen);
  EXPECT_NE(frozen[0], 0.0f);
  engine->params[kFiltType] = 0.0f;
  left = Sine(500, 48000, 300, 0.5);
  right = left;
  Process(*engine, left, right, 300);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(engine->effects.filterState[i], frozen[i]);
}

// With one buffer for both channels, both read the same input and the right
// channel's result is what remains.
TEST(Effects, SingleBufferKeepsTheRightChannel) {
  auto setUp = [](Engine& e) {
    e.params[kFiltType] = 1.0f;
    e.params[kCutoff] = 1500.0f;
    e.params[kDrive] = 30.0f;
    const float states[4] = {0.3f, -0.2f, -0.4f, 0.1f};  // the channels differ
    std::copy(std::begin(states), std::end(states), e.effects.filterState);
  };
  auto stereo = MakeEngine(44100), mono = MakeEngine(44100);
  setUp(*stereo);
  setUp(*mono);
  std::vector<float> l = Sine(440, 44100, 500, 0.7), r = l, single = l;
  Process(*stereo, l, r, 500);
  applyEffects(*mono, single.data(), single.data(), 500);
  EXPECT_EQ(single, r);
  EXPECT_NE(single, l);
}

// Out-of-range values in the snapshot must not make the filter blow up.
TEST(Effects, WildParametersStayFinite) {
  auto engine = MakeEngine(44100);
  engine->params[kFiltType] = 2.0f;
  engine->params[kCutoff] = NAN;
  engine->params[kReso] = 1.0e6f;
  engine->params[kVolume] = NAN;
  engine->params[kCrush] = 40.0f;
  engine->params[kLofi] = -3.0f;
  std::vector<float> left = Sine(1000, 44100, 5000, 0.5), right = left;
  Process(*engine, left, right, 256);
  for (float v : left) ASSERT_TRUE(std::isfinite(v));
}

// The whole chain stated frame by frame and channel by channel, every stage
// tested per frame, against each of the chain's compiled variants (filter
// type × drive × crusher × rate reducer × gliding volume). Every
// build computes these bits: no multiply-add is fused, here or in the chain.
struct PlainChain {
  float s[4] = {0, 0, 0, 0};
  float held[2] = {0, 0};
  double phase = 1.0;
  float gain = 0.0f;
};

__attribute__((optimize("fp-contract=off"))) void RunPlainChain(PlainChain& chain, FilterType type,
                                                                float drive, int crush, int lofi,
                                                                float target, double rate,
                                                                std::vector<float>& left,
                                                                std::vector<float>& right) {
  const auto fs = static_cast<float>(rate);
  const float fc = 1200.0f, reso = 70.0f;
  const float g = std::tan(3.14159265358979f * fc / fs);
  const float k = 2.0f - 1.9f * reso / 100.0f;
  const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
  const float driveGain = 1.0f + 8.0f * (drive / 100.0f);
  const float makeUp = 1.0f / (0.6f + 0.4f * driveGain);
  const int bits[6] = {0, 12, 10, 8, 6, 4};
  const float q = crush >= 1 ? std::exp2(static_cast<float>(bits[crush] - 1)) : 0.0f;
  const double rates[6] = {0.0, 26000.0, 22050.0, 16000.0, 11025.0, 8000.0};
  for (std::size_t f = 0; f < left.size(); ++f) {
    float y[2] = {left[f], right[f]};
    for (int c = 0; c < 2; ++c) {
      float x = y[c];
      float& s1 = chain.s[2 * c];
      float& s2 = chain.s[2 * c + 1];
      const float e = x - s2;
      const float band = a1 * s1 + a2 * e;
      const float low = s2 + a2 * s1 + a3 * e;
      switch (type) {
        case FilterType::kOff:
          break;
        case FilterType::kLowPass:
          x = low;
          break;
        case FilterType::kHighPass:
          x = x - k * band - low;
          break;
        case FilterType::kBandPass:
          x = band;
          break;
      }
      if (type != FilterType::kOff) {
        s1 = 2.0f * band - s1;
        s2 = 2.0f * low - s2;
      }
      if (drive > 0.0f) {
        const float t = std::min(std::max(x * driveGain, -3.0f), 3.0f);
        x = t * (27.0f + t * t) / (27.0f + 9.0f * (t * t)) * makeUp;
      }
      if (q > 0.0f) x = std::round(x * q) / q;
      y[c] = x;
    }
    if (lofi >= 1) {
      chain.phase += rates[lofi] / rate;
      if (chain.phase >= 1.0) {
        chain.phase -= std::floor(chain.phase);
        chain.held[0] = y[0];
        chain.held[1] = y[1];
      } else {
        y[0] = chain.held[0];
        y[1] = chain.held[1];
      }
    }
    chain.gain += (target - chain.gain) * kGainGlide;
    left[f] = y[0] * chain.gain;
    right[f] = y[1] * chain.gain;
  }
}

class ChainVariant
    : public ::testing::TestWithParam<std::tuple<FilterType, bool, bool, bool, bool>> {};

TEST_P(ChainVariant, MatchesTheChainStatedFrameByFrame) {
  const auto [type, driving, crushing, holding, glide] = GetParam();
  const int crush = crushing ? 3 : 0, lofi = holding ? 2 : 0;
  const float drive = driving ? 40.0f : 0.0f;
  const double rate = 48000.0;
  auto engine = MakeEngine(rate);
  engine->params[kFiltType] = static_cast<float>(type);
  engine->params[kCutoff] = 1200.0f;
  engine->params[kReso] = 70.0f;
  engine->params[kDrive] = drive;
  engine->params[kCrush] = static_cast<float>(crush);
  engine->params[kLofi] = static_cast<float>(lofi);
  engine->params[kVolume] = -6.0f;
  const float target = std::pow(10.0f, -6.0f / 20.0f);
  PlainChain plain;
  // Gliding from 0 dB, or settled at the target from the first block on.
  plain.gain = glide ? 1.0f : target;
  engine->effects.smoothedGain = glide ? 1.0f : -1.0f;

  std::vector<float> left = Sine(330, rate, 1500, 0.9), right = Sine(1210, rate, 1500, 0.6);
  for (std::size_t i = 0; i < left.size(); i += 7) left[i] = -left[i];  // some edges
  std::vector<float> refL = left, refR = right;
  Process(*engine, left, right, 100);
  RunPlainChain(plain, type, drive, crush, lofi, target, rate, refL, refR);
  // The same float operations in the same order, unfused: the same bits.
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(left[i], refL[i]) << "frame " << i;
    ASSERT_EQ(right[i], refR[i]) << "frame " << i;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(engine->effects.filterState[i], plain.s[i]) << i;
  EXPECT_EQ(engine->effects.heldFrame[0], plain.held[0]);
  EXPECT_EQ(engine->effects.heldFrame[1], plain.held[1]);
  EXPECT_EQ(engine->effects.holdPhase, plain.phase);
  EXPECT_EQ(engine->effects.smoothedGain, plain.gain);
}

INSTANTIATE_TEST_SUITE_P(AllStages, ChainVariant,
                         ::testing::Combine(::testing::ValuesIn(EveryFilterType()),
                                            ::testing::Bool(), ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()));

}  // namespace
}  // namespace quorlix
