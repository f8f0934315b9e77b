// The engine's fixed capacities. The audio thread only ever works inside
// these arrays; when one is full it drops, never grows.
#pragma once

namespace quorlix {

inline constexpr int kNumVoices = 16;
inline constexpr int kMaxBlockEvents = 1024;  // eventBuffer entries
inline constexpr int kMaxEqualSlices = 32;
inline constexpr int kMaxTransientSlices = 64;
inline constexpr int kMaxGridSlices = 128;
inline constexpr int kFlipSlices = 16;  // the sequencer reaches only these

}  // namespace quorlix
