/*
 * Frames one audio block: picks up the slice map, hands the output buffers to the effects, then
 * counts the block.
 */
#include "engine/render.h"

#include "engine/effects.h"
#include "library/loader.h"

namespace quorlix {

// Placeholders until the render loop lands.
BlockParams decodeBlockParams(const Engine&, const SliceMap*, const HostTime&) { return {}; }
void handleEvent(Engine&, const EventEntry&, const SliceMap*, const BlockParams&) {}
void startVoice(Engine&, const SliceMap&, std::int32_t, std::int32_t, bool, std::int32_t, bool, bool,
                double, float, float) {}
void renderVoices(Engine&, float*, float*, std::int32_t, std::int32_t, const SliceMap*, float) {}

void renderBlock(Engine& engine, float* left, float* right, std::int32_t numFrames,
                 const EventEntry*, std::int32_t, const HostTime&) {
  AcquireBlockMap(engine);
  applyEffects(engine, left, right, numFrames);
  // Must stay last: the loader deletes a map retired at count 7 only once the counter reaches 9
  // and mapInUse names another.
  FinishBlock(engine);
}

}  // namespace quorlix
