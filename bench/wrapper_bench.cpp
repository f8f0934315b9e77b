// The processing wrapper's own cost per 128-frame block: queueing the
// host's events, sorting and clamping them, the time-info request, clearing
// the outputs and the flush-to-zero switch, around an instrument that does
// nothing.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "plugin/plugin.h"
#include "shell/processing.h"
#include "shell/vst2.h"

namespace {

// Stands in for a real instrument: process only passes the event count to DoNotOptimize and leaves
// the output buffers alone, so the time measured belongs to the wrapper around it.
class Idle final : public mpc::Plugin {
 public:
  Idle() {
    isInstrument = true;
    numOutputs = 2;
  }
  void process(const mpc::ProcessContext& context) override {
    benchmark::DoNotOptimize(context.numEvents);
  }
};

vst::VstTimeInfo gTime{};

// Answers the time request with the address of the shared gTime, so the benchmark fills that in
// before the first block; opcodes other than time and version get 0.
std::intptr_t TimeOnlyHost(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                           float) {
  if (opcode == vst::audioMasterGetTime) return reinterpret_cast<std::intptr_t>(&gTime);
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

constexpr int kFrames = 128;

void BM_WrapperBlock(benchmark::State& state) {
  const int numEvents = static_cast<int>(state.range(0));
  Idle plugin;
  vst::AEffect record{};
  plugin.effect = &record;
  plugin.hostCallback = &TimeOnlyHost;
  gTime.tempo = 120.0;
  gTime.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid;

  // Offsets in strictly falling order: the insertion sort's worst case.
  std::vector<vst::VstMidiEvent> midi(static_cast<std::size_t>(numEvents));
  for (int i = 0; i < numEvents; ++i) {
    vst::VstMidiEvent& m = midi[static_cast<std::size_t>(i)];
    m = vst::VstMidiEvent{};
    m.type = vst::kVstMidiType;
    m.byteSize = sizeof m;
    // With 64 events the offsets run 63, 62, ... 0; with 1024 they start at 1023, so those of 128
    // and above lie past the block's last frame.
    m.deltaFrames = numEvents - 1 - i;
    m.midiData[0] = static_cast<char>(0x90);
    m.midiData[1] = static_cast<char>(i & 127);
    m.midiData[2] = 100;
  }
  // The event list ends in an array of pointers, so its storage is counted in pointer-sized words:
  // the header, one slot per event and two spare. Building it from void* also gives it pointer
  // alignment.
  const std::size_t words = offsetof(vst::VstEvents, events) / sizeof(void*);
  std::vector<void*> storage(words + static_cast<std::size_t>(numEvents) + 2, nullptr);
  auto* list = reinterpret_cast<vst::VstEvents*>(storage.data());
  list->numEvents = numEvents;
  for (int i = 0; i < numEvents; ++i)
    list->events[i] = reinterpret_cast<vst::VstEvent*>(&midi[static_cast<std::size_t>(i)]);

  std::vector<float> left(kFrames), right(kFrames);
  float* outputs[] = {left.data(), right.data()};
  mpc::ProcessReplacing(plugin, nullptr, outputs, kFrames);  // prepare outside the loop

  for (auto _ : state) {
    // At 0 events queueing is skipped, which leaves the bare block cost as a baseline.
    if (numEvents > 0) mpc::QueueEvents(plugin, list);
    mpc::ProcessReplacing(plugin, nullptr, outputs, kFrames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * numEvents);
  state.counters["events"] = numEvents;
}

BENCHMARK(BM_WrapperBlock)->Arg(0)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
