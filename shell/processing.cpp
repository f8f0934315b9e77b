// The processing wrapper between the host's real-time calls and the
// instrument's `process`: the MIDI queue, host time, output clearing and
// the MIDI output path. Everything here runs on the audio thread (resume
// excepted): no lock, no allocation, no system call.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/flush_to_zero.h"
#include "plugin/plugin.h"
#include "shell/vst2.h"

namespace mpc {
namespace {

// Meaningful bytes of a MIDI message, from its status byte.
std::uint8_t MessageLength(std::uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF2) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  return 1;
}

// Stable insertion sort of a[0, n): equal offsets keep their arrival order,
// and an event already in place costs one comparison.
void InsertionSort(MidiShortEvent* a, std::int32_t n) {
  for (std::int32_t i = 1; i < n; ++i) {
    const MidiShortEvent e = a[i];
    std::int32_t j = i - 1;
    while (j >= 0 && a[j].frameOffset > e.frameOffset) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = e;
  }
}

// Merges the sorted runs a[lo, mid) and a[mid, hi) into out[lo, hi), left
// run first on equal offsets.
void Merge(const MidiShortEvent* a, MidiShortEvent* out, std::int32_t lo, std::int32_t mid,
           std::int32_t hi) {
  std::int32_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) out[k++] = a[j].frameOffset < a[i].frameOffset ? a[j++] : a[i++];
  while (i < mid) out[k++] = a[i++];
  while (j < hi) out[k++] = a[j++];
}

// Stable sort by frame offset in fixed storage. Short or nearly ordered
// queues take the insertion sort; long disordered ones (up to 1024 events
// in falling order) are merged bottom-up through `scratch`, so the cost
// stays n log n instead of n squared.
void SortEvents(MidiShortEvent* queue, MidiShortEvent* scratch, std::int32_t n) {
  constexpr std::int32_t kRun = 16;
  std::int32_t disorder = 0;
  for (std::int32_t i = 1; i < n; ++i) disorder += queue[i].frameOffset < queue[i - 1].frameOffset;
  if (disorder == 0) return;
  if (n <= kRun || disorder <= 8) {
    InsertionSort(queue, n);
    return;
  }
  for (std::int32_t lo = 0; lo < n; lo += kRun) InsertionSort(queue + lo, std::min(kRun, n - lo));
  MidiShortEvent* from = queue;
  MidiShortEvent* to = scratch;
  for (std::int32_t width = kRun; width < n; width *= 2) {
    for (std::int32_t lo = 0; lo < n; lo += 2 * width) {
      const std::int32_t mid = std::min(lo + width, n);
      const std::int32_t hi = std::min(lo + 2 * width, n);
      Merge(from, to, lo, mid, hi);
    }
    MidiShortEvent* t = from;
    from = to;
    to = t;
  }
  if (from != queue) std::memcpy(queue, from, sizeof(MidiShortEvent) * static_cast<std::size_t>(n));
}

constexpr std::size_t kMidiEventBytes = 32;
static_assert(sizeof(vst::VstMidiEvent) == kMidiEventBytes);
constexpr std::size_t kHeaderOffset = kMaxMidiEvents * kMidiEventBytes;
constexpr std::size_t kPointersOffset = kHeaderOffset + offsetof(vst::VstEvents, events);
static_assert(kPointersOffset + kMaxMidiEvents * sizeof(void*) <= sizeof(Plugin::hostEventBlock));
static_assert(kHeaderOffset % alignof(vst::VstEvents) == 0);

}  // namespace

void Plugin::setParameterAndNotify(std::int32_t index, float plain) {
  if (index < 0 || index >= numParameters() || std::isnan(plain)) return;
  if (getParameterPlain(index) == plain) return;
  setParameterPlain(index, plain);
  if (hostCallback && effect)
    hostCallback(effect, vst::audioMasterAutomate, index, 0, nullptr,
                 LoadCell(paramValues[static_cast<std::size_t>(index)]));
}

void Plugin::queueEvents(const vst::VstEvents* events) {
  if (!events || events->numEvents < 1) return;
  for (std::int32_t i = 0; i < events->numEvents; ++i) {
    const vst::VstEvent* event = events->events[i];
    if (!event || event->type != vst::kVstMidiType) continue;
    // Full: this event and the rest of the call are dropped, never waited for.
    if (midiInCount >= kMaxMidiEvents) return;
    const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
    MidiShortEvent& queued = midiInQueue[midiInCount++];
    queued.frameOffset = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
    for (int b = 0; b < 3; ++b) queued.data[b] = static_cast<std::uint8_t>(midi->midiData[b]);
    queued.length = MessageLength(queued.data[0]);
  }
}

void Plugin::resume() {
  if (!prepared) {
    prepare(sampleRate, blockSize);
    prepared = true;
  }
  reset();
  midiInCount = 0;
}

void Plugin::processBlock(float** inputs, float** outputs, std::int32_t numFrames) {
  ScopedFlushToZero ftz;

  if (!prepared) {
    prepare(sampleRate, blockSize > 0 ? blockSize : numFrames);
    prepared = true;
  }
  if (paramsDirty.exchange(false, std::memory_order_acq_rel)) reset();
  if (numFrames > blockSize) blockSize = numFrames;

  SortEvents(midiInQueue, midiSortScratch, midiInCount);
  // Late events play on this block's last frame, never in the next block.
  for (std::int32_t i = 0; i < midiInCount; ++i)
    if (midiInQueue[i].frameOffset >= numFrames) midiInQueue[i].frameOffset = numFrames - 1;

  ProcessContext context;
  context.inputs = inputs;
  context.outputs = outputs;
  context.numInputs = numInputs;
  context.numOutputs = numOutputs;
  context.numFrames = numFrames;
  context.events = midiInQueue;
  context.numEvents = midiInCount;
  context.sampleRate = sampleRate;

  if (hostCallback && effect) {
    const std::intptr_t answer =
        hostCallback(effect, vst::audioMasterGetTime, 0,
                     vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                         vst::kVstCyclePosValid | vst::kVstTimeSigValid,
                     nullptr, 0.0f);
    // The host's answer is the time record's address in an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (const auto* time = reinterpret_cast<const vst::VstTimeInfo*>(answer)) {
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
  }

  if (outputs) {
    for (std::int32_t c = 0; c < numOutputs; ++c) {
      float* out = outputs[c];
      if (!out) continue;
      // In-place processing: the buffer still holds the host's input.
      bool inPlace = false;
      if (inputs)
        for (std::int32_t k = 0; k < numInputs && !inPlace; ++k) inPlace = inputs[k] == out;
      if (!inPlace) std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(numFrames));
    }
  }

  midiOutCount = 0;
  process(context);
  midiInCount = 0;

  // The instrument must stay within the queue; a count outside it sends at
  // most the queue's own capacity.
  std::int32_t outCount = midiOutCount;
  if (outCount > kMaxMidiEvents) outCount = kMaxMidiEvents;
  if (outCount > 0 && hostCallback && effect && sendsMidi) {
    for (std::int32_t i = 0; i < outCount; ++i) {
      vst::VstMidiEvent m;
      std::memset(&m, 0, sizeof m);
      m.type = vst::kVstMidiType;
      m.byteSize = static_cast<vst::VstInt32>(kMidiEventBytes);
      m.deltaFrames = midiOutQueue[i].frameOffset;
      for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(midiOutQueue[i].data[b]);
      unsigned char* record = hostEventBlock + static_cast<std::size_t>(i) * kMidiEventBytes;
      std::memcpy(record, &m, sizeof m);
      std::memcpy(hostEventBlock + kPointersOffset + static_cast<std::size_t>(i) * sizeof(void*),
                  &record, sizeof record);
    }
    const vst::VstInt32 count = outCount;
    const vst::VstIntPtr reserved = 0;
    std::memcpy(hostEventBlock + kHeaderOffset + offsetof(vst::VstEvents, numEvents), &count,
                sizeof count);
    std::memcpy(hostEventBlock + kHeaderOffset + offsetof(vst::VstEvents, reserved), &reserved,
                sizeof reserved);
    hostCallback(effect, vst::audioMasterProcessEvents, 0, 0, hostEventBlock + kHeaderOffset, 0.0f);
  }
  midiOutCount = 0;
}

}  // namespace mpc
