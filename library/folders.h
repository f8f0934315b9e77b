#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace quorlix {

// [loader] or engine start: rebuilds library.fileList from library.sampleFolders.
void ScanSampleFolders(Library& library);

// Display name: last path component without its extension.
std::string BaseName(const std::string& path);

// Index rule: -1 selects the demo loop, otherwise a position in the list.
std::int32_t FileIndexForValue(std::int32_t roundedValue, std::size_t fileCount);

}  // namespace quorlix
