// effClose while the loader is busy with a 33 s, 384 kHz stereo file (the
// reader keeps 32 s of it): the close's own time, at moments spread over
// the read, the decode and the analysis. The argument is the delay in
// milliseconds from the selection to the close.
//
//   build/bench/bench/close_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "plugin/plugin.h"
#include "shell/entry.h"
#include "shell/vst2.h"
#include "tests/support/long_wav.h"
#include "tests/support/plugin_folder.h"

namespace {

void BM_CloseDuringLoad(benchmark::State& state) {
  const auto delay = std::chrono::milliseconds(state.range(0));
  double worst = 0.0, total = 0.0;
  for (auto _ : state) {
    vst::AEffect* effect = mpc::MakeEffect(mpc::CreatePlugin(), nullptr);
    effect->setParameter(effect, quorlix::kSample, 1.0f / 127.0f);
    std::this_thread::sleep_for(delay);
    const auto start = std::chrono::steady_clock::now();
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds * 1e3);
    total += seconds * 1e3;
  }
  state.counters["mean_ms"] = total / static_cast<double>(state.iterations());
  state.counters["max_ms"] = worst;
}
BENCHMARK(BM_CloseDuringLoad)
    ->Arg(0)
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(150)
    ->Arg(200)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  qxtest::WriteLongHighRateWav(qxtest::SampleFolder() + "/long.wav", 33);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
