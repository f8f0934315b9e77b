/*
 * Checks the counters themselves: allocations and locks made under a scope must show up, while
 * work on an unmarked thread, or plain arithmetic under a scope, must leave the total at zero.
 */
#include "tests/realtime/interpose.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Interpose, SeesAllocationsAndLocksOfTheMarkedThread) {
  EXPECT_TRUE(qxrt::InterposersActive());
  qxrt::ResetCounts();
  std::mutex mutex;
  {
    qxrt::AudioThreadScope scope;
    // The volatile pointers keep the compiler from dropping the new/delete pair, which it may
    // otherwise do. The vector object and its buffer account for two of each.
    auto* volatile vec = new std::vector<int>(100);
    delete vec;
    void* volatile p = std::calloc(4, 8);
    p = std::realloc(p, 64);
    std::free(p);
    { std::lock_guard<std::mutex> guard(mutex); }
  }
  const qxrt::CallCounts c = qxrt::Counts();
  EXPECT_GE(c.news, 2u);
  EXPECT_GE(c.deletes, 2u);
  EXPECT_GE(c.mallocs, 2u);
  EXPECT_GE(c.frees, 1u);
  EXPECT_GE(c.mutexLocks, 1u);
}

TEST(Interpose, IgnoresUnmarkedThreadsAndCountsNothingForPlainWork) {
  qxrt::ResetCounts();
  std::thread other([] {
    std::string s(1000, 'x');
    std::mutex m;
    std::lock_guard<std::mutex> g(m);
  });
  other.join();
  volatile double sum = 0;
  {
    qxrt::AudioThreadScope scope;
    for (int i = 0; i < 1000; ++i) sum = sum + i * 0.5;
  }
  EXPECT_EQ(qxrt::Counts().total(), 0u);
}

}  // namespace
