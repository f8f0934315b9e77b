// The render loop with 16 voices sounding at 48 kHz: a mix of forward,
// reversed and looping voices, some in their attack, some released, all
// playing the demo loop (44.1 kHz, so every voice interpolates).
//
//   render_bench                      Google Benchmark figures
//   render_bench --fixed PART BLOCKS SIZE
//       renders BLOCKS blocks of SIZE frames with PART (block: renderBlock,
//       voices: renderVoices, frames: RenderVoicesReference) and prints the
//       voice frames, for instruction counts, e.g.
//   valgrind --tool=callgrind --toggle-collect='quorlix::renderVoices(*' (one line with the next)
//            render_bench --fixed voices 400 128
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/slice_map.h"
#include "instrument/parameters.h"
#include "library/sample.h"

namespace {

using namespace quorlix;

constexpr double kRate = 48000.0;

struct VoicePlan {
  std::int32_t slice;
  PlayMode playMode;  // one-shot or loop
  bool reverse;
  float attack;       // seconds
  bool release;       // released right after its start
  std::int64_t life;  // frames before it is started again
};

// 16 voices: 6 forward, 4 reversed, 4 looping, 2 released; 4 of them in a
// long attack that is started over every half second.
using enum PlayMode;
constexpr VoicePlan kPlans[16] = {
    {0, kOneShot, false, 0.0005f, false, 1 << 30}, {1, kOneShot, false, 0.0005f, false, 1 << 30},
    {2, kOneShot, false, 0.5f, false, 24000},      {3, kOneShot, false, 0.0005f, false, 1 << 30},
    {4, kOneShot, false, 0.0005f, false, 1 << 30}, {5, kOneShot, false, 0.5f, false, 24000},
    {6, kOneShot, true, 0.0005f, false, 1 << 30},  {7, kOneShot, true, 0.0005f, false, 1 << 30},
    {8, kOneShot, true, 0.5f, false, 24000},       {9, kOneShot, true, 0.0005f, false, 1 << 30},
    {10, kLoop, false, 0.0005f, false, 1 << 30},   {11, kLoop, false, 0.5f, false, 24000},
    {12, kLoop, true, 0.0005f, false, 1 << 30},    {13, kLoop, false, 0.0005f, false, 1 << 30},
    {14, kOneShot, false, 0.0005f, true, 1 << 30}, {15, kLoop, true, 0.0005f, true, 1 << 30},
};

struct Scene {
  Scene() {
    auto demo = std::make_shared<Sample>();
    MakeDemoLoop(*demo);
    map.sample = demo;
    const auto frames = static_cast<std::uint32_t>(demo->frames());
    for (std::uint32_t i = 0; i < 16; ++i)
      map.starts.push_back(static_cast<std::uint32_t>(std::uint64_t{i} * frames / 16));
    for (std::uint32_t i = 0; i < 16; ++i)
      map.ends.push_back(i + 1 < 16 ? map.starts[i + 1] : frames);
    engine.voice.engineSampleRate = kRate;
    engine.handoff.currentMap.store(&map);
    // Every stage of the effects chain on.
    engine.params[kRelease].store(3000.0f);
    engine.params[kFiltType].store(1.0f);
    engine.params[kCutoff].store(5000.0f);
    engine.params[kReso].store(40.0f);
    engine.params[kDrive].store(30.0f);
    engine.params[kCrush].store(1.0f);
    engine.params[kLofi].store(1.0f);
    engine.params[kVolume].store(-3.0f);
    for (int v = 0; v < 16; ++v) start(v);
  }
  void start(int v) {
    const VoicePlan& plan = kPlans[v];
    startVoice(engine, map, plan.slice, 36 + v, false, plan.playMode, Choke::kPoly, plan.reverse,
               demoRate(), plan.attack, 0.8f);
    slot[v] = findNewest();
    if (plan.release) engine.voice.voices[slot[v]].released = true;
    age[v] = 0;
  }
  double demoRate() const { return map.sample->sampleRate / kRate; }
  int findNewest() const {
    int best = 0;
    for (int i = 1; i < 16; ++i)
      if (engine.voice.voices[i].startOrder > engine.voice.voices[best].startOrder) best = i;
    return best;
  }
  // Restarts voices that ended or are due; returns the voices now sounding.
  int keepSounding(std::int32_t frames) {
    for (int v = 0; v < 16; ++v) {
      age[v] += frames;
      if (!engine.voice.voices[slot[v]].active || age[v] >= kPlans[v].life) {
        engine.voice.voices[slot[v]].active = false;
        start(v);
      }
    }
    int active = 0;
    for (const Voice& voice : engine.voice.voices) active += voice.active;
    return active;
  }

  SliceMap map;
  Engine engine{ParameterDefaults()};
  int slot[16] = {};
  std::int64_t age[16] = {};
};

enum class Part { kBlock, kVoices, kReference, kEffects };

void Render(Scene& scene, Part part, std::vector<float>& left, std::vector<float>& right,
            std::int32_t frames) {
  std::memset(left.data(), 0, sizeof(float) * static_cast<std::size_t>(frames));
  std::memset(right.data(), 0, sizeof(float) * static_cast<std::size_t>(frames));
  const float release = 3.0f;
  switch (part) {
    case Part::kBlock:
      renderBlock(scene.engine, left.data(), right.data(), frames, nullptr, 0, HostTime{});
      break;
    case Part::kVoices:
      renderVoices(scene.engine, left.data(), right.data(), 0, frames, &scene.map, release);
      break;
    case Part::kReference:
      RenderVoicesReference(scene.engine, left.data(), right.data(), 0, frames, &scene.map,
                            release);
      break;
    case Part::kEffects:
      applyEffects(scene.engine, left.data(), right.data(), frames);
      break;
  }
}

void Run(benchmark::State& state, Part part) {
  const auto frames = static_cast<std::int32_t>(state.range(0));
  Scene scene;
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  double voiceFrames = 0, audioFrames = 0;
  for (auto _ : state) {
    voiceFrames += scene.keepSounding(frames) * static_cast<double>(frames);
    audioFrames += frames;
    Render(scene, part, left, right, frames);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.counters["s_per_voice_frame"] =
      benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime_factor"] =
      benchmark::Counter(audioFrames / kRate, benchmark::Counter::kIsRate);
  state.counters["voices"] = voiceFrames / audioFrames;
}

void BM_RenderBlock(benchmark::State& state) { Run(state, Part::kBlock); }
void BM_RenderVoices(benchmark::State& state) { Run(state, Part::kVoices); }
void BM_RenderVoicesFrameLoop(benchmark::State& state) { Run(state, Part::kReference); }
// The effects chain alone, over silence, for the share of renderBlock it takes.
void BM_EffectsChain(benchmark::State& state) { Run(state, Part::kEffects); }

BENCHMARK(BM_RenderBlock)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(BM_RenderVoices)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(BM_RenderVoicesFrameLoop)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(BM_EffectsChain)->Arg(32)->Arg(128)->Arg(512);

// A fixed amount of work per case, for instruction counts.
int Fixed(const char* which, int blocks, std::int32_t frames) {
  Part part;
  if (std::strcmp(which, "block") == 0)
    part = Part::kBlock;
  else if (std::strcmp(which, "voices") == 0)
    part = Part::kVoices;
  else if (std::strcmp(which, "frames") == 0)
    part = Part::kReference;
  else
    return 2;
  {
    Scene scene;
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    double voiceFrames = 0;
    for (int b = 0; b < blocks; ++b) {
      voiceFrames += scene.keepSounding(frames) * static_cast<double>(frames);
      Render(scene, part, left, right, frames);
    }
    static const char* const kNames[] = {"renderBlock", "renderVoices", "RenderVoicesReference"};
    std::printf("%s: %d blocks of %d frames, %.0f voice frames\n", kNames[static_cast<int>(part)],
                blocks, frames, voiceFrames);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--fixed") == 0)
    return Fixed(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
