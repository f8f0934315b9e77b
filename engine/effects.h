// The effects chain over the block's mix. [audio]
#pragma once

#include <cstdint>

#include "engine/audio_engine.h"
#include "engine/choices.h"

namespace quorlix {

// Each frame the output gain moves this fraction of the way to the volume
// parameter's gain, so volume changes never click.
inline constexpr float kGainGlide = 0.002f;

// The drive stage's soft clipper y(27 + y²) / (27 + 9y²), a rational tanh
// that reaches ±1 with zero slope at ±3, where its input is clamped.
inline constexpr float kDriveClamp = 3.0f;
inline constexpr float kClipperConstant = 27.0f;
inline constexpr float kClipperSquareWeight = 9.0f;

// The crusher's rounding: from 2^23 up every float is an integer already,
// and below it adding 0.49999997 (the float just under a half, as bits) and
// truncating rounds halves away from zero.
inline constexpr float kFirstIntegralFloat = 8388608.0f;
inline constexpr std::uint32_t kJustUnderHalfBits = 0x3effffffu;

// What each filter type plays of the state-variable filter, given the
// frame's input x and the filter's band and low outputs: the one place the
// types are told apart, for both chains (RunChain in effects.cpp and in
// effects_neon.h), so a new type stops the build here for every target. The
// chains bring their own arithmetic for the high-pass, x − k·band − low.
template <FilterType kType, typename Pair, typename HighPass>
inline __attribute__((always_inline)) Pair FilterOutput(Pair x, Pair band, Pair low,
                                                        HighPass highPass) {
  switch (kType) {
    case FilterType::kOff:
      return x;
    case FilterType::kLowPass:
      return low;
    case FilterType::kHighPass:
      return highPass();
    case FilterType::kBandPass:
      return band;
  }
  return x;
}

}  // namespace quorlix

namespace quorlix {

// left and right may be the same buffer.
void applyEffects(AudioEngine& engine, float* left, float* right, std::int32_t numFrames);

}  // namespace quorlix
