// How every integer and choice value is read: nearest integer, halves away
// from zero, saturated to 32 bits; NaN reads as 0 so no path can turn a bad
// value into undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>

namespace mpc {

inline std::int32_t RoundHalfAway(float x) {
  if (std::isnan(x)) return 0;
  const float r = std::round(x);
  // 2^31 is the first float past the range; every float below it fits.
  if (r >= 2147483648.0f) return 2147483647;
  if (r <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

}  // namespace mpc
