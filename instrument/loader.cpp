#include "instrument/loader.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "analysis/analysis.h"
#include "engine/slice_map.h"
#include "library/folders.h"
#include "library/wav.h"

namespace quorlix {

namespace {

constexpr auto kPassPause = std::chrono::milliseconds(25);
constexpr float kResliceThreshold = 0.01f;

// Publishes `map` and retires the one it replaces. [loader] or start.
void Publish(Engine& engine, SliceMap* map) {
  SliceMap* previous = engine.handoff.currentMap.exchange(map, std::memory_order_seq_cst);
  if (!previous) return;
  engine.handoff.retiredMaps.push_back(previous);
  engine.handoff.retiredAt.push_back(engine.handoff.blockCounter.load(std::memory_order_seq_cst));
}

bool Stopped(const std::atomic<bool>* keepGoing) {
  return keepGoing && !keepGoing->load(std::memory_order_relaxed);
}

// Reads and analyses the file; null when it cannot be read or decoded, or
// when tear-down cleared `keepGoing` meanwhile (the partial sample is freed
// on the way out, so closing never waits for a whole long load).
SamplePtr LoadFile(const std::string& path, const std::atomic<bool>* keepGoing) {
  try {
    auto sample = std::make_shared<Sample>();
    if (!ReadWavFile(path, *sample, keepGoing)) return nullptr;
    sample->path = path;
    sample->name = BaseName(path);
    if (!Analyse(*sample, keepGoing)) return nullptr;
    return sample;
  } catch (...) {
    // A file too large for the memory left is treated as unreadable.
    return nullptr;
  }
}

// Resolves a sample name from a restored state into a `sample` value.
void TakeNameRequest(Engine& engine, LoaderState& state) {
  std::string request;
  {
    std::lock_guard<std::mutex> guard(engine.library.lock);
    request = std::move(engine.library.requestedName);
    engine.library.requestedName.clear();
  }
  if (request.empty()) return;

  ScanSampleFolders(engine.library);
  std::int32_t value = -1;
  if (request == kDemoLoopName) {
    value = 0;
  } else {
    std::lock_guard<std::mutex> guard(engine.library.lock);
    const auto& files = engine.library.fileList;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (BaseName(files[i]) == request)
        value = static_cast<std::int32_t>(i + 1);  // last match wins
  }
  if (value < 0) return;
  engine.params[kSample].store(static_cast<float>(value), std::memory_order_release);
  engine.published.pendingSampleIndex.store(value, std::memory_order_release);
  state.loadedValue = -1;  // reload even when it is the current sample
}

// Makes the selected sample current. [loader] False when tear-down began
// during the load; nothing changed then.
bool LoadSelection(Engine& engine, std::int32_t value, const std::atomic<bool>* keepGoing) {
  ScanSampleFolders(engine.library);
  std::string path;
  {
    std::lock_guard<std::mutex> guard(engine.library.lock);
    const auto& files = engine.library.fileList;
    const std::int32_t index = FileIndexForValue(value, files.size());
    if (index >= 0) path = files[static_cast<std::size_t>(index)];
  }
  SamplePtr candidate = engine.samples.demoSample;
  if (!path.empty())
    if (SamplePtr loaded = LoadFile(path, keepGoing)) candidate = std::move(loaded);
  if (Stopped(keepGoing)) return false;
  engine.samples.currentSample = std::move(candidate);
  std::lock_guard<std::mutex> guard(engine.library.lock);
  engine.library.currentName = engine.samples.currentSample->name;
  engine.library.chosenPath.clear();
  return true;
}

// Makes a file the host chose by path current; the demo loop when it cannot
// be read, as for a folder file. Returns false when nothing was asked for,
// or when tear-down began during the load (nothing changed then).
bool TakePathRequest(Engine& engine, const std::atomic<bool>* keepGoing) {
  std::string path;
  if (!engine.samples.pathRequest.take(path)) return false;
  {
    // A save while the file loads stores it: it is what plays next.
    std::lock_guard<std::mutex> guard(engine.library.lock);
    engine.library.loadingPath = path;
    engine.library.pathLoading = true;
  }
  SamplePtr loaded = path.empty() ? nullptr : LoadFile(path, keepGoing);
  const bool stopped = Stopped(keepGoing);
  const bool found = loaded != nullptr;
  if (!stopped)
    engine.samples.currentSample = found ? std::move(loaded) : engine.samples.demoSample;
  std::lock_guard<std::mutex> guard(engine.library.lock);
  engine.library.pathLoading = false;
  if (stopped) return false;
  engine.library.currentName = engine.samples.currentSample->name;
  engine.library.chosenPath = found ? path : std::string();
  return true;
}

}  // namespace

SliceMap* SliceAndPublish(Engine& engine, const SamplePtr& sample) {
  SliceMap* map = makeSliceMap(sample, SlicingSettings(engine));
  if (!map) return nullptr;
  engine.published.sliceCount.store(map->count());
  engine.published.detectedTempo.store(sample->tempo);
  engine.published.detectedKey.store(sample->key < 0 ? -1 : sample->key + (sample->minor ? 12 : 0));
  return map;
}

SamplePtr SharedDemoLoop() {
  // A failed first build (out of memory) throws out of the initialiser and
  // leaves it to the next caller.
  static const SamplePtr demo = [] {
    auto sample = std::make_shared<Sample>();
    MakeDemoLoop(*sample);
    Analyse(*sample);
    return SamplePtr(std::move(sample));
  }();
  return demo;
}

void InstallFirstSample(Engine& engine) {
  ScanSampleFolders(engine.library);
  engine.samples.demoSample = SharedDemoLoop();
  engine.samples.currentSample = engine.samples.demoSample;
  Publish(engine, SliceAndPublish(engine, engine.samples.currentSample));
}

void StartEngine(Engine& engine) {
  InstallFirstSample(engine);
  engine.loader.loaderRunning.store(true, std::memory_order_release);
  try {
    engine.loader.loaderThread = std::thread(LoaderMain, std::ref(engine));
  } catch (...) {
    engine.loader.loaderRunning.store(false, std::memory_order_release);
    throw;
  }
}

bool LoaderPass(Engine& engine, LoaderState& state) {
  TakeNameRequest(engine, state);
  const bool pathLoaded = TakePathRequest(engine, state.keepGoing);
  if (Stopped(state.keepGoing)) return false;

  const std::int32_t value = RoundParam(engine.param(kSample));
  const std::int32_t mode = RoundParam(engine.param(kChopMode));
  const float sens = engine.param(kSens);
  const float bpm = engine.param(kBpm);

  bool loaded = pathLoaded;
  if (pathLoaded) {
    // The file stays until `sample` moves away from the value it has now.
    state.loadedValue = value;
  } else if (value != state.loadedValue) {
    if (!LoadSelection(engine, value, state.keepGoing)) return false;
    state.loadedValue = value;
    loaded = true;
  }

  const bool modeChanged = mode != state.lastChopMode;
  if (modeChanged) state.lastChopMode = mode;
  const bool sensMoved = std::fabs(sens - state.lastSens) > kResliceThreshold;
  const bool bpmMoved = std::fabs(bpm - state.lastBpm) > kResliceThreshold;
  bool published = false;
  if (modeChanged || sensMoved || loaded || bpmMoved) {
    // A reload alone keeps the remembered values, so small drifts still add up.
    if (modeChanged || sensMoved || bpmMoved) {
      state.lastSens = sens;
      state.lastBpm = bpm;
    }
    if (SliceMap* map = SliceAndPublish(engine, engine.samples.currentSample)) {
      Publish(engine, map);
      published = true;
    }
  }

  CollectRetired(engine.handoff);
  return published;
}

void LoaderMain(Engine& engine) {
  if (!engine.loader.loaderRunning.load(std::memory_order_acquire)) return;
  LoaderState state;
  state.keepGoing = &engine.loader.loaderRunning;
  for (;;) {
    try {
      LoaderPass(engine, state);
    } catch (...) {
      // Out of memory while slicing: keep the current map and try again.
    }
    {
      // The pause is a wait on the stop signal, so tear-down need not sit it out.
      std::unique_lock<std::mutex> lock(engine.library.lock);
      engine.loader.loaderWake.wait_for(lock, kPassPause, [&] {
        return !engine.loader.loaderRunning.load(std::memory_order_acquire);
      });
    }
    if (!engine.loader.loaderRunning.load(std::memory_order_acquire)) return;
  }
}

void CollectRetired(Handoff& handoff) {
  const std::uint64_t finished = handoff.blockCounter.load(std::memory_order_seq_cst);
  const SliceMap* inUse = handoff.mapInUse.load(std::memory_order_acquire);
  std::size_t i = 0;
  while (i < handoff.retiredMaps.size()) {
    SliceMap* map = handoff.retiredMaps[i];
    if (map == inUse || finished < handoff.retiredAt[i] + 2) {
      ++i;
      continue;
    }
    delete map;
    handoff.retiredMaps.erase(handoff.retiredMaps.begin() + static_cast<std::ptrdiff_t>(i));
    handoff.retiredAt.erase(handoff.retiredAt.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void StopLoader(Engine& engine) {
  engine.loader.loaderRunning.exchange(false, std::memory_order_acq_rel);
  {
    // Taking the lock orders the flag before the loader's predicate check.
    std::lock_guard<std::mutex> guard(engine.library.lock);
  }
  engine.loader.loaderWake.notify_all();
  if (engine.loader.loaderThread.joinable()) engine.loader.loaderThread.join();
}

void StopEngine(Engine& engine) {
  StopLoader(engine);
  for (SliceMap* map : engine.handoff.retiredMaps) delete map;
  delete engine.handoff.currentMap.exchange(nullptr, std::memory_order_acq_rel);
  engine.handoff.mapInUse.store(nullptr, std::memory_order_release);
  engine.voice.lastMap = nullptr;
  engine.loader.loaderThread = std::thread();
  engine.samples.currentSample.reset();
  engine.samples.demoSample.reset();
  {
    std::lock_guard<std::mutex> guard(engine.library.lock);
    std::string().swap(engine.library.requestedName);
    std::string().swap(engine.library.currentName);
    std::string().swap(engine.library.chosenPath);
    std::string().swap(engine.library.loadingPath);
    std::vector<std::string>().swap(engine.library.fileList);
  }
  std::vector<std::string>().swap(engine.library.sampleFolders);
  std::vector<std::uint64_t>().swap(engine.handoff.retiredAt);
  std::vector<SliceMap*>().swap(engine.handoff.retiredMaps);
}

}  // namespace quorlix
