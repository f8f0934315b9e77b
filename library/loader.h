// The per-instance loader thread and the lock-free slice-map hand-off.
//
// Threads: [main] the host's main thread (construction, destruction),
// [loader] the instance's loader thread, [audio] the host's audio thread.
//
// Hand-off: the loader publishes a finished, immutable SliceMap by exchanging
// it into currentMap. The audio thread loads currentMap at each block start,
// reports it in mapInUse and counts finished blocks in blockCounter. A
// replaced map goes to retiredMaps with the counter value at its retirement;
// the loader frees it once it is not the map in use and two blocks have
// finished since. The counter increment and the map load are sequentially
// consistent with the loader's exchange and counter read, so a block that
// starts after the first of those two increments cannot load the old map.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/engine.h"

namespace quorlix {

// The loader's memory between passes.
struct LoaderState {
  std::int32_t loadedValue = 0;  // the demo loop, installed by engine start, counts as loaded
  std::int32_t lastChopMode = -1;
  float lastSens = -1.0f;
  float lastBpm = -1.0f;
  // When set, a file load gives up soon after this turns false (the
  // thread's loaderRunning), so tear-down need not wait for it.
  const std::atomic<bool>* keepGoing = nullptr;
};

void StartEngine(Engine& engine);     // [main] construction, after sampleFolders is set
void StopEngine(Engine& engine);      // [main] destruction, after processing stopped
void LoaderMain(Engine& engine);      // [loader] thread body
void CollectRetired(Engine& engine);  // [loader]

// [main] The first half of StartEngine: scans the folders, takes the shared
// demo loop (built and analysed by the process's first instance) and
// installs its first slice map. No thread.
void InstallFirstSample(Engine& engine);
// [loader] One pass of the loader without its pause: takes a name request,
// loads a newly selected sample, re-slices when needed, frees what is safe.
// Returns true when it published a new map.
bool LoaderPass(Engine& engine, LoaderState& state);
// [main] Clears loaderRunning, wakes the loader from its pause and joins it.
void StopLoader(Engine& engine);

// Audio side of the hand-off, once per block. [audio]
// Start of block: picks up the newest map, cuts all voices when it holds a
// different sample, and reports the map in use.
SliceMap* AcquireBlockMap(Engine& engine);
// End of block, after all output was written.
void FinishBlock(Engine& engine);

}  // namespace quorlix
