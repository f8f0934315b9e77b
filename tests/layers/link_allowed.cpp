// Linked as the base's code alone: what the base defines itself links.
#include "plugin/plugin.h"

float Normalised(const mpc::ParameterInfo& info) { return mpc::Plugin::normalize(info, 0.5f); }
