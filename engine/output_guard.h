// The last pass over every block the host receives: whatever the input,
// the parameters or the host do, no infinity or NaN leaves the plug-in and
// no sample goes beyond kOutputLimit. Four lanes at a time with the
// compilers' generic vectors (SSE on x86-64, NEON on both ARM targets; the
// 32-bit compiler does not vectorise float loops by itself, so the lanes are
// worked on as integers), so nothing upstream has to pay for checks of its
// own.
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
// rest are limited. Integer operations only, on the sign and the magnitude's
// bits: no floating-point mode can change the verdict, and the 32-bit ARM
// compiler, which keeps float comparisons out of NEON (NEON flushes
// subnormals there), vectorises them. Returns the non-finite mask.
inline I4 Lanes(F4& v) {
  const I4 bits = (I4)v;
  const I4 magnitude = bits & 0x7FFFFFFF;
  const I4 bad = magnitude >= 0x7F800000;
  // A finite float's magnitude orders as its bits do.
  const I4 limit = (I4)(F4{kOutputLimit, kOutputLimit, kOutputLimit, kOutputLimit});
  const I4 over = magnitude > limit;
  const I4 limited = (bits & static_cast<std::int32_t>(0x80000000u)) | limit;
  v = (F4)(((over & limited) | (~over & bits)) & ~bad);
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
