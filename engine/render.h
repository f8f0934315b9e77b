// The render loop and the 16 voices. [audio] everything here.
#pragma once

#include <cstdint>

#include "engine/audio_engine.h"

namespace quorlix {

void renderBlock(AudioEngine& engine, float* left, float* right, std::int32_t numFrames,
                 const EventEntry* events, std::int32_t numEvents, const HostTime& hostTime);

// Decodes the snapshot into the per-block values (rate and tempo included).
BlockParams DecodeBlockParams(const AudioEngine& engine, const SliceMap* map,
                              const HostTime& hostTime);

void handleEvent(AudioEngine& engine, const EventEntry& event, const SliceMap* map,
                 const BlockParams& block);

void startVoice(AudioEngine& engine, const SliceMap& map, std::int32_t sliceIndex,
                std::int32_t note, bool fromSequencer, PlayMode playMode, Choke choke, bool reverse,
                double rate, float attackTime, float gain);

void renderVoices(AudioEngine& engine, float* left, float* right, std::int32_t firstFrame,
                  std::int32_t endFrame, const SliceMap* map, float releaseTime);

// The same mix computed one frame at a time, every test inside the frame
// loop: the plain statement of the algorithm that renderVoices must match
// (tests and benchmarks compare the two).
void RenderVoicesReference(AudioEngine& engine, float* left, float* right, std::int32_t firstFrame,
                           std::int32_t endFrame, const SliceMap* map, float releaseTime);

// Level below which a released voice stops; fade length at the end of a slice.
inline constexpr float kReleaseFloor = 0.0003f;
inline constexpr double kEndFadeSeconds = 0.003;

}  // namespace quorlix
