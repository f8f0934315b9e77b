// The flip sequencer. [audio] everything here.
#pragma once

#include <cstdint>

#include "engine/audio_engine.h"

namespace quorlix {

void StartSequencer(SequencerState& sequencer);                    // note-on of the flip note
void StopSequencer(SequencerState& sequencer, VoiceState& voice);  // note-off of the flip note

// Frame in [firstFrame, endFrame) of the next step, or -1.
std::int32_t nextStepFrame(AudioEngine& engine, std::int32_t firstFrame, std::int32_t endFrame,
                           const HostTime& hostTime, double tempo);

void fireStep(AudioEngine& engine, const SliceMap& map, FlipMode flipMode, bool reverse,
              double rate, float attackTime);

std::uint32_t lowbias32(std::uint32_t x);

}  // namespace quorlix
