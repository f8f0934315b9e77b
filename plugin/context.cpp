// The base's operations for boundaries that are not the VST one: a block
// run from a context the boundary filled, and the sample and status access
// whose defaults say "nothing to report".
#include <cstring>

#include "plugin/flush_to_zero.h"
#include "plugin/plugin.h"

namespace mpc {

void Plugin::currentSample(std::string& sampleName, std::string& chosenPath) {
  sampleName.clear();
  chosenPath.clear();
}
void Plugin::requestSampleName(const std::string&) {}
bool Plugin::requestSamplePath(const char*, std::size_t) { return false; }
void Plugin::liveStatus(LiveStatus& status) { status = LiveStatus(); }

void Plugin::processContext(const ProcessContext& context) {
  ScopedFlushToZero ftz;
  const std::int32_t numFrames = context.numFrames > 0 ? context.numFrames : 0;
  if (!prepared) {
    prepare(sampleRate, blockSize > 0 ? blockSize : numFrames);
    prepared = true;
  }
  if (paramsDirty.exchange(false, std::memory_order_acq_rel)) reset();
  if (numFrames > blockSize) blockSize = numFrames;
  if (context.outputs)
    for (std::int32_t c = 0; c < context.numOutputs; ++c)
      if (float* out = context.outputs[c])
        std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(numFrames));
  midiOutCount = 0;
  process(context);
  midiOutCount = 0;
}

}  // namespace mpc
