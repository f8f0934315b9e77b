// The effects chain written out for NEON. [audio]
//
// GCC keeps the chain's two-lane vectors out of NEON on 32-bit ARM (NEON
// flushes subnormals there, so it is not IEEE-exact) and splits them into
// scalar VFP code; on aarch64 it fuses multiply-adds in them, so that build
// computed other bits than the rest. Here they are NEON registers by
// intrinsics: each stage is the portable chain's float operations in the
// same order, unfused (vmla and vmls round the product before adding), so
// only subnormals can come out differently, and the processing wrapper
// flushes those around every block anyway. The filter's two steps are done
// on both integrators at once, left and right, in one 128-bit register.
// Frames the rate reducer holds skip drive and crusher, whose result they
// would drop.
#pragma once

#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstdint>

#include "engine/effects.h"

#define QX_NEON_EFFECTS 1

namespace quorlix::neonfx {

#define QX_NEON_INLINE inline __attribute__((always_inline))

// Nearest integer, halves away from zero: trunc(v ± 0.49999997) for every
// float below 2^23 (0.5 itself would carry values just under a half across
// in the addition); larger magnitudes are integers already and they, inf and
// NaN pass untouched.
QX_NEON_INLINE float32x2_t RoundHalfAway(float32x2_t v) {
#if defined(__aarch64__)
  return vrnda_f32(v);
#else
  const uint32x2_t small = vcalt_f32(v, vdup_n_f32(kFirstIntegralFloat));  // false for NaN
  const float32x2_t nudge =
      vbsl_f32(vdup_n_u32(0x80000000u), v, vreinterpret_f32_u32(vdup_n_u32(kJustUnderHalfBits)));
  const float32x2_t rounded = vcvt_f32_s32(vcvt_s32_f32(vadd_f32(v, nudge)));
  return vbsl_f32(small, rounded, v);
#endif
}

// num / den lane by lane. 32-bit NEON has no division: VFP divides, in its
// single registers s12 to s15, which are the halves of d6 and d7 (GCC would
// move each lane out and back through core registers).
QX_NEON_INLINE float32x2_t DivideLanes(float32x2_t num, float32x2_t den) {
#if defined(__aarch64__)
  return vdiv_f32(num, den);
#else
  register float32x2_t n asm("d6") = num;
  register float32x2_t d asm("d7") = den;
  asm("vdiv.f32 s12, s12, s14\n\tvdiv.f32 s13, s13, s15" : "+w"(n) : "w"(d));
  return n;
#endif
}

// The per-block factors of drive and crusher, in every lane.
struct ShapeFactors {
  float32x2_t driveGain, makeUp, q, stepSize;
};

// Drive, then crusher, on one pair.
template <bool kDrive, bool kCrush>
QX_NEON_INLINE float32x2_t Shape(const ShapeFactors& c, float32x2_t y) {
  if constexpr (kDrive) {
    y = vmin_f32(vmax_f32(vmul_f32(y, c.driveGain), vdup_n_f32(-kDriveClamp)),
                 vdup_n_f32(kDriveClamp));
    const float32x2_t y2 = vmul_f32(y, y);
    const float32x2_t num = vmul_f32(y, vadd_f32(vdup_n_f32(kClipperConstant), y2));
    const float32x2_t den =
        vmla_f32(vdup_n_f32(kClipperConstant), vdup_n_f32(kClipperSquareWeight), y2);
    y = vmul_f32(DivideLanes(num, den), c.makeUp);
  }
  if constexpr (kCrush) {
    // stepSize is 1/q, a power of two: the product equals the division.
    y = vmul_f32(RoundHalfAway(vmul_f32(y, c.q)), c.stepSize);
  }
  return y;
}

// Same contract as the portable chain: left in lane 0, right in lane 1 of
// the state's pairs.
template <FilterType kFilter, bool kDrive, bool kCrush, bool kLofi, bool kGlide,
          typename Coefficients, typename State>
void RunChain(const Coefficients& c, State& st, float* left, float* right, std::int32_t numFrames) {
  const ShapeFactors shape{vdup_n_f32(c.driveGain), vdup_n_f32(c.makeUp), vdup_n_f32(c.q),
                           vdup_n_f32(c.stepSize)};
  const float32x2_t k = vdup_n_f32(c.k);
  // [s1 left, s1 right, s2 left, s2 right]
  float32x4_t s =
      vcombine_f32(reinterpret_cast<float32x2_t>(st.s1), reinterpret_cast<float32x2_t>(st.s2));
  float32x2_t held = reinterpret_cast<float32x2_t>(st.held);
  double phase = st.phase;
  float gain = st.gain;
  const float target = c.targetGain;
  const double phaseStep = c.phaseStep;
  // band = a1·s1 + a2·e and low = (s2 + a2·s1) + a3·e in one go; −0 added
  // to a1·s1 leaves it as it is, whatever its sign.
  const float32x4_t onS1 = vcombine_f32(vdup_n_f32(c.a1), vdup_n_f32(c.a2));
  const float32x4_t onE = vcombine_f32(vdup_n_f32(c.a2), vdup_n_f32(c.a3));
  const float32x2_t minusZero = vdup_n_f32(-0.0f);
  float32x2_t gains = vdup_n_f32(gain);

  for (std::int32_t f = 0; f < numFrames; ++f) {
    float32x2_t x = vld1_lane_f32(left + f, vdup_n_f32(0.0f), 0);
    x = vld1_lane_f32(right + f, x, 1);
    float32x2_t y = x;
    if constexpr (kFilter != FilterType::kOff) {
      const float32x2_t s1 = vget_low_f32(s), s2 = vget_high_f32(s);
      const float32x2_t e = vsub_f32(x, s2);
      const float32x4_t partial =
          vmlaq_f32(vcombine_f32(minusZero, s2), onS1, vcombine_f32(s1, s1));
      const float32x4_t bandLow = vmlaq_f32(partial, onE, vcombine_f32(e, e));
      // s1 = 2·band − s1, s2 = 2·low − s2
      s = vsubq_f32(vaddq_f32(bandLow, bandLow), s);
      const float32x2_t band = vget_low_f32(bandLow), low = vget_high_f32(bandLow);
      y = FilterOutput<kFilter>(x, band, low, [&] { return vsub_f32(vmls_f32(x, band, k), low); });
    }
    if constexpr (kLofi) {
      phase += phaseStep;
      if (phase >= 1.0) {
        phase -= static_cast<double>(static_cast<std::int32_t>(phase));  // below 2^31, see the cap
        held = Shape<kDrive, kCrush>(shape, y);
      }
      y = held;
    } else {
      y = Shape<kDrive, kCrush>(shape, y);
    }
    if constexpr (kGlide) {
      gain += (target - gain) * kGainGlide;
      gains = vdup_n_f32(gain);
    }
    const float32x2_t out = vmul_f32(y, gains);
    vst1_lane_f32(left + f, out, 0);
    vst1_lane_f32(right + f, out, 1);
  }

  st.s1 = reinterpret_cast<decltype(st.s1)>(vget_low_f32(s));
  st.s2 = reinterpret_cast<decltype(st.s2)>(vget_high_f32(s));
  st.held = reinterpret_cast<decltype(st.held)>(held);
  st.phase = phase;
  st.gain = gain;
}

#undef QX_NEON_INLINE

}  // namespace quorlix::neonfx

#endif
