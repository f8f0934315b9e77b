// The audio side of the lock-free slice-map hand-off; the loader side
// (publish and collect) is in instrument/loader.h, which describes the whole
// protocol.
#pragma once

#include "engine/audio_engine.h"

namespace quorlix {

// Audio side of the hand-off, once per block. [audio]
// Start of block: picks up the newest map, cuts all voices when it holds a
// different sample, and reports the map in use.
SliceMap* AcquireBlockMap(Handoff& handoff, VoiceState& voice);
// End of block, after all output was written.
void FinishBlock(Handoff& handoff);

}  // namespace quorlix
