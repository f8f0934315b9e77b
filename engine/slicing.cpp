// Slice maps: how one sample is cut into slices. Everything here runs on the
// loader thread (or during engine start) and may allocate freely.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/choices.h"
#include "engine/engine.h"
#include "engine/slice_map.h"

namespace quorlix {

namespace {

// Grid lengths in seconds at one beat per minute.
constexpr double kBeatSeconds = 60.0;
constexpr double kEighthSeconds = kBeatSeconds / 2.0;
constexpr double kBarSeconds = kBeatSeconds * 4.0;

void EqualPositions(std::uint32_t frames, std::uint32_t divisions,
                    std::vector<std::uint32_t>& out) {
  for (std::uint32_t i = 0; i < divisions; ++i)
    out.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * frames / divisions));
}

void TransientPositions(const Sample& sample, std::uint32_t frames, float sensitivity,
                        std::vector<std::uint32_t>& out) {
  const float threshold = 0.5f * std::pow(0.04f, sensitivity / 100.0f);
  // Onsets inside the first 30 ms would only make a sliver before them.
  const double floorFrames = sample.sampleRate * 0.03;
  const std::uint32_t minimum =
      floorFrames > 0.0 ? static_cast<std::uint32_t>(std::min(floorFrames, 4294967295.0)) : 0;
  const std::size_t count = std::min(sample.onsets.size(), sample.onsetStrengths.size());
  auto qualifies = [&](std::size_t j) {
    // An onset past the end would start a slice outside the audio.
    return sample.onsetStrengths[j] >= threshold && sample.onsets[j] > minimum &&
           sample.onsets[j] < frames;
  };

  out.push_back(0);
  for (std::size_t j = 0; j < count; ++j)
    if (qualifies(j)) out.push_back(sample.onsets[j]);
  if (out.size() <= static_cast<std::size_t>(kMaxTransientSlices)) return;

  std::vector<std::pair<float, std::uint32_t>> strongest;
  strongest.reserve(out.size());
  for (std::size_t j = 0; j < count; ++j)
    if (qualifies(j)) strongest.emplace_back(sample.onsetStrengths[j], sample.onsets[j]);
  std::stable_sort(strongest.begin(), strongest.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  out.assign(1, 0);
  for (std::size_t k = 0; k < static_cast<std::size_t>(kMaxTransientSlices - 1); ++k)
    out.push_back(strongest[k].second);
}

void GridPositions(const Sample& sample, std::uint32_t frames, double seconds, float tempo,
                   std::vector<std::uint32_t>& out) {
  const float beatsPerMinute = std::isnan(tempo) ? kMinTempo : std::max(tempo, kMinTempo);
  double length = seconds / static_cast<double>(beatsPerMinute) * sample.sampleRate;
  // A negative rate would walk the grid below zero; cut such a sample whole.
  if (length < 0.0) length = 0.0;
  const double limit = static_cast<double>(frames) - 0.25 * length;
  if (limit <= 0.0) return;
  // Accumulated, not k × length: the grid drifts exactly as the player's does.
  double position = 0.0;
  do {
    if (out.size() >= static_cast<std::size_t>(kMaxGridSlices)) break;
    out.push_back(static_cast<std::uint32_t>(position));
    position += length;
  } while (position < limit);
}

}  // namespace

void computeSlices(const Sample& sample, std::int32_t mode, SliceMap& map, float sensitivity,
                   float gridTempo) {
  const std::uint32_t frames = static_cast<std::uint32_t>(
      std::min<std::size_t>(sample.left.size(), std::numeric_limits<std::uint32_t>::max()));
  std::vector<std::uint32_t> points;
  points.reserve(kMaxGridSlices);

  // Values outside the list (never stored by the base) cut by bars.
  switch (ChoiceOr(mode, ChopMode::kBars)) {
    case ChopMode::kEqual16:
      EqualPositions(frames, 16, points);
      break;
    case ChopMode::kEqual32:
      EqualPositions(frames, 32, points);
      break;
    case ChopMode::kEqual8:
      EqualPositions(frames, 8, points);
      break;
    case ChopMode::kTransient:
      TransientPositions(sample, frames, sensitivity, points);
      break;
    case ChopMode::kQuarterBeat:
      GridPositions(sample, frames, kBeatSeconds, gridTempo, points);
      break;
    case ChopMode::kEighthBeat:
      GridPositions(sample, frames, kEighthSeconds, gridTempo, points);
      break;
    case ChopMode::kBars:
      GridPositions(sample, frames, kBarSeconds, gridTempo, points);
      break;
  }

  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.empty()) points.push_back(0);

  map.starts = points;
  map.ends.resize(points.size());
  for (std::size_t i = 0; i + 1 < points.size(); ++i) map.ends[i] = points[i + 1];
  map.ends.back() = frames;
}

SliceMap* makeSliceMap(const SamplePtr& sample, const SliceSettings& settings) {
  if (!sample) return nullptr;
  auto* map = new SliceMap;
  map->sample = sample;
  const float bpm = settings.bpm;
  float tempo = 120.0f;
  if (bpm >= kMinTempo)
    tempo = bpm;
  else if (sample->tempo > 0.0f)
    tempo = sample->tempo;
  map->tempo = tempo;

  computeSlices(*sample, settings.chopMode, *map, settings.sensitivity, tempo);
  return map;
}

}  // namespace quorlix
