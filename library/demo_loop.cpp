// The built-in "Demo Loop 92": two bars of chords and drums at 92 BPM,
// synthesized at engine start so the instrument sounds without any files.
//
// Every instance must hold the same loop on every build (the analysis and
// the slice points depend on it), so nothing here may vary with the target:
// - sin, cos and exp are computed by the small routines below from plain
//   IEEE double operations, not by the C library, whose last bits differ
//   between versions and processors;
// - multiply-add contraction is switched off for this file, because the ARM
//   compilers would otherwise fuse a * b + c into one instruction with a
//   different rounding.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "library/sample.h"

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace quorlix {
namespace {

constexpr double kRate = 44100.0;
constexpr std::int32_t kFrames = 230086;           // 8 beats at 92 BPM, truncated
constexpr double kBeat = 60.0 / 92.0;              // seconds
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

// ---- Deterministic elementary functions -------------------------------
// Arguments stay well inside |x| < 2^20 (the longest phase is a few
// thousand radians), so a two-constant reduction by pi is exact enough:
// x = n pi + r, |r| <= pi/2, sin x = (-1)^n sin r.

constexpr double kInvPi = 3.18309886183790671538e-01;
constexpr double kPiHi = 3.14159265346825122833e+00;   // first 33 bits of pi
constexpr double kPiLo = 1.21542010130123844986e-10;   // pi - kPiHi

// Rounds to the nearest integer by pushing the fraction out of the
// mantissa; the integer's low bit is then readable from the bit pattern.
// Exact for |x| < 2^51 and free of branches, so the loops vectorise.
constexpr double kShift = 0x1.8p52;

inline std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Taylor series of sin on [-pi/2, pi/2] up to r^17; the first omitted term
// is below 5e-14, far below what a 32-bit sample resolves.
constexpr double Factorial(int n) { return n <= 1 ? 1.0 : n * Factorial(n - 1); }
constexpr double kT3 = -1.0 / Factorial(3);
constexpr double kT5 = 1.0 / Factorial(5);
constexpr double kT7 = -1.0 / Factorial(7);
constexpr double kT9 = 1.0 / Factorial(9);
constexpr double kT11 = -1.0 / Factorial(11);
constexpr double kT13 = 1.0 / Factorial(13);
constexpr double kT15 = -1.0 / Factorial(15);
constexpr double kT17 = 1.0 / Factorial(17);

inline double Sin(double x) {
  const double shifted = x * kInvPi + kShift;
  const double n = shifted - kShift;
  const double r = (x - n * kPiHi) - n * kPiLo;
  const double z = r * r;
  const double p =
      kT3 + z * (kT5 + z * (kT7 + z * (kT9 + z * (kT11 + z * (kT13 + z * (kT15 + z * kT17))))));
  const double s = r + r * z * p;
  return std::bit_cast<double>(Bits(s) ^ (Bits(shifted) << 63));
}

// exp for the decays and the pitch table: x = k ln2 + r, |r| <= ln2 / 2,
// e^x = 2^k e^r with e^r from its Taylor series up to r^12 (the first
// omitted term is below 1e-16). k stays within the normal exponent range
// for every argument used here (about -40 to 1).
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn2Hi = 6.93147180369123816490e-01;   // first 32 bits of ln 2
constexpr double kLn2Lo = 1.90821492927058770002e-10;   // ln 2 - kLn2Hi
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
      kE2 + r * (kE3 + r * (kE4 + r * (kE5 + r * (kE6 + r * (kE7 + r * (kE8 + r * (kE9 + r * (kE10 + r * (kE11 + r * kE12)))))))));
  const double e = 1.0 + (r + r * r * p);
  // 2^k, built from k's bits (the low word of `shifted` holds k).
  const std::uint64_t scale = (Bits(shifted) + 1023u) << 52;
  return e * std::bit_cast<double>(scale);
}

// ---- The loop ---------------------------------------------------------

// The snare and the hi-hat share one generator that is never reseeded, so
// the noise of each hit depends on every hit drawn before it.
struct Noise {
  std::uint32_t state = 12345u;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * 0x1p-23f - 1.0f;
  }
};

inline void Add(float& cell, double v) { cell = static_cast<float>(static_cast<double>(cell) + v); }

// Everything about a drum hit that does not depend on where it starts is
// drawn once: the whole kick, and the snare's and hi-hat's decays and tone.
// The values are the same expressions in the same order as when drawn per
// hit, so this changes only the time taken.
constexpr std::int32_t kKickLength = 19845;
constexpr std::int32_t kSnareLength = 13230;
constexpr std::int32_t kHatLength = 2646;

struct DrumTables {
  std::vector<double> kick;
  std::vector<double> snareDecay;  // e^(-16t)
  std::vector<double> snareTone;   // 0.25 sin(2 pi 185 t) e^(-22t)
  std::vector<double> hatDecay;    // e^(-70t)

  DrumTables() : kick(kKickLength), snareDecay(kSnareLength), snareTone(kSnareLength), hatDecay(kHatLength) {
    // The kick's phase advances before its first use.
    double phase = 0.0;
    for (std::int32_t j = 0; j < kKickLength; ++j) {
      const double t = j / kRate;
      const double f = 48.0 + 110.0 * Exp(-28.0 * t);
      phase += kTwoPi * f / kRate;
      kick[j] = 0.75 * Sin(phase) * Exp(-7.5 * t);
    }
    for (std::int32_t j = 0; j < kSnareLength; ++j) {
      const double t = j / kRate;
      snareDecay[j] = Exp(-16.0 * t);
      snareTone[j] = 0.25 * Sin(1162.3892818282234 * t) * Exp(-22.0 * t);
    }
    for (std::int32_t j = 0; j < kHatLength; ++j) hatDecay[j] = Exp(-70.0 * (j / kRate));
  }
};

// Both hits of a bar play the same four notes, each from its own start, so
// one pass over the first hit's frames draws every note's tone once: it
// is added to the first hit at once and kept for the second hit, which is
// added after the first is complete (the order bar, hit, note).
void AddChords(float* left, float* right) {
  static constexpr std::int32_t kNotes[2][4] = {{57, 60, 64, 67}, {52, 56, 59, 62}};
  static constexpr double kRightGain[4] = {0.35f, 0.45f, 0.55f, 0.65f};
  static constexpr double kHitBeat[2] = {0.0, 2.5};
  static constexpr std::int32_t kHitLength[2] = {105840, 57330};
  static_assert(kHitLength[1] <= kHitLength[0]);

  std::vector<double> kept[4];
  for (std::int32_t bar = 0; bar < 2; ++bar) {
    std::int32_t start[2];
    std::int32_t length[2];
    for (std::int32_t h = 0; h < 2; ++h) {
      start[h] = static_cast<std::int32_t>((4 * bar + kHitBeat[h]) * kBeat * kRate);
      length[h] = start[h] >= kFrames ? 0 : std::min(kHitLength[h], kFrames - start[h]);
    }
    double omega[4];
    double* keep[4];
    for (std::int32_t k = 0; k < 4; ++k) {
      const double f = 440.0 * Exp((kNotes[bar][k] - 69) / 12.0 * 0.6931471805599453);
      omega[k] = kTwoPi * f;
      kept[k].resize(length[1]);
      keep[k] = kept[k].data();
    }
    float* l = left + start[0];
    float* r = right + start[0];
    const std::int32_t frames = std::max(length[0], length[1]);
    constexpr std::int32_t kBlock = 512;
    double time[kBlock];
    double amplitude[kBlock];
    double depth[kBlock];
    double tone[4][kBlock];
    for (std::int32_t j0 = 0; j0 < frames; j0 += kBlock) {
      const std::int32_t count = std::min(kBlock, frames - j0);
      for (std::int32_t i = 0; i < count; ++i) time[i] = (j0 + i) / kRate;
      for (std::int32_t i = 0; i < count; ++i) {
        amplitude[i] = 0.07 * std::min(200.0 * time[i], 1.0) * Exp(-2.2 * time[i]);
      }
      for (std::int32_t i = 0; i < count; ++i) depth[i] = 1.2 * Exp(-5.0 * time[i]);
      for (std::int32_t i = 0; i < count; ++i) {
        for (std::int32_t k = 0; k < 4; ++k) {
          const double phase = omega[k] * time[i];
          tone[k][i] = amplitude[i] * Sin(phase + depth[i] * Sin(2.0 * phase));
        }
      }
      const std::int32_t first = std::clamp(length[0] - j0, 0, count);
      for (std::int32_t i = 0; i < first; ++i) {
        for (std::int32_t k = 0; k < 4; ++k) {
          Add(l[j0 + i], (1.0 - kRightGain[k]) * tone[k][i]);
          Add(r[j0 + i], kRightGain[k] * tone[k][i]);
        }
      }
      const std::int32_t second = std::clamp(length[1] - j0, 0, count);
      for (std::int32_t k = 0; k < 4; ++k) std::copy_n(tone[k], second, keep[k] + j0);
    }
    l = left + start[1];
    r = right + start[1];
    for (std::int32_t k = 0; k < 4; ++k) {
      const double gainLeft = 1.0 - kRightGain[k];
      const double gainRight = kRightGain[k];
      for (std::int32_t j = 0; j < length[1]; ++j) {
        Add(l[j], gainLeft * keep[k][j]);
        Add(r[j], gainRight * keep[k][j]);
      }
    }
  }
}

void AddKick(const DrumTables& tables, float* left, float* right, std::int32_t start) {
  const std::int32_t end = std::min(kKickLength, kFrames - start);
  for (std::int32_t j = 0; j < end; ++j) {
    Add(left[start + j], tables.kick[j]);
    Add(right[start + j], tables.kick[j]);
  }
}

// The generator advances for every frame of the hit, drawn or not.
void AddSnare(const DrumTables& tables, float* left, float* right, std::int32_t start, Noise& noise) {
  for (std::int32_t j = 0; j < kSnareLength; ++j) {
    const double n = noise.next();
    const double v = 0.4 * n * tables.snareDecay[j] + tables.snareTone[j];
    if (start + j < kFrames) {
      Add(left[start + j], v);
      Add(right[start + j], v);
    }
  }
}

void AddHat(const DrumTables& tables, float* left, float* right, std::int32_t start, double level,
            Noise& noise) {
  float y = 0.0f;
  float previous = 0.0f;
  for (std::int32_t j = 0; j < kHatLength; ++j) {
    const float n = noise.next();
    y = 0.86f * (y + n - previous);
    previous = n;
    const double v = level * y * tables.hatDecay[j];
    if (start + j < kFrames) {
      Add(left[start + j], 0.8 * v);
      Add(right[start + j], v);
    }
  }
}

void AddDrums(const DrumTables& tables, float* left, float* right) {
  constexpr std::uint32_t kKickPattern = 0x11011401u;
  constexpr std::uint32_t kSnarePattern = 0x10101010u;
  Noise noise;
  for (std::int32_t step = 0; step < 32; ++step) {
    const auto start = static_cast<std::int32_t>(step * kBeat * 0.25 * kRate);
    if (kKickPattern >> step & 1u) AddKick(tables, left, right, start);
    if (kSnarePattern >> step & 1u) AddSnare(tables, left, right, start, noise);
    AddHat(tables, left, right, start, (step % 2 == 0) ? 0.16 : 0.1, noise);
  }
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
  const DrumTables tables;
  AddDrums(tables, left, right);

  float peak = 0.0f;
  for (std::int32_t i = 0; i < kFrames; ++i) {
    peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
  }
  if (peak > 0.0f) {
    const float gain = 0.89f / peak;
    for (std::int32_t i = 0; i < kFrames; ++i) {
      left[i] *= gain;
      right[i] *= gain;
    }
  }
}

}  // namespace quorlix
