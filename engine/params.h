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

// Rounded to nearest with halves away from zero, as every integer and choice
// parameter is read. NaN gives 0.
inline std::int32_t RoundParam(float value) { return mpc::RoundHalfAway(value); }

}  // namespace quorlix
