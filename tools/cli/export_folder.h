// Exports that never lose a file: names that are plain file names on every
// drive, a check for names a drive that ignores case would take as one, and
// a folder's worth of files that appears whole or not at all.
#pragma once

#include <string>
#include <vector>

namespace qxcli {

// `base` as a file name any drive takes: invalid UTF-8, control
// characters, separators and the characters FAT refuses (\ / : * ? " < > |)
// become '_', as do trailing dots and spaces (which FAT drops, so "." and
// ".." are never a name), and a name longer than 200 bytes is cut.
std::string SafeFileName(const std::string& base);

// The entry of `folder` whose name equals `name` when case is ignored but
// differs from it as bytes, or "" when there is none: on a drive that
// ignores case the two would be one file.
std::string CaseTwin(const std::string& folder, const std::string& name);

// The files of one export, written into a hidden folder of their own and
// moved into `folder` only by commit(): when `folder` does not exist yet the
// staging folder is renamed to it, else each file is renamed over its name
// there, with SIGINT, SIGTERM and SIGHUP held off until every one has moved.
// Until then the staging folder goes with the destructor and with those
// signals, so an interrupted export leaves the previous one as it was.
class StagedFolder {
 public:
  explicit StagedFolder(const std::string& folder);
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // Where the file `name` is written before commit().
  std::string path(const std::string& name) const { return stage_ + "/" + name; }
  // Moves every file written into place, then removes the files of
  // `remove` (names in the folder) that this export did not write; throws
  // CliError (exit 4).
  void commit(const std::vector<std::string>& remove);

 private:
  std::string folder_;
  std::string stage_;
  bool inside_ = false;  // the stage is inside the existing folder
  int slot_ = -1;
  bool done_ = false;
};

}  // namespace qxcli
