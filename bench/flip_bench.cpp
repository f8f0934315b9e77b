// The flip sequencer's cost per block of 512 frames at 48 kHz and 120 BPM
// (a sixteenth every 6000 frames, so a step in about one block of twelve).
//
//   build/bench/flip_bench --benchmark_counters_tabular=true
//
// BM_StepSearch/* is the sequencer alone: the step search over each block,
// split where steps fall, and the step's voice start. BM_RenderBlock/* is
// the whole block with the sequencer off, free-running or host-synced; the
// difference includes rendering the sequencer's own voice. BM_RenderBlockBusy
// is the full load: 16 voices, the sequencer and every effect stage.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/effects.h"
#include "engine/engine.h"
#include "engine/flip.h"
#include "engine/render.h"
#include "engine/slice_map.h"
#include "instrument/parameters.h"
#include "library/sample.h"

namespace {

using namespace quorlix;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// Two seconds of noise at the engine's rate, cut into 16 equal slices.
std::unique_ptr<SliceMap> MakeMap() {
  auto sample = std::make_shared<Sample>();
  sample->sampleRate = kRate;
  const std::size_t frames = 96000;
  sample->left.resize(frames);
  sample->right.resize(frames);
  std::uint32_t r = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    r = r * 1664525u + 1013904223u;
    sample->left[i] = static_cast<float>(static_cast<std::int32_t>(r)) * 2e-10f;
    sample->right[i] = -sample->left[i];
  }
  auto map = std::make_unique<SliceMap>();
  map->sample = sample;
  for (std::uint32_t i = 0; i < 16; ++i) {
    map->starts.push_back(i * 6000);
    map->ends.push_back(i * 6000 + 6000);
  }
  map->tempo = 120.0f;
  return map;
}

HostTime Transport(bool playing) {
  HostTime t;
  t.isPlaying = playing;
  t.ppqValid = playing;
  t.tempoValid = true;
  t.tempo = 120.0;
  return t;
}

// The render loop's use of the sequencer, without events or voices.
void BM_StepSearch(benchmark::State& state) {
  const bool synced = state.range(0) != 0;
  const auto map = MakeMap();
  auto engine = std::make_unique<Engine>(ParameterDefaults());
  engine->voice.engineSampleRate = kRate;
  HostTime host = Transport(synced);
  StartSequencer(engine->sequencer);
  std::int64_t steps = 0;
  for (auto _ : state) {
    std::int32_t f = 0;
    while (f < kBlock) {
      std::int32_t g = kBlock;
      const std::int32_t i = nextStepFrame(*engine, f, g, host, 120.0);
      if (i >= 0 && i <= f) {
        fireStep(*engine, *map, FlipMode::kStraight, false, 1.0, 0.0005f);
        (synced ? engine->sequencer.lastHostStep : engine->sequencer.lastFreeStep) =
            engine->sequencer.stepIndex;
        ++steps;
        continue;
      }
      if (i > f) g = i;
      if (!synced) engine->sequencer.freePosition += 4.0 * (g - f) * 120.0 / 60.0 / kRate;
      f = g;
    }
    if (synced) host.ppqPosition += kBlock * 120.0 / 60.0 / kRate;
    benchmark::DoNotOptimize(engine->sequencer.stepIndex);
  }
  state.counters["steps/block"] =
      static_cast<double>(steps) / static_cast<double>(state.iterations());
  state.counters["ns/block"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StepSearch)->ArgName("synced")->Arg(0)->Arg(1);

// Whole blocks: flip mode 0 (no sequencer), or "Straight" started by its key.
void BM_RenderBlock(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));  // 0 off, 1 free-running, 2 host-synced
  const auto map = MakeMap();
  auto engine = std::make_unique<Engine>(ParameterDefaults());
  engine->voice.engineSampleRate = kRate;
  engine->handoff.currentMap.store(map.get());
  engine->params[kFlip] = mode == 0 ? 0.0f : 1.0f;
  engine->params[kPlayMode] = 1.0f;
  HostTime host = Transport(mode == 2);
  std::vector<float> left(kBlock), right(kBlock);
  const EventEntry start{0, 0x90, 24, 100};
  renderBlock(*engine, left.data(), right.data(), kBlock, mode == 0 ? nullptr : &start,
              mode == 0 ? 0 : 1, host);
  for (auto _ : state) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    renderBlock(*engine, left.data(), right.data(), kBlock, nullptr, 0, host);
    if (mode == 2) host.ppqPosition += kBlock * 120.0 / 60.0 / kRate;
    benchmark::DoNotOptimize(left.data());
  }
  engine->handoff.currentMap.store(nullptr);
  engine->handoff.mapInUse.store(nullptr);
  engine->voice.lastMap = nullptr;
  state.counters["ns/block"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderBlock)->ArgName("flip")->Arg(0)->Arg(1)->Arg(2);

// The busy case: 15 looping key voices at a pitch that makes every read
// interpolate, the sequencer stepping in "Straight" on the 16th voice, and
// every stage of the effects chain on (volume gliding).
void BM_RenderBlockBusy(benchmark::State& state) {
  const auto map = MakeMap();
  auto engine = std::make_unique<Engine>(ParameterDefaults());
  engine->voice.engineSampleRate = kRate;
  engine->handoff.currentMap.store(map.get());
  engine->params[kFlip] = 1.0f;
  engine->params[kPitch] = 0.37f;
  engine->params[kFiltType] = 2.0f;
  engine->params[kCutoff] = 900.0f;
  engine->params[kReso] = 60.0f;
  engine->params[kDrive] = 40.0f;
  engine->params[kCrush] = 3.0f;
  engine->params[kLofi] = 1.0f;
  const double rate = std::exp2(0.37 / 12.0);
  for (int v = 0; v < 15; ++v)
    startVoice(*engine, *map, v, 40 + v, false, PlayMode::kLoop, Choke::kPoly, v % 3 == 0, rate,
               0.0005f, 0.5f);
  const HostTime host = Transport(false);
  std::vector<float> left(kBlock), right(kBlock);
  const EventEntry start{0, 0x90, 24, 100};
  renderBlock(*engine, left.data(), right.data(), kBlock, &start, 1, host);
  bool low = false;
  for (auto _ : state) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    low = !low;
    engine->params[kVolume] = low ? -6.0f : -3.0f;
    renderBlock(*engine, left.data(), right.data(), kBlock, nullptr, 0, host);
    benchmark::DoNotOptimize(left.data());
  }
  int active = 0;
  for (const Voice& v : engine->voice.voices) active += v.active;
  engine->handoff.currentMap.store(nullptr);
  engine->handoff.mapInUse.store(nullptr);
  engine->voice.lastMap = nullptr;
  state.counters["voices"] = active;
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderBlockBusy);

}  // namespace

BENCHMARK_MAIN();
