// The part of the Engine record the audio thread works on: the parameter
// snapshot and the voice, effects, sequencer and hand-off groups. Nothing here
// may pull in a lock or a thread: the audio-thread sources (engine/audio/)
// see only this header, and their compiles fail if one of them, through any
// header, reads <mutex>, <thread>, <condition_variable>, <future> or
// engine/engine.h (cmake/compile-in-layer.sh). The per-member comments name
// which threads may touch a field, in the project's thread tags
// (common/threads.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/capacities.h"
#include "engine/choices.h"
#include "engine/params.h"
#include "engine/slice_map.h"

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
  PlayMode playMode = PlayMode::kOneShot;
  Choke choke = Choke::kMono;
  bool reverse = false;
  Bank bank = Bank::kA;
  std::int32_t baseNote = 36;
  FlipMode flipMode = FlipMode::kOff;
  std::int32_t flipNote = 24;
  KeyLock keyLock = KeyLock::kOff;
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

// The groups of the Engine record the audio thread touches, first in its
// layout; Engine (engine/engine.h) derives from it and adds the loader's.
struct AudioEngine {
  // Seeds the snapshot with kNumParameters plain values in index order (the
  // instrument's ParameterDefaults()).
  explicit AudioEngine(const float* defaults);
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Parameter snapshot: plain values indexed like the parameter table.
  // [shared] relaxed single-float stores and loads; a reader sees old or new.
  std::atomic<float> params[kNumParameters];
  float param(int index) const { return params[index].load(std::memory_order_relaxed); }

  VoiceState voice;
  EffectState effects;
  SequencerState sequencer;
  Handoff handoff;
};

static_assert(std::atomic<SliceMap*>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

}  // namespace quorlix
