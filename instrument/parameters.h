// The instrument's 25 parameters: one static table, read by the constructor
// (to register them with the base) and by the engine (to seed its snapshot).
#pragma once

#include <cstdint>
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
  std::vector<const char*> choices;
  bool logarithmic;
  std::int32_t decimals;
};

// Built once, on first use, thread-safely; never modified afterwards.
const std::vector<ParameterSpec>& ParameterTable();

mpc::ParameterInfo MakeParameterInfo(const ParameterSpec& row);

// The table's default values in index order, for seeding an Engine.
const float* ParameterDefaults();

}  // namespace quorlix
