/*
 * Stops a chosen thread inside a SIGUSR2 handler and lets it go again, using two pipes. hold()
 * signals the thread and blocks until the handler writes to the entered pipe; the handler then
 * blocks on the release pipe until release() writes one byte. The free functions read /proc to
 * list threads and count the bytes they have read.
 */
#include "tests/support/thread_hold.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace qxtest {

namespace {

// A handler receives only the signal number, so it finds the pipe ends through these globals.
std::atomic<int> gEntered{-1};
std::atomic<int> gRelease{-1};
struct sigaction gPrevious {};

extern "C" void HoldHere(int) {
  // The handler can interrupt code that has yet to check errno, so its own calls must not change
  // it.
  const int saved = errno;
  char byte = 1;
  while (write(gEntered.load(), &byte, 1) < 0 && errno == EINTR) {
  }
  while (read(gRelease.load(), &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

}  // namespace

std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> ids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    closedir(tasks);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

pid_t NewThread(const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
  std::vector<pid_t> started;
  // set_difference needs both lists sorted, as ThreadIds returns them.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(started));
  return started.size() == 1 ? started[0] : 0;
}

std::uint64_t BytesRead(pid_t thread) {
  const std::string path =
      thread ? "/proc/self/task/" + std::to_string(thread) + "/io" : std::string("/proc/self/io");
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[128];
  unsigned long long bytes = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "rchar: %llu", &bytes) == 1) break;
  std::fclose(f);
  return bytes;
}

ThreadHold::ThreadHold() {
  if (pipe(entered_) != 0 || pipe(release_) != 0) return;
  // Stored before the handler is installed, so that it finds them set.
  gEntered.store(entered_[1]);
  gRelease.store(release_[0]);
  struct sigaction action {};
  action.sa_handler = HoldHere;
  // Lets an interrupted read resume after the hold instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ready_ = sigaction(SIGUSR2, &action, &gPrevious) == 0;
}

ThreadHold::~ThreadHold() {
  release();
  if (ready_) sigaction(SIGUSR2, &gPrevious, nullptr);
  for (int fd : {entered_[0], entered_[1], release_[0], release_[1]})
    if (fd >= 0) close(fd);
}

bool ThreadHold::hold(pid_t thread) {
  if (!ready_ || held_ || syscall(SYS_tgkill, getpid(), thread, SIGUSR2) != 0) return false;
  char byte = 0;
  while (read(entered_[0], &byte, 1) < 0 && errno == EINTR) {
  }
  held_ = true;
  return true;
}

void ThreadHold::release() {
  if (!held_) return;
  const char byte = 1;
  while (write(release_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  held_ = false;
}

}  // namespace qxtest
