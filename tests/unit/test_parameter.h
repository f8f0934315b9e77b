// One way for the test plug-ins to describe a parameter.
#pragma once

#include <initializer_list>
#include <string>

#include "plugin/plugin.h"

namespace qxtest {

// Fills an mpc::ParameterInfo from a flat argument list, so that RecordingPlugin::add can register
// it in one call. The id also serves as the name; integer parameters get no decimals, the other
// kinds two. Ranges and defaults are passed on unchecked.
inline mpc::ParameterInfo TestParameter(mpc::ParameterKind kind, const std::string& id, float min,
                                        float max, float defaultValue, float skew = 1.0f,
                                        bool log = false,
                                        std::initializer_list<const char*> choices = {}) {
  mpc::ParameterInfo info;
  info.kind = kind;
  info.id = id;
  info.name = id;
  info.min = min;
  info.max = max;
  info.defaultValue = defaultValue;
  info.skew = skew;
  info.log = log;
  info.decimals = kind == mpc::kInt ? 0 : 2;
  for (const char* c : choices) info.choices.emplace_back(c);
  return info;
}

}  // namespace qxtest
