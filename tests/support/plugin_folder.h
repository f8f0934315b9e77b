// A per-process plug-in folder for tests that create instruments.
//
// The plug-in finds its folder once per process (from MPC_PLUGIN_FOLDER when
// set), so a test binary must point that variable at its folder before the
// first instance exists. PluginFolder() creates the folder layout
//   <scratch>/qx-XXXXXX/Plugins/Quorlix/Content/Samples   (SampleFolder())
//   <scratch>/qx-XXXXXX/Quorlix Samples                    (SideSampleFolder())
// and sets MPC_PLUGIN_FOLDER on its first call; the folder is removed at exit.
// Each test binary that creates instances calls it from a static initializer
// (see tests/support/plugin_folder_env.cpp), so it is in place before any test.
// Tests share the folders: put files in, and call ClearSampleFolders() when done.
#pragma once

#include <string>

namespace qxtest {

const std::string& PluginFolder();
std::string SampleFolder();      // Content/Samples of the plug-in folder
std::string SideSampleFolder();  // "Quorlix Samples" beside the plug-ins folder
// Removes every entry of both sample folders (leaving the folders).
void ClearSampleFolders();

}  // namespace qxtest
