// The Engine record: all of the instrument's sound, library and loader state.
//
// The audio thread's groups come first, from AudioEngine (engine/audio_engine.h);
// the library, samples, published values and loader thread follow. Every member
// the audio thread touches is a fixed-size array or a scalar, so the render
// path never allocates, locks or calls the system. Only the loader side
// (instrument/), tests and tools include this header. The per-member comments
// name which threads may touch a field, in the project's thread tags
// (common/threads.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/audio_engine.h"
#include "library/folders.h"
#include "library/path_request.h"
#include "library/sample.h"

namespace quorlix {

// [loader] The samples the loader holds, and the path mailbox it empties
// (posted from [any] thread through PathMailbox itself).
struct Samples {
  SamplePtr demoSample;
  SamplePtr currentSample;
  PathMailbox pathRequest;
};

// [shared] Values the loader publishes for the audio thread and the display.
struct Published {
  std::atomic<std::int32_t> pendingSampleIndex{-1};  // loader stores, audio exchanges
  std::atomic<std::int32_t> sliceCount{16};          // loader stores, display loads
  std::atomic<std::int32_t> detectedKey{-1};         // loader stores, display loads
  std::atomic<float> detectedTempo{0.0f};            // loader stores, display loads
};

// [main] The loader thread itself: started and stopped by the instance.
struct Loader {
  std::atomic<bool> loaderRunning{false};  // the thread loads it (acquire)
  std::thread loaderThread;
  std::condition_variable loaderWake;  // waits on library.lock; lets tear-down skip the pause
};

struct Engine : AudioEngine {
  explicit Engine(const float* defaults) : AudioEngine(defaults) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Library library;  // [loader] and [main] under library.lock (library/folders.h)
  Samples samples;
  Published published;
  Loader loader;
};

// The slicing settings in the engine's parameter snapshot.
inline SliceSettings SlicingSettings(const Engine& engine) {
  return SliceSettings{RoundParam(engine.param(kChopMode)), engine.param(kSens),
                       engine.param(kBpm)};
}

static_assert(std::atomic<std::int32_t>::is_always_lock_free);

}  // namespace quorlix
