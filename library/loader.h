// The per-instance loader thread and the lock-free slice-map hand-off.
#pragma once

#include "engine/engine.h"

namespace quorlix {

void StartEngine(Engine& engine);   // [main] construction, after sampleFolders is set
void StopEngine(Engine& engine);    // [main] destruction
void LoaderMain(Engine& engine);    // [loader] thread body
void CollectRetired(Engine& engine);  // [loader]

// Audio side of the hand-off, once per block. [audio]
// Start of block: picks up the newest map, cuts all voices when it holds a
// different sample, and reports the map in use.
SliceMap* AcquireBlockMap(Engine& engine);
// End of block, after all output was written.
void FinishBlock(Engine& engine);

}  // namespace quorlix
