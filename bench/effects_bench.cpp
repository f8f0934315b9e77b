// The effects chain per block of 512 stereo frames at 48 kHz.
//
//   build/bench/effects_bench --benchmark_counters_tabular=true
//
// Instructions per frame come from callgrind, e.g.
//   valgrind --tool=callgrind --callgrind-out-file=cg.out (on one line with the next)
//     build/bench/effects_bench --benchmark_filter='AllStages|Scalar' --benchmark_min_time=0.01
//   callgrind_annotate --inclusive=yes cg.out | grep -E 'applyEffects|ScalarChain'
// and divide by the frames processed (the `frames` counter).
//
// The denormal pair runs a filter at full resonance over silence right after
// a loud block, for five seconds of blocks per iteration, against the same
// filter on a signal. Both run with denormals flushed the way the processing
// wrapper flushes them; the third variant shows what the flush saves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/effects.h"
#include "engine/engine.h"
#include "instrument/parameters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

using quorlix::Engine;
using quorlix::ParameterDefaults;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// The same control-register change as the processing wrapper makes.
class FlushToZero {
 public:
#if defined(__aarch64__)
  FlushToZero() {
    asm volatile("mrs %0, fpcr" : "=r"(saved_));
    const std::uint64_t on = saved_ | (std::uint64_t{1} << 24);
    asm volatile("msr fpcr, %0" : : "r"(on));
  }
  ~FlushToZero() { asm volatile("msr fpcr, %0" : : "r"(saved_)); }

 private:
  std::uint64_t saved_;
#elif defined(__arm__) && defined(__ARM_FP)
  FlushToZero() {
    asm volatile("vmrs %0, fpscr" : "=r"(saved_));
    const std::uint32_t on = saved_ | (std::uint32_t{1} << 24);
    asm volatile("vmsr fpscr, %0" : : "r"(on));
  }
  ~FlushToZero() { asm volatile("vmsr fpscr, %0" : : "r"(saved_)); }

 private:
  std::uint32_t saved_;
#elif defined(__x86_64__) || defined(__i386__)
  FlushToZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8000u | 0x0040u); }
  ~FlushToZero() { _mm_setcsr(saved_); }

 private:
  unsigned int saved_;
#endif
};

std::unique_ptr<Engine> MakeEngine() {
  auto engine = std::make_unique<Engine>(ParameterDefaults());
  engine->voice.engineSampleRate = kRate;
  return engine;
}

// Every stage on: high-pass (the output with the most arithmetic), drive,
// 8 bit, 26 kHz hold, -3 dB.
void AllStagesOn(Engine& e) {
  e.params[quorlix::kFiltType] = 2.0f;
  e.params[quorlix::kCutoff] = 900.0f;
  e.params[quorlix::kReso] = 60.0f;
  e.params[quorlix::kDrive] = 40.0f;
  e.params[quorlix::kCrush] = 3.0f;
  e.params[quorlix::kLofi] = 1.0f;
  e.params[quorlix::kVolume] = -3.0f;
}

std::vector<float> Signal(double freq, double amplitude) {
  std::vector<float> x(kBlock);
  for (int i = 0; i < kBlock; ++i)
    x[static_cast<std::size_t>(i)] =
        static_cast<float>(amplitude * std::sin(6.283185307179586 * freq * i / kRate));
  return x;
}

void AddFrames(benchmark::State& state, std::int64_t framesPerIteration) {
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(state.iterations() * framesPerIteration));
  state.counters["ns/frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * framesPerIteration),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations() * framesPerIteration) / kRate,
                         benchmark::Counter::kIsRate);
}

// lofi 1 is the 26 kHz hold (at 48 kHz a new value on 54 % of the frames,
// and the frames that repeat the held pair skip the stages before it);
// lofi 0 runs filter, drive and crusher on every frame. glide 1 moves the
// volume every block, so the one-pole glide runs on every frame; with
// glide 0 it has settled and the chain leaves it out.
void BM_EffectsAllStages(benchmark::State& state) {
  FlushToZero ftz;
  auto engine = MakeEngine();
  AllStagesOn(*engine);
  engine->params[quorlix::kLofi] = static_cast<float>(state.range(0));
  const bool glide = state.range(1) != 0;
  bool low = false;
  const std::vector<float> sourceL = Signal(220, 0.6), sourceR = Signal(331, 0.5);
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    std::memcpy(left.data(), sourceL.data(), sizeof(float) * kBlock);
    std::memcpy(right.data(), sourceR.data(), sizeof(float) * kBlock);
    if (glide) {
      low = !low;
      engine->params[quorlix::kVolume] = low ? -9.0f : -3.0f;
    }
    quorlix::applyEffects(*engine, left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  AddFrames(state, kBlock);
}
BENCHMARK(BM_EffectsAllStages)->ArgNames({"lofi", "glide"})->ArgsProduct({{1, 0}, {1, 0}});

// The chain with its stages off: the volume glide only.
void BM_EffectsNeutral(benchmark::State& state) {
  FlushToZero ftz;
  auto engine = MakeEngine();
  const std::vector<float> sourceL = Signal(220, 0.6), sourceR = Signal(331, 0.5);
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    std::memcpy(left.data(), sourceL.data(), sizeof(float) * kBlock);
    std::memcpy(right.data(), sourceR.data(), sizeof(float) * kBlock);
    quorlix::applyEffects(*engine, left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
  }
  AddFrames(state, kBlock);
}
BENCHMARK(BM_EffectsNeutral);

// For comparison: the chain written straightforwardly, one channel after
// the other per frame, stage switches tested per frame, state in members.
struct ScalarChain {
  float s[4] = {0, 0, 0, 0};
  float held[2] = {0, 0};
  double phase = 1.0;
  float gain = -1.0f;

  __attribute__((noinline)) void process(const Engine& e, float* left, float* right, int n) {
    const float g0 = std::pow(10.0f, e.param(quorlix::kVolume) / 20.0f);
    if (gain < 0) gain = g0;
    const float fc =
        std::min(std::max(e.param(quorlix::kCutoff), 20.0f), static_cast<float>(0.45 * kRate));
    const float g = std::tan(3.14159265f * fc / static_cast<float>(kRate));
    const int crush = static_cast<int>(std::lround(e.param(quorlix::kCrush)));
    static const int bits[6] = {0, 12, 10, 8, 6, 4};
    const float q = crush >= 1 ? std::exp2(static_cast<float>(bits[crush] - 1)) : 0.0f;
    const int lofi = static_cast<int>(std::lround(e.param(quorlix::kLofi)));
    static const double rates[6] = {0, 26000, 22050, 16000, 11025, 8000};
    const double h = lofi >= 1 ? rates[lofi] / kRate : 2.0;
    const int type = static_cast<int>(std::lround(e.param(quorlix::kFiltType)));
    const float k = 2.0f - 1.9f * e.param(quorlix::kReso) / 100.0f;
    const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    const float d = e.param(quorlix::kDrive) / 100.0f;
    const float D = 1.0f + 8.0f * d, M = 1.0f / (0.6f + 0.4f * D);
    for (int f = 0; f < n; ++f) {
      float y[2] = {left[f], right[f]};
      for (int c = 0; c < 2; ++c) {
        float x = y[c];
        if (type >= 1) {
          const float v3 = x - s[2 * c + 1];
          const float band = a1 * s[2 * c] + a2 * v3;
          const float low = s[2 * c + 1] + a2 * s[2 * c] + a3 * v3;
          s[2 * c] = 2 * band - s[2 * c];
          s[2 * c + 1] = 2 * low - s[2 * c + 1];
          x = type == 1 ? low : type == 2 ? x - k * band - low : band;
        }
        if (d > 0.001f) {
          float t = std::min(std::max(x * D, -3.0f), 3.0f);
          x = t * (27 + t * t) / (27 + 9 * t * t) * M;
        }
        if (q > 0) x = std::round(x * q) / q;
        y[c] = x;
      }
      if (lofi >= 1) {
        phase += h;
        if (phase >= 1) {
          phase -= std::floor(phase);
          held[0] = y[0];
          held[1] = y[1];
        } else {
          y[0] = held[0];
          y[1] = held[1];
        }
      }
      gain += (g0 - gain) * quorlix::kGainGlide;
      left[f] = y[0] * gain;
      right[f] = y[1] * gain;
    }
  }
};

void BM_ScalarChainAllStages(benchmark::State& state) {
  FlushToZero ftz;
  auto engine = MakeEngine();
  AllStagesOn(*engine);
  ScalarChain chain;
  const std::vector<float> sourceL = Signal(220, 0.6), sourceR = Signal(331, 0.5);
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    std::memcpy(left.data(), sourceL.data(), sizeof(float) * kBlock);
    std::memcpy(right.data(), sourceR.data(), sizeof(float) * kBlock);
    chain.process(*engine, left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
  }
  AddFrames(state, kBlock);
}
BENCHMARK(BM_ScalarChainAllStages);

// A low-pass at full resonance, rung by one loud block and then left on
// silence for five seconds (469 blocks), or kept on a quiet signal.
constexpr int kDecayBlocks = 469;

void ResonantLowPass(Engine& e) {
  e.params[quorlix::kFiltType] = 1.0f;
  e.params[quorlix::kCutoff] = 200.0f;
  e.params[quorlix::kReso] = 100.0f;
}

template <bool kSilence, bool kFlush>
void BM_ResonantDecay(benchmark::State& state) {
  auto engine = MakeEngine();
  ResonantLowPass(*engine);
  const std::vector<float> loud = Signal(200, 0.9);
  const std::vector<float> quiet = Signal(200, 1e-3);
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    std::unique_ptr<FlushToZero> ftz;
    if (kFlush) ftz = std::make_unique<FlushToZero>();
    std::memcpy(left.data(), loud.data(), sizeof(float) * kBlock);
    std::memcpy(right.data(), loud.data(), sizeof(float) * kBlock);
    quorlix::applyEffects(*engine, left.data(), right.data(), kBlock);
    for (int b = 0; b < kDecayBlocks; ++b) {
      if (kSilence) {
        std::memset(left.data(), 0, sizeof(float) * kBlock);
        std::memset(right.data(), 0, sizeof(float) * kBlock);
      } else {
        std::memcpy(left.data(), quiet.data(), sizeof(float) * kBlock);
        std::memcpy(right.data(), quiet.data(), sizeof(float) * kBlock);
      }
      quorlix::applyEffects(*engine, left.data(), right.data(), kBlock);
      benchmark::DoNotOptimize(left.data());
    }
  }
  state.counters["ns/block"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (kDecayBlocks + 1)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["subnormal states"] =
      static_cast<double>(std::fpclassify(engine->effects.filterState[0]) == FP_SUBNORMAL);
}
BENCHMARK_TEMPLATE(BM_ResonantDecay, false, true)->Name("BM_ResonantDecay/signal/flushed");
BENCHMARK_TEMPLATE(BM_ResonantDecay, true, true)->Name("BM_ResonantDecay/silence/flushed");
BENCHMARK_TEMPLATE(BM_ResonantDecay, true, false)->Name("BM_ResonantDecay/silence/unflushed");

}  // namespace

BENCHMARK_MAIN();
