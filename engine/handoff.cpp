#include "engine/handoff.h"

namespace quorlix {

SliceMap* AcquireBlockMap(Engine& engine) {
  SliceMap* map = engine.currentMap.load(std::memory_order_seq_cst);
  if (map != engine.lastMap) {
    // lastMap is still reported in mapInUse here, so the loader keeps it alive.
    if (map && engine.lastMap && map->sample.get() != engine.lastMap->sample.get())
      for (Voice& voice : engine.voices) voice.active = false;
    engine.lastMap = map;
  }
  engine.mapInUse.store(map, std::memory_order_release);
  return map;
}

void FinishBlock(Engine& engine) { engine.blockCounter.fetch_add(1, std::memory_order_seq_cst); }

}  // namespace quorlix
