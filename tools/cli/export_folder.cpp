#include "tools/cli/export_folder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/cli/cli.h"
#include "tools/cli/files.h"
#include "tools/cli/text.h"

namespace qxcli {
namespace {

constexpr std::size_t kLongestBase = 200;

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Holds off the signals that would end the process for as long as it lives.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

std::string SafeFileName(const std::string& base) {
  std::string out;
  for (std::size_t i = 0; i < base.size();) {
    const std::size_t start = i;
    char32_t c = 0;
    const bool valid = NextUtf8(base, i, c);
    if (!valid || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) ||
        std::strchr("\\/:*?\"<>|", static_cast<int>(c < 0x80 ? c : 0x80)) != nullptr) {
      out += '_';
      continue;
    }
    // Whole characters only, so a cut name stays UTF-8.
    if (out.size() + (i - start) > kLongestBase) break;
    out.append(base, start, i - start);
  }
  for (std::size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i)
    out[i - 1] = '_';
  return out.empty() ? "_" : out;
}

std::string CaseTwin(const std::string& folder, const std::string& name) {
  const std::string folded = CaseFolded(name);
  for (const std::string& entry : FolderEntries(folder))
    if (entry != name && CaseFolded(entry) == folded) return entry;
  return {};
}

StagedFolder::StagedFolder(const std::string& folder) : folder_(WithoutTrailingSlashes(folder)) {
  struct stat st {};
  if (::stat(folder_.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      throw CliError(kExitOutput, "cannot export into " + folder_ + ": it is a file");
  } else {
    // A new folder stays empty until the commit and goes again without
    // one. Folders are never renamed: not every drive's driver moves a
    // folder's files with it.
    MakeFolders(folder_);
    made_ = true;
    madeSlot_ = RememberForCleanup(folder_, true);
  }
  // Inside the folder: it may be a drive of its own, and a rename cannot
  // cross drives.
  std::string pattern = folder_ + "/.export-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw CliError(kExitOutput, "cannot export into " + folder_ + ": " + std::strerror(errno));
  stage_ = pattern;
  slot_ = RememberForCleanup(stage_, true, true);
}

StagedFolder::~StagedFolder() {
  if (!done_) {
    for (const std::string& name : FolderEntries(stage_)) ::unlink(path(name).c_str());
    ::rmdir(stage_.c_str());
    if (made_) ::rmdir(folder_.c_str());
  }
  ForgetCleanup(slot_);
  ForgetCleanup(madeSlot_);
}

void StagedFolder::commit(const std::vector<std::string>& remove) {
  const std::vector<std::string> written = FolderEntries(stage_);
  const HeldSignals held;
  const auto fail = [&](const std::string& what) {
    throw CliError(kExitOutput,
                   "cannot export into " + folder_ + ": " + what + ": " + std::strerror(errno));
  };
  for (const std::string& name : written)
    if (::rename(path(name).c_str(), (folder_ + "/" + name).c_str()) != 0) fail(name);
  for (const std::string& name : remove)
    if (std::find(written.begin(), written.end(), name) == written.end() &&
        ::unlink((folder_ + "/" + name).c_str()) != 0 && errno != ENOENT)
      fail("removing " + name);
  ::rmdir(stage_.c_str());
  done_ = true;
}

}  // namespace qxcli
