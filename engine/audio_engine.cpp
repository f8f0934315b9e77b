/*
 * Fills the atomic parameter snapshot during construction.
 */
#include "engine/audio_engine.h"

namespace quorlix {

AudioEngine::AudioEngine(const float* defaults) {
  // Reads kNumParameters floats from defaults; the pointer isn't kept.
  for (int i = 0; i < kNumParameters; ++i) params[i].store(defaults[i], std::memory_order_relaxed);
}

}  // namespace quorlix
