// The built-in "Demo Loop 92": two bars of chords and drums at 92 BPM,
// synthesized at engine start so the instrument sounds without any files.
//
// Every instance must hold the same loop on every build (the analysis and
// the slice points depend on it), so nothing here may vary with the target:
// - sin, cos and exp are computed by the small routines below from plain
//   IEEE operations, not by the C library, whose last bits differ between
//   versions and processors;
// - multiply-add contraction is switched off for this file, because the ARM
//   compilers would otherwise fuse a * b + c into one instruction with a
//   different rounding.
// The loops are written so that the compiler can run them several frames
// at a time; a vector lane performs exactly the operations the scalar code
// would, so the bits do not depend on whether or how far it vectorises.
//
// The loop is built in the first instance's construction (later ones share
// it), so the costly parts are arranged to be cheap: decays and the chords'
// phase terms come from per-block products of a few exactly computed
// factors instead of one exp or sin per frame, the chords run in single
// precision, the noise generator is jumped ahead so that the hi-hats'
// filters run side by side, and nothing large is allocated besides the two
// channels (first-touch page faults of scratch buffers would cost more than
// the arithmetic they save).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <utility>

#include "common/wide_vectors.h"
#include "library/sample.h"

#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>
#define QX_DEMO_NEON32 1
#endif

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace quorlix {
namespace {

constexpr double kRate = 44100.0;
constexpr std::int32_t kFrames = 230086;  // 8 beats at 92 BPM, truncated
constexpr double kBeat = 60.0 / 92.0;     // seconds
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Frames are drawn in blocks of this many: a block's values are built from
// one factor per block and one per position inside the block.
constexpr std::int32_t kBlock = 128;

// ---- Deterministic elementary functions -------------------------------

constexpr double kInvPi = 3.18309886183790671538e-01;
constexpr double kInvTwoPi = 0.5 * kInvPi;
constexpr double kPiHi = 3.14159265346825122833e+00;  // first 33 bits of pi
constexpr double kPiLo = 1.21542010130123844986e-10;  // pi - kPiHi

// Rounds to the nearest integer by pushing the fraction out of the
// mantissa; the integer's low bit is then readable from the bit pattern.
// Exact for |x| < 2^51 and free of branches, so the loops vectorise.
constexpr double kShift = 0x1.8p52;

inline std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// sin r = r + r^3 P(r^2) on [-pi/2, pi/2]: a Chebyshev fit of degree 13,
// within 3.2e-13 of sin over the interval (Taylor needs degree 17 for that).
constexpr double kS3 = -1.6666666666658467e-01;
constexpr double kS5 = 8.333333330940365e-03;
constexpr double kS7 = -1.984126870905615e-04;
constexpr double kS9 = 2.755712317437327e-06;
constexpr double kS11 = -2.5036745008428295e-08;
constexpr double kS13 = 1.550250902793809e-10;

inline double SinKernel(double r) {
  const double z = r * r;
  const double p = kS3 + z * (kS5 + z * (kS7 + z * (kS9 + z * (kS11 + z * kS13))));
  return r + r * z * p;
}

// x = n pi + r, sin x = (-1)^n sin r; the sign comes from n's low bit.
inline double WithSignOf(double s, double shifted) {
  return std::bit_cast<double>(Bits(s) ^ (Bits(shifted) << 63));
}

// Any argument used here (|x| < 2^20; the longest phase is a few thousand
// radians): a two-constant reduction keeps n pi exact.
inline double Sin(double x) {
  const double shifted = x * kInvPi + kShift;
  const double n = shifted - kShift;
  const double r = (x - n * kPiHi) - n * kPiLo;
  return WithSignOf(SinKernel(r), shifted);
}

constexpr double Factorial(int n) { return n <= 1 ? 1.0 : n * Factorial(n - 1); }

// cos x = (-1)^n cos r, cos r by its Taylor series up to r^18 (the first
// omitted term is below 4e-15). Needed once per block, so not tuned.
inline double Cos(double x) {
  const double shifted = x * kInvPi + kShift;
  const double n = shifted - kShift;
  const double r = (x - n * kPiHi) - n * kPiLo;
  const double z = r * r;
  constexpr double kC[9] = {-1.0 / Factorial(2),  1.0 / Factorial(4),   -1.0 / Factorial(6),
                            1.0 / Factorial(8),   -1.0 / Factorial(10), 1.0 / Factorial(12),
                            -1.0 / Factorial(14), 1.0 / Factorial(16),  -1.0 / Factorial(18)};
  double p = kC[8];
  for (int k = 7; k >= 0; --k) p = kC[k] + z * p;
  return WithSignOf(1.0 + z * p, shifted);
}

// Reduces a phase into [-pi, pi] (same sine and cosine).
inline double WrapPhase(double x) {
  const double n = (x * kInvTwoPi + kShift) - kShift;
  return (x - n * (2.0 * kPiHi)) - n * (2.0 * kPiLo);
}

// exp for the decays and the pitch table: x = k ln2 + r, |r| <= ln2 / 2,
// e^x = 2^k e^r with e^r from its Taylor series up to r^12 (the first
// omitted term is below 1e-16). k stays within the normal exponent range
// for every argument used here (about -40 to 1).
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // first 32 bits of ln 2
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // ln 2 - kLn2Hi
constexpr double kE2 = 1.0 / Factorial(2);
constexpr double kE3 = 1.0 / Factorial(3);
constexpr double kE4 = 1.0 / Factorial(4);
constexpr double kE5 = 1.0 / Factorial(5);
constexpr double kE6 = 1.0 / Factorial(6);
constexpr double kE7 = 1.0 / Factorial(7);
constexpr double kE8 = 1.0 / Factorial(8);
constexpr double kE9 = 1.0 / Factorial(9);
constexpr double kE10 = 1.0 / Factorial(10);
constexpr double kE11 = 1.0 / Factorial(11);
constexpr double kE12 = 1.0 / Factorial(12);

inline double Exp(double x) {
  const double shifted = x * kInvLn2 + kShift;
  const double k = shifted - kShift;
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  const double p =
      kE2 +
      r * (kE3 +
           r * (kE4 +
                r * (kE5 +
                     r * (kE6 + r * (kE7 + r * (kE8 + r * (kE9 + r * (kE10 +
                                                                      r * (kE11 + r * kE12)))))))));
  const double e = 1.0 + (r + r * r * p);
  // 2^k, built from k's bits (the low word of `shifted` holds k).
  const std::uint64_t scale = (Bits(shifted) + 1023u) << 52;
  return e * std::bit_cast<double>(scale);
}

// e^(-rate t) for the frames of a block, as e^(-rate t0) e^(-rate i / 44100):
// both factors are within an ulp, so the product is within about two.
class Decay {
 public:
  explicit Decay(double rate) : rate_(rate) {
    for (std::int32_t i = 0; i < kBlock; ++i) step_[i] = Exp(-rate * (i / kRate));
  }
  void block(std::int32_t j0, std::int32_t count, double* out) const {
    const double first = Exp(-rate_ * (j0 / kRate));
    for (std::int32_t i = 0; i < count; ++i) out[i] = first * step_[i];
  }
  void fill(std::int32_t count, double* out) const {
    for (std::int32_t j0 = 0; j0 < count; j0 += kBlock)
      block(j0, std::min(kBlock, count - j0), out + j0);
  }

 private:
  double rate_;
  double step_[kBlock];
};

// ---- Noise --------------------------------------------------------------

// The snare and the hi-hat share one generator that is never reseeded, so
// the noise of each hit depends on every hit drawn before it. One draw is
// the map x -> 1664525 x + 1013904223 (mod 2^32); n draws are again such a
// map, which lets a hit start from its own state without drawing the hits
// before it, and lets several draws proceed side by side.
struct Affine {
  std::uint32_t mul;
  std::uint32_t add;
  std::uint32_t operator()(std::uint32_t x) const { return mul * x + add; }
};

constexpr Affine kDraw{1664525u, 1013904223u};
constexpr std::uint32_t kSeed = 12345u;

// `first` then `second`.
constexpr Affine Then(Affine first, Affine second) {
  return {second.mul * first.mul, second.mul * first.add + second.add};
}

constexpr Affine Draws(std::uint32_t n) {
  Affine result{1u, 0u};
  Affine power = kDraw;
  for (; n != 0; n >>= 1) {
    if (n & 1u) result = Then(result, power);
    power = Then(power, power);
  }
  return result;
}

// The value of a draw that left the generator in state x: (x >> 8) 2^-23 - 1.
// Every step is exact in 32-bit floats.
inline float NoiseValue(std::uint32_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x >> 8)) * 0x1p-23f - 1.0f;
}

// `count` values from the generator in state `state`, eight lanes at a time.
void FillNoise(std::uint32_t state, std::int32_t count, float* out) {
  constexpr std::int32_t kLanes = 8;
  constexpr Affine kJump = Draws(kLanes);
  std::uint32_t lane[kLanes];
  for (std::int32_t l = 0; l < kLanes; ++l) lane[l] = state = kDraw(state);
  std::int32_t j = 0;
  for (; j + kLanes <= count; j += kLanes) {
    for (std::int32_t l = 0; l < kLanes; ++l) {
      out[j + l] = NoiseValue(lane[l]);
      lane[l] = kJump(lane[l]);
    }
  }
  for (std::int32_t l = 0; j < count; ++j, ++l) out[j] = NoiseValue(lane[l]);
}

// ---- The loop ---------------------------------------------------------

inline void Add(float& cell, double v) { cell = static_cast<float>(static_cast<double>(cell) + v); }

// The chords. Both hits of a bar play the same notes with the same
// envelopes from their own start, so the second hit is the first hit's
// opening over again (cut shorter): the loop walks each bar's tone in
// blocks of hit time, draws a block once and adds it to both hits. A frame
// where two hits overlap takes the later-starting hit first; hits of
// different bars are added bar by bar.
//
// A note is a sin(A + B) with A = w t and B = 1.2 e^(-5t) sin(2A), drawn in
// single precision, four frames to a vector: sin A and cos A come from the
// block start's sine and cosine (exact in double, rounded once) and a
// per-note table by the angle-sum rule, so no large argument is ever
// reduced in float; |B| <= 1.2 needs no reduction either, and
// sin(A + B) = sin A cos B + cos A sin B. Each step's rounding is a few
// units of 2^-24 of a note's amplitude, well inside what the loop promises.
struct ChordNotes {
  double omega[4];
  alignas(64) float sinStep[4][kBlock];  // sin(w i / 44100)
  alignas(64) float cosStep[4][kBlock];

  explicit ChordNotes(const std::int32_t (&notes)[4]) {
    for (std::int32_t k = 0; k < 4; ++k) {
      const double f = 440.0 * Exp((notes[k] - 69) / 12.0 * 0.6931471805599453);
      omega[k] = kTwoPi * f;
      for (std::int32_t i = 0; i < kBlock; ++i) {
        const double a = omega[k] * (i / kRate);
        sinStep[k][i] = static_cast<float>(Sin(a));
        cosStep[k][i] = static_cast<float>(Cos(a));
      }
    }
  }
};

constexpr float kRightGain[4] = {0.35f, 0.45f, 0.55f, 0.65f};
constexpr float kLeftGain[4] = {1.0f - kRightGain[0], 1.0f - kRightGain[1], 1.0f - kRightGain[2],
                                1.0f - kRightGain[3]};

// sin b and cos b for |b| <= 1.2: fits of degree 9 and 8, within 2.5e-10
// and 3.7e-9 (float rounding is 6e-8).
constexpr float kSinB3 = -0.1666666553558976f;
constexpr float kSinB5 = 0.008333269419665244f;
constexpr float kSinB7 = -0.00019829286254797614f;
constexpr float kSinB9 = 2.6638501472298654e-06f;
constexpr float kCosB2 = -0.4999999197508508f;
constexpr float kCosB4 = 0.041666123905711235f;
constexpr float kCosB6 = -0.0013877466882043956f;
constexpr float kCosB8 = 2.3851584268025e-05f;

// One note at one frame: sa, ca = sin A, cos A; d = 1.2 e^(-5t).
inline float ChordNote(float sa, float ca, float d) {
  const float sc = sa * ca;
  const float b = d * (sc + sc);
  const float z = b * b;
  float p = kSinB9;
  p = p * z + kSinB7;
  p = p * z + kSinB5;
  p = p * z + kSinB3;
  const float sinB = b + (b * z) * p;
  float q = kCosB8;
  q = q * z + kCosB6;
  q = q * z + kCosB4;
  q = q * z + kCosB2;
  const float cosB = 1.0f + z * q;
  return sa * cosB + ca * sinB;
}

#if defined(QX_DEMO_NEON32)
// ChordNote for four frames, operation for operation.
inline float32x4_t ChordNote4(float32x4_t sa, float32x4_t ca, float32x4_t d) {
  const float32x4_t sc = vmulq_f32(sa, ca);
  const float32x4_t b = vmulq_f32(d, vaddq_f32(sc, sc));
  const float32x4_t z = vmulq_f32(b, b);
  float32x4_t p = vdupq_n_f32(kSinB9);
  p = vaddq_f32(vmulq_f32(p, z), vdupq_n_f32(kSinB7));
  p = vaddq_f32(vmulq_f32(p, z), vdupq_n_f32(kSinB5));
  p = vaddq_f32(vmulq_f32(p, z), vdupq_n_f32(kSinB3));
  const float32x4_t sinB = vaddq_f32(b, vmulq_f32(vmulq_f32(b, z), p));
  float32x4_t q = vdupq_n_f32(kCosB8);
  q = vaddq_f32(vmulq_f32(q, z), vdupq_n_f32(kCosB6));
  q = vaddq_f32(vmulq_f32(q, z), vdupq_n_f32(kCosB4));
  q = vaddq_f32(vmulq_f32(q, z), vdupq_n_f32(kCosB2));
  const float32x4_t cosB = vaddq_f32(vdupq_n_f32(1.0f), vmulq_f32(z, q));
  return vaddq_f32(vmulq_f32(sa, cosB), vmulq_f32(ca, sinB));
}
#endif

// Adds the first `count` frames of a block of a hit's two channels.
inline void AddChordTone(const float* toneLeft, const float* toneRight, std::int32_t count,
                         float* left, float* right) {
  std::int32_t i = 0;
#if defined(QX_DEMO_NEON32)
  for (; i + 4 <= count; i += 4) {
    vst1q_f32(left + i, vaddq_f32(vld1q_f32(left + i), vld1q_f32(toneLeft + i)));
    vst1q_f32(right + i, vaddq_f32(vld1q_f32(right + i), vld1q_f32(toneRight + i)));
  }
#endif
  for (; i < count; ++i) {
    left[i] = left[i] + toneLeft[i];
    right[i] = right[i] + toneRight[i];
  }
}

// Draws the chord at hit times j0 .. j0 + count - 1 (count <= kBlock) and
// adds it to both hits: `count[h]` frames at left[h] and right[h], which
// point at hit h's frame j0. The notes are panned and summed per channel
// (note by note), then scaled by the envelope. The tone stays local, so
// the compiler knows nothing else aliases it.
QX_WIDE_VECTORS void AddChordRun(const ChordNotes& notes, const Decay& swell, const Decay& fade,
                                 std::int32_t j0, std::int32_t count,
                                 const std::int32_t (&counts)[2], float* const (&left)[2],
                                 float* const (&right)[2]) {
  alignas(64) double decay[kBlock];
  alignas(64) float amplitude[kBlock];
  alignas(64) float depth[kBlock];
  alignas(64) float toneLeft[kBlock] = {};
  alignas(64) float toneRight[kBlock] = {};
  const double t0 = j0 / kRate;
  swell.block(j0, count, decay);
  // The 5 ms attack ends at frame 220.5; past it min(200t, 1) is 1.
  constexpr std::int32_t kAttackEnd = 256;
  const std::int32_t attack = std::max(0, std::min(count, kAttackEnd - j0));
  for (std::int32_t i = 0; i < attack; ++i) {
    amplitude[i] = static_cast<float>(0.07 * std::min(200.0 * ((j0 + i) / kRate), 1.0) * decay[i]);
  }
  for (std::int32_t i = attack; i < count; ++i) amplitude[i] = static_cast<float>(0.07 * decay[i]);
  fade.block(j0, count, decay);
  for (std::int32_t i = 0; i < count; ++i) depth[i] = static_cast<float>(1.2 * decay[i]);
  for (std::int32_t k = 0; k < 4; ++k) {
    const double phase = WrapPhase(notes.omega[k] * t0);
    const float s0 = static_cast<float>(Sin(phase));
    const float c0 = static_cast<float>(Cos(phase));
    const float* st = notes.sinStep[k];
    const float* ct = notes.cosStep[k];
    std::int32_t i = 0;
#if defined(QX_DEMO_NEON32)
    const float32x4_t vs0 = vdupq_n_f32(s0);
    const float32x4_t vc0 = vdupq_n_f32(c0);
    for (; i + 4 <= count; i += 4) {
      const float32x4_t sti = vld1q_f32(st + i);
      const float32x4_t cti = vld1q_f32(ct + i);
      const float32x4_t sa = vaddq_f32(vmulq_f32(vs0, cti), vmulq_f32(vc0, sti));
      const float32x4_t ca = vsubq_f32(vmulq_f32(vc0, cti), vmulq_f32(vs0, sti));
      const float32x4_t tone = ChordNote4(sa, ca, vld1q_f32(depth + i));
      vst1q_f32(toneLeft + i,
                vaddq_f32(vld1q_f32(toneLeft + i), vmulq_f32(vdupq_n_f32(kLeftGain[k]), tone)));
      vst1q_f32(toneRight + i,
                vaddq_f32(vld1q_f32(toneRight + i), vmulq_f32(vdupq_n_f32(kRightGain[k]), tone)));
    }
#endif
    for (; i < count; ++i) {
      const float sa = s0 * ct[i] + c0 * st[i];
      const float ca = c0 * ct[i] - s0 * st[i];
      const float tone = ChordNote(sa, ca, depth[i]);
      toneLeft[i] = toneLeft[i] + kLeftGain[k] * tone;
      toneRight[i] = toneRight[i] + kRightGain[k] * tone;
    }
  }
  for (std::int32_t i = 0; i < count; ++i) {
    toneLeft[i] = amplitude[i] * toneLeft[i];
    toneRight[i] = amplitude[i] * toneRight[i];
  }
  for (std::int32_t h = 0; h < 2; ++h) {
    if (counts[h] > 0) AddChordTone(toneLeft, toneRight, counts[h], left[h], right[h]);
  }
}

void AddChords(float* left, float* right) {
  static constexpr std::int32_t kNotes[2][4] = {{57, 60, 64, 67}, {52, 56, 59, 62}};
  static constexpr double kHitBeat[2] = {0.0, 2.5};
  static constexpr std::int32_t kHitLength[2] = {105840, 57330};

  const Decay swell(2.2);
  const Decay fade(5.0);
  for (std::int32_t bar = 0; bar < 2; ++bar) {
    const auto notes = std::make_unique<ChordNotes>(kNotes[bar]);
    std::int32_t start[2];
    std::int32_t length[2];  // after the cut at the loop's end
    for (std::int32_t h = 0; h < 2; ++h) {
      start[h] = static_cast<std::int32_t>((4 * bar + kHitBeat[h]) * kBeat * kRate);
      length[h] = std::max(0, std::min(kHitLength[h], kFrames - start[h]));
    }
    const std::int32_t longest = std::max(length[0], length[1]);
    for (std::int32_t j0 = 0; j0 < longest; j0 += kBlock) {
      const std::int32_t count = std::min(kBlock, longest - j0);
      const std::int32_t counts[2] = {std::min(count, length[0] - j0),
                                      std::min(count, length[1] - j0)};
      float* const lefts[2] = {left + start[0] + j0, left + start[1] + j0};
      float* const rights[2] = {right + start[0] + j0, right + start[1] + j0};
      AddChordRun(*notes, swell, fade, j0, count, counts, lefts, rights);
    }
  }
}

// The drums: every kick, then every snare, then every hi-hat, in the order
// of their steps; a frame takes them in that order. The noise generator
// still runs step by step (a step's snare draws first, then its hi-hat), so
// each snare and hi-hat starts from the state the step gives it.
constexpr std::int32_t kKickLength = 19845;
constexpr std::int32_t kSnareLength = 13230;
constexpr std::int32_t kHatLength = 2646;
constexpr std::int32_t kSteps = 32;
constexpr std::uint32_t kKickPattern = 0x11011401u;
constexpr std::uint32_t kSnarePattern = 0x10101010u;

std::int32_t StepStart(std::int32_t step) {
  return static_cast<std::int32_t>(step * kBeat * 0.25 * kRate);
}

// The kick does not depend on where it starts, so it is drawn once. Its
// phase advances before its first use; only that running sum is sequential.
QX_WIDE_VECTORS std::unique_ptr<double[]> DrawKick() {
  std::unique_ptr<double[]> kick(new double[kKickLength]);
  const Decay sweep(28.0);
  const Decay decay(7.5);
  alignas(64) double e[kBlock];
  double phase = 0.0;
  for (std::int32_t j0 = 0; j0 < kKickLength; j0 += kBlock) {
    const std::int32_t count = std::min(kBlock, kKickLength - j0);
    double* out = kick.get() + j0;
    sweep.block(j0, count, e);
    for (std::int32_t i = 0; i < count; ++i) e[i] = kTwoPi * (48.0 + 110.0 * e[i]) / kRate;
    for (std::int32_t i = 0; i < count; ++i) out[i] = phase += e[i];
    decay.block(j0, count, e);
    for (std::int32_t i = 0; i < count; ++i) out[i] = 0.75 * Sin(out[i]) * e[i];
  }
  return kick;
}

// The snare hits, after all kicks: each from the noise generator's state at
// its start. The tone and the decays do not depend on where a hit starts,
// so each block of them is drawn once for all hits; only the noise differs.
QX_WIDE_VECTORS void AddSnares(float* left, float* right, const std::int32_t* starts,
                               std::uint32_t* noise, std::int32_t hits) {
  const Decay rattle(16.0);
  const Decay body(22.0);
  alignas(64) float n[kBlock];
  alignas(64) double e[kBlock];
  alignas(64) double tone[kBlock];
  for (std::int32_t j0 = 0; j0 < kSnareLength; j0 += kBlock) {
    const std::int32_t count = std::min(kBlock, kSnareLength - j0);
    body.block(j0, count, e);
    for (std::int32_t i = 0; i < count; ++i)
      tone[i] = 0.25 * Sin(1162.3892818282234 * ((j0 + i) / kRate)) * e[i];
    rattle.block(j0, count, e);
    for (std::int32_t i = 0; i < count; ++i) e[i] = 0.4 * e[i];
    for (std::int32_t h = 0; h < hits; ++h) {
      const std::int32_t drawn = std::min(count, kFrames - starts[h] - j0);
      if (drawn <= 0) continue;
      FillNoise(noise[h], drawn, n);
      noise[h] = Draws(static_cast<std::uint32_t>(drawn))(noise[h]);
      float* l = left + starts[h] + j0;
      float* r = right + starts[h] + j0;
      for (std::int32_t i = 0; i < drawn; ++i) {
        const double v = static_cast<double>(n[i]) * e[i] + tone[i];
        Add(l[i], v);
        Add(r[i], v);
      }
    }
  }
}

// One frame of every hi-hat's noise and high-pass filter. The float steps
// are written out in NEON on 32-bit ARM, where the compiler keeps float
// arithmetic scalar; NEON's flushing of subnormals cannot show here (the
// values stay far from that range, and the checksum test holds every build
// to the same bits).
inline void StepHats(std::uint32_t (&state)[kSteps], float (&y)[kSteps],
                     float (&previous)[kSteps]) {
#if defined(QX_DEMO_NEON32)
  for (std::int32_t h = 0; h < kSteps; h += 4) {
    const uint32x4_t x =
        vmlaq_u32(vdupq_n_u32(kDraw.add), vld1q_u32(state + h), vdupq_n_u32(kDraw.mul));
    vst1q_u32(state + h, x);
    const float32x4_t value = vcvtq_f32_s32(vreinterpretq_s32_u32(vshrq_n_u32(x, 8)));
    const float32x4_t n = vsubq_f32(vmulq_f32(value, vdupq_n_f32(0x1p-23f)), vdupq_n_f32(1.0f));
    const float32x4_t rise = vsubq_f32(vaddq_f32(vld1q_f32(y + h), n), vld1q_f32(previous + h));
    vst1q_f32(y + h, vmulq_f32(vdupq_n_f32(0.86f), rise));
    vst1q_f32(previous + h, n);
  }
#else
  for (std::int32_t h = 0; h < kSteps; ++h) {
    state[h] = kDraw(state[h]);
    const float n = NoiseValue(state[h]);
    y[h] = 0.86f * (y[h] + n - previous[h]);
    previous[h] = n;
  }
#endif
}

QX_WIDE_VECTORS void AddDrums(float* left, float* right) {
  // Where each hit's noise starts: per step, the snare draws first, then
  // the hi-hat.
  constexpr Affine kSnareDraws = Draws(kSnareLength);
  constexpr Affine kHatDraws = Draws(kHatLength);
  std::uint32_t hatState[kSteps];
  std::int32_t snareStart[kSteps];
  std::uint32_t snareState[kSteps];
  std::int32_t snares = 0;
  std::uint32_t state = kSeed;
  const std::unique_ptr<double[]> kick = DrawKick();
  for (std::int32_t step = 0; step < kSteps; ++step) {
    const std::int32_t start = StepStart(step);
    if (kKickPattern >> step & 1u) {
      const std::int32_t end = std::min(kKickLength, kFrames - start);
      float* l = left + start;
      float* r = right + start;
      for (std::int32_t j = 0; j < end; ++j) {
        Add(l[j], kick[j]);
        Add(r[j], kick[j]);
      }
    }
    if (kSnarePattern >> step & 1u) {
      snareStart[snares] = start;
      snareState[snares++] = state;
      state = kSnareDraws(state);
    }
    hatState[step] = state;
    state = kHatDraws(state);
  }
  AddSnares(left, right, snareStart, snareState, snares);

  // The hi-hats' high-pass filters, all 32 at once: each is a chain of
  // dependent steps, but the chains are independent of each other. The
  // hat sits slightly to the right.
  const Decay fall(70.0);
  std::int32_t start[kSteps];
  double level[kSteps];
  for (std::int32_t h = 0; h < kSteps; ++h) {
    start[h] = StepStart(h);
    level[h] = (h % 2 == 0) ? 0.16 : 0.1;
  }
  float y[kSteps] = {};
  float previous[kSteps] = {};
  alignas(64) double e[kBlock];
  for (std::int32_t j0 = 0; j0 < kHatLength; j0 += kBlock) {
    const std::int32_t count = std::min(kBlock, kHatLength - j0);
    fall.block(j0, count, e);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t j = j0 + i;
      StepHats(hatState, y, previous);
      for (std::int32_t h = 0; h < kSteps; ++h) {
        if (start[h] + j >= kFrames) continue;
        const double v = level[h] * static_cast<double>(y[h]) * e[i];
        Add(left[start[h] + j], 0.8 * v);
        Add(right[start[h] + j], v);
      }
    }
  }
}

// Absolute values of floats compare like their bit patterns with the sign
// cleared, which lets the peak search run as an integer maximum.
inline std::uint32_t MagnitudeBits(float v) {
  return std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu;
}

// The final gain, NEON on 32-bit ARM like the hi-hats.
void Scale(float* v, std::int32_t count, float gain) {
  std::int32_t i = 0;
#if defined(QX_DEMO_NEON32)
  const float32x4_t g = vdupq_n_f32(gain);
  for (; i + 4 <= count; i += 4) vst1q_f32(v + i, vmulq_f32(vld1q_f32(v + i), g));
#endif
  for (; i < count; ++i) v[i] *= gain;
}

}  // namespace

void MakeDemoLoop(Sample& sample) {
  sample.name = kDemoLoopName;
  sample.path.clear();
  sample.sampleRate = kRate;
  sample.left.assign(kFrames, 0.0f);
  sample.right.assign(kFrames, 0.0f);
  float* left = sample.left.data();
  float* right = sample.right.data();

  AddChords(left, right);
  AddDrums(left, right);

  std::uint32_t peakBits = 0;
  for (std::int32_t i = 0; i < kFrames; ++i) {
    peakBits = std::max(peakBits, std::max(MagnitudeBits(left[i]), MagnitudeBits(right[i])));
  }
  const float peak = std::bit_cast<float>(peakBits);
  if (peak > 0.0f) {
    const float gain = 0.89f / peak;
    Scale(left, kFrames, gain);
    Scale(right, kFrames, gain);
  }
}

}  // namespace quorlix
