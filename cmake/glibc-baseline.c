// Linked into every shipped library so that it loads on a C library as old
// as glibc 2.17 (cmake/GlibcBaseline.cmake says why and how).
//
// Each function below is a hidden definition of a C-library name whose
// default version on the build machine is newer than the baseline. A
// definition in the link always wins over a shared library's, so the calls
// of our own code and of the statically linked C++ runtime and unwinder all
// land here, and from here go to the oldest version the build machine's
// library still carries (".symver" binds the reference to it). Nothing here
// is exported: the version scripts keep only the entry point.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

// The oldest version of each architecture's first glibc release, of the
// "_finite" math entry points, and of the condition variable still in use
// (x86-64's GLIBC_2.2.5 one is the old, incompatible layout).
#if defined(__aarch64__)
#define QX_BASE "GLIBC_2.17"
#define QX_FINITE "GLIBC_2.17"
#define QX_COND "GLIBC_2.17"
#define QX_STAT_VER 0
#elif defined(__arm__)
#define QX_BASE "GLIBC_2.4"
#define QX_FINITE "GLIBC_2.15"
#define QX_COND "GLIBC_2.4"
#define QX_STAT_VER 3
#elif defined(__x86_64__)
#define QX_BASE "GLIBC_2.2.5"
#define QX_FINITE "GLIBC_2.15"
#define QX_COND "GLIBC_2.3.2"
#define QX_STAT_VER 1
#else
#error "no glibc baseline for this architecture"
#endif

#define QX_HIDDEN __attribute__((visibility("hidden")))
// QX_OLD(RET, old, "name@VERSION", PARAMS): declares old(), bound to that version.
#define QX_OLD(ret, old, versioned, params) \
  extern ret old params;                    \
  __asm__(".symver " #old "," versioned)

// Same name, same arguments, older version: the function forwards as it
// is. The link renames the calls to these names to __wrap_NAME
// (cmake/GlibcBaseline.cmake) instead of defining NAME itself: against a C
// library where the old version is still the default, a definition of NAME
// would be what "NAME@VERSION" binds to, and the forward would call itself.
#define QX_FORWARD(ret, name, version, params, args)     \
  QX_OLD(ret, qx_old_##name, #name "@" version, params); \
  QX_HIDDEN ret __wrap_##name params { return qx_old_##name args; }

// Math. The versions of 2.27 and 2.29 are new, faster code; the plain old
// versions reach the same code through an error-reporting shim, while the
// "_finite" entry points are that same code itself (one address in the
// build machine's libm), so the audio path pays nothing for the baseline.
#define QX_MATH(ret, name, params, args)                               \
  QX_OLD(ret, qx_old_##name, "__" #name "_finite@" QX_FINITE, params); \
  QX_HIDDEN ret name params { return qx_old_##name args; }

QX_MATH(double, exp, (double x), (x))
QX_MATH(double, exp2, (double x), (x))
QX_MATH(double, log, (double x), (x))
QX_MATH(double, log2, (double x), (x))
QX_MATH(double, pow, (double x, double y), (x, y))
QX_MATH(float, exp2f, (float x), (x))
QX_MATH(float, powf, (float x, float y), (x, y))

// Threads and dladdr moved from libpthread and libdl into libc in 2.34 and
// got new versions there; the old ones are the same functions. On an older
// system they live in libpthread.so.0 and libdl.so.2, which the library
// therefore names.
QX_FORWARD(int, pthread_create, QX_BASE,
           (pthread_t * thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg),
           (thread, attr, start, arg))
QX_FORWARD(int, pthread_detach, QX_BASE, (pthread_t thread), (thread))
QX_FORWARD(int, pthread_join, QX_BASE, (pthread_t thread, void** result), (thread, result))
QX_FORWARD(int, pthread_once, QX_BASE, (pthread_once_t * once, void (*init)(void)), (once, init))
QX_FORWARD(int, pthread_key_create, QX_BASE, (pthread_key_t * key, void (*destroy)(void*)),
           (key, destroy))
QX_FORWARD(int, __pthread_key_create, QX_BASE, (pthread_key_t * key, void (*destroy)(void*)),
           (key, destroy))
QX_FORWARD(int, pthread_key_delete, QX_BASE, (pthread_key_t key), (key))
QX_FORWARD(void*, pthread_getspecific, QX_BASE, (pthread_key_t key), (key))
// glibc marks the value as not read (access none), which GCC takes for a
// read of an unset value when it is passed on.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
QX_OLD(int, qx_old_pthread_setspecific, "pthread_setspecific@" QX_BASE,
       (pthread_key_t key, const void* value));
QX_HIDDEN int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
  return qx_old_pthread_setspecific(key, value);
}
#pragma GCC diagnostic pop
QX_FORWARD(int, dladdr, QX_BASE, (const void* address, Dl_info* info), (address, info))
QX_FORWARD(void*, dlopen, QX_BASE, (const char* file, int mode), (file, mode))

// stat and fstat became functions of their own in 2.33; before, the headers
// turned them into __xstat and __fxstat with a layout number. 32-bit builds
// use the 64-bit file offsets (stat64).
#if defined(__arm__)
QX_OLD(int, qx_old_xstat, "__xstat64@" QX_BASE, (int ver, const char* path, struct stat64* buf));
QX_OLD(int, qx_old_fxstat, "__fxstat64@" QX_BASE, (int ver, int fd, struct stat64* buf));
QX_HIDDEN int stat64(const char* path, struct stat64* buf) {
  return qx_old_xstat(QX_STAT_VER, path, buf);
}
QX_HIDDEN int fstat64(int fd, struct stat64* buf) { return qx_old_fxstat(QX_STAT_VER, fd, buf); }
#else
QX_OLD(int, qx_old_xstat, "__xstat@" QX_BASE, (int ver, const char* path, struct stat* buf));
QX_OLD(int, qx_old_fxstat, "__fxstat@" QX_BASE, (int ver, int fd, struct stat* buf));
QX_HIDDEN int stat(const char* path, struct stat* buf) {
  return qx_old_xstat(QX_STAT_VER, path, buf);
}
QX_HIDDEN int fstat(int fd, struct stat* buf) { return qx_old_fxstat(QX_STAT_VER, fd, buf); }
#endif

// The C++ runtime's timed waits on the steady clock (2.30). The condition
// variable keeps its default clock, so the deadline is moved onto the wall
// clock, as the C++ runtime itself does where this call is missing: a wall
// clock step during the wait lengthens or shortens that one wait.
QX_OLD(int, qx_old_timedwait, "pthread_cond_timedwait@" QX_COND,
       (pthread_cond_t * cond, pthread_mutex_t* mutex, const struct timespec* deadline));
QX_HIDDEN int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                     const struct timespec* deadline) {
  if (clock == CLOCK_REALTIME) return qx_old_timedwait(cond, mutex, deadline);
  if (clock != CLOCK_MONOTONIC) return EINVAL;
  struct timespec steady;
  struct timespec wall;
  clock_gettime(CLOCK_MONOTONIC, &steady);
  clock_gettime(CLOCK_REALTIME, &wall);
  int64_t left = (int64_t)(deadline->tv_sec - steady.tv_sec) * 1000000000 +
                 (deadline->tv_nsec - steady.tv_nsec);
  if (left < 0) left = 0;
  int64_t nsec = wall.tv_nsec + left % 1000000000;
  struct timespec moved;
  moved.tv_sec = wall.tv_sec + (time_t)(left / 1000000000) + (time_t)(nsec / 1000000000);
  moved.tv_nsec = (long)(nsec % 1000000000);
  return qx_old_timedwait(cond, mutex, &moved);
}

// Destructors of C++ thread_local objects (2.18): a list per thread, run
// newest first when the thread ends, kept under a thread key. They are this
// library's code, so the first one keeps the library loaded for good, as
// the C library's own list keeps it until every such thread has ended. A
// thread still holding some when the process exits does not run them.
struct qx_thread_dtor {
  void (*run)(void*);
  void* object;
  struct qx_thread_dtor* next;
};

static pthread_key_t qx_dtor_key;
static int qx_dtor_key_made;
static pthread_once_t qx_dtor_once = PTHREAD_ONCE_INIT;

// Called with the thread's list once its key is cleared; a destructor that
// adds to the list starts a new one, which the thread's end runs again.
static void qx_run_thread_dtors(void* list) {
  struct qx_thread_dtor* d = list;
  while (d) {
    struct qx_thread_dtor* next = d->next;
    d->run(d->object);
    free(d);
    d = next;
  }
}

static void qx_make_dtor_key(void) {
  qx_dtor_key_made = pthread_key_create(&qx_dtor_key, qx_run_thread_dtors) == 0;
  Dl_info self;
  if (dladdr((const void*)qx_run_thread_dtors, &self) && self.dli_fname)
    dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

QX_HIDDEN int __cxa_thread_atexit_impl(void (*run)(void*), void* object, void* dso) {
  (void)dso;
  pthread_once(&qx_dtor_once, qx_make_dtor_key);
  if (!qx_dtor_key_made) return -1;
  struct qx_thread_dtor* d = malloc(sizeof *d);
  if (!d) return -1;
  d->run = run;
  d->object = object;
  d->next = pthread_getspecific(qx_dtor_key);
  if (pthread_setspecific(qx_dtor_key, d) != 0) {
    free(d);
    return -1;
  }
  return 0;
}

// The C++ runtime asks whether the process has one thread only (2.32) to
// skip atomic reference counts. Saying "not known to" keeps them atomic:
// always correct, and nothing on the audio path counts references.
QX_HIDDEN char __libc_single_threaded = 0;

// The unwinder finds a frame's unwind table with _dl_find_object (2.35)
// where the C library has it, and otherwise not at all; this answers the
// same question from the program headers, as it did before 2.35.
#if !defined(__arm__)
struct qx_find {
  uintptr_t pc;
  struct dl_find_object* result;
  int found;
};

static int qx_find_in(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct qx_find* find = data;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  int inside = 0;
  void* eh_frame = NULL;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* phdr = &info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + phdr->p_vaddr;
    if (phdr->p_type == PT_LOAD) {
      uintptr_t end = start + phdr->p_memsz;
      if (start < low) low = start;
      if (end > high) high = end;
      if (find->pc >= start && find->pc < end) inside = 1;
    } else if (phdr->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (void*)start;
    }
  }
  if (!inside) return 0;
  memset(find->result, 0, sizeof *find->result);
  find->result->dlfo_map_start = (void*)low;
  find->result->dlfo_map_end = (void*)high;
  find->result->dlfo_eh_frame = eh_frame;
  find->found = 1;
  return 1;
}

QX_HIDDEN int _dl_find_object(void* pc, struct dl_find_object* result) {
  struct qx_find find = {(uintptr_t)pc, result, 0};
  dl_iterate_phdr(qx_find_in, &find);
  return find.found ? 0 : -1;
}
#endif
