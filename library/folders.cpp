// The sample folders' flat, sorted file list and the display name of a file.
#include "library/folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace quorlix {
namespace {

// Lower-cases A-Z only, as the C library does in the C locale, so the host
// process's locale cannot change the order or the filter.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EndsWithWav(const std::string& lowered) {
  return lowered.size() >= 5 && lowered.compare(lowered.size() - 4, 4, ".wav") == 0;
}

struct Entry {
  std::string key;  // lower-cased base name
  std::string path;
};

void ListFolder(const std::string& folder, std::vector<Entry>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!EndsWithWav(Lower(name))) continue;
    std::string path = folder;
    path.append(1, '/').append(name);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    std::string key = Lower(BaseName(path));
    out.push_back({std::move(key), std::move(path)});
  }
  ::closedir(dir);
}

}  // namespace

void ScanSampleFolders(Library& library) {
  std::vector<Entry> entries;
  for (const std::string& folder : library.sampleFolders) ListFolder(folder, entries);

  // Equal names (ignoring case) are ordered by full path, which also brings
  // byte-identical paths (a folder listed twice) next to each other.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const int byName = a.key.compare(b.key);
    return byName != 0 ? byName < 0 : a.path < b.path;
  });

  std::vector<std::string> files;
  const auto cap = static_cast<std::size_t>(kMaxFiles);  // the `sample` parameter's range
  files.reserve(std::min(entries.size(), cap));
  for (Entry& e : entries) {
    if (!files.empty() && files.back() == e.path) continue;
    if (files.size() == cap) break;
    files.push_back(std::move(e.path));
  }

  {
    std::lock_guard<std::mutex> hold(library.lock);
    library.fileList.swap(files);
  }
  // The previous list is freed here, outside the lock.
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::int32_t FileIndexForValue(std::int32_t roundedValue, std::size_t fileCount) {
  if (roundedValue <= 0 || fileCount == 0) return -1;
  return static_cast<std::int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(roundedValue), fileCount) - 1);
}

}  // namespace quorlix
