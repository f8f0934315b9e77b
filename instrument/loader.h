// The per-instance loader thread and the loader side of the slice-map
// hand-off (the audio side is engine/handoff.h).
//
// Thread tags as in common/threads.h.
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
#include "engine/handoff.h"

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

void StartEngine(Engine& engine);       // [main] construction, after sampleFolders is set
void StopEngine(Engine& engine);        // [main] destruction, after processing stopped
void LoaderMain(Engine& engine);        // [loader] thread body
void CollectRetired(Handoff& handoff);  // [loader]

// The demo loop, synthesized and analysed once per process on first use and
// shared read-only by every instance: it is the same audio every time. The
// process keeps its own reference until exit, and each holder keeps the
// sample alive for as long as it uses it.
SamplePtr SharedDemoLoop();

// [loader] Cuts `sample` with the engine's chopmode, sens and bpm and
// publishes sliceCount, detectedTempo and detectedKey. Does not publish the map.
SliceMap* SliceAndPublish(Engine& engine, const SamplePtr& sample);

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

}  // namespace quorlix
