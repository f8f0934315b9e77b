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

// The files of one export, written into a hidden folder inside `folder`
// and moved into it only by commit(), each renamed over its name with
// SIGINT, SIGTERM and SIGHUP held off until every one has moved. Until then
// the hidden folder (and `folder`, when the export made it) goes with the
// destructor and with those signals, so an interrupted export leaves the
// previous one as it was, or no folder.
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
  bool made_ = false;  // `folder` did not exist before
  int slot_ = -1;
  int madeSlot_ = -1;
  bool done_ = false;
};

}  // namespace qxcli
