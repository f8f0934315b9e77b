#include "instrument/quorlix.h"

#include <cstring>

#include "instrument/parameters.h"

namespace quorlix {

Quorlix::Quorlix() {
  name = "Quorlix";
  vendor = "KORVATH";
  uniqueId = 0x516B5672;  // 'QkVr'
  version = 2000;
  isInstrument = true;
  numInputs = 0;
  numOutputs = 2;
  receivesMidi = false;
  sendsMidi = false;
  sampleRate = 44100.0;
  blockSize = 128;
  for (const ParameterSpec& row : ParameterTable()) addParameter(MakeParameterInfo(row));
  // Sample folders and the engine start are added with the loader.
}

Quorlix::~Quorlix() = default;

void Quorlix::prepare(double rate, std::int32_t) {
  resetEngine();
  engine.engineSampleRate = rate > 1000.0 ? rate : 44100.0;
}

void Quorlix::reset() { resetEngine(); }

void Quorlix::resetEngine() {
  for (int i = 0; i < kNumParameters; ++i)
    engine.params[i].store(denormalize(params[static_cast<std::size_t>(i)], *paramValues[static_cast<std::size_t>(i)]),
                           std::memory_order_relaxed);
  for (Voice& v : engine.voices) v.active = false;
  engine.filterState[0] = engine.filterState[1] = engine.filterState[2] = engine.filterState[3] = 0.0f;
  engine.heldFrame[0] = engine.heldFrame[1] = 0.0f;
  engine.holdPhase = 1.0;
  engine.smoothedGain = -1.0f;
  engine.sequencerRunning = false;
}

void Quorlix::process(const mpc::ProcessContext& context) {
  // Silent until the render loop lands.
  if (context.numFrames <= 0 || !context.outputs) return;
  for (int c = 0; c < context.numOutputs; ++c)
    if (context.outputs[c])
      std::memset(context.outputs[c], 0, sizeof(float) * static_cast<std::size_t>(context.numFrames));
}

void Quorlix::parameterChanged(std::int32_t index, float plainValue) {
  if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kNumParameters))
    engine.params[index].store(plainValue, std::memory_order_relaxed);
}

void Quorlix::saveExtraState(std::vector<std::uint8_t>&) {}
void Quorlix::loadExtraState(const std::uint8_t*, std::size_t) {}
bool Quorlix::formatParameterValue(std::int32_t, std::string&, float) { return false; }

}  // namespace quorlix

namespace mpc {
Plugin* CreatePlugin() { return new quorlix::Quorlix(); }
}  // namespace mpc
