// Counting interposers for the allocator and the blocking primitives, for
// proving that a thread allocates nothing, frees nothing and takes no lock.
//
// Linking interpose.cpp into a test binary replaces the global operator
// new/delete (every form), malloc, calloc, realloc, free, the aligned
// allocators, pthread_mutex_lock/trylock and the condition-variable calls.
// Each still does its normal work; a call made while the calling thread is
// inside an AudioThreadScope is also counted. Only plain (unsanitised)
// builds may link it: the sanitizers own these symbols.
#pragma once

#include <cstdint>

namespace qxrt {

struct CallCounts {
  std::uint64_t news = 0;     // operator new / new[] (all forms)
  std::uint64_t deletes = 0;  // operator delete / delete[] of non-null pointers
  std::uint64_t mallocs =
      0;  // malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign, valloc
  std::uint64_t frees = 0;       // free of non-null pointers
  std::uint64_t mutexLocks = 0;  // pthread_mutex_lock / trylock / timedlock
  std::uint64_t condCalls = 0;   // pthread_cond_wait / timedwait / signal / broadcast

  std::uint64_t allocations() const { return news + mallocs; }
  std::uint64_t releases() const { return deletes + frees; }
  std::uint64_t total() const { return news + deletes + mallocs + frees + mutexLocks + condCalls; }
};

// Marks the current thread as the audio thread for the scope's lifetime.
// Scopes nest. Do not make assertions (which allocate) inside one.
class AudioThreadScope {
 public:
  AudioThreadScope();
  ~AudioThreadScope();
  AudioThreadScope(const AudioThreadScope&) = delete;
  AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

// Calls counted so far on any thread while it was marked.
CallCounts Counts();
void ResetCounts();

// True when the interposers are the ones the process calls (a self-check:
// an allocation and a lock made under a scope must be seen).
bool InterposersActive();

}  // namespace qxrt
