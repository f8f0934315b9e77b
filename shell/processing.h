// The VST boundary's two audio-thread calls, on the base's one block
// lifecycle. The record's callbacks use them; so do tests and benchmarks
// that hold a plug-in without a host.
#pragma once

#include <cstdint>

#include "plugin/plugin.h"

namespace vst {
struct VstEvents;
}  // namespace vst

namespace mpc {

// [audio] effProcessEvents: queues each MIDI event of the list for the next
// block; other event types, null entries and what is not one message are
// skipped, and what does not fit the queue is dropped.
void QueueEvents(Plugin& plugin, const vst::VstEvents* events);

// [audio] processReplacing: asks the host for its time, runs the base's
// block and sends the instrument's MIDI to the host. No frames: nothing.
void ProcessReplacing(Plugin& plugin, float** inputs, float** outputs, std::int32_t numFrames);

}  // namespace mpc
