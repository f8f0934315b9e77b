// The effects chain over the block's mix. [audio]
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace quorlix {

// left and right may be the same buffer.
void applyEffects(Engine& engine, float* left, float* right, std::int32_t numFrames);

}  // namespace quorlix
