// The one verdict every real-time test gives: nothing was allocated, freed
// or locked while the thread was marked as the audio thread.
#pragma once

#include <gtest/gtest.h>

#include "tests/realtime/interpose.h"

namespace qxrt {

inline void ExpectNoAudioThreadCalls(const CallCounts& counts) {
  EXPECT_EQ(counts.news, 0u) << "operator new on the audio thread";
  EXPECT_EQ(counts.deletes, 0u) << "operator delete on the audio thread";
  EXPECT_EQ(counts.mallocs, 0u) << "malloc family on the audio thread";
  EXPECT_EQ(counts.frees, 0u) << "free on the audio thread";
  EXPECT_EQ(counts.mutexLocks, 0u) << "mutex lock on the audio thread";
  EXPECT_EQ(counts.condCalls, 0u) << "condition variable on the audio thread";
}

}  // namespace qxrt
