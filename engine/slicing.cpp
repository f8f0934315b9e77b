#include "engine/engine.h"
#include "engine/slice_map.h"

namespace quorlix {

// Placeholders until slicing lands.
void Sample::computeSlices(std::int32_t, SliceMap& map, float, float) const {
  map.starts.assign(1, 0);
  map.ends.assign(1, static_cast<std::uint32_t>(frames()));
}

SliceMap* makeSliceMap(Engine&, const SamplePtr& sample) {
  auto* map = new SliceMap;
  map->sample = sample;
  sample->computeSlices(0, *map, 50.0f, 120.0f);
  return map;
}

}  // namespace quorlix
