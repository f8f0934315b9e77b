// The last pass over every block the host receives: whatever the input,
// the parameters or the host do, no infinity or NaN leaves the plug-in and
// no sample goes beyond kOutputLimit. Four lanes at a time with the
// compilers' generic vectors (SSE on x86-64, NEON on both ARM targets; the
// 32-bit compiler does not vectorise float loops by itself), so nothing
// upstream has to pay for checks of its own.
#pragma once

#include <cstdint>
#include <cstring>

namespace quorlix {

// +30 dBFS: far beyond what a mix of sixteen full-scale voices reaches in
// practice, so only a runaway is ever cut, and a host's mixer stays sane.
inline constexpr float kOutputLimit = 32.0f;

namespace guard {
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

// Lanes whose exponent bits are all ones (infinities, NaNs) become 0; the
// rest are limited. Integer tests only for the non-finite lanes, so no
// floating-point mode can change the verdict. Returns the non-finite mask.
inline I4 Lanes(F4& v) {
  const I4 exponent = I4{0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000};
  const I4 bad = ((I4)v & exponent) == exponent;
  const F4 hi = F4{kOutputLimit, kOutputLimit, kOutputLimit, kOutputLimit};
  const F4 lo = -hi;
  F4 x = (F4)((I4)v & ~bad);
  x = (F4)(((I4)(x > hi) & (I4)hi) | (~(I4)(x > hi) & (I4)x));
  x = (F4)(((I4)(x < lo) & (I4)lo) | (~(I4)(x < lo) & (I4)x));
  v = x;
  return bad;
}
}  // namespace guard

// Replaces non-finite samples by 0 and limits the rest to +-kOutputLimit.
// True when a non-finite sample was found. [audio]
inline bool GuardOutput(float* samples, std::int32_t count) {
  guard::I4 found = {0, 0, 0, 0};
  std::int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    guard::F4 v;
    std::memcpy(&v, samples + i, sizeof v);
    found |= guard::Lanes(v);
    std::memcpy(samples + i, &v, sizeof v);
  }
  if (i < count) {
    // The tail through the same lanes, padded with zeros.
    guard::F4 v = {0.0f, 0.0f, 0.0f, 0.0f};
    const auto rest = static_cast<std::size_t>(count - i);
    std::memcpy(&v, samples + i, rest * sizeof(float));
    found |= guard::Lanes(v);
    std::memcpy(samples + i, &v, rest * sizeof(float));
  }
  return (found[0] | found[1] | found[2] | found[3]) != 0;
}

}  // namespace quorlix
