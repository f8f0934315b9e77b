// The LV2 plug-in's port layout and URIs, shared by the Turtle generator,
// the LV2 boundary and the LV2 test drivers, so the three cannot disagree.
#pragma once

#include <cstdint>

#include "shell/capacities.h"

namespace qxlv2 {

inline constexpr const char* kPluginUri = "urn:korvath:quorlix";
// The file parameter a host's file chooser writes (patch:writable, atom:Path).
inline constexpr const char* kSampleFileUri = "urn:korvath:quorlix#sampleFile";
// State keys: every parameter under kStatePrefix + its id, and the sample.
inline constexpr const char* kStatePrefix = "urn:korvath:quorlix#";
inline constexpr const char* kStateSampleName = "urn:korvath:quorlix#sampleName";
inline constexpr const char* kStateSamplePath = "urn:korvath:quorlix#samplePath";

inline constexpr const char* kBinaryName = "Quorlix.so";
inline constexpr const char* kTurtleName = "Quorlix.ttl";

enum Port : std::uint32_t {
  kControlPort = 0,  // atom:Sequence in: MIDI, time:Position, patch messages
  kNotifyPort = 1,   // atom:Sequence out: patch:Set replies
  kLeftPort = 2,
  kRightPort = 3,
  kFirstParameterPort = 4,  // then one input control port per parameter, table order
  kSlicesPort = kFirstParameterPort + quorlix::kNumParameters,
  kTempoPort,
  kKeyPort,
  kPortCount
};

}  // namespace qxlv2
