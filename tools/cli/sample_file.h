// One sample file as the plug-in will see it: read by the plug-in's own
// reader (a pipe is read whole first and decoded from memory), with the
// reason when it is refused, and its slices in a chop mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/slice_map.h"
#include "library/sample.h"
#include "library/wav.h"

namespace qxcli {

struct SampleFile {
  std::string path;
  std::shared_ptr<quorlix::Sample> sample;  // null when refused
  std::string refusal;                      // why, when refused
  double sourceSeconds = 0.0;               // the whole file's length when known
  bool cut = false;                         // longer than the plug-in plays
  bool truncated = false;                   // its data chunk ends early
  int channels = 2;                         // in the file
  int bits = 32;                            // per sample in the file
  bool isFloat = true;
};

// Reads (and, when `analyse`, analyses) `path`; never throws for a bad file.
SampleFile LoadSampleFile(const std::string& path, bool analyse);
// The built-in demo loop, analysed when asked.
SampleFile DemoSample(bool analyse = true);

// The plug-in reader's verdict in words, with the numbers that failed.
std::string RefusalText(const quorlix::WavVerdict& verdict);

// The slice map the plug-in makes for `sample` with these settings.
std::unique_ptr<quorlix::SliceMap> MakeSliceMap(const std::shared_ptr<quorlix::Sample>& sample,
                                                int mode, double sens, double bpm);

// "C# minor", "none".
std::string KeyName(const quorlix::Sample& sample);
// The display name: longer than 24 bytes is cut to 23 and "~".
std::string DisplayName(const std::string& name);

inline constexpr double kPlayedSeconds = 32.0;

}  // namespace qxcli
