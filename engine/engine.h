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

// The groups of the Engine record, in its order. Each carries one thread tag
// (common/threads.h); functions take the groups they work on.

// [audio] Voices and their bookkeeping; the rate is set by prepare.
struct VoiceState {
  double engineSampleRate = 44100.0;
  Voice voices[kNumVoices];
  std::uint64_t voiceCounter = 0;
  float chokeRelease = 0.995f;
  SliceMap* lastMap = nullptr;  // the map the previous block played
};

// [audio] The effects chain's memory between blocks.
struct EffectState {
  float filterState[4] = {0, 0, 0, 0};
  float heldFrame[2] = {0, 0};
  double holdPhase = 1.0;
  float smoothedGain = -1.0f;
};

// [audio] The flip sequencer.
struct SequencerState {
  bool sequencerRunning = false;
  bool sequencerStarted = false;
  std::int32_t stepInBar = 0;
  std::int64_t barIndex = 0;
  std::int64_t stepIndex = -1;
  std::int64_t lastHostStep = -1000;
  std::int64_t lastFreeStep = -1;
  double freePosition = 0.0;
};

// [shared] The slice-map hand-off (protocol in instrument/loader.h).
struct Handoff {
  std::atomic<SliceMap*> currentMap{nullptr};  // loader exchanges (acq_rel), audio loads (acquire)
  std::atomic<SliceMap*> mapInUse{nullptr};    // audio stores (release), loader loads (acquire)
  std::atomic<std::uint64_t> blockCounter{0};  // audio increments (release), loader loads (acquire)
  std::vector<SliceMap*> retiredMaps;          // the loader's alone
  std::vector<std::uint64_t> retiredAt;        // the loader's alone
};

// [loader] The samples the loader holds, and the path mailbox it empties
// (posted from [any] thread through PathMailbox itself).
struct Samples {
  SamplePtr demoSample;
  SamplePtr currentSample;
  PathMailbox pathRequest;
};

// [shared] Values the loader publishes for the audio thread and the display.
struct Published {
  std::atomic<std::int32_t> pendingSampleIndex{-1};  // loader stores, audio exchanges
  std::atomic<std::int32_t> sliceCount{16};          // loader stores, display loads
  std::atomic<std::int32_t> detectedKey{-1};         // loader stores, display loads
  std::atomic<float> detectedTempo{0.0f};            // loader stores, display loads
};

// [main] The loader thread itself: started and stopped by the instance.
struct Loader {
  std::atomic<bool> loaderRunning{false};  // the thread loads it (acquire)
  std::thread loaderThread;
  std::condition_variable loaderWake;  // waits on library.lock; lets tear-down skip the pause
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

  VoiceState voice;
  EffectState effects;
  SequencerState sequencer;
  Handoff handoff;
  Library library;  // [loader] and [main] under library.lock (library/folders.h)
  Samples samples;
  Published published;
  Loader loader;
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
