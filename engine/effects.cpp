#include "engine/effects.h"

namespace quorlix {

// Placeholder until the effects chain lands.
void applyEffects(Engine&, float*, float*, std::int32_t) {}

}  // namespace quorlix
