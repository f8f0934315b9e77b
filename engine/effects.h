// The effects chain over the block's mix. [audio]
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace quorlix {

// Each frame the output gain moves this fraction of the way to the volume
// parameter's gain, so volume changes never click.
inline constexpr float kGainGlide = 0.002f;

}  // namespace quorlix

namespace quorlix {

// left and right may be the same buffer.
void applyEffects(Engine& engine, float* left, float* right, std::int32_t numFrames);

}  // namespace quorlix
