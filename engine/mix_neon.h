// The voice mixing runs written out for NEON, four output frames at a time.
// [audio]
//
// GCC does not vectorise float arithmetic for 32-bit ARM NEON at all (NEON
// flushes subnormals there, so it is not IEEE-exact), and on aarch64 the
// interpolating run it does vectorise keeps its positions in 64-bit floats,
// two to a register. These kernels use the same float operations as the
// scalar loops in render.cpp, in the same order and unfused (vmla rounds the
// product before the addition), so held, ramped and tabled amplitudes and
// whole-frame runs give the scalar loops' bits. The interpolating run differs
// only in how the weight is found: the positions of a run all lie in one
// power-of-two range [2^e, 2^(e+1)) and are multiples of its spacing
// u = 2^(e-52) (the run planning guarantees both), so they are exact 64-bit
// integers in units of u. The sample frame is the integer's top bits, and the
// weight comes from the next 32 bits below the point, rounded once to a float
// (the 64-bit float path rounds the whole remainder): at most 2^-32 apart,
// far inside what the fast path may differ from the frame loop.
//
// Each kernel returns how many frames it mixed (a multiple of four, possibly
// none); the scalar loop takes the rest.
#pragma once

#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <bit>
#include <cstdint>

#define QX_NEON_MIX 1

namespace quorlix::neonmix {

#define QX_NEON_INLINE inline __attribute__((always_inline))

enum Amp { kHeldAmp, kRampAmp, kTableAmp };

// Frames per 128-bit register of floats: the kernels mix this many at a time.
inline constexpr std::int32_t kLanes = 4;

struct Gains {
  const float* table;
  float gain, base, slope;
};

// The amplitudes of frames k to k + 3; `count` holds k + 1 to k + 4.
template <Amp kAmp>
QX_NEON_INLINE float32x4_t GainsAt(const Gains& g, float32x4_t count, std::int32_t k) {
  if constexpr (kAmp == kHeldAmp) {
    return vdupq_n_f32(g.gain);
  } else if constexpr (kAmp == kRampAmp) {
    // (base + (k + 1) × slope) × gain, as the scalar loop rounds it.
    return vmulq_n_f32(vmlaq_n_f32(vdupq_n_f32(g.base), count, g.slope), g.gain);
  } else {
    (void)count;
    return vld1q_f32(g.table + k);
  }
}

QX_NEON_INLINE float32x4_t FirstCounts() {
  const float counts[kLanes] = {1.0f, 2.0f, 3.0f, 4.0f};
  return vld1q_f32(counts);
}

// Adds x × g (and y × g) into the output frames k to k + 3.
template <bool kMono>
QX_NEON_INLINE void Accumulate(float* __restrict left, float* __restrict right, std::int32_t k,
                               float32x4_t x, float32x4_t y, float32x4_t g) {
  if constexpr (kMono) {
    // (left + x × g) + y × g, both channels in turn into one buffer.
    vst1q_f32(left + k, vmlaq_f32(vmlaq_f32(vld1q_f32(left + k), x, g), y, g));
  } else {
    vst1q_f32(left + k, vmlaq_f32(vld1q_f32(left + k), x, g));
    vst1q_f32(right + k, vmlaq_f32(vld1q_f32(right + k), y, g));
  }
}

// Four floats from p[-3] to p[0], last first.
QX_NEON_INLINE float32x4_t LoadReversed(const float* p) {
  const float32x4_t v = vrev64q_f32(vld1q_f32(p - (kLanes - 1)));
  return vcombine_f32(vget_high_f32(v), vget_low_f32(v));
}

// Whole frames, four at a time: output frame k reads sample frame k, or -k
// when kBackward. Returns the frames done.
template <bool kMono, Amp kAmp, bool kBackward>
QX_NEON_INLINE std::int32_t MixFrames(float* __restrict left, float* __restrict right,
                                      const float* __restrict srcL, const float* __restrict srcR,
                                      std::int32_t n, const Gains& gains) {
  float32x4_t count = FirstCounts();
  std::int32_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    const float32x4_t g = GainsAt<kAmp>(gains, count, k);
    if constexpr (kBackward)
      Accumulate<kMono>(left, right, k, LoadReversed(srcL - k), LoadReversed(srcR - k), g);
    else
      Accumulate<kMono>(left, right, k, vld1q_f32(srcL + k), vld1q_f32(srcR + k), g);
    count = vaddq_f32(count, vdupq_n_f32(static_cast<float>(kLanes)));
  }
  return k;
}

// The sample frames at four byte offsets and the frames after them, as the
// four first and the four second values.
QX_NEON_INLINE float32x4x2_t Neighbours(const float* __restrict src, std::uint64_t offsets01,
                                        std::uint64_t offsets23) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  const auto at = [bytes](std::uint64_t offset) {
    return vld1_f32(reinterpret_cast<const float*>(bytes + static_cast<std::uint32_t>(offset)));
  };
  const float32x4_t lo = vcombine_f32(at(offsets01), at(offsets01 >> 32));
  const float32x4_t hi = vcombine_f32(at(offsets23), at(offsets23 >> 32));
  return vuzpq_f32(lo, hi);
}

// The integer below 2^52 that `value` holds; false for fractions, larger
// values and everything that is not a non-negative number. 32-bit ARM takes
// it from the bits, since it would convert through a library call.
QX_NEON_INLINE bool WholeUnits(double value, std::uint64_t& units) {
#if defined(__aarch64__)
  if (!(value >= 0.0 && value < 0x1p52)) return false;
  units = static_cast<std::uint64_t>(value);
  return static_cast<double>(units) == value;
#else
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (bits == 0) {
    units = 0;
    return true;
  }
  // Bits of the 53-bit significand below the point; the sign bit, if set,
  // puts the exponent out of range.
  const std::int32_t below = 1075 - static_cast<std::int32_t>(bits >> 52);
  if (below < 1 || below > 52) return false;
  const std::uint64_t significand =
      (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  if ((significand & ((std::uint64_t{1} << below) - 1)) != 0) return false;
  units = significand >> below;
  return true;
#endif
}

// Positions position + k × step, step a multiple of the spacing of
// position's power-of-two range and every position of the run inside it.
template <bool kMono, Amp kAmp>
QX_NEON_INLINE std::int32_t MixInterpolated(float* __restrict left, float* __restrict right,
                                            const float* __restrict srcL,
                                            const float* __restrict srcR, std::int32_t n,
                                            double position, double step, const Gains& gains) {
  if (n < kLanes) return 0;
  const auto bits = std::bit_cast<std::uint64_t>(position);
  const auto exponent = static_cast<std::int32_t>(bits >> 52) - 1023;
  // Positions from 1 to 2^31 (the sign bit is clear for positive ones).
  if (exponent < 0 || exponent > 30) return 0;
  const std::int32_t point = 52 - exponent;  // bits below the point
  const double toUnits = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + point) << 52);
  std::uint64_t units = 0;
  if (!WholeUnits((step < 0.0 ? -step : step) * toUnits, units)) return 0;  // not on the grid
  const std::uint64_t start = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // Moving down, unsigned wrap-around subtracts.
  const std::uint64_t delta = step < 0.0 ? std::uint64_t{0} - units : units;

  const uint64x2_t advance = vdupq_n_u64(delta * kLanes);
  uint64x2_t p01 = vcombine_u64(vcreate_u64(start), vcreate_u64(start + delta));
  uint64x2_t p23 = vcombine_u64(vcreate_u64(start + 2 * delta), vcreate_u64(start + 3 * delta));
  // Byte offsets of the frames: the integer part times 4.
  const int64x2_t toOffset = vdupq_n_s64(2 - point);
  const uint32x4_t wholeBytes = vdupq_n_u32(~3u);
  const int64x2_t toTop = vdupq_n_s64(64 - point);
  float32x4_t count = FirstCounts();
  std::int32_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    const uint32x4_t offsets = vandq_u32(
        vcombine_u32(vmovn_u64(vshlq_u64(p01, toOffset)), vmovn_u64(vshlq_u64(p23, toOffset))),
        wholeBytes);
    const uint32x4_t below = vcombine_u32(vshrn_n_u64(vshlq_u64(p01, toTop), 32),
                                          vshrn_n_u64(vshlq_u64(p23, toTop), 32));
    const float32x4_t frac = vcvtq_n_f32_u32(below, 32);
    // Two offsets at a time into core registers.
    const std::uint64_t offsets01 = vgetq_lane_u64(vreinterpretq_u64_u32(offsets), 0);
    const std::uint64_t offsets23 = vgetq_lane_u64(vreinterpretq_u64_u32(offsets), 1);
    const float32x4x2_t l = Neighbours(srcL, offsets01, offsets23);
    const float32x4x2_t r = Neighbours(srcR, offsets01, offsets23);
    // a + (b − a) × frac
    const float32x4_t x = vmlaq_f32(l.val[0], vsubq_f32(l.val[1], l.val[0]), frac);
    const float32x4_t y = vmlaq_f32(r.val[0], vsubq_f32(r.val[1], r.val[0]), frac);
    Accumulate<kMono>(left, right, k, x, y, GainsAt<kAmp>(gains, count, k));
    p01 = vaddq_u64(p01, advance);
    p23 = vaddq_u64(p23, advance);
    count = vaddq_f32(count, vdupq_n_f32(static_cast<float>(kLanes)));
  }
  return k;
}

#undef QX_NEON_INLINE

}  // namespace quorlix::neonmix

#endif
