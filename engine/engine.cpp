/*
 * Copies the caller's kNumParameters defaults into the atomic parameter slots.
 */
#include "engine/engine.h"

namespace quorlix {

Engine::Engine(const float* defaults) {
  for (int i = 0; i < kNumParameters; ++i) params[i].store(defaults[i], std::memory_order_relaxed);
}

}  // namespace quorlix
