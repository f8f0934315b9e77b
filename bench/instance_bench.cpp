// Instance life-cycle figures: construction and destruction time, the time
// from a `sample` change to the new slice map being published for a 32 s
// stereo 24-bit file (with its parts: read and decode, analysis, slicing),
// and the heap an instance holds (the demo loop's audio is shared by all).
//
//   build/bench/instance_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "engine/slice_map.h"
#include "instrument/loader.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "library/wav.h"
#include "tests/support/plugin_folder.h"

namespace {

using quorlix::Quorlix;

void Put(std::FILE* f, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

// A 32 s stereo 24-bit file: a chord with a click on every beat at 96 BPM.
void WriteLongFile(const std::string& path) {
  const std::uint32_t rate = 44100, frames = 32 * rate, channels = 2, bytes = 3;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  const std::uint32_t dataSize = frames * channels * bytes;
  std::fputs("RIFF", f);
  Put(f, 36 + dataSize, 4);
  std::fputs("WAVEfmt ", f);
  Put(f, 16, 4);
  Put(f, 1, 2);
  Put(f, channels, 2);
  Put(f, rate, 4);
  Put(f, rate * channels * bytes, 4);
  Put(f, channels * bytes, 2);
  Put(f, 24, 2);
  std::fputs("data", f);
  Put(f, dataSize, 4);
  const double beat = 60.0 / 96.0 * rate;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double x = 0.2 * std::sin(6.2831853 * 220.0 * t) + 0.15 * std::sin(6.2831853 * 261.63 * t) +
               0.15 * std::sin(6.2831853 * 329.63 * t);
    const double since = std::fmod(static_cast<double>(i), beat);
    if (since < 200.0) x += 0.4 * (1.0 - since / 200.0) * ((i & 1) ? 1.0 : -1.0);
    for (std::uint32_t c = 0; c < channels; ++c) {
      const auto v = static_cast<std::int32_t>(std::lrint(x * (c ? 0.9 : 1.0) * 8388607.0));
      Put(f, static_cast<std::uint32_t>(v), 3);
    }
  }
  std::fclose(f);
}

// Two copies of the long file in the shared sample folder (see
// tests/support/plugin_folder.h), before any instance exists.
void PutSampleFiles() {
  WriteLongFile(qxtest::SampleFolder() + "/long a.wav");
  std::filesystem::copy_file(qxtest::SampleFolder() + "/long a.wav",
                             qxtest::SampleFolder() + "/long b.wav");
}

void BM_Construct(benchmark::State& state) {
  for (auto _ : state) {
    auto* plugin = new Quorlix();
    benchmark::DoNotOptimize(plugin);
    state.PauseTiming();
    delete plugin;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Destroy(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* plugin = new Quorlix();
    // Let the loader settle into its pause, the usual state at effClose.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    state.ResumeTiming();
    delete plugin;
  }
}
BENCHMARK(BM_Destroy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Destruction while the loader reads and analyses the 32 s file.
void BM_DestroyWhileLoading(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* plugin = new Quorlix();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    plugin->parameterChanged(quorlix::kSample, 1.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    state.ResumeTiming();
    delete plugin;
  }
}
BENCHMARK(BM_DestroyWhileLoading)->Unit(benchmark::kMillisecond)->UseRealTime();

// From setParameter to the block that first sees the new map: the loader's
// poll (up to 25 ms) plus read, decode, analysis and slicing.
void BM_SampleChangeToPublish(benchmark::State& state) {
  Quorlix plugin;
  float value = 1.0f;
  for (auto _ : state) {
    value = value == 1.0f ? 2.0f : 1.0f;  // alternate between the two copies
    const quorlix::SliceMap* before = plugin.engine.handoff.currentMap.load();
    plugin.parameterChanged(quorlix::kSample, value);
    const quorlix::SliceMap* now = before;
    while (now == before || now->sample->frames() != 32u * 44100u) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      now = plugin.engine.handoff.currentMap.load();
    }
    // Keep retired maps from piling up: the audio side moves on.
    quorlix::AcquireBlockMap(plugin.engine.handoff, plugin.engine.voice);
    quorlix::FinishBlock(plugin.engine.handoff);
    quorlix::FinishBlock(plugin.engine.handoff);
  }
}
BENCHMARK(BM_SampleChangeToPublish)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void BM_LoadParts(benchmark::State& state) {
  const std::string path = qxtest::SampleFolder() + "/long a.wav";
  double read = 0, analyse = 0, slice = 0;
  quorlix::Engine engine{quorlix::ParameterDefaults()};
  for (auto _ : state) {
    auto sample = std::make_shared<quorlix::Sample>();
    const auto t0 = std::chrono::steady_clock::now();
    if (!quorlix::ReadWavFile(path, *sample)) {
      state.SkipWithError("the WAV reader did not read the file");
      return;
    }
    const auto t1 = std::chrono::steady_clock::now();
    Analyse(*sample);
    const auto t2 = std::chrono::steady_clock::now();
    delete quorlix::SliceAndPublish(engine, sample);
    const auto t3 = std::chrono::steady_clock::now();
    read += std::chrono::duration<double, std::milli>(t1 - t0).count();
    analyse += std::chrono::duration<double, std::milli>(t2 - t1).count();
    slice += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = read / n;
  state.counters["analyse_ms"] = analyse / n;
  state.counters["slice_ms"] = slice / n;
}
BENCHMARK(BM_LoadParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Heap held per instance once it has settled with the demo loop. The loop's
// audio is shared by the process (built by an earlier benchmark's first
// instance, or by the first one here), so it is not part of any instance.
void BM_MemoryPerInstance(benchmark::State& state) {
  constexpr int kInstances = 16;
  double perInstance = 0.0, demoBytes = 0.0;
  for (auto _ : state) {
    quorlix::SharedDemoLoop();
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<Quorlix>> plugins;
    for (int i = 0; i < kInstances; ++i) plugins.push_back(std::make_unique<Quorlix>());
    // Each loader's first pass re-slices; let it run and free the start-up map.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (auto& p : plugins) {
      quorlix::AcquireBlockMap(p->engine.handoff, p->engine.voice);
      quorlix::FinishBlock(p->engine.handoff);
      quorlix::FinishBlock(p->engine.handoff);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::size_t after = mallinfo2().uordblks;
    const auto* map = plugins[0]->engine.handoff.currentMap.load();
    demoBytes = static_cast<double>(map->sample->left.capacity() + map->sample->right.capacity()) *
                sizeof(float);
    perInstance = (static_cast<double>(after) - static_cast<double>(before)) / kInstances;
  }
  state.counters["heap_per_instance_kB"] = perInstance / 1024.0;
  state.counters["demo_audio_kB"] = demoBytes / 1024.0;
  state.counters["object_kB"] = static_cast<double>(sizeof(Quorlix)) / 1024.0;
}
BENCHMARK(BM_MemoryPerInstance)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  PutSampleFiles();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
