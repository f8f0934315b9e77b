// Where the plug-in is installed: found once per process.
#pragma once

#include <string>

namespace mpc {

std::string PluginFolder();   // cached; empty when unknown
std::string ContentFolder();  // PluginFolder() + "/Content"
std::string ContentPath(const std::string& relative);
std::string OwnLibraryPath();

// Path helpers, exposed for tests.
std::string NormalisePath(std::string path);
std::string ParentPath(const std::string& path);
std::string LastComponent(const std::string& path);
// Parses one /proc/self/maps line; returns true and the path when the line's
// range holds `address`.
bool MapsLineHolds(const char* line, unsigned long long address, std::string& path);
// The search of the plug-in folder from a library path, with an existence
// test that tests can replace.
std::string PluginFolderFromLibrary(const std::string& libraryPath,
                                    bool (*exists)(const std::string& file));
// The whole uncached search (environment first, then the library's own
// location), as PluginFolder() runs it once.
std::string FindPluginFolder();
// ContentPath for a given plug-in folder.
std::string ContentPathIn(const std::string& pluginFolder, const std::string& relative);

}  // namespace mpc
