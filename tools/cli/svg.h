// The slice map picture: waveform, onsets, slice boundaries with their
// numbers and keys, tempo and key.
#pragma once

#include <string>

#include "engine/slice_map.h"
#include "library/sample.h"
#include "tools/cli/text.h"

namespace qxcli {

struct Drawing {
  const quorlix::Sample& sample;
  const quorlix::SliceMap& map;
  std::string modeLabel;
  int basenote;
};

// A standalone SVG document.
std::string MakeSvg(const Drawing& drawing);
// The key that plays slice i in bank A, -1 past 127.
inline int KeyFor(int basenote, int slice) {
  return basenote + slice <= 127 ? basenote + slice : -1;
}

}  // namespace qxcli
