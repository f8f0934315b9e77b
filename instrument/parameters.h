// The instrument's 25 parameters: one static table, read by the constructor
// (to register them with the base) and by the engine (to seed its snapshot).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/params.h"
#include "plugin/plugin.h"

namespace quorlix {

struct ParameterSpec {
  const char* id;
  const char* name;
  std::int32_t kind;  // mpc::ParameterKind codes
  float min;
  float max;
  float defaultValue;
  const char* unit;
  std::span<const char* const> choices;
  bool logarithmic;
  std::int32_t decimals;
};

// The table: constant, one row per Param in index order.
std::span<const ParameterSpec, kNumParameters> ParameterTable();

mpc::ParameterInfo MakeParameterInfo(const ParameterSpec& row);

// The table's default values in index order, for seeding an Engine.
const float* ParameterDefaults();

}  // namespace quorlix
