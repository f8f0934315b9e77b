/*
 * Replaces the C allocator, the C++ operator new and delete, and the pthread mutex and condition
 * calls, and counts those made while the calling thread is inside an AudioThreadScope. Memory
 * calls go on to glibc's __libc_ functions, and the pthread calls to the real ones, found once
 * through dlsym. The counters are shared by the whole process, while the scope depth belongs to a
 * thread. A test therefore marks its thread, runs the code in question and then reads Counts;
 * InterposersActive shows beforehand that the replacements are in effect.
 */
#include "tests/realtime/interpose.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// glibc's own entry points. Going through malloc or free instead would call the replacements
// below, which would then recurse or count one operator new twice.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Depth of AudioThreadScope nesting on this thread. Executables use the
// initial-exec TLS model, so reading it never allocates.
thread_local int tAudioDepth = 0;

struct Counters {
  std::atomic<std::uint64_t> news{0}, deletes{0}, mallocs{0}, frees{0}, mutexLocks{0}, condCalls{0};
};
// Initialised at compile time, so it is usable by allocations that happen before any constructor
// has run.
Counters gCounts;

// Relaxed order is enough because the counters guard no other data.
inline void Count(std::atomic<std::uint64_t>& counter) {
  if (tAudioDepth > 0) counter.fetch_add(1, std::memory_order_relaxed);
}

// A request for 0 bytes becomes 1, since operator new must return a distinct non-null pointer
// where an allocator may answer a zero size with null.
void* NewOrNull(std::size_t size) { return __libc_malloc(size ? size : 1); }
void* NewAlignedOrNull(std::size_t size, std::align_val_t alignment) {
  return __libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1);
}
void* NewOrThrow(std::size_t size) {
  void* p = NewOrNull(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* NewAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* p = NewAlignedOrNull(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}
// Deleting null is legal and frees nothing, so it is not counted. __libc_free also takes blocks
// from __libc_memalign, so the aligned forms can share this body.
void Delete(void* p) {
  if (!p) return;
  Count(gCounts.deletes);
  __libc_free(p);
}

// The real mutex and condition calls, found once through the dynamic loader.
// While a lookup is running on this thread (the loader may lock internally),
// the wrappers pass the call through as a no-op: that only happens during
// start-up, before any second thread exists.
using MutexFn = int (*)(pthread_mutex_t*);
using MutexTimedFn = int (*)(pthread_mutex_t*, const struct timespec*);
using CondFn = int (*)(pthread_cond_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using CondClockFn = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

struct RealCalls {
  MutexFn lock = nullptr;
  MutexFn trylock = nullptr;
  MutexTimedFn timedlock = nullptr;
  CondFn signal = nullptr;
  CondFn broadcast = nullptr;
  CondWaitFn wait = nullptr;
  CondTimedFn timedwait = nullptr;
  CondClockFn clockwait = nullptr;
};
RealCalls gReal;
// Set with release after gReal is filled and read with acquire, so a thread that sees true also
// sees the complete table.
std::atomic<bool> gResolved{false};
// Kept per thread, so that a lookup on one thread is not taken for recursion on another.
thread_local bool tResolving = false;

// RTLD_NEXT searches only the objects after this one, so it finds the C library's function; a
// default search could return the wrapper itself and loop forever.
template <typename Fn>
Fn Lookup(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Returns false in one case only: this thread is already inside the lookup and dlsym has called
// back into a wrapper, which must then not use the table.
bool Resolve() {
  if (gResolved.load(std::memory_order_acquire)) return true;
  if (tResolving) return false;
  tResolving = true;
  // Filled as a local and copied in one step, so the flag is never raised over a half-filled
  // table.
  RealCalls r;
  r.lock = Lookup<MutexFn>("pthread_mutex_lock");
  r.trylock = Lookup<MutexFn>("pthread_mutex_trylock");
  r.timedlock = Lookup<MutexTimedFn>("pthread_mutex_timedlock");
  r.signal = Lookup<CondFn>("pthread_cond_signal");
  r.broadcast = Lookup<CondFn>("pthread_cond_broadcast");
  r.wait = Lookup<CondWaitFn>("pthread_cond_wait");
  r.timedwait = Lookup<CondTimedFn>("pthread_cond_timedwait");
  r.clockwait = Lookup<CondClockFn>("pthread_cond_clockwait");
  gReal = r;
  gResolved.store(true, std::memory_order_release);
  tResolving = false;
  return true;
}

// 101 is the first priority open to programs, so this runs before ordinary static constructors and
// the lookup is done before a marked thread could need it.
__attribute__((constructor(101))) void ResolveEarly() { Resolve(); }

}  // namespace

namespace qxrt {

// Scopes nest: counting stops only when the outermost one ends. The depth is per thread, so a
// scope must end on the thread that began it.
AudioThreadScope::AudioThreadScope() { ++tAudioDepth; }
AudioThreadScope::~AudioThreadScope() { --tAudioDepth; }

// Six separate loads, not one snapshot; the totals belong together only when no marked thread is
// still running.
CallCounts Counts() {
  CallCounts c;
  c.news = gCounts.news.load();
  c.deletes = gCounts.deletes.load();
  c.mallocs = gCounts.mallocs.load();
  c.frees = gCounts.frees.load();
  c.mutexLocks = gCounts.mutexLocks.load();
  c.condCalls = gCounts.condCalls.load();
  return c;
}

void ResetCounts() {
  gCounts.news = 0;
  gCounts.deletes = 0;
  gCounts.mallocs = 0;
  gCounts.frees = 0;
  gCounts.mutexLocks = 0;
  gCounts.condCalls = 0;
}

// Makes one new/delete pair, one malloc/free pair and one mutex lock in a scope and checks that
// those five counters rose. Condition calls are not tried. The probe's own counts are taken off
// again, so earlier ones survive: 3 mallocs before and 4 after go back to 3.
bool InterposersActive() {
  const CallCounts before = Counts();
  {
    // The inner block ends the scope before the second Counts, so nothing after it is counted on
    // this thread.
    AudioThreadScope scope;
    // volatile keeps the compiler from eliding the pairs.
    int* volatile p = new int(1);
    delete p;
    void* volatile m = std::malloc(16);
    std::free(m);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
  }
  const CallCounts after = Counts();
  const bool seen = after.news > before.news && after.deletes > before.deletes &&
                    after.mallocs > before.mallocs && after.frees > before.frees &&
                    after.mutexLocks > before.mutexLocks;
  // Subtracts the measured rise instead of storing the old value, so that calls counted on another
  // thread since the second reading are not lost.
  gCounts.news -= after.news - before.news;
  gCounts.deletes -= after.deletes - before.deletes;
  gCounts.mallocs -= after.mallocs - before.mallocs;
  gCounts.frees -= after.frees - before.frees;
  gCounts.mutexLocks -= after.mutexLocks - before.mutexLocks;
  return seen;
}

}  // namespace qxrt

// ---- the C allocator ----
extern "C" {

void* malloc(std::size_t size) {
  Count(gCounts.mallocs);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  Count(gCounts.mallocs);
  return __libc_calloc(count, size);
}

// Counted as a malloc whether the block grows, shrinks or stays; the release of an old block
// inside it does not show up under frees.
void* realloc(void* pointer, std::size_t size) {
  Count(gCounts.mallocs);
  return __libc_realloc(pointer, size);
}

void free(void* pointer) {
  // Freeing null does nothing, so it leaves the counter alone, just as Delete does.
  if (!pointer) return;
  Count(gCounts.frees);
  __libc_free(pointer);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Count(gCounts.mallocs);
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  Count(gCounts.mallocs);
  return __libc_memalign(alignment, size);
}

void* valloc(std::size_t size) {
  Count(gCounts.mallocs);
  // valloc promises page alignment, so the page size is asked for at run time.
  return __libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  Count(gCounts.mallocs);
  // The alignment must be a power of two and at least pointer size: 24 & 23 is 16 and is refused,
  // 32 & 31 is 0 and passes. Errors go back as the return value with *out untouched, and even a
  // refused call has been counted.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

// ---- mutexes and condition variables ----

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  // Counted before the lookup, so the call registers whichever way it goes on. Unlocking is not
  // replaced, so a lock and unlock pair counts once.
  Count(gCounts.mutexLocks);
  if (!Resolve()) return 0;
  return gReal.lock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  // An attempt counts even when the mutex is busy and nothing gets locked.
  Count(gCounts.mutexLocks);
  if (!Resolve()) return 0;
  return gReal.trylock(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) {
  Count(gCounts.mutexLocks);
  if (!Resolve()) return 0;
  return gReal.timedlock(mutex, until);
}

int pthread_cond_signal(pthread_cond_t* cond) {
  Count(gCounts.condCalls);
  if (!Resolve()) return 0;
  return gReal.signal(cond);
}

int pthread_cond_broadcast(pthread_cond_t* cond) {
  Count(gCounts.condCalls);
  if (!Resolve()) return 0;
  return gReal.broadcast(cond);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  // Waits and signals share one counter, so a total does not tell which of them was made.
  Count(gCounts.condCalls);
  if (!Resolve()) return 0;
  return gReal.wait(cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                           const struct timespec* until) {
  Count(gCounts.condCalls);
  if (!Resolve()) return 0;
  return gReal.timedwait(cond, mutex, until);
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
  // C++ runtimes that time waits on the steady clock come through here from
  // std::condition_variable::wait_for, so it is wrapped beside timedwait.
  Count(gCounts.condCalls);
  if (!Resolve()) return 0;
  return gReal.clockwait(cond, mutex, clock, until);
}

}  // extern "C"

// ---- the C++ allocator, every replaceable form ----

void* operator new(std::size_t size) {
  // The allocation goes to __libc_malloc directly, so one operator new adds to news and not to
  // mallocs.
  Count(gCounts.news);
  return NewOrThrow(size);
}
void* operator new[](std::size_t size) {
  // The array forms count for themselves rather than calling the single form, which would count
  // twice.
  Count(gCounts.news);
  return NewOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The nothrow forms hand the null back to the caller where the plain ones throw std::bad_alloc.
  Count(gCounts.news);
  return NewOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  Count(gCounts.news);
  return NewOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  Count(gCounts.news);
  return NewAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  Count(gCounts.news);
  return NewAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Count(gCounts.news);
  return NewAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Count(gCounts.news);
  return NewAlignedOrNull(size, alignment);
}

// Size, alignment and nothrow tag are dropped in all these forms because __libc_free needs only
// the pointer. Each form is defined so that none falls back to the runtime's own version and goes
// uncounted.
void operator delete(void* p) noexcept { Delete(p); }
void operator delete[](void* p) noexcept { Delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete(void* p, std::size_t) noexcept { Delete(p); }
void operator delete[](void* p, std::size_t) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Delete(p); }
