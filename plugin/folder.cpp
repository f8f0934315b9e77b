// Finds the folder the plug-in is installed in, once per process: from the
// host's environment, or from where the dynamic loader mapped this library.
#include "plugin/folder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mpc {
namespace {

// Its address identifies this library's mapping in the process.
__attribute__((noinline, used)) void FolderAnchor() { asm volatile(""); }

// The starting folder counts as the first probe: from /a/b/c/d/e the last one tried is /a/b.
constexpr int kMaxProbes = 4;
constexpr const char kProbeFile[] = "/plugin.json";
constexpr const char kDeletedSuffix[] = " (deleted)";

// Tests by opening, so a file that exists but can't be read counts as absent.
bool Readable(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Walks up from `start` at most four folders looking for the probe file.
bool FindProbe(std::string start, bool (*exists)(const std::string&), std::string& found) {
  std::string p = std::move(start);
  for (int i = 0; i < kMaxProbes; ++i) {
    // A relative path runs out here, once ParentPath has no slash left to cut at.
    if (p.empty()) return false;
    if (exists(p + kProbeFile)) {
      found = p;
      return true;
    }
    const std::string parent = ParentPath(p);
    // The root is its own parent, so the walk ends there. `found` is written only on success.
    if (parent == p) return false;
    p = parent;
  }
  return false;
}

}  // namespace

// Turns "lib\vst//" into "lib/vst". A lone "/" is kept, since stripping it would turn the root
// into an empty path.
std::string NormalisePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives an empty string. Expects a normalised
// path: "/a/" would give "/a", not "/".
std::string ParentPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

// Takes one line of /proc/self/maps: address range, permissions, offset, device, inode, path.
// Returns true when the range holds the address, even if the mapping has no path.
bool MapsLineHolds(const char* line, unsigned long long address, std::string& path) {
  if (!line) return false;
  unsigned long long start = 0;
  unsigned long long end = 0;
  char permissions[8] = {};
  int offset = 0;
  const int fields =
      std::sscanf(line, "%llx-%llx %7s %*s %*s %*s %n", &start, &end, permissions, &offset);
  // %n isn't counted in the result, so `offset` stays at 0 when the line ends early. Taking the
  // rest of the line from there keeps spaces inside the path.
  if (fields < 3 || offset <= 0) return false;
  // The end is exclusive: 1000-2000 holds 1fff but not 2000.
  if (address < start || address >= end) return false;
  std::string rest(line + offset);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  // A library replaced on disk after loading is listed with this suffix.
  const std::size_t suffix = sizeof kDeletedSuffix - 1;
  if (rest.size() >= suffix && rest.compare(rest.size() - suffix, suffix, kDeletedSuffix) == 0)
    rest.resize(rest.size() - suffix);
  path = rest;
  return true;
}

// Asks the memory map first and dladdr only when that yields no path. Empty when both fail.
std::string OwnLibraryPath() {
  const auto anchor =
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&FolderAnchor));
  std::string found;
  if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[4608];
    while (std::fgets(line, sizeof line, maps)) {
      std::string path;
      if (MapsLineHolds(line, anchor, path)) found = path;
    }
    std::fclose(maps);
  }
  if (!found.empty()) return found;

  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&FolderAnchor), &info) == 0 || !info.dli_fname ||
      info.dli_fname[0] == '\0')
    return std::string();
  std::string name = info.dli_fname;
  // The loader may report the name as it was given, so a relative one is joined to the current
  // directory, or returned unchanged if that can't be read.
  if (name[0] == '/') return name;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/" + name;
  return name;
}

std::string PluginFolderFromLibrary(const std::string& libraryPath,
                                    bool (*exists)(const std::string& file)) {
  const std::string library = NormalisePath(libraryPath);
  if (library.empty()) return std::string();
  std::string folder = ParentPath(library);
  std::string found;
  if (LastComponent(folder) == "MacOS" && LastComponent(ParentPath(folder)) == "Contents") {
    // Bundle layout: .../X.vst/Contents/MacOS/x.so
    const std::string contents = ParentPath(folder);
    // Probing starts beside the bundle: for /p/X.vst/Contents/MacOS/x.so it begins at /p. Without
    // a hit the answer is /p/X.vst/Contents/Resources.
    if (FindProbe(ParentPath(ParentPath(contents)), exists, found)) return found;
    return contents + "/Resources";
  }
  if (FindProbe(folder, exists, found)) return found;
  // Without a probe file, /p/VST/x.so gives /p, while a library in a folder of another name gives
  // that folder.
  if (LastComponent(folder) == "VST") return ParentPath(folder);
  return folder;
}

std::string FindPluginFolder() {
  // A non-empty variable wins without any check that the folder exists; an empty one counts as
  // unset.
  const char* env = std::getenv("MPC_PLUGIN_FOLDER");
  if (env && env[0] != '\0') return NormalisePath(env);
  return PluginFolderFromLibrary(OwnLibraryPath(), &Readable);
}

// The result is fixed from the first call on, so a later change to the environment has no effect.
std::string PluginFolder() {
  // Computed by the first caller; concurrent first callers wait for it.
  static const std::string folder = FindPluginFolder();
  return folder;
}

std::string ContentPathIn(const std::string& pluginFolder, const std::string& relative) {
  std::string r = NormalisePath(relative);
  std::size_t lead = 0;
  while (lead < r.size() && r[lead] == '/') ++lead;
  // Leading slashes go so that "/Kits/" and "Kits" both end up as Content/Kits below the plug-in
  // folder.
  r.erase(0, lead);
  const std::string content =
      pluginFolder.empty() ? std::string("Content") : pluginFolder + "/Content";
  return content + "/" + r;
}

// An unknown plug-in folder leaves a path relative to the current directory. ContentPathIn applies
// the same rule, and the two must stay in step.
std::string ContentFolder() {
  const std::string folder = PluginFolder();
  return folder.empty() ? std::string("Content") : folder + "/Content";
}

std::string ContentPath(const std::string& relative) {
  return ContentPathIn(PluginFolder(), relative);
}

}  // namespace mpc
