// The instrument's 25 parameters: one static table, read by the constructor
// (to register them with the base) and by the engine (to seed its snapshot).
#pragma once

#include <cstdint>
#include <vector>

#include "shell/plugin.h"
#include "shell/rounding.h"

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
static_assert(kParamCount == kNumParameters);

struct ParameterSpec {
  const char* id;
  const char* name;
  std::int32_t kind;  // mpc::ParameterKind codes
  float min;
  float max;
  float defaultValue;
  const char* unit;
  std::vector<const char*> choices;
  bool logarithmic;
  std::int32_t decimals;
};

// Built once, on first use, thread-safely; never modified afterwards.
const std::vector<ParameterSpec>& ParameterTable();

mpc::ParameterInfo MakeParameterInfo(const ParameterSpec& row);

// Rounded to nearest with halves away from zero, as every integer and choice
// parameter is read. NaN gives 0.
inline std::int32_t RoundParam(float value) { return mpc::RoundHalfAway(value); }

}  // namespace quorlix
