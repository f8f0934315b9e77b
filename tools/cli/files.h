// quorlix-host's file handling: bounded reads, outputs that appear only when
// complete, and the identity checks that keep a run from writing over one
// of its own inputs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

// Reads a regular file or a pipe whole, blocking, up to `limit` bytes.
// Throws CliError (exit 3) naming `what` when the file is missing, is a
// folder or a device, or is larger than the limit.
// With `keepStart`, a larger file gives its first `limit` bytes instead.
std::vector<std::uint8_t> ReadBounded(const std::string& path, std::size_t limit, const char* what,
                                      bool keepStart = false);

// The names in a folder, sorted, without "." and ".."; none when it cannot
// be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// True when `path` is a pipe (or FIFO) rather than a regular file.
bool IsPipe(const std::string& path);

// What a path names: the file's device and inode when it exists, else the
// absolute path it would have, so two outputs not yet written compare too.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
  bool operator==(const FileIdentity& other) const;
};
FileIdentity IdentityOf(const std::string& path);

// The files of one run: every input and output is added with a role
// ("the plug-in", "the MIDI file", "output"); an output that is the same
// file as anything added before throws CliError (exit 4).
class FileRoles {
 public:
  void input(const std::string& path, const std::string& role);
  void output(const std::string& path, const std::string& role);

 private:
  struct Entry {
    FileIdentity id;
    std::string path;
    std::string role;
  };
  std::vector<Entry> entries_;
};

// An output written to a temporary file beside its final name and renamed
// into place by commit(). Until then the temporary file is removed by the
// destructor and by SIGINT/SIGTERM/SIGHUP, so a failed or interrupted run
// leaves nothing behind.
class AtomicOutput {
 public:
  explicit AtomicOutput(const std::string& finalPath);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  const std::string& tempPath() const { return temp_; }
  const std::string& finalPath() const { return final_; }
  // Renames the temporary file to the final name; throws CliError (exit 4).
  void commit();

 private:
  std::string final_;
  std::string temp_;
  int slot_ = -1;
  bool committed_ = false;
};

// Writes `bytes` to `path` through an AtomicOutput.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// Paths removed on SIGINT/SIGTERM/SIGHUP (files first, then folders, in
// reverse order of registration) before the process ends with that signal;
// a folder `withFiles` loses the files in it first. Returns a slot for
// Forget, -1 when the table is full.
int RememberForCleanup(const std::string& path, bool isFolder, bool withFiles = false);
void ForgetCleanup(int slot);
void InstallCleanupHandlers();

// Creates `path` and its missing parents; throws CliError (exit 4).
void MakeFolders(const std::string& path);

// Flushes and closes standard output. False, with the reason, when some of
// what the program printed did not reach it (a full disk, a failing device):
// a listing that was lost must not end as a success.
bool CloseStandardOutput(std::string& why);

}  // namespace qxcli
