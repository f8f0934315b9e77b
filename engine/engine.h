// The Engine record: all of the instrument's sound, library and loader state.
//
// Every member the audio thread touches is a fixed-size array or a scalar
// inside this record, so the render path never allocates, locks or calls the
// system. The per-member comments name which threads may touch a field, in
// the project's thread tags (common/threads.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/capacities.h"
#include "engine/params.h"
#include "engine/slice_map.h"
#include "library/folders.h"
#include "library/path_request.h"
#include "library/sample.h"

namespace quorlix {

struct Voice {
  bool active = false;
  std::int32_t note = -1;
  bool fromSequencer = false;
  const float* leftData = nullptr;
  const float* rightData = nullptr;
  double position = 0.0;
  double rate = 1.0;
  double sliceStart = 0.0;
  double sliceEnd = 0.0;
  bool looping = false;
  bool reversed = false;
  bool released = false;
  float level = 0.0f;
  float attackStep = 0.0f;
  float releaseFactor = 0.0f;
  float gain = 1.0f;
  std::uint64_t startOrder = 0;
};

// The host's transport for one block.
struct HostTime {
  bool isPlaying = false;
  bool tempoValid = false;
  bool ppqValid = false;
  double tempo = 120.0;
  double ppqPosition = 0.0;
  bool hostSynced() const { return isPlaying && ppqValid; }
};

// One MIDI event of the block, as copied by process().
struct EventEntry {
  std::int32_t frameOffset;
  std::uint8_t status;
  std::uint8_t data1;
  std::uint8_t data2;
};

// The parameters as the render loop reads them: decoded once per block.
struct BlockParams {
  std::int32_t playMode = 0;
  bool choke = true;
  bool reverse = false;
  std::int32_t bank = 0;
  std::int32_t baseNote = 36;
  std::int32_t flipMode = 0;
  std::int32_t flipNote = 24;
  std::int32_t flipSeed = 7;
  std::int32_t keyLock = 0;
  double semitones = 0.0;
  float swing = 50.0f;
  float attackTime = 0.0005f;  // seconds
  float releaseTime = 0.06f;   // seconds
  float velSens = 0.6f;        // 0..1
  double rate = 1.0;           // rate of voices started in this block
  double tempo = 120.0;        // block tempo T
};

struct Engine {
  // Seeds the snapshot with kNumParameters plain values in index order (the
  // instrument's ParameterDefaults()).
  explicit Engine(const float* defaults);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Parameter snapshot: plain values indexed like the parameter table.
  // [shared] relaxed single-float stores and loads; a reader sees old or new.
  std::atomic<float> params[kNumParameters];
  float param(int index) const { return params[index].load(std::memory_order_relaxed); }

  double engineSampleRate = 44100.0;  // [audio] (prepare)

  Voice voices[kNumVoices];        // [audio]
  std::uint64_t voiceCounter = 0;  // [audio]
  float chokeRelease = 0.995f;

  // Effect state [audio]
  float filterState[4] = {0, 0, 0, 0};
  float heldFrame[2] = {0, 0};
  double holdPhase = 1.0;
  float smoothedGain = -1.0f;

  // Sequencer state [audio]
  bool sequencerRunning = false;
  bool sequencerStarted = false;
  std::int32_t stepInBar = 0;
  std::int64_t barIndex = 0;
  std::int64_t stepIndex = -1;
  std::int64_t lastHostStep = -1000;
  std::int64_t lastFreeStep = -1;
  double freePosition = 0.0;

  // Slice-map hand-off
  std::atomic<SliceMap*> currentMap{nullptr};  // loader exchanges (acq_rel), audio loads (acquire)
  std::atomic<SliceMap*> mapInUse{nullptr};    // audio stores (release), loader loads (acquire)
  SliceMap* lastMap = nullptr;                 // [audio]
  std::atomic<std::uint64_t> blockCounter{0};  // audio increments (release), loader loads (acquire)
  std::vector<SliceMap*> retiredMaps;          // [loader]
  std::vector<std::uint64_t> retiredAt;        // [loader]

  Library library;

  SamplePtr demoSample;     // [loader]
  SamplePtr currentSample;  // [loader]

  PathMailbox pathRequest;  // any thread posts, loader takes

  // Published values
  std::atomic<std::int32_t> pendingSampleIndex{-1};  // loader stores, audio exchanges
  std::atomic<std::int32_t> sliceCount{16};          // loader stores, display loads
  std::atomic<std::int32_t> detectedKey{-1};
  std::atomic<float> detectedTempo{0.0f};

  // Loader
  std::atomic<bool> loaderRunning{false};
  std::thread loaderThread;
  std::condition_variable loaderWake;  // waits on library.lock; lets tear-down skip the pause
};

// The slicing settings in the engine's parameter snapshot.
inline SliceSettings SlicingSettings(const Engine& engine) {
  return SliceSettings{RoundParam(engine.param(kChopMode)), engine.param(kSens),
                       engine.param(kBpm)};
}

static_assert(std::atomic<SliceMap*>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

}  // namespace quorlix
