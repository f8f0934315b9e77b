/*
 * Holds the expected parameter descriptors as one constant table, handed out by reference.
 */
#include "tests/support/parameter_rows.h"

namespace qxtest {

// The table is built on the first call and lives until exit, so callers may keep the reference. A
// row's position is its parameter's index (volume 0, sample 1, chopmode 2), so a row inserted in
// the middle shifts those after it. In a choice row, min is 0, max is the number of names less
// one, and the default is an index into the names: chopmode has 7 names and max 6, and choke's
// default 1 means Mono. Other kinds leave the list empty, even the bool. The two log rows, release
// and cutoff, start above zero, where a logarithm is defined.
const std::vector<ParameterRow>& PublishedParameters() {
  // clang-format off
  static const std::vector<ParameterRow> rows = {
      {"volume", "Volume", "float", "dB", -36, 6, 0, 1, false, 1, {}},
      {"sample", "Sample", "int", "", 0, 127, 0, 1, false, 0, {}},
      {"chopmode", "Chop Mode", "choice", "", 0, 6, 0, 1, false, 2,
       {"16 Equal", "32 Equal", "8 Equal", "Transient", "1/4 Beat", "1/8 Beat", "Bars"}},
      {"sens", "Sensitivity", "float", "%", 0, 100, 50, 1, false, 0, {}},
      {"bank", "Bank", "choice", "", 0, 7, 0, 1, false, 2, {"A", "B", "C", "D", "E", "F", "G", "H"}},
      {"basenote", "Base Note", "int", "", 0, 127, 36, 1, false, 0, {}},
      {"pitch", "Pitch", "float", "st", -24, 24, 0, 1, false, 1, {}},
      {"keylock", "Key Lock", "choice", "", 0, 12, 0, 1, false, 2,
       {"Off", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
      {"playmode", "Play Mode", "choice", "", 0, 2, 0, 1, false, 2, {"One-shot", "Gate", "Loop"}},
      {"choke", "Choke", "choice", "", 0, 1, 1, 1, false, 2, {"Poly", "Mono"}},
      {"reverse", "Reverse", "bool", "", 0, 1, 0, 1, false, 2, {}},
      {"attack", "Attack", "float", "ms", 0, 500, 0, 0.4f, false, 0, {}},
      {"release", "Release", "float", "ms", 5, 3000, 60, 1, true, 0, {}},
      {"velsens", "Vel Sens", "float", "%", 0, 100, 60, 1, false, 0, {}},
      {"filttype", "Filter", "choice", "", 0, 3, 0, 1, false, 2,
       {"Off", "Low-pass", "High-pass", "Band-pass"}},
      {"cutoff", "Cutoff", "float", "Hz", 40, 18000, 18000, 1, true, 0, {}},
      {"reso", "Resonance", "float", "%", 0, 100, 10, 1, false, 0, {}},
      {"drive", "Drive", "float", "%", 0, 100, 0, 1, false, 0, {}},
      {"crush", "Bit Crush", "choice", "", 0, 5, 0, 1, false, 2,
       {"Off", "12 bit", "10 bit", "8 bit", "6 bit", "4 bit"}},
      {"lofi", "Lo-Fi Rate", "choice", "", 0, 5, 0, 1, false, 2,
       {"Off", "26 kHz", "22 kHz", "16 kHz", "11 kHz", "8 kHz"}},
      {"flip", "Flip", "choice", "", 0, 7, 0, 1, false, 2,
       {"Off", "Straight", "Reverse", "Shuffle", "Stutter", "Half-time", "Skip", "Random"}},
      {"flipseed", "Flip Seed", "int", "", 1, 99, 7, 1, false, 0, {}},
      {"flipnote", "Flip Note", "int", "", 0, 127, 24, 1, false, 0, {}},
      {"swing", "Swing", "float", "%", 50, 75, 50, 1, false, 0, {}},
      {"bpm", "BPM", "float", "", 0, 200, 0, 1, false, 1, {}},
  };
  // clang-format on
  return rows;
}

}  // namespace qxtest
