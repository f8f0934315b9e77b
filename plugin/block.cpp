// The block lifecycle every boundary drives: rate and block size, resume
// and suspend, the MIDI queue and one host block. Everything but the
// setters, resume and suspend runs on the audio thread: no lock, no
// allocation, no system call.
#include <algorithm>
#include <cstring>

#include "plugin/flush_to_zero.h"
#include "plugin/plugin.h"

namespace mpc {
namespace {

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

// Zeroes every output the host gave, except one that is also an input: in
// place, the buffer still holds the host's input for the instrument.
void ClearOutputs(const ProcessContext& context) {
  if (!context.outputs) return;
  for (std::int32_t c = 0; c < context.numOutputs; ++c) {
    float* out = context.outputs[c];
    if (!out) continue;
    bool inPlace = false;
    if (context.inputs)
      for (std::int32_t k = 0; k < context.numInputs && !inPlace; ++k)
        inPlace = context.inputs[k] == out;
    if (!inPlace) std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(context.numFrames));
  }
}

}  // namespace

void Plugin::setSampleRate(double rate) {
  sampleRate = rate;
  prepared = false;
}

void Plugin::setBlockSize(std::int32_t maxFrames) {
  blockSize = maxFrames;
  prepared = false;
}

void Plugin::resume() {
  if (!prepared) {
    // The stored size as the host set it, even 0 or negative.
    prepare(sampleRate, blockSize);
    prepared = true;
  }
  reset();
  midiInCount = 0;
}

void Plugin::suspend() {}

void Plugin::noteBulkChange() { paramsDirty.store(true, std::memory_order_release); }

void Plugin::processBlock(ProcessContext& context, MidiSink sendMidi) {
  const std::int32_t numFrames = context.numFrames;
  if (numFrames <= 0) return;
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

  context.numInputs = numInputs;
  context.numOutputs = numOutputs;
  context.events = midiInQueue;
  context.numEvents = midiInCount;
  context.sampleRate = sampleRate;
  ClearOutputs(context);

  midiOutCount = 0;
  process(context);
  midiInCount = 0;

  // The instrument must stay within the queue; a count outside it sends at
  // most the queue's own capacity.
  const std::int32_t outCount = std::clamp(midiOutCount, 0, kMaxMidiEvents);
  if (outCount > 0 && sendMidi) sendMidi(*this, midiOutQueue, outCount);
  midiOutCount = 0;
}

}  // namespace mpc
