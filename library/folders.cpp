#include "library/folders.h"

#include <algorithm>

namespace quorlix {

// Placeholders until the folder scan lands.
void ScanSampleFolders(Library&) {}
std::string BaseName(const std::string& path) { return path; }
std::int32_t FileIndexForValue(std::int32_t v, std::size_t count) {
  if (v <= 0 || count == 0) return -1;
  return static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(v), count) - 1);
}

}  // namespace quorlix
