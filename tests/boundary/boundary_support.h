// What the boundary tests know of the plug-in from its published parameter
// table (typed from the table, not taken from the code under test), plus
// the MIDI events and sample selection they share.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "engine/params.h"
#include "tools/host/host.h"

namespace qxboundary {

// The indices are the engine's own leaf header (no link): one list for the
// plug-in and its tests.
using enum quorlix::Param;

// The host-side (normalised) value of a plain value. Linear parameters only:
// `attack` is skewed and `release` and `cutoff` are logarithmic.
inline float Normalised(int index, float plain) {
  struct Range {
    float min, max;
  };
  static constexpr Range kRanges[] = {
      {-36, 6}, {0, 127}, {0, 6}, {0, 100}, {0, 7},   {0, 127}, {-24, 24}, {0, 12},  {0, 2},
      {0, 1},   {0, 1},   {0, 0}, {0, 0},   {0, 100}, {0, 3},   {0, 0},    {0, 100}, {0, 100},
      {0, 5},   {0, 5},   {0, 7}, {1, 99},  {0, 127}, {50, 75}, {0, 200},
  };
  static_assert(std::size(kRanges) == quorlix::kNumParameters);
  const Range r = kRanges[index];
  return r.max > r.min ? (plain - r.min) / (r.max - r.min) : 0.0f;
}

struct Event {
  std::int64_t frame;
  std::uint8_t status, data1, data2;
};
inline Event NoteOn(std::int64_t frame, int note, int velocity = 127) {
  return {frame, 0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)};
}
inline Event NoteOff(std::int64_t frame, int note) {
  return {frame, 0x80, static_cast<std::uint8_t>(note), 0};
}
inline Event Control(std::int64_t frame, int controller) {
  return {frame, 0xB0, static_cast<std::uint8_t>(controller), 0};
}

// Loads the built plug-in, sets the rate and block size and resumes it.
inline bool StartPlugin(qxhost::Host& host, int sampleRate, int blockSize, std::string* error) {
  if (!host.load(QX_PLUGIN_PATH, error)) return false;
  host.setSampleRate(sampleRate);
  host.setBlockSize(blockSize);
  host.resume();
  return true;
}

// Steps `sample` through its values until its text names `name`; returns
// that value, or -1 when no value shows it.
inline int SelectSampleNamed(qxhost::Host& host, const std::string& name) {
  for (int v = 1; v <= 127; ++v) {
    host.setParameter(kSample, Normalised(kSample, static_cast<float>(v)));
    if (host.paramDisplay(kSample) == name) return v;
  }
  return -1;
}

}  // namespace qxboundary
