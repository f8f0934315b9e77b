// Building the demo loop: part of every instance's construction.
#include <benchmark/benchmark.h>

#include "library/sample.h"

namespace {

void BM_MakeDemoLoop(benchmark::State& state) {
  for (auto _ : state) {
    quorlix::Sample sample;
    quorlix::MakeDemoLoop(sample);
    benchmark::DoNotOptimize(sample.left.data());
  }
}
BENCHMARK(BM_MakeDemoLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
