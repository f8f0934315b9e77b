// The instrument's answers to the base's sample and status access: the
// sample that plays next (a request still waiting, or the library's current
// sample under its lock), the loader's path mailbox, and the live analysis
// values of the slice map the audio thread plays.
#include <mutex>
#include <string>
#include <thread>

#include "engine/slice_map.h"
#include "instrument/quorlix.h"

namespace quorlix {

void Quorlix::currentSample(std::string& sampleName, std::string& chosenPath) {
  // What plays next: a file chosen by path that still waits is the newest
  // request (a name request withdraws it), then a name that waits, then a
  // chosen file being read, and only then what plays now. The empty path
  // loads as a missing file does, so it means the demo loop.
  const auto chosen = [&](const std::string& path) {
    sampleName = path.empty() ? std::string(kDemoLoopName) : BaseName(path);
    chosenPath = path;
  };
  std::string waiting;
  if (engine.samples.pathRequest.peek(waiting)) {
    chosen(waiting);
    return;
  }
  std::lock_guard<std::mutex> guard(engine.library.lock);
  if (!engine.library.requestedName.empty()) {
    sampleName = engine.library.requestedName;
    chosenPath.clear();
  } else if (engine.library.pathLoading) {
    chosen(engine.library.loadingPath);
  } else {
    sampleName = engine.library.currentName;
    chosenPath = engine.library.chosenPath;
  }
}

void Quorlix::requestSampleName(const std::string& sampleName) {
  // A name supersedes a chosen file still waiting. Withdrawing fails only
  // while a post is being written, which ends within a copy.
  while (!engine.samples.pathRequest.withdraw()) std::this_thread::yield();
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
