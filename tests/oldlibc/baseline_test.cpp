// The functions cmake/glibc-baseline.c puts in place of the C library's
// newer ones, linked into this test as into the shipped libraries (the C++
// runtime and the unwinder statically, so they call them too). Where the
// running C library has its own newer function, that is the reference.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- the unwinder's look-up ----

[[gnu::noinline]] int ThrowFrom(int depth) {
  // As written, each level still has an addition pending when the innermost call throws, so depth
  // 8 asks the unwinder to cross nine activations of this function.
  if (depth == 0) throw std::runtime_error("deep");
  return ThrowFrom(depth - 1) + 1;
}

TEST(GlibcBaseline, ExceptionsUnwindThroughTheLinkedInUnwinder) {
  for (int depth : {0, 1, 8}) {
    try {
      ThrowFrom(depth);
      ADD_FAILURE() << "no exception at depth " << depth;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "deep");
    }
  }
}

// A function of the C library, at its own address (not this program's).
void* InTheCLibrary() {
  // RTLD_NOLOAD only yields a handle to a copy that is already loaded, so the address belongs to
  // the library in use. The dlclose drops just the reference taken here, and the address stays
  // valid afterwards.
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  void* f = libc ? dlsym(libc, "printf") : nullptr;
  if (libc) dlclose(libc);
  return f;
}

#if !defined(__arm__)
TEST(GlibcBaseline, FindObjectAgreesWithTheCLibrary) {
  using Find = int (*)(void*, dl_find_object*);
  // The running C library's own, when it has one (2.35 and later).
  auto theirs = reinterpret_cast<Find>(dlsym(RTLD_DEFAULT, "_dl_find_object"));
  // Its address is mapped memory that belongs to no loaded object, which makes it a different miss
  // from the unmapped address 1.
  int local = 0;
  struct Case {
    const char* what;
    void* pc;
    bool found;
  };
  const Case cases[] = {
      {"this test", reinterpret_cast<void*>(&ThrowFrom), true},
      {"the C library", InTheCLibrary(), true},
      {"the stack", &local, false},
      {"address 1", reinterpret_cast<void*>(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dl_find_object mine{};
    // The look-up returns 0 when an object covers the address and -1 when none does. It is an
    // ASSERT because the checks below read what a successful call filled in.
    ASSERT_EQ(_dl_find_object(c.pc, &mine), c.found ? 0 : -1);
    if (!c.found) continue;
    auto pc = reinterpret_cast<std::uintptr_t>(c.pc);
    // The range is half open: the start may equal the address, the end must lie beyond it.
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(mine.dlfo_map_start), pc);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(mine.dlfo_map_end), pc);
    EXPECT_NE(mine.dlfo_eh_frame, nullptr);
    if (!theirs) continue;
    dl_find_object ref{};
    ASSERT_EQ(theirs(c.pc, &ref), 0);
    // The unwind table is what the unwinder reads; the bounds it does not
    // (the C library rounds them, and for the program they vary).
    EXPECT_EQ(mine.dlfo_eh_frame, ref.dlfo_eh_frame);
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(ref.dlfo_map_start), pc);
  }
}
#endif

// ---- timed waits on the steady clock ----

timespec SteadyIn(std::chrono::nanoseconds from_now) {
  // Nanoseconds past a full second are carried into tv_sec: 970,000,000 now plus 60 ms is
  // 1,030,000,000, which becomes one more second and 30,000,000 ns.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t ns = now.tv_nsec + from_now.count();
  return timespec{now.tv_sec + static_cast<time_t>(ns / 1000000000),
                  static_cast<long>(ns % 1000000000)};
}

TEST(GlibcBaseline, ClockWaitTimesOutOnTheClockItIsGiven) {
  struct Case {
    const char* what;
    clockid_t clock;
    std::chrono::milliseconds wait;
    int result;
  };
  // The process CPU clock can be read with clock_gettime, but a condition variable cannot wait on
  // it, so the call must refuse it with EINVAL instead of sleeping.
  const Case cases[] = {
      {"steady, 60 ms", CLOCK_MONOTONIC, std::chrono::milliseconds(60), ETIMEDOUT},
      {"steady, passed", CLOCK_MONOTONIC, std::chrono::milliseconds(-5), ETIMEDOUT},
      {"wall clock, passed", CLOCK_REALTIME, std::chrono::milliseconds(-5), ETIMEDOUT},
      {"no such clock", CLOCK_PROCESS_CPUTIME_ID, std::chrono::milliseconds(60), EINVAL},
  };
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timespec deadline = SteadyIn(c.wait);
    // A steady-clock deadline means nothing on the wall clock, so this case replaces it with the
    // wall time of one second ago; its wait value then only marks it as already passed.
    if (c.clock == CLOCK_REALTIME) {
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec -= 1;
    }
    // The wait must be entered with the mutex held and returns with it held, on timeout and on
    // EINVAL alike, so the unlock below fits every case.
    pthread_mutex_lock(&mutex);
    const auto began = Clock::now();
    const int result = pthread_cond_clockwait(&cond, &mutex, c.clock, &deadline);
    const auto waited = Clock::now() - began;
    pthread_mutex_unlock(&mutex);
    EXPECT_EQ(result, c.result);
    // Only a deadline in the future has a shortest wait. A steady deadline mistaken for wall time
    // would lie decades back and return at once, which this bound catches.
    if (c.result == ETIMEDOUT && c.wait.count() > 0) {
      EXPECT_GE(waited, c.wait);
    }
    EXPECT_LT(waited, std::chrono::seconds(5));
  }
}

TEST(GlibcBaseline, ConditionVariableWaitForWakesOnNotifyAndTimesOut) {
  std::mutex mutex;
  std::condition_variable wake;
  bool ready = false;
  std::unique_lock<std::mutex> lock(mutex);
  auto began = Clock::now();
  // Nothing sets ready yet, so the predicate sends a spurious wake-up back to waiting and the
  // result is false only once the full 40 ms are over.
  EXPECT_FALSE(wake.wait_for(lock, std::chrono::milliseconds(40), [&] { return ready; }));
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(40));

  // This thread already holds the mutex, so the notifier cannot set ready before wait_for releases
  // it, and the notification cannot come too early.
  std::thread notifier([&] {
    std::lock_guard<std::mutex> hold(mutex);
    ready = true;
    wake.notify_one();
  });
  began = Clock::now();
  EXPECT_TRUE(wake.wait_for(lock, std::chrono::seconds(30), [&] { return ready; }));
  // After a lost notification wait_for would still return true at 30 s, because it tests the
  // predicate once more on timeout. Only this time bound tells a real wake-up from that.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(10));
  // If the wait gave up before the notifier ran, the notifier still needs the mutex, and joining
  // it with the lock held would deadlock.
  lock.unlock();
  notifier.join();
}

// ---- threads, keys, dladdr, the single-thread flag ----

TEST(GlibcBaseline, ThreadsKeysAndSharedCountsWork) {
  pthread_key_t key{};
  ASSERT_EQ(pthread_key_create(&key, nullptr), 0);
  int mark = 0;
  auto shared = std::make_shared<int>(7);
  // The pointer is captured by value, so the worker owns a reference of its own; after the join
  // that copy is gone and the count must be back to 1.
  std::thread worker([&, shared] {
    // A key's value is per thread and starts as null. For the same reason the worker's value must
    // not show up in the main thread after the join.
    EXPECT_EQ(pthread_getspecific(key), nullptr);
    EXPECT_EQ(pthread_setspecific(key, &mark), 0);
    EXPECT_EQ(pthread_getspecific(key), &mark);
    EXPECT_EQ(*shared, 7);
  });
  worker.join();
  EXPECT_EQ(pthread_getspecific(key), nullptr);
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(pthread_key_delete(key), 0);

  // pthread_once takes a plain function pointer, so the lambda cannot capture and the counter has
  // to be static. Both statics outlive the test body, so calls stays 1 if the test is repeated in
  // one process.
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  static int calls = 0;
  for (int i = 0; i < 3; ++i) pthread_once(&once, [] { ++calls; });
  EXPECT_EQ(calls, 1);

  Dl_info info{};
  void* printf_there = InTheCLibrary();
  ASSERT_NE(printf_there, nullptr);
  // Unlike the pthread calls above, dladdr returns nonzero on success and 0 on failure.
  ASSERT_NE(dladdr(printf_there, &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::string(info.dli_fname).find("libc.so.6"), std::string::npos) << info.dli_fname;
  EXPECT_EQ(info.dli_saddr, printf_there);
}

// ---- thread_local destructors ----

std::vector<int> gEnded;
// The destructors run on the worker thread while the test reads from the main one, so both sides
// take this lock.
std::mutex gEndedLock;

// Leaves its id in gEnded when destroyed, so the order of the ids is the order of destruction.
struct Marked {
  int id;
  explicit Marked(int i) : id(i) {}
  ~Marked() {
    const std::lock_guard<std::mutex> guard(gEndedLock);
    gEnded.push_back(id);
  }
};

TEST(GlibcBaseline, ThreadLocalDestructorsRunWhenTheThreadEndsNewestFirst) {
  gEnded.clear();
  std::thread worker([] {
    // A function's thread_local objects are built as control reaches them, so first is complete
    // before second, and the reverse order of destruction gives {2, 1}.
    thread_local Marked first(1);
    thread_local Marked second(2);
    EXPECT_EQ(first.id + second.id, 3);
  });
  // The join returns only after the worker's thread_local destructors have finished, so gEnded is
  // complete here.
  worker.join();
  const std::lock_guard<std::mutex> guard(gEndedLock);
  EXPECT_EQ(gEnded, (std::vector<int>{2, 1}));
}

// ---- stat and fstat ----

TEST(GlibcBaseline, StatAndFstatSeeTheFile) {
  const std::string path = std::string(::testing::TempDir()) + "qx-baseline-stat.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("0123456789", 1, 10, f), 10u);
  // Closing flushes the ten buffered bytes; before that the size on disk could still read as 0.
  std::fclose(f);

  struct stat by_path {};
  ASSERT_EQ(stat(path.c_str(), &by_path), 0);
  EXPECT_TRUE(S_ISREG(by_path.st_mode));
  EXPECT_EQ(by_path.st_size, 10);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat by_fd {};
  ASSERT_EQ(fstat(fd, &by_fd), 0);
  close(fd);
  // Equal inode numbers show that the path and the descriptor led to the same file.
  EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
  EXPECT_EQ(by_fd.st_size, 10);
  struct stat folder {};
  ASSERT_EQ(stat(::testing::TempDir().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  std::remove(path.c_str());
  struct stat missing {};
  // Cleared so that the ENOENT checked below can only come from this stat call.
  errno = 0;
  EXPECT_EQ(stat(path.c_str(), &missing), -1);
  EXPECT_EQ(errno, ENOENT);
}

// ---- math ----

// The running C library's default versions are the reference; on the build
// machine they are the same code, elsewhere within an ulp.
TEST(GlibcBaseline, MathMatchesTheCLibrarysDefaultVersions) {
  void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libm, nullptr);
  using Unary = double (*)(double);
  using Binary = double (*)(double, double);
  using UnaryF = float (*)(float);
  using BinaryF = float (*)(float, float);
  struct Case {
    const char* name;
    Unary mine;
  };
  // volatile: the compiler must not work the values out itself.
  const Case unary[] = {
      {"exp", [](double x) { return std::exp(static_cast<volatile double&>(x)); }},
      {"exp2", [](double x) { return std::exp2(static_cast<volatile double&>(x)); }},
      {"log", [](double x) { return std::log(static_cast<volatile double&>(x)); }},
      {"log2", [](double x) { return std::log2(static_cast<volatile double&>(x)); }}};
  // 700 stays below the point near 709.8 where exp overflows a double, so no infinity enters the
  // subtraction below.
  const double inputs[] = {1e-300, 0.001, 0.5, 1.0, 2.0, 3.14159, 17.5, 700.0};
  for (const Case& c : unary) {
    auto ref = reinterpret_cast<Unary>(dlsym(libm, c.name));
    ASSERT_NE(ref, nullptr) << c.name;
    for (double x : inputs) {
      // Each input is also tried negated, which takes the logarithms outside their domain; there
      // both sides must give NaN, and a difference could not show that.
      for (double v : {x, -x}) {
        const double a = c.mine(v), b = ref(v);
        if (std::isnan(b)) {
          EXPECT_TRUE(std::isnan(a)) << c.name << "(" << v << ")";
        } else {
          // The tolerance is relative and just above 2^-52, about 2.22e-16. Where the reference is
          // 0, as for log(1), it shrinks to 0 and the result must be exact.
          EXPECT_LE(std::fabs(a - b), std::fabs(b) * 2.3e-16) << c.name << "(" << v << ")";
        }
      }
    }
  }
  auto pow_ref = reinterpret_cast<Binary>(dlsym(libm, "pow"));
  auto powf_ref = reinterpret_cast<BinaryF>(dlsym(libm, "powf"));
  auto exp2f_ref = reinterpret_cast<UnaryF>(dlsym(libm, "exp2f"));
  ASSERT_TRUE(pow_ref && powf_ref && exp2f_ref);
  for (double x : {0.5, 2.0, 10.0}) {
    for (double y : {-3.5, 0.25, 1.0 / 12.0, 8.0}) {
      const volatile double vx = x, vy = y;
      EXPECT_LE(std::fabs(std::pow(vx, vy) - pow_ref(x, y)), pow_ref(x, y) * 2.3e-16);
      // Float arguments select the float overloads, which are compared with powf and exp2f; the
      // tolerance of 1.2e-7 is just above 2^-23.
      const volatile float fx = static_cast<float>(x), fy = static_cast<float>(y);
      EXPECT_LE(std::fabs(std::pow(fx, fy) - powf_ref(fx, fy)), powf_ref(fx, fy) * 1.2e-7f);
      EXPECT_LE(std::fabs(std::exp2(fy) - exp2f_ref(fy)), exp2f_ref(fy) * 1.2e-7f);
    }
  }
  dlclose(libm);
}

}  // namespace
