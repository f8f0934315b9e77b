// The sample analysis, and pieces of it that are useful on their own (and
// to tests): the analysis constants, the key matcher and the tempo scoring.
// [loader] Everything here is pure; nothing keeps state between calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "library/sample.h"

namespace quorlix {

// Replaces the sample's onsets, onsetStrengths, tempo, key and minor from
// its audio.
void Analyse(Sample& sample);
// The same, giving up (false, results incomplete) soon after `keepGoing`
// turns false; a long sample is checked between pieces of its audio.
bool Analyse(Sample& sample, const std::atomic<bool>* keepGoing);

}  // namespace quorlix

namespace quorlix::analysis {

inline constexpr std::size_t kFluxSize = 1024;    // onset transform length
inline constexpr std::size_t kHop = 512;          // onset hop
inline constexpr std::size_t kChromaSize = 8192;  // chroma transform length
inline constexpr std::size_t kChromaHop = 4096;
inline constexpr std::size_t kMinFrames = 2048;  // shorter samples are not analysed

// Krumhansl-Kessler key profiles, tonic first.
inline constexpr double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                             2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                             2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

struct KeyMatch {
  std::int32_t key = -1;  // tonic 0 (C) .. 11 (B), or -1
  bool minor = false;
};

// The tonic and mode whose profile correlates best with a 12-bin chroma
// (0 = C). Ties keep the earlier candidate: tonics C..B, major before minor.
// A chroma whose sum is not positive has no key.
KeyMatch MatchKey(const double chroma[12]);

// Pearson-style correlation of the chroma rotated to `tonic` with a profile.
double KeyCorrelation(const double chroma[12], int tonic, const double profile[12]);

// Hann window of n points in 32-bit floats: 0.5 - 0.5 cos(2 pi k / (n - 1)).
void HannWindow(std::size_t n, float* out);

}  // namespace quorlix::analysis
