#include "instrument/quorlix.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/output_guard.h"
#include "engine/render.h"
#include "instrument/instrument.h"
#include "instrument/loader.h"
#include "instrument/parameters.h"
#include "plugin/folder.h"

namespace quorlix {

namespace {

constexpr std::uint8_t kStateMarker[3] = {0x51, 0x56, 0x01};  // "QV", version 1

// Keeps the text before the last '/' or '\'; a text with neither stays.
std::string CutLastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> SampleFoldersFor(const std::string& pluginFolder) {
  std::vector<std::string> folders;
  // Beside the plug-ins folder, where users keep their own sounds.
  if (!pluginFolder.empty())
    folders.push_back(CutLastComponent(CutLastComponent(pluginFolder)) + "/Quorlix Samples");
  folders.push_back(mpc::ContentPathIn(pluginFolder, "Samples"));
  return folders;
}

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

  engine.library.sampleFolders = SampleFoldersFor(mpc::PluginFolder());

  try {
    StartEngine(engine);
  } catch (...) {
    StopEngine(engine);
    throw;
  }
}

Quorlix::~Quorlix() {
  // The loader uses everything else in the engine: stop it first.
  StopLoader(engine);
  StopEngine(engine);
}

void Quorlix::prepare(double rate, std::int32_t) {
  resetEngine();
  engine.voice.engineSampleRate = rate > 1000.0 ? rate : 44100.0;
}

void Quorlix::reset() { resetEngine(); }

void Quorlix::resetEngine() {
  for (int i = 0; i < kNumParameters; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const float cell = mpc::LoadCell(paramValues[index]);
    engine.params[i].store(denormalize(params[index], cell), std::memory_order_relaxed);
  }
  for (Voice& v : engine.voice.voices) v.active = false;
  engine.effects = EffectState{};
  engine.sequencer.sequencerRunning = false;
}

void Quorlix::process(const mpc::ProcessContext& context) {
  // A sample the loader found by name becomes the host-visible `sample`.
  const std::int32_t pending =
      engine.published.pendingSampleIndex.exchange(-1, std::memory_order_acq_rel);
  if (pending >= 0 && numParameters() > 1) {
    const mpc::ParameterInfo& info = params[kSample];
    const float normalised = std::clamp(normalize(info, static_cast<float>(pending)), 0.0f, 1.0f);
    mpc::StoreCell(paramValues[kSample], normalised);
    parameterChanged(kSample, denormalize(info, normalised));
  }

  std::int32_t numEvents = 0;
  if (context.events && context.numEvents > 0)
    numEvents = std::min(context.numEvents, kMaxBlockEvents);
  for (std::int32_t i = 0; i < numEvents; ++i) {
    const mpc::MidiShortEvent& in = context.events[i];
    eventBuffer[i] = EventEntry{in.frameOffset, in.data[0], in.data[1], in.data[2]};
  }

  HostTime hostTime;
  hostTime.isPlaying = context.hasTimeInfo && context.isPlaying;
  hostTime.tempoValid = context.hasTimeInfo && context.tempoValid;
  hostTime.ppqValid = context.hasTimeInfo && context.ppqValid;
  hostTime.tempo = context.tempo;
  hostTime.ppqPosition = context.ppqPosition;

  float* left = nullptr;
  float* right = nullptr;
  if (context.outputs && context.numOutputs >= 1) {
    left = context.outputs[0];
    right = context.numOutputs >= 2 && context.outputs[1] ? context.outputs[1] : left;
  }
  std::int32_t numFrames = context.numFrames > 0 ? context.numFrames : 0;
  if (!left) {
    // Nowhere to render: still take part in the hand-off, with an empty block.
    numFrames = 0;
    static float nowhere[1];
    left = right = nowhere;
  }
  if (numFrames > 0) {
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(numFrames));
    if (right != left) std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(numFrames));
  }
  renderBlock(engine, left, right, numFrames, eventBuffer, numEvents, hostTime);

  bool nonFinite = GuardOutput(left, numFrames);
  if (right != left) nonFinite = GuardOutput(right, numFrames) || nonFinite;
  if (nonFinite) {
    // Something upstream ran away; its state would keep feeding the next
    // blocks, so the effect chain starts afresh.
    engine.effects = EffectState{};
  }
}

void Quorlix::parameterChanged(std::int32_t index, float plainValue) {
  if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kNumParameters))
    engine.params[index].store(plainValue, std::memory_order_relaxed);
}

void Quorlix::saveExtraState(std::vector<std::uint8_t>& out) {
  // The sample that plays next: a state saved right after a load names the
  // sample it asked for, even before the loader has taken it.
  std::string current, chosenPath;
  currentSample(current, chosenPath);
  out.insert(out.end(), kStateMarker, kStateMarker + 3);
  out.insert(out.end(), current.begin(), current.end());
}

void Quorlix::loadExtraState(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 3 || std::memcmp(data, kStateMarker, 3) != 0) return;
  requestSampleName(std::string(reinterpret_cast<const char*>(data) + 3, size - 3));
}

}  // namespace quorlix

namespace mpc {
Plugin* CreatePlugin() { return new quorlix::Quorlix(); }
}  // namespace mpc
