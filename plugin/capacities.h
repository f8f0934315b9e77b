// The base's fixed capacities; the engine and the library keep their own
// (engine/capacities.h, library/folders.h). The audio thread only
// ever works inside these arrays; when one is full it drops, never grows.
#pragma once

#include <cstddef>

namespace mpc {

inline constexpr int kMaxMidiEvents = 1024;  // per block, in and out
inline constexpr int kNumRoleParams = 19;    // role slots of the base

}  // namespace mpc
