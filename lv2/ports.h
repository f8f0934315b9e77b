// The LV2 plug-in's port layout and URIs, shared by the Turtle generator,
// the LV2 boundary and the LV2 test drivers, so the three cannot disagree.
#pragma once

#include <cstdint>

#include "engine/params.h"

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

// Port indices.
inline constexpr std::uint32_t kControlPort = 0;  // atom:Sequence in: MIDI, time:Position, patch
inline constexpr std::uint32_t kNotifyPort = 1;   // atom:Sequence out: patch:Set replies
inline constexpr std::uint32_t kLeftPort = 2;
inline constexpr std::uint32_t kRightPort = 3;
// Then one input control port per parameter, in table order.
inline constexpr std::uint32_t kFirstParameterPort = 4;
inline constexpr std::uint32_t kSlicesPort = kFirstParameterPort + quorlix::kNumParameters;
inline constexpr std::uint32_t kTempoPort = kSlicesPort + 1;
inline constexpr std::uint32_t kKeyPort = kSlicesPort + 2;
inline constexpr std::uint32_t kPortCount = kSlicesPort + 3;

}  // namespace qxlv2
