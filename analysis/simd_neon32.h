// The four-lane types of vecmath.h for 32-bit ARM, written out with NEON
// intrinsics. GCC lowers plain vector arithmetic on floats to scalar VFP
// code there, because NEON flushes subnormals and is therefore not IEEE
// arithmetic; the analysis runs in flush-to-zero mode on every build
// (FlushSubnormals), so NEON computes exactly what the scalar code would.
// NEON has no division or square root: those stay per lane in VFP, which
// follows the same mode.
//
// Only vecmath.h includes this header; elsewhere it is empty.
#pragma once

#if defined(__ARM_NEON) && !defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>

namespace quorlix::vec {

struct I4;
struct U4;

struct F4 {
  float32x4_t v;
  F4() = default;
  F4(float32x4_t x) : v(x) {}  // NOLINT(google-explicit-constructor): the intrinsics' own type
  F4(float a, float b, float c, float d) : v{a, b, c, d} {}
  explicit F4(I4 bits);
  explicit F4(U4 bits);
  float operator[](int lane) const { return v[lane]; }
  F4& operator+=(F4 o) {
    v = vaddq_f32(v, o.v);
    return *this;
  }
};

struct I4 {
  int32x4_t v;
  I4() = default;
  I4(int32x4_t x) : v(x) {}  // NOLINT(google-explicit-constructor)
  I4(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) : v{a, b, c, d} {}
  explicit I4(F4 bits) : v(vreinterpretq_s32_f32(bits.v)) {}
  explicit I4(U4 bits);
  std::int32_t operator[](int lane) const { return v[lane]; }
};

struct U4 {
  uint32x4_t v;
  U4() = default;
  U4(uint32x4_t x) : v(x) {}  // NOLINT(google-explicit-constructor)
  explicit U4(F4 bits) : v(vreinterpretq_u32_f32(bits.v)) {}
  explicit U4(I4 bits) : v(vreinterpretq_u32_s32(bits.v)) {}
  std::uint32_t operator[](int lane) const { return v[lane]; }
};

inline F4::F4(I4 bits) : v(vreinterpretq_f32_s32(bits.v)) {}
inline F4::F4(U4 bits) : v(vreinterpretq_f32_u32(bits.v)) {}
inline I4::I4(U4 bits) : v(vreinterpretq_s32_u32(bits.v)) {}

inline F4 operator+(F4 a, F4 b) { return vaddq_f32(a.v, b.v); }
inline F4 operator-(F4 a, F4 b) { return vsubq_f32(a.v, b.v); }
inline F4 operator*(F4 a, F4 b) { return vmulq_f32(a.v, b.v); }
inline F4 operator-(F4 a) { return vnegq_f32(a.v); }
// Per lane in VFP, on the lanes' own registers: q0 is s0..s3, q1 is s4..s7.
inline F4 operator/(F4 a, F4 b) {
  register float32x4_t x asm("q0") = a.v;
  register float32x4_t y asm("q1") = b.v;
  asm("vdiv.f32 s0, s0, s4\n\tvdiv.f32 s1, s1, s5\n\tvdiv.f32 s2, s2, s6\n\tvdiv.f32 s3, s3, s7"
      : "+w"(x)
      : "w"(y));
  const float32x4_t out = x;
  return out;
}
// Comparisons give all-ones or all-zero lanes, as the generic vectors do.
inline I4 operator<(F4 a, F4 b) { return vreinterpretq_s32_u32(vcltq_f32(a.v, b.v)); }
inline I4 operator>(F4 a, F4 b) { return vreinterpretq_s32_u32(vcgtq_f32(a.v, b.v)); }

inline I4 operator&(I4 a, I4 b) { return vandq_s32(a.v, b.v); }
inline I4 operator|(I4 a, I4 b) { return vorrq_s32(a.v, b.v); }
inline I4 operator~(I4 a) { return vmvnq_s32(a.v); }
inline I4 operator-(I4 a, I4 b) { return vsubq_s32(a.v, b.v); }

inline U4 operator+(U4 a, U4 b) { return vaddq_u32(a.v, b.v); }
inline U4 operator&(U4 a, U4 b) { return vandq_u32(a.v, b.v); }
inline U4 operator>>(U4 a, int n) { return vshlq_u32(a.v, vdupq_n_s32(-n)); }

inline F4 Splat(float x) { return vdupq_n_f32(x); }
inline I4 SplatI(std::int32_t x) { return vdupq_n_s32(x); }
inline U4 SplatU(std::uint32_t x) { return vdupq_n_u32(x); }
inline F4 ToFloat(I4 v) { return vcvtq_f32_s32(v.v); }

inline F4 Load(const float* p) { return vld1q_f32(p); }
inline void Store(float* p, F4 v) { vst1q_f32(p, v.v); }

inline F4 Reverse(F4 v) {
  const float32x4_t pairs = vrev64q_f32(v.v);  // 1 0 3 2
  return vcombine_f32(vget_high_f32(pairs), vget_low_f32(pairs));
}

template <int kA, int kB, int kC, int kD>
inline F4 Shuffle(F4 x, F4 y) {
#if defined(__clang__)
  return __builtin_shufflevector(x.v, y.v, kA, kB, kC, kD);
#else
  return __builtin_shuffle(x.v, y.v, uint32x4_t{kA, kB, kC, kD});
#endif
}

inline F4 Select(I4 mask, F4 a, F4 b) { return vbslq_f32(vreinterpretq_u32_s32(mask.v), a.v, b.v); }

// Per lane in VFP, as the division (and without the C library's errno path).
inline F4 Sqrt(F4 v) {
  register float32x4_t x asm("q0") = v.v;
  asm("vsqrt.f32 s0, s0\n\tvsqrt.f32 s1, s1\n\tvsqrt.f32 s2, s2\n\tvsqrt.f32 s3, s3" : "+w"(x));
  const float32x4_t out = x;
  return out;
}

inline float Sum(F4 v) { return (v.v[0] + v.v[1]) + (v.v[2] + v.v[3]); }

// max(x, 0) by mask, so that a NaN lane gives 0 (vmax would give NaN).
inline F4 PositivePart(F4 x) {
  return vreinterpretq_f32_u32(
      vandq_u32(vcgtq_f32(x.v, vdupq_n_f32(0.0f)), vreinterpretq_u32_f32(x.v)));
}

}  // namespace quorlix::vec

#endif  // __ARM_NEON && !__aarch64__
