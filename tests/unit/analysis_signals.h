// Synthesized test signals for the analysis tests: silence, clicks, harmonic
// tones and click or drum patterns whose onsets, tempo and key are known by
// construction.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/sample.h"

namespace qxtest {

inline quorlix::Sample SilentSample(double rate, std::size_t frames) {
  quorlix::Sample s;
  s.sampleRate = rate;
  s.left.assign(frames, 0.0f);
  s.right.assign(frames, 0.0f);
  return s;
}

// A one-sample impulse of `amp` in both channels.
inline void AddClick(quorlix::Sample& s, std::size_t at, float amp) {
  if (at >= s.frames()) return;
  s.left[at] += amp;
  s.right[at] += amp;
}

// First analysis frame (hop 512, length 1024) whose window holds sample c.
inline std::size_t FirstFrameHolding(std::size_t c) {
  return c < 1023 ? 0 : (c - 1023 + 511) / 512;
}

// A tone of MIDI pitch `note` with harmonics 1..4 at 1/h, a 10 ms attack
// and a gentle decay, from `start` for `length` frames, both channels. Each
// harmonic is a rotating phasor, which keeps long tones cheap.
inline void AddHarmonicTone(quorlix::Sample& s, int note, std::size_t start, std::size_t length,
                            float level) {
  const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  const double rate = s.sampleRate;
  double re[4], im[4], cr[4], ci[4];
  for (int h = 0; h < 4; ++h) {
    re[h] = 1.0;
    im[h] = 0.0;
    cr[h] = std::cos(2.0 * M_PI * f * (h + 1) / rate);
    ci[h] = std::sin(2.0 * M_PI * f * (h + 1) / rate);
  }
  const double decay = std::exp(-0.8 / rate);
  double env = 1.0;
  const double attack = 0.01 * rate;
  for (std::size_t j = 0; j < length && start + j < s.frames(); ++j) {
    double v = 0.0;
    for (int h = 0; h < 4; ++h) {
      v += im[h] / (h + 1);
      const double r = re[h] * cr[h] - im[h] * ci[h];
      im[h] = re[h] * ci[h] + im[h] * cr[h];
      re[h] = r;
    }
    const double a = std::min(static_cast<double>(j) / attack, 1.0) * env;
    env *= decay;
    const float x = static_cast<float>(level * a * v);
    s.left[start + j] += x;
    s.right[start + j] += x;
  }
}

// A kick: a 160 -> 50 Hz sine sweep with a 0.3 s decay.
inline void AddKick(quorlix::Sample& s, std::size_t start, float level) {
  const double rate = s.sampleRate;
  double phase = 0.0;
  for (std::size_t j = 0; j < static_cast<std::size_t>(0.3 * rate) && start + j < s.frames(); ++j) {
    const double t = static_cast<double>(j) / rate;
    phase += 2.0 * M_PI * (50.0 + 110.0 * std::exp(-30.0 * t)) / rate;
    const float x = static_cast<float>(level * std::sin(phase) * std::exp(-9.0 * t));
    s.left[start + j] += x;
    s.right[start + j] += x;
  }
}

// A noise burst (snare or hat) from a seeded generator, decaying at `decay` per second.
inline void AddNoiseBurst(quorlix::Sample& s, std::size_t start, float level, double decay,
                          double seconds, std::uint32_t& seed) {
  const double rate = s.sampleRate;
  for (std::size_t j = 0; j < static_cast<std::size_t>(seconds * rate) && start + j < s.frames();
       ++j) {
    seed = seed * 1664525u + 1013904223u;
    const double n = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const float x =
        static_cast<float>(level * n * std::exp(-decay * static_cast<double>(j) / rate));
    s.left[start + j] += x;
    s.right[start + j] += x;
  }
}

}  // namespace qxtest
