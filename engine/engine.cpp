#include "engine/engine.h"

namespace quorlix {

Engine::Engine() {
  const auto& table = ParameterTable();
  for (int i = 0; i < kNumParameters; ++i)
    params[i].store(table[static_cast<std::size_t>(i)].defaultValue, std::memory_order_relaxed);
}

}  // namespace quorlix
