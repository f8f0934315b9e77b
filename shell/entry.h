// The VST boundary's record builder, for VSTPluginMain and for hosts in the
// tests that wrap a plug-in of their own.
#pragma once

#include "plugin/plugin.h"

namespace mpc {

// [main] Wraps a constructed plug-in into its VST effect record. On failure
// deletes `plugin` and returns null.
vst::AEffect* MakeEffect(Plugin* plugin, HostCallback hostCallback);

}  // namespace mpc
