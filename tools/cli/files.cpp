/*
 * Reads input files up to a byte limit, writes outputs through temporary files and keeps a table
 * of paths to remove when a signal ends the process. AtomicOutput registers its temporary file in
 * that table, and its destructor frees the slot whether or not commit() ran. The signal handler
 * walks the same table, so its entries are fixed-size memory guarded by atomic states rather than
 * by a lock. Failed reads throw CliError with the input exit code, failed writes with the output
 * one.
 */
#include "tools/cli/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cli/cli.h"

namespace qxcli {
namespace {

std::string Errno() { return std::strerror(errno); }

// Gives "." for "a.wav", "/" for "/a.wav" and "out" for "out/a.wav", so the result can always be
// put before a slash and a name.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cleanup table is plain memory the signal handler can walk: no
// allocation, no lock, only unlink and rmdir.
constexpr int kSlots = 512;
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 file, 2 folder, 3 folder with its files
  char path[PATH_MAX];
};
Slot gSlots[kSlots];
// One past the highest slot ever filled. It never goes down, so slots below it may be free and the
// handler checks each state.
std::atomic<int> gUsed{0};

// Removes the files of a folder (not its sub-folders) with system calls
// only: readdir may allocate, which a signal handler must not.
void EmptyFolder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (long got; (got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;)
    for (long at = 0; at < got;) {
      // Mirrors the record layout the kernel writes for getdents64. The name runs on past its one
      // declared byte, so the step to the next record must use length, not sizeof.
      struct Entry {
        ino64_t inode;
        off64_t next;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buffer + at);
      // Skipping folders also passes over "." and "..".
      if (e->type != DT_DIR) ::unlinkat(fd, e->name, 0);
      at += e->length;
    }
  ::close(fd);
}

// Files go first, then folders with their files, then plain folders, because rmdir fails on a
// folder that still holds something: a staging folder (3) must be gone before the new folder
// around it (2). Restoring the default action and raising the signal again makes the process end
// by that signal, so its parent sees the real cause.
void OnSignal(int signal) {
  const int used = gUsed.load();
  for (const int pass : {1, 3, 2})
    for (int i = used - 1; i >= 0; --i)
      if (gSlots[i].state.load() == pass) {
        if (pass == 1) {
          ::unlink(gSlots[i].path);
        } else {
          if (pass == 3) EmptyFolder(gSlots[i].path);
          ::rmdir(gSlots[i].path);
        }
      }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

int RememberForCleanup(const std::string& path, bool isFolder, bool withFiles) {
  if (path.size() >= PATH_MAX) return -1;
  int i = gUsed.load();
  // Reuse a freed slot at the end first, so long runs do not fill the table.
  while (i > 0 && gSlots[i - 1].state.load() == 0) --i;
  if (i >= kSlots) return -1;
  // The path is copied while the state is still 0. A signal arriving in the middle of the copy
  // skips the slot; storing the state afterwards publishes a complete path.
  std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
  gSlots[i].state.store(!isFolder ? 1 : withFiles ? 3 : 2);
  if (i + 1 > gUsed.load()) gUsed.store(i + 1);
  return i;
}

void ForgetCleanup(int slot) {
  // Accepts the -1 of a failed registration, so callers can pass their slot on unchecked.
  if (slot >= 0 && slot < kSlots) gSlots[slot].state.store(0);
}

void InstallCleanupHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &action, nullptr);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool IsPipe(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::vector<std::uint8_t> ReadBounded(const std::string& path, std::size_t limit, const char* what,
                                      bool keepStart) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw CliError(kExitInput, std::string("cannot open ") + what + " " + path + ": " + Errno());
  if (S_ISDIR(st.st_mode))
    throw CliError(kExitInput, std::string(what) + " " + path + " is a folder");
  // Checked before open, since opening a device can block or have effects of its own.
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
    throw CliError(kExitInput, std::string(what) + " " + path + " is not a file or a pipe");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw CliError(kExitInput, std::string("cannot open ") + what + " " + path + ": " + Errno());
  struct stat opened {};
  // Looks at the file actually opened, as the path may name another one by now.
  if (::fstat(fd, &opened) != 0 || (!S_ISREG(opened.st_mode) && !S_ISFIFO(opened.st_mode))) {
    ::close(fd);
    throw CliError(kExitInput, std::string(what) + " " + path + " is not a file or a pipe");
  }
  std::vector<std::uint8_t> bytes;
  // Only a reservation: the loop below still enforces the limit, because a pipe has no useful size
  // and a file can grow while it is read.
  if (S_ISREG(opened.st_mode) && static_cast<std::uint64_t>(opened.st_size) <= limit)
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Kept before close, which may overwrite errno.
      const std::string why = Errno();
      ::close(fd);
      throw CliError(kExitInput, std::string("cannot read ") + what + " " + path + ": " + why);
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > limit && keepStart) {
      // With a limit of 10, 8 bytes held and 5 just read, only the first 2 are added. Input of
      // exactly the limit never gets here and is returned whole.
      bytes.insert(bytes.end(), buffer, buffer + (limit - bytes.size()));
      break;
    }
    if (bytes.size() + static_cast<std::size_t>(got) > limit) {
      ::close(fd);
      char text[64];
      std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(limit) / (1 << 20));
      throw CliError(kExitInput, std::string(what) + " " + path + " is larger than " + text);
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

// Links to one file compare equal through device and inode. A path that exists never equals one
// that does not.
bool FileIdentity::operator==(const FileIdentity& other) const {
  if (exists && other.exists) return device == other.device && inode == other.inode;
  return !exists && !other.exists && path == other.path;
}

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
  }
  char resolved[PATH_MAX];
  const std::string parent = Parent(path);
  // Resolving the parent makes "out/a.wav" and "./out/a.wav" equal before either is written. When
  // the parent is missing too, the path is compared as given.
  id.path = ::realpath(parent.c_str(), resolved) ? std::string(resolved) + "/" + Leaf(path) : path;
  return id;
}

void FileRoles::input(const std::string& path, const std::string& role) {
  entries_.push_back({IdentityOf(path), path, role});
}

// Only outputs are compared with earlier entries, so inputs have to be added first; the same input
// may be added twice.
void FileRoles::output(const std::string& path, const std::string& role) {
  if (path == "-") return;
  const FileIdentity id = IdentityOf(path);
  for (const Entry& e : entries_)
    if (e.id == id)
      throw CliError(kExitOutput, role + " " + path + " is " + e.role + " (" + e.path +
                                      "): refusing to write over it");
  entries_.push_back({id, path, role});
}

AtomicOutput::AtomicOutput(const std::string& finalPath) : final_(finalPath) {
  struct stat st {};
  if (::stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw CliError(kExitOutput, "cannot write " + finalPath + ": it is a folder");
  // Placed in the final name's own folder because rename cannot cross file systems. For
  // "out/a.wav" the pattern is "out/.a.wav.part-XXXXXX", and mkstemp fills in the last six
  // characters.
  std::string pattern = Parent(finalPath) + "/." + Leaf(finalPath) + ".part-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw CliError(kExitOutput, "cannot write " + finalPath + ": " + Errno());
  ::close(fd);
  temp_ = pattern;
  slot_ = RememberForCleanup(temp_, false);
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) ::unlink(temp_.c_str());
  ForgetCleanup(slot_);
}

// The umask can only be read by setting it, hence the two calls; a mask of 022 gives 0644. If the
// rename fails, committed_ stays false and the destructor removes the temporary file.
void AtomicOutput::commit() {
  // New files get the usual permissions, not mkstemp's private 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp_.c_str(), 0666 & ~mask);
  if (::rename(temp_.c_str(), final_.c_str()) != 0)
    throw CliError(kExitOutput, "cannot write " + final_ + ": " + Errno());
  committed_ = true;
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  AtomicOutput out(path);
  std::FILE* f = std::fopen(out.tempPath().c_str(), "wb");
  if (!f) throw CliError(kExitOutput, "cannot write " + path + ": " + Errno());
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write. It also
  // reports errors from flushing buffered data, which must be known before the commit.
  if (std::fclose(f) != 0 || !ok) throw CliError(kExitOutput, "cannot write " + path);
  out.commit();
}

void MakeFolders(const std::string& path) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      throw CliError(kExitOutput, "cannot make folder " + path + ": a file has that name");
    return;
  }
  const std::string parent = Parent(path);
  // Parents are made first: "a/b/c" recurses to "a/b" and "a", then creates them on the way back.
  if (parent != path && parent != "." && parent != "/") MakeFolders(parent);
  // EEXIST is accepted because the folder may have appeared since the stat. It also covers "a/b/",
  // whose parent step has just made "a/b".
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    throw CliError(kExitOutput, "cannot make folder " + path + ": " + Errno());
}

bool CloseStandardOutput(std::string& why) {
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flushError = errno;
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  const int closeError = errno;
  // A standard output closed from the start fails only its close; that lost
  // nothing when nothing was printed.
  if (!failedBefore && flushed && (closed || closeError == EBADF)) return true;
  // When flush and close both succeed, the failure was an earlier write whose errno is long gone,
  // so the general text is used.
  const int error = !flushed ? flushError : !closed ? closeError : 0;
  why = error ? std::strerror(error) : "a write failed";
  return false;
}

}  // namespace qxcli
