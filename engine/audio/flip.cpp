#include "engine/flip.h"

#include <cmath>

#include "engine/choices.h"
#include "engine/params.h"
#include "engine/render.h"

namespace quorlix {

namespace {

// The sequencer steps in sixteenth notes, a bar of four beats at a time.
constexpr std::int32_t kStepsPerBar = 16;
constexpr double kStepsPerBeat = 4.0;
constexpr double kSecondsPerMinute = 60.0;

// A step lands in a range when its position is no more than this before the
// range's start: positions computed from the host's beat carry rounding.
constexpr double kStepTolerance = 1e-9;

// Stutter repeats each pair of steps' first slice until this step, then
// holds it for the rest of the bar.
constexpr std::int32_t kStutterHoldFrom = 12;

// Skip drops a step (never the downbeat) when its hash modulo 100 is at most
// this.
constexpr std::uint32_t kSkipBelowPercent = 30;

// Multipliers that mix the seed into each pattern's hash input, distinct
// primes so the patterns do not follow one another.
constexpr std::uint32_t kShuffleSeedMix = 977u;
constexpr std::uint32_t kSkipSeedMix = 31u;
constexpr std::uint32_t kRandomSeedMix = 7919u;

// Sixteenth notes per output frame at block tempo T.
double StepsPerFrame(const AudioEngine& engine, double tempo) {
  return tempo / kSecondsPerMinute / engine.voice.engineSampleRate * kStepsPerBeat;
}

// Odd steps are pushed late by twice the swing offset.
double StepPosition(std::int64_t k, float swingOffset) {
  const double nominal = static_cast<double>(k);
  return (k & 1) ? nominal + static_cast<double>(2.0f * swingOffset) : nominal;
}

void SetStep(SequencerState& sequencer, std::int64_t k) {
  sequencer.stepIndex = k;
  sequencer.stepInBar = static_cast<std::int32_t>(k & (kStepsPerBar - 1));
  sequencer.barIndex = k / kStepsPerBar;
}

// Frames from the start of the range to position p, kept inside the range
// even when the last division rounds up onto its end.
std::int32_t FrameOffset(double p, double origin, double u, std::int32_t firstFrame,
                         std::int32_t endFrame) {
  double frames = std::floor((p - origin) / u);
  if (frames < 0.0) frames = 0.0;
  const double last = static_cast<double>(endFrame - firstFrame - 1);
  if (frames > last) frames = last;
  return firstFrame + static_cast<std::int32_t>(frames);
}

// Beyond this the position has lost its sixteenth-note resolution (and the
// step index would not fit); a host reporting such a position gets no steps.
constexpr double kMaxPosition = 4.0e15;

}  // namespace

std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

void StartSequencer(SequencerState& sequencer) {
  sequencer.freePosition = 0.0;
  sequencer.stepInBar = 0;
  sequencer.barIndex = 0;
  sequencer.stepIndex = 0;
  sequencer.lastFreeStep = -1;
  sequencer.sequencerRunning = true;
  sequencer.sequencerStarted = true;
}

void StopSequencer(SequencerState& sequencer, VoiceState& voice) {
  sequencer.sequencerRunning = false;
  for (Voice& v : voice.voices)
    if (v.active && v.fromSequencer) v.released = true;
}

std::int32_t nextStepFrame(AudioEngine& engine, std::int32_t firstFrame, std::int32_t endFrame,
                           const HostTime& hostTime, double tempo) {
  const bool started = engine.sequencer.sequencerStarted;
  engine.sequencer.sequencerStarted = false;
  const bool synced = hostTime.hostSynced();
  if (started && !synced) {
    SetStep(engine.sequencer, 0);
    return firstFrame;  // the first free-running step sounds with the key
  }
  if (endFrame <= firstFrame) return -1;

  const double u = StepsPerFrame(engine, tempo);
  if (!(u > 0.0) || !std::isfinite(u)) return -1;
  const float w = (engine.param(kSwing) - 50.0f) / 100.0f;

  if (synced) {
    const double origin = hostTime.ppqPosition * kStepsPerBeat;
    const double a = origin + firstFrame * u;
    const double b = origin + endFrame * u;
    if (!(std::fabs(a) < kMaxPosition) || !(std::fabs(b) < kMaxPosition)) return -1;
    // One step back and a hair of tolerance: a step that landed exactly on
    // the previous block's end is still found, and lastHostStep keeps it
    // from firing twice.
    const auto first = static_cast<std::int64_t>(std::floor(a)) - 1;
    const auto last = static_cast<std::int64_t>(std::ceil(b));
    for (std::int64_t k = first; k <= last; ++k) {
      const double p = StepPosition(k, w);
      if (p >= a - kStepTolerance && p < b && k != engine.sequencer.lastHostStep) {
        SetStep(engine.sequencer, k);
        return FrameOffset(p, a, u, firstFrame, endFrame);
      }
    }
    return -1;
  }

  const std::int64_t k = engine.sequencer.lastFreeStep + 1;
  const double p = StepPosition(k, w);
  const double c = engine.sequencer.freePosition;
  if (p >= c + (endFrame - firstFrame) * u) return -1;
  SetStep(engine.sequencer, k);
  // A step already behind the position (swing was lowered while the clock
  // stood between its old and new place, or the position's rounding ran
  // past it) sounds now, so the pattern carries on instead of stalling.
  if (p < c) return firstFrame;
  return FrameOffset(p, c, u, firstFrame, endFrame);
}

void fireStep(AudioEngine& engine, const SliceMap& map, FlipMode flipMode, bool reverse,
              double rate, float attackTime) {
  std::int32_t n = map.count();
  if (n > kFlipSlices) n = kFlipSlices;
  if (n <= 0) return;
  const auto seed = static_cast<std::uint32_t>(RoundParam(engine.param(kFlipSeed)));
  const std::int32_t s = engine.sequencer.stepInBar & (kStepsPerBar - 1);
  const auto us = static_cast<std::uint32_t>(s);

  std::int32_t slice = s % n;
  switch (flipMode) {
    case FlipMode::kOff:  // the sequencer does not run; a step played anyway is straight
    case FlipMode::kStraight:
      break;
    case FlipMode::kReverse:
      slice = n - 1 - s % n;
      break;
    case FlipMode::kShuffle: {
      std::int32_t perm[kStepsPerBar];
      for (std::int32_t i = 0; i < kStepsPerBar; ++i) perm[i] = i;
      for (std::uint32_t i = kStepsPerBar - 1; i >= 1; --i) {
        const std::uint32_t j = lowbias32(kShuffleSeedMix * seed + i) % (i + 1);
        const std::int32_t t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
      }
      slice = perm[s] % n;
      break;
    }
    case FlipMode::kStutter:
      slice = (s < kStutterHoldFrom ? 2 * (s / 2) : kStutterHoldFrom) % n;
      break;
    case FlipMode::kHalfTime:
      if (s & 1) return;
      slice = (s / 2) % n;
      rate *= 0.5;
      break;
    case FlipMode::kSkip:
      if (s != 0 && lowbias32(us + kSkipSeedMix * seed) % 100 <= kSkipBelowPercent) return;
      break;
    case FlipMode::kRandom: {  // a new pattern every bar
      const auto bar =
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(engine.sequencer.barIndex));
      slice = static_cast<std::int32_t>(lowbias32(us + kRandomSeedMix * seed + kStepsPerBar * bar) %
                                        static_cast<std::uint32_t>(n));
      break;
    }
  }
  startVoice(engine, map, slice, -1, true, PlayMode::kGate, Choke::kMono, reverse, rate, attackTime,
             1.0f);
}

}  // namespace quorlix
