// Sample::Analyse() on a 32-second stereo 44.1 kHz sample and on the demo
// loop (analysed in every instance's construction), plus the two transforms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/fft.h"
#include "library/sample.h"

namespace {

// 32 s of chords over a noise-and-kick groove at 120 BPM, both channels differing.
quorlix::Sample MakeLongSample() {
  quorlix::Sample s;
  const std::size_t n = 32 * 44100;
  s.left.assign(n, 0.0f);
  s.right.assign(n, 0.0f);
  std::uint32_t seed = 7;
  const double notes[3] = {220.0, 277.18, 329.63};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    // Time since the last beat, restarting every 0.5 s. Both envelopes below decay from it: 0.1 s
    // in, the noise is down to exp(-3), about 0.05, and the 55 Hz tone to exp(-0.8), about 0.45.
    const double beat = std::fmod(t, 0.5);
    // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so every run analyses the same
    // samples.
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 24 bits, 0 to 16777215; dividing by 2^23 and subtracting 1 maps them to
    // [-1, 1).
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    double v = 0.3 * noise * std::exp(-30.0 * beat) +
               0.5 * std::sin(2 * M_PI * 55.0 * t) * std::exp(-8.0 * beat);
    for (double f : notes) v += 0.1 * std::sin(2 * M_PI * f * t);
    // v stays within 0.3 + 0.5 + 3 * 0.1 = 1.1, so the left channel stays within 0.55 and the
    // right within 0.495 + 0.05 = 0.545.
    s.left[i] = static_cast<float>(0.5 * v);
    s.right[i] = static_cast<float>(0.45 * v + 0.05 * noise);
  }
  return s;
}

// Analyse() replaces its results, so one sample serves every iteration.
void BM_AnalyseLong(benchmark::State& state) {
  quorlix::Sample s = MakeLongSample();
  for (auto _ : state) {
    Analyse(s);
    benchmark::DoNotOptimize(s.tempo);
  }
}
BENCHMARK(BM_AnalyseLong)->Unit(benchmark::kMillisecond);

void BM_AnalyseDemoLoop(benchmark::State& state) {
  quorlix::Sample s;
  quorlix::MakeDemoLoop(s);
  for (auto _ : state) {
    Analyse(s);
    benchmark::DoNotOptimize(s.tempo);
  }
}
BENCHMARK(BM_AnalyseDemoLoop)->Unit(benchmark::kMillisecond);

void BM_MakeAndAnalyseDemoLoop(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop so that building and destroying the sample are timed with its
    // analysis.
    quorlix::Sample s;
    quorlix::MakeDemoLoop(s);
    Analyse(s);
    benchmark::DoNotOptimize(s.tempo);
  }
}
BENCHMARK(BM_MakeAndAnalyseDemoLoop)->Unit(benchmark::kMillisecond);

void BM_Magnitudes(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<float> window(n);
  quorlix::analysis::HannWindow(n, window.data());
  const quorlix::RealFft fft(n, window.data());
  // For n = 1024 the work buffer holds 1024 + 48 floats and mag 513 bins.
  std::vector<float> x(n), work(fft.workSize()), mag(n / 2 + 1);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
  for (auto _ : state) {
    fft.magnitudes(x.data(), work.data(), mag.data());
    benchmark::DoNotOptimize(mag.data());
  }
}
// RealFft needs powers of two from 16 to 2^20; both sizes are also at least 64, so they use its
// scatter tables.
BENCHMARK(BM_Magnitudes)->Arg(1024)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
