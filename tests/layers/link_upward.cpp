// Linked as the base's code alone: a function that only the VST boundary
// defines leaves the shared object with an undefined reference.
#include "plugin/plugin.h"

namespace mpc {
vst::AEffect* MakeEffect(Plugin* plugin, HostCallback hostCallback);
}  // namespace mpc

vst::AEffect* WrapNothing() { return mpc::MakeEffect(nullptr, nullptr); }
