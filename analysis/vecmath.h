// Four-lane float helpers for the analysis loops, written with the
// compilers' generic vector types so the same source becomes SSE on x86-64
// and NEON on aarch64 (and plain scalar code wherever neither applies); on
// 32-bit ARM the same names are NEON intrinsics (simd_neon32.h).
// The loader thread calls these; nothing here keeps state.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#if defined(__ARM_NEON) && !defined(__aarch64__)
#include "analysis/simd_neon32.h"
#define QX_NEON32 1
#endif

namespace quorlix::vec {

// Subnormal inputs and results count as zero while one of these lives, on
// every build: NEON on 32-bit ARM cannot do otherwise, and the analysis
// must not depend on which unit ran a loop. Its values are far from that
// range anyway (audio and its spectra), so only bits of pathological
// inputs can change, and then the same way everywhere.
class FlushSubnormals {
 public:
  FlushSubnormals() : saved_(get()) { set(saved_ | kBits); }
  ~FlushSubnormals() { set(saved_); }
  FlushSubnormals(const FlushSubnormals&) = delete;
  FlushSubnormals& operator=(const FlushSubnormals&) = delete;

 private:
#if defined(__SSE2__)
  static constexpr unsigned kBits = 0x8040;  // FTZ | DAZ
  static unsigned get() { return _mm_getcsr(); }
  static void set(unsigned v) { _mm_setcsr(v); }
#elif defined(__aarch64__)
  static constexpr unsigned kBits = 1u << 24;  // FPCR.FZ
#if defined(__clang__)
  static unsigned get() { return static_cast<unsigned>(__builtin_arm_rsr64("fpcr")); }
  static void set(unsigned v) { __builtin_arm_wsr64("fpcr", v); }
#else
  static unsigned get() { return __builtin_aarch64_get_fpcr(); }
  static void set(unsigned v) { __builtin_aarch64_set_fpcr(v); }
#endif
#elif defined(__arm__) && defined(__ARM_FP)
  static constexpr unsigned kBits = 1u << 24;  // FPSCR.FZ
  static unsigned get() { return __builtin_arm_get_fpscr(); }
  static void set(unsigned v) { __builtin_arm_set_fpscr(v); }
#else
  static constexpr unsigned kBits = 0;
  static unsigned get() { return 0; }
  static void set(unsigned) {}
#endif
  unsigned saved_;
};

#if !defined(QX_NEON32)

typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));
typedef double D2 __attribute__((vector_size(16)));

inline F4 Splat(float x) { return F4{x, x, x, x}; }
inline I4 SplatI(std::int32_t x) { return I4{x, x, x, x}; }
inline U4 SplatU(std::uint32_t x) { return U4{x, x, x, x}; }
inline F4 ToFloat(I4 v) { return __builtin_convertvector(v, F4); }

// Unaligned loads and stores: buffers come from plain vectors and frames
// start at any bin.
inline F4 Load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

inline F4 Reverse(F4 v) {
#if defined(__clang__)
  return __builtin_shufflevector(v, v, 3, 2, 1, 0);
#else
  return __builtin_shuffle(v, I4{3, 2, 1, 0});
#endif
}

// Lanes kA..kD of the eight lanes of x then y.
template <int kA, int kB, int kC, int kD>
inline F4 Shuffle(F4 x, F4 y) {
#if defined(__clang__)
  return __builtin_shufflevector(x, y, kA, kB, kC, kD);
#else
  return __builtin_shuffle(x, y, I4{kA, kB, kC, kD});
#endif
}

// Lanes of `mask` are all ones (take a) or all zeros (take b).
inline F4 Select(I4 mask, F4 a, F4 b) { return (F4)((mask & (I4)a) | (~mask & (I4)b)); }

inline F4 Sqrt(F4 v) {
#if defined(__SSE2__)
  return (F4)_mm_sqrt_ps((__m128)v);
#elif defined(__aarch64__)
  return (F4)vsqrtq_f32((float32x4_t)v);
#else
  return F4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

inline float Sum(F4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Lane-wise max(x, 0), where a NaN lane gives 0.
inline F4 PositivePart(F4 x) {
#if defined(__SSE2__)
  return (F4)_mm_max_ps((__m128)x, _mm_setzero_ps());  // takes the second operand on NaN
#elif defined(__aarch64__)
  return (F4)vmaxnmq_f32((float32x4_t)x, vdupq_n_f32(0.0f));  // takes the number on NaN
#else
  const F4 zero = Splat(0.0f);
  return Select((I4)(x > zero), x, zero);
#endif
}

#endif  // !QX_NEON32

// log(1 + v) for v >= 0 (inf and NaN pass through), within a few units in
// the last place of the correctly rounded result. log(u) for u = 1 + v
// comes from the exponent and a degree-9 polynomial on the mantissa: adding
// 1 - sqrt(1/2) (as bits) before splitting the exponent off leaves the
// mantissa in [sqrt(1/2), sqrt(2)). The rounding error of forming u is added
// back as (v - (u - 1)) / u, which keeps tiny arguments exact.
//
// A loop that calls Log1p makes its Log1pConstants once before it and
// passes them in. On aarch64 they are then held in registers for the whole
// loop: left to itself the compiler treats them as constants and, short of
// registers, reloads several from memory on every pass.
#if defined(__aarch64__) && !defined(__clang__)
class Log1pConstants {
 public:
  Log1pConstants() {
    for (int i = 0; i < 9; ++i) k_[i] = vdupq_n_f32(kPolynomial[i]);
    one_ = vdupq_n_f32(1.0f);
    inf_ = vdupq_n_f32(std::numeric_limits<float>::infinity());
    misc_ = float32x4_t{-2.12194440e-4f, 0.5f, 0.693359375f, 0.0f};
    shift_ = vdupq_n_u32(0x3f800000u - 0x3f3504f3u);
    offset_ = vdupq_n_u32(0x3f3504f3u);
    mask_ = vdupq_n_u32(0x007fffffu);
    bias_ = vdupq_n_s32(127);
    // Opaque from here on, so they are kept rather than rematerialised.
    asm(""
        : "+w"(k_[0]), "+w"(k_[1]), "+w"(k_[2]), "+w"(k_[3]), "+w"(k_[4]), "+w"(k_[5]), "+w"(k_[6]),
          "+w"(k_[7]), "+w"(k_[8]));
    asm(""
        : "+w"(one_), "+w"(inf_), "+w"(misc_), "+w"(shift_), "+w"(offset_), "+w"(mask_),
          "+w"(bias_));
  }

  F4 operator()(F4 vv) const {
    const float32x4_t v = (float32x4_t)vv;
    const float32x4_t u = vaddq_f32(v, one_);
    const uint32x4_t bits = vaddq_u32(vreinterpretq_u32_f32(u), shift_);
    const int32x4_t e = vsubq_s32(vreinterpretq_s32_u32(vshrq_n_u32(bits, 23)), bias_);
    const float32x4_t m = vreinterpretq_f32_u32(vaddq_u32(vandq_u32(bits, mask_), offset_));
    const float32x4_t f = vsubq_f32(m, one_);
    const float32x4_t ef = vcvtq_f32_s32(e);
    const float32x4_t z = vmulq_f32(f, f);
    float32x4_t p = vfmaq_f32(k_[1], k_[0], f);
    for (int i = 2; i < 9; ++i) p = vfmaq_f32(k_[i], p, f);
    float32x4_t y = vmulq_f32(vmulq_f32(f, z), p);
    y = vfmaq_laneq_f32(y, ef, misc_, 0);
    y = vfmsq_laneq_f32(y, z, misc_, 1);
    float32x4_t r = vaddq_f32(f, y);
    r = vfmaq_laneq_f32(r, ef, misc_, 2);
    r = vaddq_f32(r, vdivq_f32(vsubq_f32(v, vsubq_f32(u, one_)), u));
    return (F4)vbslq_f32(vcltq_f32(u, inf_), r, u);
  }

 private:
  static constexpr float kPolynomial[9] = {7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,
                                           -1.2420140846e-1f, 1.4249322787e-1f,  -1.6668057665e-1f,
                                           2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
  float32x4_t k_[9];
  float32x4_t one_, inf_, misc_;
  uint32x4_t shift_, offset_, mask_;
  int32x4_t bias_;
};
#else
class Log1pConstants {
 public:
  F4 operator()(F4 v) const {
    const F4 one = Splat(1.0f);
    const F4 u = v + one;
    const U4 bits = (U4)u + SplatU(0x3f800000u - 0x3f3504f3u);
    const I4 e = (I4)(bits >> 23) - SplatI(127);
    const F4 m = (F4)((bits & SplatU(0x007fffffu)) + SplatU(0x3f3504f3u));
    const F4 f = m - one;
    const F4 ef = ToFloat(e);
    const F4 z = f * f;
    F4 p = Splat(7.0376836292e-2f);
    p = p * f + Splat(-1.1514610310e-1f);
    p = p * f + Splat(1.1676998740e-1f);
    p = p * f + Splat(-1.2420140846e-1f);
    p = p * f + Splat(1.4249322787e-1f);
    p = p * f + Splat(-1.6668057665e-1f);
    p = p * f + Splat(2.0000714765e-1f);
    p = p * f + Splat(-2.4999993993e-1f);
    p = p * f + Splat(3.3333331174e-1f);
    F4 y = f * z * p;
    y = y + ef * Splat(-2.12194440e-4f);
    y = y - Splat(0.5f) * z;
    F4 r = f + y;
    r = r + ef * Splat(0.693359375f);
    r = r + (v - (u - one)) / u;
    const I4 finite = (I4)(u < Splat(std::numeric_limits<float>::infinity()));
    return Select(finite, r, u);
  }
};
#endif

inline F4 Log1p(F4 v, const Log1pConstants& constants = Log1pConstants()) { return constants(v); }

}  // namespace quorlix::vec
