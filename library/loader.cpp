/*
 * Brackets an audio block with an atomic load of the current map and a finished-block count.
 */
#include "library/loader.h"

namespace quorlix {

// Placeholders until the loader lands.
void StartEngine(Engine&) {}
void StopEngine(Engine&) {}
void LoaderMain(Engine&) {}
void CollectRetired(Engine&) {}
SliceMap* AcquireBlockMap(Engine& engine) { return engine.currentMap.load(std::memory_order_acquire); }
// Release order keeps the block's earlier reads and writes ahead of the count.
void FinishBlock(Engine& engine) { engine.blockCounter.fetch_add(1, std::memory_order_release); }

}  // namespace quorlix
