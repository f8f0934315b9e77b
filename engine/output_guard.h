// The last pass over every block the host receives: whatever the input,
// the parameters or the host do, no infinity or NaN leaves the plug-in and
// no sample goes beyond kOutputLimit.
#pragma once

#include <cstdint>

namespace quorlix {

// +30 dBFS: far beyond what a mix of sixteen full-scale voices reaches in
// practice, so only a runaway is ever cut, and a host's mixer stays sane.
inline constexpr float kOutputLimit = 32.0f;

// Replaces non-finite samples by 0 and limits the rest to +-kOutputLimit.
// True when a non-finite sample was found. [audio]
bool GuardOutput(float* samples, std::int32_t count);

}  // namespace quorlix
