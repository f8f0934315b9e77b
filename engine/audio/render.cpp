// The render loop and the 16 voices.
//
// renderVoices cuts each voice's range into runs between the frames where
// the per-frame work changes: the slice boundary (stop or wrap), the first
// frame of the end fade, the end of the attack, the release floor. Inside a
// run every frame takes the same path, so the mixing loops below carry no
// tests and the compiler vectorises them. Where the level moves (attack,
// release) or the fade applies, the amplitudes of the run are worked out
// first, frame by frame, with the very float operations of the per-frame
// algorithm: a closed-form ramp drifts from the running float sum by up to
// 7e-5 over a 500 ms attack, and a closed-form decay would move the frame at
// which the release floor stops a voice.
//
// Positions are exact as well: the frame loop adds the rate once per frame
// in 64-bit floats, and with a rational rate such as 44100/48000 the sum
// lands on a slice boundary give or take a few units in the last place; the
// side it lands on decides whether a looping voice wraps on that frame. While
// the position stays within one power-of-two range, every one of those
// additions rounds the rate to the same grid, so k additions equal one
// multiplication by the rounded rate, exactly (BinadeStep). Runs stop where
// the position leaves its range, and the few frames that do not fit this
// (a position of 0, a rate that rounds by parity) go through the frame loop.
#include "engine/render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/wide_vectors.h"
#include "engine/choices.h"
#include "engine/effects.h"
#include "engine/flip.h"
#include "engine/handoff.h"
#include "engine/mix_neon.h"
#include "engine/params.h"

namespace quorlix {

namespace {

// The voice loop is QX_WIDE_VECTORS: everything it calls is inlined into it
// (QX_INLINE), since a function built for the default target would not be.
#define QX_INLINE inline __attribute__((always_inline))

// Amplitudes are computed ahead for at most this many frames at a time.
constexpr std::int32_t kEnvelopeChunk = 256;
// The mixing loops index sample frames with 32-bit integers (the form the
// vectoriser handles); a slice reaching further is mixed frame by frame.
constexpr double kMaxIndexedFrame = 2147483000.0;
// Steps the sequencer may fire on one frame before the frame is rendered
// anyway; only a nonsensical tempo gets near it.
constexpr int kMaxStepsPerFrame = 16;

// The release falls by a factor e every quarter of its time, so it is down
// by e^-4 (about 35 dB) when the time is up.
constexpr double kReleaseTimeConstantShare = 0.25;

// Attack and release are in milliseconds; the shortest ones still click-free.
constexpr float kMillisecondsPerSecond = 1000.0f;
constexpr float kMinAttackSeconds = 0.0005f;
constexpr float kMinReleaseSeconds = 0.005f;

constexpr std::int32_t kSemitonesPerOctave = 12;

// A host tempo at or below this is taken as no tempo; without one the
// slice map's tempo, or this default, sets the sequencer's pace.
constexpr double kMinHostTempo = 20.0;
constexpr double kDefaultTempo = 120.0;

// IEEE layouts: fraction bits and exponent bias.
constexpr std::int32_t kFloatFractionBits = 23;
constexpr std::int32_t kFloatExponentBias = 127;
constexpr std::int32_t kDoubleFractionBits = 52;
constexpr std::int32_t kDoubleExponentBias = 1023;

// What the play mode makes of a key's voice: whether its note-off releases
// it, and whether it loops its slice until then.
constexpr bool KeyUpReleases(PlayMode mode) {
  switch (mode) {
    case PlayMode::kOneShot:  // plays to the end of its slice
      return false;
    case PlayMode::kGate:
    case PlayMode::kLoop:
      return true;
  }
  return true;
}

constexpr bool Loops(PlayMode mode) {
  switch (mode) {
    case PlayMode::kOneShot:
    case PlayMode::kGate:
      return false;
    case PlayMode::kLoop:
      return true;
  }
  return false;
}

// Whether a new voice quickly fades out the ones already sounding (of its
// own kind: keys choke keys, the sequencer its own voices).
constexpr bool ChokesOthers(Choke choke) {
  switch (choke) {
    case Choke::kPoly:
      return false;
    case Choke::kMono:
      return true;
  }
  return true;
}

// A bank is the keyboard's window onto 16 slices; the banks reach exactly
// the largest map's slices.
constexpr std::int32_t kSlicesPerBank = 16;
static_assert(kBankCount * kSlicesPerBank == kMaxGridSlices,
              "the banks cover the largest slice map");

// The key lock is "Off" or one of the twelve pitch classes, C first.
static_assert(kKeyLockCount == 1 + kSemitonesPerOctave, "a key lock per pitch class");

float ReleaseFactorFor(double sampleRate, float releaseTime) {
  return static_cast<float>(
      std::exp(-1.0 / (sampleRate * static_cast<double>(releaseTime) * kReleaseTimeConstantShare)));
}

float FadeFramesFor(double sampleRate) { return static_cast<float>(sampleRate * kEndFadeSeconds); }

// The boundary test that opens every frame: stop at the slice end, or wrap a looping voice
// back by one span. Only an overshoot beyond a whole span (a rate above the
// span) would leave the position outside the slice after that one wrap, and
// only then is it taken modulo the span; an overshoot of exactly one span
// lands on the slice's last frame, which is inside.
QX_INLINE bool CrossBoundary(Voice& v) {
  const double last = v.sliceEnd - 1.0;
  if (!v.reversed) {
    if (v.position >= last) {
      if (!v.looping || v.released) {
        v.active = false;
        return false;
      }
      const double span = last - v.sliceStart;
      double over = v.position - last;
      if (over > span) over = std::fmod(over, span);
      v.position = over + v.sliceStart;
    }
  } else if (v.position <= v.sliceStart) {
    if (!v.looping || v.released) {
      v.active = false;
      return false;
    }
    const double span = last - v.sliceStart;
    double over = v.sliceStart - v.position;
    if (over > span) over = std::fmod(over, span);
    v.position = last - over;
  }
  return true;
}

// The rest of frame f once the boundary test passed: read, envelope, fade,
// mix, advance. False when the release floor stops the voice.
QX_INLINE bool RenderFrameBody(Voice& v, float* left, float* right, std::int32_t f, float fade) {
  const std::uint64_t lastFrame = static_cast<std::uint64_t>(v.sliceEnd) - 1;
  const std::uint64_t i = static_cast<std::uint64_t>(v.position);
  const std::uint64_t j = std::min(i + 1, lastFrame);
  const float a = v.leftData[i], b = v.leftData[j];
  const float c = v.rightData[i], d = v.rightData[j];
  if (v.released) {
    v.level *= v.releaseFactor;
    if (v.level < kReleaseFloor) {
      v.active = false;
      return false;
    }
  } else if (v.level < 1.0f) {
    v.level = std::min(v.level + v.attackStep, 1.0f);
  }
  float amplitude = v.level * v.gain;
  if (!v.looping || v.released) {
    const double distance = v.reversed ? v.position - v.sliceStart : v.sliceEnd - 1.0 - v.position;
    const double t = distance / v.rate;
    if (t < fade) amplitude *= static_cast<float>(t / fade);
  }
  const float frac = static_cast<float>(v.position - static_cast<double>(i));
  left[f] += (a + (b - a) * frac) * amplitude;
  right[f] += (c + (d - c) * frac) * amplitude;
  v.position = v.reversed ? v.position - v.rate : v.position + v.rate;
  return true;
}

// One voice, one frame at a time.
void RenderVoiceFrames(Voice& v, float* left, float* right, std::int32_t first, std::int32_t end,
                       float fade) {
  for (std::int32_t f = first; f < end; ++f) {
    if (!CrossBoundary(v)) return;
    if (!RenderFrameBody(v, left, right, f, fade)) return;
  }
}

// For positions below 2^31 (32-bit ARM converts 64-bit integers through
// library calls).
QX_INLINE bool IsWhole(double position) {
  return static_cast<double>(static_cast<std::int32_t>(position)) == position;
}

// ---- mixing loops: n frames, no tests inside ----
// kMono: left and right are one buffer; both channels are added in turn, as
// the frame loop does. The amplitude of frame k is, by kAmp: kHeld the
// constant gain; kRamp (base + (k + 1) × slope) × gain, an attack whose
// level steps exactly; kTable table[k].

enum AmpMode { kHeld, kRamp, kTable };
#if defined(QX_NEON_MIX)
static_assert(static_cast<int>(kHeld) == neonmix::kHeldAmp &&
              static_cast<int>(kRamp) == neonmix::kRampAmp &&
              static_cast<int>(kTable) == neonmix::kTableAmp);
#endif

struct Amplitude {
  const float* table = nullptr;
  float gain = 0.0f;
  float base = 0.0f;
  float slope = 0.0f;
};

template <AmpMode kAmp>
QX_INLINE float AmplitudeAt(const float* __restrict table, float gain, float base, float slope,
                            std::int32_t k) {
  if constexpr (kAmp == kHeld) return gain;
  if constexpr (kAmp == kRamp) return (base + static_cast<float>(k + 1) * slope) * gain;
  return table[k];
}

template <bool kMono, AmpMode kAmp>
QX_INLINE void MixForward(float* __restrict left, float* __restrict right,
                          const float* __restrict srcL, const float* __restrict srcR,
                          std::int32_t first, std::int32_t n, const Amplitude& amp) {
  const float* __restrict table = amp.table;
  const float gain = amp.gain, base = amp.base, slope = amp.slope;
  for (std::int32_t k = first; k < n; ++k) {
    const float g = AmplitudeAt<kAmp>(table, gain, base, slope, k);
    if constexpr (kMono) {
      left[k] = (left[k] + srcL[k] * g) + srcR[k] * g;
    } else {
      left[k] += srcL[k] * g;
      right[k] += srcR[k] * g;
    }
  }
}

template <bool kMono, AmpMode kAmp>
QX_INLINE void MixBackward(float* __restrict left, float* __restrict right,
                           const float* __restrict srcL, const float* __restrict srcR,
                           std::int32_t first, std::int32_t n, const Amplitude& amp) {
  const float* __restrict table = amp.table;
  const float gain = amp.gain, base = amp.base, slope = amp.slope;
  for (std::int32_t k = first; k < n; ++k) {
    const float g = AmplitudeAt<kAmp>(table, gain, base, slope, k);
    if constexpr (kMono) {
      left[k] = (left[k] + srcL[-k] * g) + srcR[-k] * g;
    } else {
      left[k] += srcL[-k] * g;
      right[k] += srcR[-k] * g;
    }
  }
}

template <bool kMono, AmpMode kAmp>
QX_INLINE void MixInterpolated(float* __restrict left, float* __restrict right,
                               const float* __restrict srcL, const float* __restrict srcR,
                               std::int32_t first, std::int32_t n, double position, double step,
                               const Amplitude& amp) {
  const float* __restrict table = amp.table;
  const float gain = amp.gain, base = amp.base, slope = amp.slope;
  for (std::int32_t k = first; k < n; ++k) {
    const double p = position + static_cast<double>(k) * step;
    const std::int32_t i = static_cast<std::int32_t>(p);
    const float frac = static_cast<float>(p - static_cast<double>(i));
    const float a = srcL[i], b = srcL[i + 1];
    const float c = srcR[i], d = srcR[i + 1];
    const float x = a + (b - a) * frac;
    const float y = c + (d - c) * frac;
    const float g = AmplitudeAt<kAmp>(table, gain, base, slope, k);
    if constexpr (kMono) {
      left[k] = (left[k] + x * g) + y * g;
    } else {
      left[k] += x * g;
      right[k] += y * g;
    }
  }
}

template <bool kMono, AmpMode kAmp>
QX_INLINE void MixRun(const Voice& v, float* left, float* right, std::int32_t n, double position,
                      double step, const Amplitude& amp) {
  // The NEON kernels mix whole groups of four frames; the loops here take
  // the rest (or everything, where there is no NEON).
  std::int32_t done = 0;
#if defined(QX_NEON_MIX)
  constexpr auto kNeonAmp = static_cast<neonmix::Amp>(kAmp);
  const neonmix::Gains gains{amp.table, amp.gain, amp.base, amp.slope};
#endif
  if (v.rate == 1.0 && IsWhole(position)) {
    // Whole frames: the interpolation weight is 0 and each output frame
    // reads one sample frame, contiguously.
    const std::int32_t i = static_cast<std::int32_t>(position);
    const float* srcL = v.leftData + i;
    const float* srcR = v.rightData + i;
    if (!v.reversed) {
#if defined(QX_NEON_MIX)
      done = neonmix::MixFrames<kMono, kNeonAmp, false>(left, right, srcL, srcR, n, gains);
#endif
      MixForward<kMono, kAmp>(left, right, srcL, srcR, done, n, amp);
    } else {
#if defined(QX_NEON_MIX)
      done = neonmix::MixFrames<kMono, kNeonAmp, true>(left, right, srcL, srcR, n, gains);
#endif
      MixBackward<kMono, kAmp>(left, right, srcL, srcR, done, n, amp);
    }
  } else {
#if defined(QX_NEON_MIX)
    done = neonmix::MixInterpolated<kMono, kNeonAmp>(left, right, v.leftData, v.rightData, n,
                                                     position, step, gains);
#endif
    MixInterpolated<kMono, kAmp>(left, right, v.leftData, v.rightData, done, n, position, step,
                                 amp);
  }
}

template <AmpMode kAmp>
QX_INLINE void MixAs(const Voice& v, float* left, float* right, std::int32_t n, double position,
                     double step, const Amplitude& amp) {
  if (left == right)
    MixRun<true, kAmp>(v, left, left, n, position, step, amp);
  else
    MixRun<false, kAmp>(v, left, right, n, position, step, amp);
}

QX_INLINE void Mix(AmpMode mode, const Voice& v, float* left, float* right, std::int32_t n,
                   double position, double step, const Amplitude& amp) {
  switch (mode) {
    case kHeld:
      MixAs<kHeld>(v, left, right, n, position, step, amp);
      break;
    case kRamp:
      MixAs<kRamp>(v, left, right, n, position, step, amp);
      break;
    case kTable:
      MixAs<kTable>(v, left, right, n, position, step, amp);
      break;
  }
}

// The attack's counterpart of BinadeStep, for the float level: the step
// rounded to the spacing of the level's power-of-two range, and how many
// additions stay inside it, so that level + k × slope is what k additions
// give (or at least `wanted` of them). False for a level of 0 and where the
// step leaves the range.
QX_INLINE bool LevelStep(float level, float attackStep, std::int32_t wanted, float& slope,
                         std::int32_t& steps) {
  constexpr std::int32_t kLow = 1 << kFloatFractionBits, kHigh = 1 << (kFloatFractionBits + 1);
  const auto bits = std::bit_cast<std::uint32_t>(level);
  const auto biased = static_cast<std::int32_t>(bits >> kFloatFractionBits);
  if (!(level > 0.0f) || biased < 30 || biased > 200) return false;
  const float toUnits = std::bit_cast<float>(
      static_cast<std::uint32_t>(2 * kFloatExponentBias + kFloatFractionBits - biased)
      << kFloatFractionBits);  // 2^(23-e)
  const float fromUnits = std::bit_cast<float>(
      static_cast<std::uint32_t>(biased - kFloatFractionBits) << kFloatFractionBits);  // 2^(e-23)
  const float scaled = attackStep * toUnits;
  if (!(scaled >= 0.0f && scaled < 0x1p23f)) return false;
  const float rounded = (scaled + 0x1p23f) - 0x1p23f;
  if (scaled - static_cast<float>(static_cast<std::int32_t>(scaled)) == 0.5f) return false;
  const std::int32_t units = static_cast<std::int32_t>(bits & 0x7FFFFFu) | kLow;
  const auto increment = static_cast<std::int32_t>(rounded);
  const std::int32_t room = (kHigh - 1) - units;
  if (increment == 0) {
    steps = INT32_MAX;  // the step is below half a unit: the level stays
  } else {
    if (room < increment) return false;
    if (static_cast<std::int64_t>(increment) * wanted <= room)
      steps = wanted;  // all the steps the caller takes fit, no division needed
    else
      steps = room / increment;
  }
  slope = rounded * fromUnits;
  return true;
}

// Number of leading k in [0, limit) for which pred(k) holds, for a
// predicate that holds up to some k and fails from there on; guess is a
// close estimate of that count.
template <typename Pred>
QX_INLINE std::int32_t CountFrom(double guess, std::int32_t limit, Pred pred) {
  std::int32_t n = 0;
  if (guess >= static_cast<double>(limit))
    n = limit;
  else if (guess > 0.0)
    n = static_cast<std::int32_t>(guess);
  while (n > 0 && !pred(n - 1)) --n;
  while (n < limit && pred(n)) ++n;
  return n;
}

// The same, where guess() computes the estimate only when it is needed.
template <typename Guess, typename Pred>
QX_INLINE std::int32_t CountWhile(Guess guess, std::int32_t limit, Pred pred) {
  // Most runs reach their limit: one test settles it, without the division
  // the estimate takes.
  if (limit <= 0) return 0;
  if (pred(limit - 1)) return limit;
  return CountFrom(guess(), limit, pred);
}

// For a position p > 0 inside the range [2^e, 2^(e+1)) of doubles with one
// spacing u, sets `step` to the rate rounded to a multiple of u (negative
// when moving down) and `steps` to how many additions of the rate keep every
// result inside that range, so that p + k × step (exact for those k) is what
// k additions give. False when not even one such step exists or when the
// rate lies halfway between two multiples of u (rounding then depends on the
// position's parity). `steps` may stop at `wanted` when more would fit.
QX_INLINE bool BinadeStep(double p, double rate, bool down, std::int32_t wanted, double& step,
                          std::int32_t& steps) {
  constexpr std::int64_t kLow = std::int64_t{1} << kDoubleFractionBits,
                         kHigh = std::int64_t{1} << (kDoubleFractionBits + 1);
  const auto bits = std::bit_cast<std::uint64_t>(p);
  const auto biased = static_cast<std::int64_t>(bits >> kDoubleFractionBits);  // p > 0: no sign bit
  // Positions from 2^-900 to 2^1000, so that both scalings below are exact
  // powers of two; 0 and subnormals go frame by frame.
  if (!(p > 0.0) || biased < 124 || biased > 2000) return false;
  const double toUnits = std::bit_cast<double>(
      static_cast<std::uint64_t>(2 * kDoubleExponentBias + kDoubleFractionBits - biased)
      << kDoubleFractionBits);  // 2^(52-e)
  const double fromUnits = std::bit_cast<double>(
      static_cast<std::uint64_t>(biased - kDoubleFractionBits) << kDoubleFractionBits);  // 2^(e-52)
  const double scaled = rate * toUnits;
  if (!(scaled < 0x1p52)) return false;
  // Nearest integer, ties to even, for 0 <= scaled < 2^52; a tie goes
  // frame by frame.
  const double rounded = (scaled + 0x1p52) - 0x1p52;
  // The difference is exact, being at most half a unit.
  if (std::fabs(scaled - rounded) == 0.5) return false;
  const auto units =
      static_cast<std::int64_t>((bits & ((std::uint64_t{1} << kDoubleFractionBits) - 1)) |
                                (std::uint64_t{1} << kDoubleFractionBits));
  const auto increment = static_cast<std::int64_t>(rounded);
  // Keeps each exact sum at least half a unit inside the range.
  const std::int64_t room = down ? units - (kLow + 1) : (kHigh - 1) - units;
  if (increment == 0) {
    steps = INT32_MAX;  // the rate is below half a unit: the position never moves
  } else {
    if (room < increment) return false;
    // The caller takes at most `wanted` steps; a product saves the division
    // whenever they all fit (increment < 2^52 and wanted < 2^11 keep the
    // product below 2^63).
    if (wanted < 2048 && increment * wanted <= room)
      steps = wanted;
    else
      steps = static_cast<std::int32_t>(std::min<std::int64_t>(room / increment, INT32_MAX));
  }
  step = down ? -(rounded * fromUnits) : rounded * fromUnits;
  return true;
}

// One voice over [first, end), run by run.
QX_INLINE void RenderVoiceRuns(Voice& v, float* left, float* right, std::int32_t first,
                               std::int32_t end, float fade) {
  if (v.sliceEnd > kMaxIndexedFrame) {
    RenderVoiceFrames(v, left, right, first, end, fade);
    return;
  }
  const double start = v.sliceStart;
  const double last = v.sliceEnd - 1.0;
  const double rate = v.rate;
  const bool reversed = v.reversed;
  // fade × rate with a margin of 2^-30 above the rounding of the product;
  // only where the product is a normal number far from overflow.
  double fadeSpan = static_cast<double>(fade) * rate;
  fadeSpan = fadeSpan > 1e-250 && fadeSpan < 1e250 ? fadeSpan * (1.0 + 0x1p-30) : INFINITY;
  alignas(16) float env[kEnvelopeChunk];

  std::int32_t f = first;
  while (f < end) {
    if (!CrossBoundary(v)) return;
    const double p0 = v.position;
    double step = reversed ? -rate : rate;
    std::int32_t limit = end - f;
    // Reversed from the last frame: its right neighbour lies outside the
    // slice. A wrap that landed exactly on the frame the boundary test
    // fires on (the last frame forward, the first reversed): that frame is
    // read once before the next test.
    bool single = reversed ? (p0 >= last || p0 <= start) : p0 >= last;
    if (!single && !(rate == 1.0 && IsWhole(p0))) {  // whole frames add exactly
      std::int32_t steps = 0;
      if (BinadeStep(p0, rate, reversed, limit, step, steps))
        limit = std::min(limit, steps);
      else
        single = true;
    }
    if (single) {
      // The boundary test of this frame has been made above.
      if (!RenderFrameBody(v, left, right, f, fade)) return;
      ++f;
      continue;
    }
    const auto at = [&](std::int32_t k) { return p0 + static_cast<double>(k) * step; };

    // Frames up to the next boundary test that fires.
    std::int32_t n;
    if (!reversed)
      n = CountWhile([&] { return (last - p0) / rate + 1.0; }, limit,
                     [&](std::int32_t k) { return at(k) < last; });
    else
      n = CountWhile([&] { return (p0 - start) / rate + 1.0; }, limit,
                     [&](std::int32_t k) { return at(k) > start; });

    // Up to the first frame of the end fade, or a run inside it.
    bool fading = false;
    if (!v.looping || v.released) {
      const auto unfaded = [&](std::int32_t k) {
        const double p = at(k);
        const double distance = reversed ? p - start : last - p;
        // A distance clearly beyond fadeSpan has a quotient of at least
        // fade however it rounds.
        if (distance >= fadeSpan) return true;
        return !(distance / rate < fade);
      };
      const std::int32_t before = CountWhile(
          [&] { return (reversed ? p0 - start : last - p0) / rate - fade + 1.0; }, n, unfaded);
      if (before == 0)
        fading = true;
      else
        n = before;
    }

    if (!fading && !v.released) {
      Amplitude amp;
      amp.gain = v.gain;
      if (v.level >= 1.0f) {
        Mix(kHeld, v, left + f, right + f, n, p0, step, amp);
      } else {
        std::int32_t steps = 0;
        if (!LevelStep(v.level, v.attackStep, n, amp.slope, steps)) {
          // The first frame of the attack, or one that crosses a power of two.
          if (!RenderFrameBody(v, left, right, f, fade)) return;
          ++f;
          continue;
        }
        n = std::min(n, steps);
        amp.base = v.level;
        Mix(kRamp, v, left + f, right + f, n, p0, step, amp);
        v.level = amp.base + static_cast<float>(n) * amp.slope;
      }
      v.position = at(n);
      f += n;
      continue;
    }

    // Released or fading: the amplitudes of the run, frame by frame.
    n = std::min(n, kEnvelopeChunk);
    bool stops = false;
    float level = v.level;
    const float gain = v.gain;
    if (v.released) {
      const float factor = v.releaseFactor;
      float decayed = level;
#pragma GCC unroll 4
      for (std::int32_t k = 0; k < n; ++k) {
        decayed *= factor;
        env[k] = decayed * gain;
      }
      if (decayed < kReleaseFloor) {
        // The level falls below the floor in this run: find the frame.
        decayed = level;
        for (std::int32_t k = 0; k < n; ++k) {
          decayed *= factor;
          if (decayed < kReleaseFloor) {
            n = k;
            break;
          }
        }
        stops = true;
      }
      level = decayed;
    } else if (level < 1.0f) {
      const float attackStep = v.attackStep;
      for (std::int32_t k = 0; k < n; ++k) {
        level = std::min(level + attackStep, 1.0f);
        env[k] = level * gain;
        if (level >= 1.0f) {
          n = k + 1;  // the attack ends here
          break;
        }
      }
    } else {
      for (std::int32_t k = 0; k < n; ++k) env[k] = gain;
    }
    if (fading) {
      for (std::int32_t k = 0; k < n; ++k) {
        const double p = at(k);
        const double t = (reversed ? p - start : last - p) / rate;
        if (t < fade) env[k] *= static_cast<float>(t / fade);
      }
    }
    if (n > 0) {
      Amplitude amp;
      amp.table = env;
      Mix(kTable, v, left + f, right + f, n, p0, step, amp);
    }
    v.level = level;
    v.position = at(n);
    if (stops) {
      v.active = false;
      return;
    }
    f += n;
  }
}

template <void (*kRenderVoice)(Voice&, float*, float*, std::int32_t, std::int32_t, float)>
QX_INLINE void RenderAll(AudioEngine& engine, float* left, float* right, std::int32_t first,
                         std::int32_t end, const SliceMap* map, float releaseTime) {
  if (first >= end || !map) return;
  const float fade = FadeFramesFor(engine.voice.engineSampleRate);
  // Worked out only for a voice rendered for the first time.
  float releaseFactor = 0.0f;
  bool haveReleaseFactor = false;
  for (Voice& v : engine.voice.voices) {
    if (!v.active) continue;
    if (v.releaseFactor == 0.0f) {
      if (!haveReleaseFactor) {
        releaseFactor = ReleaseFactorFor(engine.voice.engineSampleRate, releaseTime);
        haveReleaseFactor = true;
      }
      v.releaseFactor = releaseFactor;
    }
    kRenderVoice(v, left, right, first, end, fade);
  }
}

// All voices with everything inlined: on x86-64 the whole loop comes in
// both versions, and a voice costs no call.
QX_WIDE_VECTORS
void RenderAllRuns(AudioEngine& engine, float* left, float* right, std::int32_t first,
                   std::int32_t end, const SliceMap* map, float releaseTime) {
  RenderAll<RenderVoiceRuns>(engine, left, right, first, end, map, releaseTime);
}

void RenderAllFrames(AudioEngine& engine, float* left, float* right, std::int32_t first,
                     std::int32_t end, const SliceMap* map, float releaseTime) {
  RenderAll<RenderVoiceFrames>(engine, left, right, first, end, map, releaseTime);
}

}  // namespace

void renderVoices(AudioEngine& engine, float* left, float* right, std::int32_t firstFrame,
                  std::int32_t endFrame, const SliceMap* map, float releaseTime) {
  RenderAllRuns(engine, left, right, firstFrame, endFrame, map, releaseTime);
}

void RenderVoicesReference(AudioEngine& engine, float* left, float* right, std::int32_t firstFrame,
                           std::int32_t endFrame, const SliceMap* map, float releaseTime) {
  RenderAllFrames(engine, left, right, firstFrame, endFrame, map, releaseTime);
}

BlockParams DecodeBlockParams(const AudioEngine& engine, const SliceMap* map,
                              const HostTime& hostTime) {
  BlockParams block;
  block.playMode = ChoiceAt<PlayMode>(engine.param(kPlayMode));
  block.choke = ChoiceAt<Choke>(engine.param(kChoke));  // "Mono" from 0.5
  block.reverse = engine.param(kReverse) >= 0.5f;
  block.bank = ChoiceAt<Bank>(engine.param(kBank));
  block.baseNote = RoundParam(engine.param(kBaseNote));
  // The sequencer is off at 0 and below and plays "Straight" above the list
  // (the base stores neither).
  const float flip = engine.param(kFlip);
  block.flipMode = flip >= static_cast<float>(kFlipModeCount) - 0.5f ? FlipMode::kStraight
                                                                     : ChoiceAt<FlipMode>(flip);
  block.flipNote = RoundParam(engine.param(kFlipNote));
  block.keyLock = ChoiceAt<KeyLock>(engine.param(kKeyLock));
  block.semitones = engine.param(kPitch);
  block.swing = engine.param(kSwing);
  block.attackTime = std::fmax(engine.param(kAttack) / kMillisecondsPerSecond, kMinAttackSeconds);
  block.releaseTime =
      std::fmax(engine.param(kRelease) / kMillisecondsPerSecond, kMinReleaseSeconds);
  block.velSens = engine.param(kVelSens) / 100.0f;

  const Sample* sample = map ? map->sample.get() : nullptr;
  if (sample && block.keyLock != KeyLock::kOff && sample->key >= 0) {
    // Moves the detected tonic (pitch class key) onto the chosen one
    // (keyLock - 1) by -5 ... +6 semitones; a tritone goes up.
    const auto lock = static_cast<std::int32_t>(block.keyLock);
    std::int32_t shift = ((lock - sample->key + kSemitonesPerOctave - 1) % kSemitonesPerOctave +
                          kSemitonesPerOctave) %
                         kSemitonesPerOctave;
    if (shift > kSemitonesPerOctave / 2) shift -= kSemitonesPerOctave;
    block.semitones += shift;
  }
  const double sampleRate = sample ? sample->sampleRate : engine.voice.engineSampleRate;
  block.rate = std::exp2(block.semitones / static_cast<double>(kSemitonesPerOctave)) * sampleRate /
               engine.voice.engineSampleRate;

  // A host tempo that is not a finite number is treated as absent.
  if (hostTime.tempoValid && hostTime.tempo > kMinHostTempo && std::isfinite(hostTime.tempo))
    block.tempo = hostTime.tempo;
  else
    block.tempo = map ? static_cast<double>(map->tempo) : kDefaultTempo;
  return block;
}

void startVoice(AudioEngine& engine, const SliceMap& map, std::int32_t sliceIndex,
                std::int32_t note, bool fromSequencer, PlayMode playMode, Choke choke, bool reverse,
                double rate, float attackTime, float gain) {
  if (sliceIndex < 0 || sliceIndex >= map.count() || !map.sample) return;
  // A rate that is not a positive number would walk the position off the
  // sample.
  if (!(rate > 0.0) || !std::isfinite(rate)) return;

  if (ChokesOthers(choke)) {
    for (Voice& v : engine.voice.voices) {
      if (v.active && v.fromSequencer == fromSequencer) {
        v.released = true;
        v.releaseFactor = std::min(engine.voice.chokeRelease, v.releaseFactor);
      }
    }
  }

  Voice* voice = nullptr;
  for (Voice& v : engine.voice.voices) {
    if (!v.active) {
      voice = &v;
      break;
    }
  }
  if (!voice) {
    voice = &engine.voice.voices[0];
    for (Voice& v : engine.voice.voices)
      if (v.startOrder < voice->startOrder) voice = &v;
  }

  const Sample& sample = *map.sample;
  Voice& v = *voice;
  v.note = note;
  v.fromSequencer = fromSequencer;
  v.active = true;
  v.leftData = sample.left.data();
  v.rightData = sample.right.data();
  // The map's bounds are trusted only as far as both channels reach.
  const std::size_t frames = std::min(sample.left.size(), sample.right.size());
  const std::uint32_t end = static_cast<std::uint32_t>(
      std::min<std::size_t>(map.ends[static_cast<std::size_t>(sliceIndex)], frames));
  v.sliceStart = static_cast<double>(map.starts[static_cast<std::size_t>(sliceIndex)]);
  v.sliceEnd = static_cast<double>(end);
  if (v.sliceEnd - v.sliceStart < 8.0) {
    v.active = false;
    return;
  }
  v.released = false;
  v.reversed = reverse;
  v.level = 0.0f;
  v.attackStep =
      static_cast<float>(1.0 / std::fmax(engine.voice.engineSampleRate * attackTime, 1.0));
  v.releaseFactor = 0.0f;
  v.gain = gain;
  v.startOrder = ++engine.voice.voiceCounter;
  v.position = reverse ? v.sliceEnd - 1.0 : v.sliceStart;
  v.rate = rate;
  v.looping = Loops(playMode) && !fromSequencer;
}

void handleEvent(AudioEngine& engine, const EventEntry& event, const SliceMap* map,
                 const BlockParams& block) {
  const std::uint8_t type = event.status & 0xF0;
  const std::int32_t d1 = event.data1;
  const std::int32_t d2 = event.data2;

  if (type == 0xB0) {
    if (d1 == 123 || d1 == 120) {
      for (Voice& v : engine.voice.voices) {
        if (!v.active) continue;
        v.released = true;
        if (d1 == 120) v.active = false;
      }
      engine.sequencer.sequencerRunning = false;
    }
    return;
  }
  const bool noteOn = type == 0x90 && d2 > 0;
  const bool noteOff = type == 0x80 || (type == 0x90 && d2 == 0);
  if (!noteOn && !noteOff) return;

  if (d1 == block.flipNote && block.flipMode != FlipMode::kOff) {
    if (noteOn)
      StartSequencer(engine.sequencer);
    else
      StopSequencer(engine.sequencer, engine.voice);
    return;
  }

  if (noteOff) {
    if (!KeyUpReleases(block.playMode)) return;
    for (Voice& v : engine.voice.voices)
      if (v.active && !v.fromSequencer && v.note == d1) v.released = true;
    return;
  }

  if (!map || map->count() <= 0) return;
  std::int32_t index = d1 - block.baseNote + kSlicesPerBank * static_cast<std::int32_t>(block.bank);
  if (index < 0) return;
  index %= map->count();
  const float sens = block.velSens;
  const float gain = 1.0f - sens + sens * static_cast<float>(d2) / 127.0f;
  startVoice(engine, *map, index, d1, false, block.playMode, block.choke, block.reverse, block.rate,
             block.attackTime, gain);
}

void renderBlock(AudioEngine& engine, float* left, float* right, std::int32_t numFrames,
                 const EventEntry* events, std::int32_t numEvents, const HostTime& hostTime) {
  SliceMap* map = AcquireBlockMap(engine.handoff, engine.voice);
  const BlockParams block = DecodeBlockParams(engine, map, hostTime);
  const bool synced = hostTime.hostSynced();

  std::int32_t frame = 0;
  std::int32_t next = 0;
  std::int32_t stepsHere = 0;  // steps fired on the current frame
  while (frame < numFrames) {
    while (next < numEvents && events[next].frameOffset <= frame)
      handleEvent(engine, events[next++], map, block);
    std::int32_t until = numFrames;
    if (next < numEvents)
      until = std::max(std::min(events[next].frameOffset, numFrames), frame + 1);

    if (block.flipMode != FlipMode::kOff && map && engine.sequencer.sequencerRunning &&
        stepsHere < kMaxStepsPerFrame) {
      const std::int32_t step = nextStepFrame(engine, frame, until, hostTime, block.tempo);
      if (step > frame) {
        until = step;
      } else if (step >= 0) {
        // Due now: the voice starts on this frame, and events and further
        // steps on it are taken before anything is rendered.
        fireStep(engine, *map, block.flipMode, block.reverse, block.rate, block.attackTime);
        if (synced)
          engine.sequencer.lastHostStep = engine.sequencer.stepIndex;
        else
          engine.sequencer.lastFreeStep = engine.sequencer.stepIndex;
        ++stepsHere;
        continue;
      }
    }

    renderVoices(engine, left, right, frame, until, map, block.releaseTime);
    if (block.flipMode != FlipMode::kOff && engine.sequencer.sequencerRunning && !synced)
      engine.sequencer.freePosition += 4.0 * static_cast<double>(until - frame) * block.tempo /
                                       60.0 / engine.voice.engineSampleRate;
    frame = until;
    stepsHere = 0;
  }
  while (next < numEvents) handleEvent(engine, events[next++], map, block);

  applyEffects(engine, left, right, numFrames);
  FinishBlock(engine.handoff);
}

}  // namespace quorlix
