// The sample library: the folders' flat, sorted file list and the names
// the instrument shows. Takes its folders as input; knows nothing of where
// the plug-in is installed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "library/sample.h"

namespace quorlix {

inline constexpr int kMaxFiles = 127;  // the sample parameter reaches only these

// The library group: the only lock in the plug-in guards the strings and
// lists below it. Never taken by the audio thread.
struct Library {
  std::vector<std::string> sampleFolders;  // set before the engine starts
  std::mutex lock;
  std::vector<std::string> fileList;        // guarded by lock
  std::string currentName = kDemoLoopName;  // guarded by lock
  std::string requestedName;                // guarded by lock
  std::string chosenPath;                   // guarded by lock; the file when chosen by path
  std::string loadingPath;                  // guarded by lock; a file chosen by path, being read
  bool pathLoading = false;                 // guarded by lock; loadingPath is meant
};

// [loader] or engine start: rebuilds library.fileList from library.sampleFolders.
void ScanSampleFolders(Library& library);

// Display name: last path component without its extension.
std::string BaseName(const std::string& path);

// Index rule: -1 selects the demo loop, otherwise a position in the list.
std::int32_t FileIndexForValue(std::int32_t roundedValue, std::size_t fileCount);

}  // namespace quorlix
