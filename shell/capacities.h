// Every fixed capacity of the plug-in, in one place. The audio thread only
// ever works inside these arrays; when one is full it drops, never grows.
#pragma once

#include <cstddef>

namespace mpc {

inline constexpr int kMaxMidiEvents = 1024;  // per block, in and out
inline constexpr int kNumRoleParams = 19;    // role slots of the base

}  // namespace mpc

namespace quorlix {

inline constexpr int kNumParameters = 25;
inline constexpr int kNumVoices = 16;
inline constexpr int kMaxBlockEvents = 1024;  // eventBuffer entries
inline constexpr int kMaxEqualSlices = 32;
inline constexpr int kMaxTransientSlices = 64;
inline constexpr int kMaxGridSlices = 128;
inline constexpr int kMaxFiles = 127;
inline constexpr int kFlipSlices = 16;  // the sequencer reaches only these

}  // namespace quorlix
