// quorlix::Sample: one decoded stereo sample and its analysis results.
// Filled once (demo builder or WAV reader), analysed once, then shared
// read-only; never written after it is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorlix {

// An allocator whose resize() leaves floats uninitialised: the decoder and
// the demo builder write every frame, so zero-filling 32 s of audio first
// would only cost page faults twice.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FloatSeq = std::vector<float, DefaultInitAllocator<float>>;

struct Sample {
  std::string name;
  std::string path;
  double sampleRate = 44100.0;
  FloatSeq left;
  FloatSeq right;
  std::vector<std::uint32_t> onsets;
  std::vector<float> onsetStrengths;
  float tempo = 0.0f;
  std::int32_t key = -1;
  bool minor = false;

  std::size_t frames() const { return left.size(); }

  // The analysis fills onsets, onsetStrengths, tempo, key and minor
  // (Analyse, analysis/analysis.h) and the engine cuts a sample into slices
  // (computeSlices, engine/slice_map.h): both sit above the library, so they
  // are declared where they are defined.
};

using SamplePtr = std::shared_ptr<const Sample>;

// Fills a fresh sample with the synthesized two-bar "Demo Loop 92".
void MakeDemoLoop(Sample& sample);

inline constexpr const char* kDemoLoopName = "Demo Loop 92";

}  // namespace quorlix
