// The instrument as the format boundaries see it: one function that makes
// the plug-in, which they drive through its base alone.
#pragma once

#include "plugin/plugin.h"

namespace mpc {

// [main] The one plug-in class this library builds.
Plugin* CreatePlugin();

}  // namespace mpc
