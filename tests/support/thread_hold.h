// Holding a thread still at a moment a test chooses, and watching what it
// reads: for tests that must catch a loader in the middle of a step without
// leaving anything to timing. Linux only (/proc and tgkill).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace qxtest {

// The process's threads, as the kernel lists them, sorted.
std::vector<pid_t> ThreadIds();
// The one thread in `after` that is not in `before`; 0 when not exactly one.
pid_t NewThread(const std::vector<pid_t>& before, const std::vector<pid_t>& after);
// Bytes the thread (0: the whole process, ended threads included) has had
// from read calls so far; 0 when the kernel does not say.
std::uint64_t BytesRead(pid_t thread = 0);

// Holds one thread where it is: a signal whose handler says that it runs,
// then waits for a byte on a pipe. One hold at a time in the process.
class ThreadHold {
 public:
  ThreadHold();
  ~ThreadHold();  // releases
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

  // Returns once the thread is inside the handler; false when it cannot be
  // signalled.
  bool hold(pid_t thread);
  void release();

 private:
  int entered_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  bool ready_ = false;
  bool held_ = false;
};

}  // namespace qxtest
