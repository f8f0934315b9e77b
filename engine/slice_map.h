#pragma once

#include <cstdint>
#include <vector>

#include "library/sample.h"

namespace quorlix {

// The immutable slicing of one sample. Built on the loader thread, then
// published to the audio thread and never written again.
struct SliceMap {
  SamplePtr sample;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
  float tempo = 120.0f;

  std::int32_t count() const { return static_cast<std::int32_t>(starts.size()); }
};

// Fills map.starts and map.ends: `sample` cut by chop mode `mode` (a value of
// ChopMode; others cut by bars), onsets taken from `sensitivity` (0..100),
// grids at `gridTempo` BPM.
void computeSlices(const Sample& sample, std::int32_t mode, SliceMap& map, float sensitivity,
                   float gridTempo);

// The parameters a slicing depends on, as plain values.
struct SliceSettings {
  std::int32_t chopMode = 0;  // rounded `chopmode`
  float sensitivity = 50.0f;  // `sens`
  float bpm = 0.0f;           // `bpm`: below the automatic-tempo threshold the sample's own tempo
};

// [loader] Cuts `sample` with the given settings into a new map; null for no sample.
SliceMap* makeSliceMap(const SamplePtr& sample, const SliceSettings& settings);

}  // namespace quorlix
