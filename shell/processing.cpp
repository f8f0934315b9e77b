// The VST side of the block: MIDI events in, the host's time info, the MIDI
// output path. The block itself is the base's (plugin/block.cpp). Everything
// here runs on the audio thread: no lock, no allocation, no system call.
#include "shell/processing.h"

#include <cmath>
#include <cstring>

#include "plugin/plugin.h"
#include "shell/vst2.h"

namespace mpc {
namespace {

constexpr std::size_t kMidiEventBytes = 32;
static_assert(sizeof(vst::VstMidiEvent) == kMidiEventBytes);
constexpr std::size_t kHeaderOffset = kMaxMidiEvents * kMidiEventBytes;
constexpr std::size_t kPointersOffset = kHeaderOffset + offsetof(vst::VstEvents, events);
static_assert(kPointersOffset + kMaxMidiEvents * sizeof(void*) <= sizeof(Plugin::hostEventBlock));
static_assert(kHeaderOffset % alignof(vst::VstEvents) == 0);

// Fills the context's transport from audioMasterGetTime; without a host or
// an answer the defaults stand (120 BPM, 4/4, nothing valid).
void ReadHostTime(const Plugin& plugin, ProcessContext& context) {
  if (!plugin.hostCallback || !plugin.effect) return;
  const std::intptr_t answer =
      plugin.hostCallback(plugin.effect, vst::audioMasterGetTime, 0,
                          vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                              vst::kVstCyclePosValid | vst::kVstTimeSigValid,
                          nullptr, 0.0f);
  // The host's answer is the time record's address in an integer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* time = reinterpret_cast<const vst::VstTimeInfo*>(answer);
  if (!time) return;
  const std::int32_t flags = time->flags;
  context.hasTimeInfo = true;
  context.isPlaying = (flags & vst::kVstTransportPlaying) != 0;
  context.isRecording = (flags & vst::kVstTransportRecording) != 0;
  context.isCycleActive = (flags & vst::kVstTransportCycleActive) != 0;
  context.tempoValid = (flags & vst::kVstTempoValid) != 0;
  if (context.tempoValid) context.tempo = time->tempo;
  context.ppqValid = (flags & vst::kVstPpqPosValid) != 0;
  if (context.ppqValid) context.ppqPosition = time->ppqPos;
  if (flags & vst::kVstBarsValid) context.barStartPosition = time->barStartPos;
  if (flags & vst::kVstCyclePosValid) {
    context.cycleStart = time->cycleStartPos;
    context.cycleEnd = time->cycleEndPos;
  }
  if (flags & vst::kVstTimeSigValid) {
    context.timeSigNumerator = time->timeSigNumerator;
    context.timeSigDenominator = time->timeSigDenominator;
  }
  context.samplePosition = time->samplePos;
}

// Hands the block's outgoing MIDI to the host from the object's own event
// block, when the plug-in says it sends MIDI.
void SendMidi(Plugin& plugin, const MidiShortEvent* events, std::int32_t count) {
  if (!plugin.hostCallback || !plugin.effect || !plugin.sendsMidi) return;
  unsigned char* block = plugin.hostEventBlock;
  for (std::int32_t i = 0; i < count; ++i) {
    vst::VstMidiEvent m;
    std::memset(&m, 0, sizeof m);
    m.type = vst::kVstMidiType;
    m.byteSize = static_cast<vst::VstInt32>(kMidiEventBytes);
    m.deltaFrames = events[i].frameOffset;
    for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(events[i].data[b]);
    unsigned char* record = block + static_cast<std::size_t>(i) * kMidiEventBytes;
    std::memcpy(record, &m, sizeof m);
    std::memcpy(block + kPointersOffset + static_cast<std::size_t>(i) * sizeof(void*), &record,
                sizeof record);
  }
  const vst::VstInt32 numEvents = count;
  const vst::VstIntPtr reserved = 0;
  std::memcpy(block + kHeaderOffset + offsetof(vst::VstEvents, numEvents), &numEvents,
              sizeof numEvents);
  std::memcpy(block + kHeaderOffset + offsetof(vst::VstEvents, reserved), &reserved,
              sizeof reserved);
  plugin.hostCallback(plugin.effect, vst::audioMasterProcessEvents, 0, 0, block + kHeaderOffset,
                      0.0f);
}

}  // namespace

void QueueEvents(Plugin& plugin, const vst::VstEvents* events) {
  if (!events || events->numEvents < 1) return;
  for (std::int32_t i = 0; i < events->numEvents; ++i) {
    const vst::VstEvent* event = events->events[i];
    if (!event || event->type != vst::kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
    std::uint8_t bytes[3];
    for (int b = 0; b < 3; ++b) bytes[b] = static_cast<std::uint8_t>(midi->midiData[b]);
    plugin.queueMidi(midi->deltaFrames, bytes, sizeof bytes);
  }
}

void ProcessReplacing(Plugin& plugin, float** inputs, float** outputs, std::int32_t numFrames) {
  if (numFrames <= 0) return;
  ProcessContext context;
  context.inputs = inputs;
  context.outputs = outputs;
  context.numFrames = numFrames;
  ReadHostTime(plugin, context);
  plugin.processBlock(context, &SendMidi);
}

}  // namespace mpc
