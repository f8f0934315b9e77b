/*
 * Creates one shared folder tree on first use, held in a function-local static, and answers the
 * path queries from it.
 */
#include "tests/support/plugin_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tests/support/test_support.h"

namespace qxtest {

namespace {

struct Layout {
  TempDir root;
  // Built from root, so root must stay declared first: members initialise in declaration order.
  std::string plugin = root.path() + "/Plugins/Quorlix";
  Layout() {
    std::error_code ec;
    std::filesystem::create_directories(plugin + "/Content/Samples", ec);
    std::filesystem::create_directories(root.path() + "/Quorlix Samples", ec);
    // The 1 replaces a value inherited from the environment.
    setenv("MPC_PLUGIN_FOLDER", plugin.c_str(), 1);
  }
};

Layout& TheLayout() {
  static Layout layout;
  return layout;
}

void ClearFolder(const std::string& folder) {
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives an empty loop.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

const std::string& PluginFolder() { return TheLayout().plugin; }

std::string SampleFolder() { return PluginFolder() + "/Content/Samples"; }

std::string SideSampleFolder() { return TheLayout().root.path() + "/Quorlix Samples"; }

void ClearSampleFolders() {
  ClearFolder(SampleFolder());
  ClearFolder(SideSampleFolder());
}

}  // namespace qxtest
