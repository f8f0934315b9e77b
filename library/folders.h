#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace quorlix {

// The sample folders in search order: "<plug-in folder, two components up>/
// Quorlix Samples" (only when the plug-in folder is known), then
// ContentPath("Samples"). [main] construction
std::vector<std::string> SampleFolders();
// The first of them for a given plug-in folder.
std::string UserSampleFolder(const std::string& pluginFolder);

// [loader] or engine start: rebuilds library.fileList from library.sampleFolders.
void ScanSampleFolders(Library& library);

// Display name: last path component without its extension.
std::string BaseName(const std::string& path);

// Index rule: -1 selects the demo loop, otherwise a position in the list.
std::int32_t FileIndexForValue(std::int32_t roundedValue, std::size_t fileCount);

}  // namespace quorlix
