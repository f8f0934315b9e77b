#pragma once

#include <cstdint>
#include <vector>

#include "library/sample.h"

namespace quorlix {

struct Engine;

// The immutable slicing of one sample. Built on the loader thread, then
// published to the audio thread and never written again.
struct SliceMap {
  SamplePtr sample;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
  float tempo = 120.0f;

  std::int32_t count() const { return static_cast<std::int32_t>(starts.size()); }
};

// [loader] Cuts `sample` with the engine's current chopmode, sens and bpm and
// publishes sliceCount, detectedTempo and detectedKey. Does not publish the map.
SliceMap* makeSliceMap(Engine& engine, const SamplePtr& sample);

}  // namespace quorlix
