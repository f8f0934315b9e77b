// The instrument's answers to the base's sample and status access: the
// library's current sample under its lock, the loader's path mailbox, and
// the live analysis values of the slice map the audio thread plays.
#include <mutex>

#include "engine/slice_map.h"
#include "instrument/quorlix.h"

namespace quorlix {

void Quorlix::currentSample(std::string& sampleName, std::string& chosenPath) {
  std::lock_guard<std::mutex> guard(engine.library.lock);
  sampleName = engine.library.currentName;
  chosenPath = engine.library.chosenPath;
}

void Quorlix::requestSampleName(const std::string& sampleName) {
  std::lock_guard<std::mutex> guard(engine.library.lock);
  engine.library.requestedName = sampleName;
}

bool Quorlix::requestSamplePath(const char* path, std::size_t length) {
  return engine.samples.pathRequest.post(path, length);
}

void Quorlix::liveStatus(mpc::LiveStatus& status) {
  // lastMap is the audio thread's own; the loader keeps it and its sample
  // alive, so the values shown are those of what is playing.
  const SliceMap* map = engine.voice.lastMap;
  status.mapIdentity = map;
  if (!map || !map->sample) {
    status.sliceCount = engine.published.sliceCount.load(std::memory_order_relaxed);
    status.tempo = engine.published.detectedTempo.load(std::memory_order_relaxed);
    status.key = engine.published.detectedKey.load(std::memory_order_relaxed);
    status.samplePath = "";
    return;
  }
  const Sample& sample = *map->sample;
  status.sliceCount = map->count();
  status.tempo = sample.tempo;
  status.key = sample.key < 0 ? -1 : sample.key + (sample.minor ? 12 : 0);
  status.samplePath = sample.path.c_str();
}

}  // namespace quorlix
