// Points MPC_PLUGIN_FOLDER at this binary's own scratch plug-in folder before
// any test creates an instance (the plug-in caches its folder per process).
#include "tests/support/plugin_folder.h"

namespace {
[[maybe_unused]] const std::string& gPluginFolder = qxtest::PluginFolder();
}  // namespace
