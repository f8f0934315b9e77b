// The instrument's parameter indices and how the engine reads them: the
// engine owns these, the instrument's table (instrument/parameters.h) lists
// its rows in this order.
#pragma once

#include <cstdint>

#include "common/rounding.h"

namespace quorlix {

// Parameter indices, in table order.
enum Param : int {
  kVolume = 0,
  kSample,
  kChopMode,
  kSens,
  kBank,
  kBaseNote,
  kPitch,
  kKeyLock,
  kPlayMode,
  kChoke,
  kReverse,
  kAttack,
  kRelease,
  kVelSens,
  kFiltType,
  kCutoff,
  kReso,
  kDrive,
  kCrush,
  kLofi,
  kFlip,
  kFlipSeed,
  kFlipNote,
  kSwing,
  kBpm,
  kParamCount
};
inline constexpr int kNumParameters = kParamCount;

// A `bpm` below this is "automatic": slicing follows the sample's own tempo.
// Grids never run slower than this either.
inline constexpr float kMinTempo = 40.0f;

// Rounded to nearest with halves away from zero, as every integer and choice
// parameter is read. NaN gives 0.
inline std::int32_t RoundParam(float value) { return mpc::RoundHalfAway(value); }

}  // namespace quorlix
