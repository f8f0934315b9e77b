#include "engine/output_guard.h"

#include <cstring>

#include "common/wide_vectors.h"

namespace quorlix {

namespace {

// The compilers' generic vectors: on x86-64 eight lanes, one AVX2 register
// in the clone below and two SSE registers in the default one; four lanes,
// one NEON register, on ARM (wider generic vectors go through memory there).
// Integer operations only, on the sign and the magnitude's bits: no
// floating-point mode (flush-to-zero, denormals-are-zero) can change a
// sample or the verdict, and the 32-bit ARM compiler, which keeps float
// comparisons out of NEON, vectorises them.
#if defined(__x86_64__)
constexpr std::int32_t kLanes = 8;
#else
constexpr std::int32_t kLanes = 4;
#endif
typedef std::int32_t Lanes __attribute__((vector_size(kLanes * sizeof(std::int32_t))));

// Lanes whose exponent bits are all ones (infinities, NaNs) become 0; the
// rest keep their sign with the smaller of their magnitude and the limit's:
// a finite float's magnitude orders as its bits do. Returns the non-finite
// mask.
inline __attribute__((always_inline)) Lanes Guard(Lanes& bits) {
  std::int32_t limitBits;
  std::memcpy(&limitBits, &kOutputLimit, sizeof limitBits);
  const Lanes magnitude = bits & 0x7FFFFFFF;
  const Lanes sign = bits ^ magnitude;
  const Lanes bad = magnitude >= 0x7F800000;
  const Lanes limited = magnitude < limitBits ? magnitude : limitBits;
  bits = (limited | sign) & ~bad;
  return bad;
}

}  // namespace

QX_WIDE_VECTORS bool GuardOutput(float* samples, std::int32_t count) {
  Lanes found = {};
  std::int32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes v;
    std::memcpy(&v, samples + i, sizeof v);
    found |= Guard(v);
    std::memcpy(samples + i, &v, sizeof v);
  }
  if (i < count) {
    // The tail through the same lanes, padded with zeros.
    Lanes v = {};
    const auto rest = static_cast<std::size_t>(count - i);
    std::memcpy(&v, samples + i, rest * sizeof(float));
    found |= Guard(v);
    std::memcpy(samples + i, &v, rest * sizeof(float));
  }
  std::int32_t any = 0;
  for (std::int32_t lane = 0; lane < kLanes; ++lane) any |= found[lane];
  return any != 0;
}

}  // namespace quorlix
