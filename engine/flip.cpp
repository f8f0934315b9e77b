/*
 * No step falls due here: nextStepFrame answers -1 whatever the range, tempo or host time, and the
 * other calls change no state.
 */
#include "engine/flip.h"

namespace quorlix {

// Placeholders until the sequencer lands.
void startSequencer(Engine&) {}
void stopSequencer(Engine&) {}
std::int32_t nextStepFrame(Engine&, std::int32_t, std::int32_t, const HostTime&, double) { return -1; }
void fireStep(Engine&, const SliceMap&, std::int32_t, bool, double, float) {}
std::uint32_t lowbias32(std::uint32_t x) { return x; }

}  // namespace quorlix
