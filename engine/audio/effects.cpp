#include "engine/effects.h"

#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "engine/choices.h"
#include "engine/effects_neon.h"
#include "engine/params.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace quorlix {

namespace {

// Left in lane 0, right in lane 1: both channels take the same float
// operations in one go, so the result is bit-for-bit the scalar chain run
// once per channel. x86 works in 128-bit registers. The ARM builds run the
// chain written out with NEON intrinsics in effects_neon.h instead (on
// 32-bit ARM GCC would turn these vectors into scalar VFP code, its NEON not
// being IEEE-exact, and on aarch64 fuse multiply-adds); this one stays their
// reference and the build for everything else.
#if defined(__x86_64__) || defined(__i386__)
typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t LaneInts __attribute__((vector_size(16)));
#else
typedef float Lanes __attribute__((vector_size(8)));
typedef std::int32_t LaneInts __attribute__((vector_size(8)));
#endif

// The cutoff's range: the lowest one, and the highest as a fraction of the
// rate, short of Nyquist, where the prewarping tangent runs off.
constexpr float kMinCutoffHz = 20.0f;
constexpr double kMaxCutoffPerRate = 0.45;

// Volume is in decibels of amplitude.
constexpr float kDecibelsPerDecade = 20.0f;

// The filter's damping: kMaxDamping at no resonance, kMaxDamping minus
// kDampingSpan at full resonance (just short of self-oscillation).
constexpr float kMaxDamping = 2.0f;
constexpr float kDampingSpan = 1.9f;

// Drive below this fraction is off; at full drive the input gain is
// 1 + kMaxDriveBoost, and the make-up gain 1 / (floor + slope × gain) keeps
// the level roughly where it was.
constexpr float kDriveOffBelow = 0.001f;
constexpr float kMaxDriveBoost = 8.0f;
constexpr float kMakeUpFloor = 0.6f;
constexpr float kMakeUpSlope = 0.4f;

// A rate reducer step of 1 or more refreshes every frame: this one stands
// for "off", and steps past the cap (absurd rates) are replaced by it.
constexpr double kEveryFrameStep = 2.0;
constexpr double kMaxPhaseStep = 1.0e9;

// Bits the crusher keeps; 0 when off.
constexpr std::int32_t CrushBits(Crusher crusher) {
  switch (crusher) {
    case Crusher::kOff:
      return 0;
    case Crusher::kBits12:
      return 12;
    case Crusher::kBits10:
      return 10;
    case Crusher::kBits8:
      return 8;
    case Crusher::kBits6:
      return 6;
    case Crusher::kBits4:
      return 4;
  }
  return 0;
}

// The rate the reducer holds frames at, in Hz; 0 when off.
constexpr double ReducedRate(RateReducer reducer) {
  switch (reducer) {
    case RateReducer::kOff:
      return 0.0;
    case RateReducer::kRate26k:
      return 26000.0;
    case RateReducer::kRate22k:
      return 22050.0;
    case RateReducer::kRate16k:
      return 16000.0;
    case RateReducer::kRate11k:
      return 11025.0;
    case RateReducer::kRate8k:
      return 8000.0;
  }
  return 0.0;
}

struct Coefficients {
  float k, a1, a2, a3;      // filter
  float driveGain, makeUp;  // drive
  float q, stepSize;        // crusher: levels per unit and its (exact) inverse
  double phaseStep;         // rate reducer
  float targetGain;
};

struct ChainState {
  Lanes s1, s2;  // integrator states, per lane
  Lanes held;
  double phase;
  float gain;
};

// The portable chain's stages (the NEON builds leave them unused).
// Nearest integer, halves away from zero.
[[maybe_unused]] inline Lanes RoundHalfAway(Lanes v) {
#if defined(__aarch64__)
  return reinterpret_cast<Lanes>(vrnda_f32(reinterpret_cast<float32x2_t>(v)));
#else
  // trunc(v ± 0.49999997) rounds every float below 2^23 correctly (0.5
  // itself would carry values just under a half across in the addition).
  // Larger magnitudes are integers already, and they and inf and NaN must
  // pass untouched; they are kept out of the integer unit.
  const LaneInts bits = reinterpret_cast<LaneInts>(v);
  const Lanes magnitude = reinterpret_cast<Lanes>(bits & 0x7fffffff);
  const LaneInts small = magnitude < kFirstIntegralFloat;  // false for NaN
  const Lanes nudge = reinterpret_cast<Lanes>((bits & static_cast<std::int32_t>(0x80000000u)) |
                                              static_cast<std::int32_t>(kJustUnderHalfBits));
  const Lanes safe = reinterpret_cast<Lanes>(bits & small);
  const Lanes rounded =
      __builtin_convertvector(__builtin_convertvector(safe + nudge, LaneInts), Lanes);
  // Where v was large, rounded is 0 and v itself is added.
  return rounded + reinterpret_cast<Lanes>(bits & ~small);
#endif
}

[[maybe_unused]] inline Lanes ClampToThree(Lanes y) {
#if defined(__SSE2__)
  return _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-kDriveClamp)), _mm_set1_ps(kDriveClamp));
#else
  y = y < -kDriveClamp ? -kDriveClamp : y;
  return y > kDriveClamp ? kDriveClamp : y;
#endif
}

[[maybe_unused]] inline Lanes LoadPair(const float* left, const float* right) {
#if defined(__SSE2__)
  return _mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right));
#else
  const Lanes l = {*left};
  const Lanes r = {*right};
  return __builtin_shufflevector(l, r, 0, 2);
#endif
}

template <FilterType kFilter, bool kDrive, bool kCrush, bool kLofi, bool kGlide>
void RunChain(const Coefficients& c, ChainState& st, float* left, float* right,
              std::int32_t numFrames) {
  Lanes s1 = st.s1, s2 = st.s2, held = st.held;
  double phase = st.phase;
  float gain = st.gain;
  const float k = c.k, a1 = c.a1, a2 = c.a2, a3 = c.a3;
  const float driveGain = c.driveGain, makeUp = c.makeUp;
  const float q = c.q, stepSize = c.stepSize;
  const double phaseStep = c.phaseStep;
  const float target = c.targetGain;

  for (std::int32_t f = 0; f < numFrames; ++f) {
    const Lanes x = LoadPair(left + f, right + f);
    Lanes y = x;
    if constexpr (kFilter != FilterType::kOff) {
      const Lanes e = x - s2;
      const Lanes band = a1 * s1 + a2 * e;
      const Lanes low = s2 + a2 * s1 + a3 * e;
      s1 = 2.0f * band - s1;
      s2 = 2.0f * low - s2;
      y = FilterOutput<kFilter>(x, band, low, [&] { return x - k * band - low; });
    }
    if constexpr (kDrive) {
      y = ClampToThree(y * driveGain);
      const Lanes y2 = y * y;
      y = y * (kClipperConstant + y2) / (kClipperConstant + kClipperSquareWeight * y2) * makeUp;
    }
    if constexpr (kCrush) {
      // stepSize is 1/q, a power of two: the product equals the division.
      y = RoundHalfAway(y * q) * stepSize;
    }
    if constexpr (kLofi) {
      phase += phaseStep;
      if (phase >= 1.0) {
        phase -= static_cast<double>(static_cast<std::int32_t>(phase));  // below 2^31, see the cap
        held = y;
      } else {
        y = held;
      }
    }
    if constexpr (kGlide) gain += (target - gain) * kGainGlide;
    left[f] = y[0] * gain;
    right[f] = y[1] * gain;
  }

  st.s1 = s1;
  st.s2 = s2;
  st.held = held;
  st.phase = phase;
  st.gain = gain;
}

using Chain = void (*)(const Coefficients&, ChainState&, float*, float*, std::int32_t);

// The chain table's index: lo-fi, crusher and drive in bits 0, 1 and 2, the
// filter type above them in as many bits as the list needs, glide on top.
constexpr int kFilterShift = 3;
constexpr int kFilterBits = std::bit_width(static_cast<unsigned>(kFilterTypeCount - 1));
constexpr int kGlideShift = kFilterShift + kFilterBits;
constexpr std::size_t kChainCount = std::size_t{1} << (kGlideShift + 1);

constexpr std::size_t ChainIndex(bool glide, FilterType filter, bool drive, bool crush, bool lofi) {
  return (std::size_t{glide} << kGlideShift) | (static_cast<std::size_t>(filter) << kFilterShift) |
         (std::size_t{drive} << 2) | (std::size_t{crush} << 1) | std::size_t{lofi};
}

template <std::size_t kI>
constexpr Chain ChainAt() {
  constexpr std::size_t kCode = (kI >> kFilterShift) & ((std::size_t{1} << kFilterBits) - 1);
  constexpr bool kDrive = ((kI >> 2) & 1) != 0, kCrush = ((kI >> 1) & 1) != 0;
  constexpr bool kLofi = (kI & 1) != 0, kGlide = ((kI >> kGlideShift) & 1) != 0;
  if constexpr (kCode >= static_cast<std::size_t>(kFilterTypeCount)) {
    return nullptr;  // no filter type has this code; ChainIndex never gives it
  } else {
    constexpr auto kFilter = static_cast<FilterType>(kCode);
    static_assert(ChainIndex(kGlide, kFilter, kDrive, kCrush, kLofi) == kI);
#if defined(QX_NEON_EFFECTS)
    return &neonfx::RunChain<kFilter, kDrive, kCrush, kLofi, kGlide, Coefficients, ChainState>;
#else
    return &RunChain<kFilter, kDrive, kCrush, kLofi, kGlide>;
#endif
  }
}

template <std::size_t... kI>
constexpr std::array<Chain, sizeof...(kI)> MakeChains(std::index_sequence<kI...>) {
  return {ChainAt<kI>()...};
}

constexpr auto kChains = MakeChains(std::make_index_sequence<kChainCount>());
static_assert(ChainIndex(true, static_cast<FilterType>(kFilterTypeCount - 1), true, true, true) <
                  kChains.size(),
              "every chain index lies in the table");

}  // namespace

void applyEffects(AudioEngine& engine, float* left, float* right, std::int32_t numFrames) {
  const double fs = engine.voice.engineSampleRate;
  const auto fsFloat = static_cast<float>(fs);

  const float volume = engine.param(kVolume);
  const float targetGain = std::pow(10.0f, (volume == volume ? volume : 0.0f) / kDecibelsPerDecade);
  if (engine.effects.smoothedGain < 0.0f) engine.effects.smoothedGain = targetGain;

  // Written so that a NaN cutoff falls back to the lowest one.
  const float cutoff = engine.param(kCutoff);
  float fc = cutoff > kMinCutoffHz ? cutoff : kMinCutoffHz;
  const auto limit = static_cast<float>(kMaxCutoffPerRate * fs);
  if (fc > limit) fc = limit;
  const float g = std::tan(std::numbers::pi_v<float> * fc / fsFloat);

  const Crusher crusher = ChoiceAt<Crusher>(engine.param(kCrush));
  const float q =
      crusher != Crusher::kOff ? std::exp2(static_cast<float>(CrushBits(crusher) - 1)) : 0.0f;

  const RateReducer reducer = ChoiceAt<RateReducer>(engine.param(kLofi));
  const bool lofi = reducer != RateReducer::kOff;
  double phaseStep = lofi ? ReducedRate(reducer) / fs : kEveryFrameStep;
  // Any step of 1 or more refreshes every frame; capping absurd steps keeps
  // the phase (below 1 + step) in 32-bit integer range without changing the
  // output.
  if (!(phaseStep < kMaxPhaseStep)) phaseStep = kEveryFrameStep;

  if (numFrames < 1) return;

  const FilterType filter = ChoiceAt<FilterType>(engine.param(kFiltType));

  // Resonance beyond 100 % would make the damping negative and the filter
  // unstable; NaN counts as none.
  float reso = engine.param(kReso);
  reso = reso > 0.0f ? reso : 0.0f;
  if (reso > 100.0f) reso = 100.0f;

  Coefficients c{};
  c.k = kMaxDamping - kDampingSpan * reso / 100.0f;
  c.a1 = 1.0f / (1.0f + g * (g + c.k));
  c.a2 = g * c.a1;
  c.a3 = g * c.a2;

  const float d = engine.param(kDrive) / 100.0f;
  const bool drive = d > kDriveOffBelow;
  c.driveGain = 1.0f + kMaxDriveBoost * d;
  c.makeUp = 1.0f / (kMakeUpFloor + kMakeUpSlope * c.driveGain);

  c.q = q;
  c.stepSize = q > 0.0f ? 1.0f / q : 0.0f;
  c.phaseStep = phaseStep;
  c.targetGain = targetGain;

  ChainState st;
  st.s1 = Lanes{engine.effects.filterState[0], engine.effects.filterState[2]};
  st.s2 = Lanes{engine.effects.filterState[1], engine.effects.filterState[3]};
  st.held = Lanes{engine.effects.heldFrame[0], engine.effects.heldFrame[1]};
  st.phase = engine.effects.holdPhase;
  st.gain = engine.effects.smoothedGain;

  // Once the glide has settled (its step no longer changes the gain, which
  // may rest a few steps short of the target), every frame would compute
  // the same gain again: the loop without the glide is bit-identical.
  const bool gliding = st.gain + (targetGain - st.gain) * kGainGlide != st.gain;
  const bool anyStage = filter != FilterType::kOff || drive || q > 0.0f || lofi;
  if (!gliding && !anyStage && st.gain == 1.0f) return;  // x × 1 is x

  kChains[ChainIndex(gliding, filter, drive, q > 0.0f, lofi)](c, st, left, right, numFrames);

  engine.effects.filterState[0] = st.s1[0];
  engine.effects.filterState[1] = st.s2[0];
  engine.effects.filterState[2] = st.s1[1];
  engine.effects.filterState[3] = st.s2[1];
  engine.effects.heldFrame[0] = st.held[0];
  engine.effects.heldFrame[1] = st.held[1];
  engine.effects.holdPhase = st.phase;
  engine.effects.smoothedGain = st.gain;
}

}  // namespace quorlix
