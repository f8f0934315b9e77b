#include "engine/handoff.h"

namespace quorlix {

SliceMap* AcquireBlockMap(Handoff& handoff, VoiceState& voice) {
  SliceMap* map = handoff.currentMap.load(std::memory_order_seq_cst);
  if (map != voice.lastMap) {
    // lastMap is still reported in mapInUse here, so the loader keeps it alive.
    if (map && voice.lastMap && map->sample.get() != voice.lastMap->sample.get())
      for (Voice& v : voice.voices) v.active = false;
    voice.lastMap = map;
  }
  handoff.mapInUse.store(map, std::memory_order_release);
  return map;
}

void FinishBlock(Handoff& handoff) { handoff.blockCounter.fetch_add(1, std::memory_order_seq_cst); }

}  // namespace quorlix
