// Analyse(sample): onsets by spectral flux, tempo by autocorrelation of
// the onset curve with a preference for whole bars, key by matching a
// chroma vector against major and minor profiles. Its stages, in order:
// the chroma bins' pitch classes (MapChromaBins), one pass over the mono
// mix for the flux and the chroma (SpectralPass), onsets from the flux
// (PickOnsets), the tempo from its envelope (TempoEnvelope, SweepTempo,
// FitBars) and the key from the chroma (MatchKey).
//
// [loader] (or engine start, before the loader exists). The transform
// tables are built once per process under the language's thread-safe
// static initialisation and are read-only afterwards, so several instances
// may analyse at the same time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/fft.h"
#include "analysis/vecmath.h"
#include "library/sample.h"

namespace quorlix {

namespace analysis {

void HannWindow(std::size_t n, float* out) {
  const float twoPi = 6.2831855f;
  const float denom = static_cast<float>(n - 1);
  for (std::size_t k = 0; k < n; ++k) {
    out[k] = 0.5f - 0.5f * std::cos(twoPi * static_cast<float>(k) / denom);
  }
}

double KeyCorrelation(const double chroma[12], int tonic, const double profile[12]) {
  double c[12];
  double cMean = 0.0, pMean = 0.0;
  for (int i = 0; i < 12; ++i) {
    c[i] = chroma[(tonic + i) % 12];
    cMean += c[i];
    pMean += profile[i];
  }
  cMean /= 12.0;
  pMean /= 12.0;
  double cross = 0.0, cc = 0.0, pp = 0.0;
  for (int i = 0; i < 12; ++i) {
    const double dc = c[i] - cMean;
    const double dp = profile[i] - pMean;
    cross += dc * dp;
    cc += dc * dc;
    pp += dp * dp;
  }
  return cross / std::sqrt(cc * pp + 1e-12);
}

KeyMatch MatchKey(const double chroma[12]) {
  KeyMatch match;
  double total = 0.0;
  for (int i = 0; i < 12; ++i) total += chroma[i];
  if (!(total > 0.0)) return match;
  double best = -2.0;
  for (int t = 0; t < 12; ++t) {
    for (int mode = 0; mode < 2; ++mode) {
      const double r = KeyCorrelation(chroma, t, mode == 0 ? kMajorProfile : kMinorProfile);
      if (r > best) {
        best = r;
        match.key = t;
        match.minor = mode == 1;
      }
    }
  }
  return match;
}

}  // namespace analysis

namespace {

using analysis::kChromaHop;
using analysis::kChromaSize;
using analysis::kFluxSize;
using analysis::kHop;

// Audio is mixed to mono this many frames at a time (a multiple of both hops).
constexpr std::size_t kSegment = 32768;
static_assert(kSegment % kChromaHop == 0 && kSegment % kHop == 0);

// The onset transform's window carries the 10 of log(1 + 10 |X|), so the
// flux loop takes the logarithm of the magnitudes as they come.
constexpr float kFluxGain = 10.0f;

// The chroma counts the bins from 120 Hz to 2 kHz, each under the pitch
// class of the equal-tempered note nearest to it (A4 = 440 Hz, note 69).
constexpr double kChromaLowestHz = 120.0;
constexpr double kChromaHighestHz = 2000.0;
constexpr double kA4Hz = 440.0;
constexpr double kA4Note = 69.0;

// A frame's local mean averages the flux this many frames either side.
constexpr std::size_t kLocalMeanReach = 8;
// The normaliser's floor, so silence divides by something.
constexpr float kLeastPeak = 1e-9f;
// An onset rises above its local mean by more than this share of the
// loudest frame...
constexpr float kLeastOnsetStrength = 0.02f;
// ...and lies at least this far from the onset before it.
constexpr double kOnsetSpacingSeconds = 0.07;
// A slice starts this long before its attack.
constexpr double kPreRollSeconds = 0.006;

// The tempo sweep: 60, 60.5 ... 200 BPM under a log-normal preference for
// 110 BPM, 0.9 octaves wide; the scores at two beats and a bar count half.
constexpr double kSweepSlowestBpm = 60.0;
constexpr double kSweepStepBpm = 0.5;
constexpr int kSweepSteps = 280;
constexpr double kPriorCentreBpm = 110.0;
constexpr double kPriorWidthOctaves = 0.9;
constexpr double kLongerLagWeight = 0.5;
constexpr double kSecondsPerMinute = 60.0;
// Steps of the sweep between two looks at the stop flag.
constexpr int kSweepStepsPerStopCheck = 32;

// The bar fit: a sample of at least 1.2 s taken as 1, 2, 4, 8 or 16 bars of
// four beats, at 65 to 190 BPM, wins with a weighted score of at least
// 1/1.35 of the sweep's best.
constexpr double kBarFitShortestSeconds = 1.2;
constexpr int kBarCounts[] = {1, 2, 4, 8, 16};
constexpr double kBeatsPerBar = 4.0;
constexpr double kBarFitSlowestBpm = 65.0;
constexpr double kBarFitFastestBpm = 190.0;
constexpr double kBarFitMargin = 1.35;

RealFft MakeWindowedFft(std::size_t n, float gain) {
  std::vector<float> window(n);
  analysis::HannWindow(n, window.data());
  for (float& w : window) w *= gain;
  return RealFft(n, window.data());
}

const RealFft& FluxTransform() {
  static const RealFft fft = MakeWindowedFft(kFluxSize, kFluxGain);
  return fft;
}

const RealFft& ChromaTransform() {
  static const RealFft fft = MakeWindowedFft(kChromaSize, 1.0f);
  return fft;
}

// Checked between stages and between segments of the audio, so giving up
// never waits for more than one segment's work.
bool Stopped(const std::atomic<bool>* keepGoing) {
  return keepGoing && !keepGoing->load(std::memory_order_relaxed);
}

// Whole frames of a duration in seconds, clamped; NaN and negatives give 0.
std::size_t TruncatedFrames(double value, std::size_t limit) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(limit)) return limit;
  return static_cast<std::size_t>(value);
}

// The pitch class of each chroma bin (-1 outside the range), and the first
// and last bin that has one.
struct ChromaBins {
  std::vector<int> pitchClass;
  std::size_t lo = kChromaSize / 2 + 1;
  std::size_t hi = 0;

  bool any() const { return lo <= hi; }
};

ChromaBins MapChromaBins(std::size_t frames, double rate) {
  const std::size_t chromaBins = kChromaSize / 2;
  ChromaBins bins;
  bins.pitchClass.assign(chromaBins + 1, -1);
  if (frames < kChromaSize) return bins;
  for (std::size_t b = 1; b <= chromaBins; ++b) {
    const double f = rate * static_cast<double>(b) / static_cast<double>(kChromaSize);
    if (!(f >= kChromaLowestHz && f <= kChromaHighestHz)) continue;
    const int p = static_cast<int>(std::round(kA4Note + 12.0 * std::log2(f / kA4Hz)));
    bins.pitchClass[b] = ((p % 12) + 12) % 12;
    bins.lo = std::min(bins.lo, b);
    bins.hi = std::max(bins.hi, b);
  }
  return bins;
}

// What the pass over the audio measures: the onset detection function (one
// flux value per frame) and the summed magnitude per pitch class.
struct Spectra {
  std::vector<float> flux;
  double chroma[12] = {};
};

// One pass over the audio in segments: each segment's mono mix (plus the
// longest window's overlap) feeds the flux frames and the chroma blocks
// that start in it, in order, so the whole mix is never held at once.
class SpectralPass {
 public:
  SpectralPass(const Sample& sample, const ChromaBins& bins, Spectra& out)
      : sample_(sample),
        frames_(sample.frames()),
        both_(std::min(frames_, sample.right.size())),
        bins_(bins),
        out_(out),
        fluxFft_(FluxTransform()),
        chromaFft_(ChromaTransform()),
        mono_(kSegment + kChromaSize),
        work_(std::max(fluxFft_.workSize(), chromaFft_.workSize())),
        mag_(kChromaSize / 2 + 1),
        previous_(kFluxSize / 2 + 1, 0.0f) {}

  // False when told to stop; the spectra are then incomplete.
  bool run(const std::atomic<bool>* keepGoing) {
    for (std::size_t from = 0; from < frames_; from += kSegment) {
      if (Stopped(keepGoing)) return false;
      mixToMono(from, std::min(from + kSegment + kChromaSize, frames_));
      addFluxFrames(from);
      if (bins_.any()) addChromaBlocks(from);
    }
    return true;
  }

 private:
  void mixToMono(std::size_t from, std::size_t to) {
    const float* l = sample_.left.data();
    const float* r = sample_.right.data();
    float* m = mono_.data();
    const std::size_t mixed = std::min(to, both_);
    std::size_t i = from;
#if defined(QX_NEON32)
    // Other targets' compilers vectorise the plain loop by themselves.
    for (; i + 4 <= mixed; i += 4) {
      vec::Store(m + (i - from), (vec::Load(l + i) + vec::Load(r + i)) * vec::Splat(0.5f));
    }
#endif
    for (; i < mixed; ++i) m[i - from] = (l[i] + r[i]) * 0.5f;
    // A right channel shorter than the left (never made by the reader or
    // the demo builder) counts as a copy of the left.
    for (i = std::max(from, both_); i < to; ++i) m[i - from] = l[i];
  }

  // Spectral flux: summed rises of log magnitude, bins 1..512.
  void addFluxFrames(std::size_t from) {
    const float* m = mono_.data();
    std::vector<float>& flux = out_.flux;
    const vec::F4 zero = vec::Splat(0.0f);
    // Made here, not kept in the object, so the loop holds them in registers.
    const vec::Log1pConstants log1pConstants;
    for (; frame_ < flux.size() && frame_ * kHop < from + kSegment; ++frame_) {
      fluxFft_.magnitudes(m + (frame_ * kHop - from), work_.data(), mag_.data());
      vec::F4 sum = zero;
      const float* level = mag_.data();
      float* last = previous_.data();
      for (std::size_t b = 1; b <= kFluxSize / 2; b += 4) {
        const vec::F4 now = vec::Log1p(vec::Load(level + b), log1pConstants);
        const vec::F4 rise = now - vec::Load(last + b);
        vec::Store(last + b, now);
        sum += vec::PositivePart(rise);
      }
      flux[frame_] = vec::Sum(sum);
    }
  }

  // Chroma from 8192-point blocks every 4096 samples.
  void addChromaBlocks(std::size_t from) {
    const float* m = mono_.data();
    const float* mag = mag_.data();
    const int* pitchClass = bins_.pitchClass.data();
    double* chroma = out_.chroma;
    for (std::size_t s = from; s < from + kSegment && s + kChromaSize <= frames_; s += kChromaHop) {
      chromaFft_.magnitudes(m + (s - from), work_.data(), mag_.data(), bins_.lo, bins_.hi);
      for (std::size_t b = bins_.lo; b <= bins_.hi; ++b) {
        if (pitchClass[b] >= 0) chroma[pitchClass[b]] += static_cast<double>(mag[b]);
      }
    }
  }

  const Sample& sample_;
  const std::size_t frames_;
  const std::size_t both_;  // frames with both channels
  const ChromaBins& bins_;
  Spectra& out_;
  const RealFft& fluxFft_;
  const RealFft& chromaFft_;
  std::vector<float> mono_;
  std::vector<float> work_;
  std::vector<float> mag_;
  std::vector<float> previous_;
  std::size_t frame_ = 0;  // the next flux frame
};

// The mean of the flux over up to 17 frames around each frame.
std::vector<float> LocalMeans(const std::vector<float>& flux) {
  const std::size_t frameCount = flux.size();
  std::vector<float> localMean(frameCount);
  for (std::size_t h = 0; h < frameCount; ++h) {
    const std::size_t from = h >= kLocalMeanReach ? h - kLocalMeanReach : 0;
    const std::size_t to = std::min(h + kLocalMeanReach, frameCount - 1);
    double s = 0.0;
    for (std::size_t i = from; i <= to; ++i) s += static_cast<double>(flux[i]);
    localMean[h] = static_cast<float>(s / static_cast<double>(to - from + 1));
  }
  return localMean;
}

// Onsets: local maxima that stand out of their neighbourhood, far enough
// apart; within that spacing the stronger one wins. Then each moves back by
// the pre-roll.
void PickOnsets(const std::vector<float>& flux, double rate, Sample& sample) {
  const std::size_t frameCount = flux.size();
  const std::vector<float> localMean = LocalMeans(flux);
  float top = kLeastPeak;
  for (float f : flux) {
    if (f > top) top = f;
  }

  const double spacingFrames = kOnsetSpacingSeconds / (static_cast<double>(kHop) / rate);
  const std::size_t spacing = std::max<std::size_t>(TruncatedFrames(spacingFrames, 1u << 30), 1);
  bool taken = false;
  std::size_t takenFrame = 0;
  for (std::size_t h = 1; h + 1 < frameCount; ++h) {
    if (!(flux[h] >= flux[h - 1] && flux[h] >= flux[h + 1])) continue;
    const float strength = (flux[h] - localMean[h]) / top;
    if (!(strength > kLeastOnsetStrength)) continue;
    const std::uint32_t position = static_cast<std::uint32_t>(h * kHop);
    if (taken && h - takenFrame < spacing) {
      if (strength > sample.onsetStrengths.back()) {
        sample.onsets.back() = position;
        sample.onsetStrengths.back() = strength;
        takenFrame = h;
      }
      continue;
    }
    sample.onsets.push_back(position);
    sample.onsetStrengths.push_back(strength);
    taken = true;
    takenFrame = h;
  }

  const std::uint32_t preRoll =
      static_cast<std::uint32_t>(TruncatedFrames(kPreRollSeconds * rate, 0xffffffffu));
  for (std::uint32_t& position : sample.onsets)
    position = position > preRoll ? position - preRoll : 0;
}

// The flux less its overall mean, floored at 0: what the tempo scores.
std::vector<float> TempoEnvelope(const std::vector<float>& flux) {
  const std::size_t frameCount = flux.size();
  float fluxSum = 0.0f;
  for (float f : flux) fluxSum += f;
  const float fluxMean = fluxSum / static_cast<float>(frameCount);
  std::vector<float> envelope(frameCount);
  for (std::size_t h = 0; h < frameCount; ++h) envelope[h] = std::max(flux[h] - fluxMean, 0.0f);
  return envelope;
}

// Tempo scores over the onset envelope. A(y) interpolates between the lag
// sums at n = floor(y) and n + 1; both are partial autocorrelations
//   P(m) = sum over k = 0 .. H - m - 2 of env[k] env[k + m],
// so each lag is summed once however many tempos ask for it.
class TempoScorer {
 public:
  TempoScorer(const std::vector<float>& env, double sampleRate)
      : env_(env),
        frames_(env.size()),
        hopSeconds_(static_cast<double>(kHop) / sampleRate),
        partial_(env.size(), 0.0),
        have_(env.size(), 0) {}

  static double prior(double bpm) {
    const double octaves = std::log2(bpm / kPriorCentreBpm) / kPriorWidthOctaves;
    return std::exp(-0.5 * octaves * octaves);
  }

  double score(double bpm) {
    const double lag = (kSecondsPerMinute / bpm) / hopSeconds_;
    return autocorrelation(lag) + kLongerLagWeight * autocorrelation(2.0 * lag) +
           kLongerLagWeight * autocorrelation(4.0 * lag);
  }

  double weighted(double bpm) { return prior(bpm) * score(bpm); }

 private:
  double autocorrelation(double y) {
    const double h = static_cast<double>(frames_);
    if (!(y >= 0.0) || y + 1.0 >= h) return 0.0;
    const std::size_t n = static_cast<std::size_t>(y);
    if (n + 1 >= frames_) return 0.0;
    const double phi = y - static_cast<double>(n);
    const double last = static_cast<double>(env_[frames_ - 1]);
    const double atN = partial(n);
    // The sum at lag n + 1 runs over the same k and has one more term than P(n + 1).
    const double atNext = partial(n + 1) + static_cast<double>(env_[frames_ - n - 2]) * last;
    return ((1.0 - phi) * atN + phi * atNext) / static_cast<double>(frames_ - n);
  }

  double partial(std::size_t m) {
    if (m + 1 >= frames_) return 0.0;
    if (!have_[m]) {
      const float* e = env_.data();
      const std::size_t count = frames_ - m - 1;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      std::size_t k = 0;
      for (; k + 4 <= count; k += 4) {
        s0 += static_cast<double>(e[k]) * e[k + m];
        s1 += static_cast<double>(e[k + 1]) * e[k + 1 + m];
        s2 += static_cast<double>(e[k + 2]) * e[k + 2 + m];
        s3 += static_cast<double>(e[k + 3]) * e[k + 3 + m];
      }
      for (; k < count; ++k) s0 += static_cast<double>(e[k]) * e[k + m];
      partial_[m] = (s0 + s1) + (s2 + s3);
      have_[m] = 1;
    }
    return partial_[m];
  }

  const std::vector<float>& env_;
  std::size_t frames_;
  double hopSeconds_;
  std::vector<double> partial_;
  std::vector<unsigned char> have_;
};

struct TempoCandidate {
  double bpm = 0.0;
  double weighted = -1.0;
};

// The best weighted score over 60..200 BPM, the first of equals; false
// when told to stop.
bool SweepTempo(TempoScorer& scorer, const std::atomic<bool>* keepGoing, TempoCandidate& best) {
  best = {kSweepSlowestBpm, -1.0};
  for (int i = 0; i <= kSweepSteps; ++i) {
    if (i % kSweepStepsPerStopCheck == 0 && Stopped(keepGoing)) return false;
    const double bpm = kSweepSlowestBpm + kSweepStepBpm * i;
    const double weighted = scorer.weighted(bpm);
    if (weighted > best.weighted) best = {bpm, weighted};
  }
  return true;
}

// The sweep's tempo, or a whole number of bars over the sample's length
// whose score comes close enough to it.
double FitBars(TempoScorer& scorer, double seconds, const TempoCandidate& swept) {
  double detected = swept.bpm;
  if (!(seconds >= kBarFitShortestSeconds)) return detected;
  double bestBar = -1.0;
  for (int bars : kBarCounts) {
    const double bpm = kBeatsPerBar * bars * kSecondsPerMinute / seconds;
    if (!(bpm >= kBarFitSlowestBpm && bpm <= kBarFitFastestBpm)) continue;
    const double weighted = scorer.weighted(bpm);
    if (weighted > bestBar) {
      bestBar = weighted;
      if (weighted * kBarFitMargin >= swept.weighted) detected = bpm;
    }
  }
  return detected;
}

}  // namespace

bool Analyse(Sample& sample, const std::atomic<bool>* keepGoing) {
  const vec::FlushSubnormals flush;
  sample.tempo = 0.0f;
  sample.key = -1;
  sample.onsets.clear();
  sample.onsetStrengths.clear();

  const std::size_t n = sample.frames();
  if (n < analysis::kMinFrames) {
    sample.onsets.assign(1, 0);
    sample.onsetStrengths.assign(1, 1.0f);
    return true;
  }
  const double rate = sample.sampleRate;

  Spectra spectra;
  spectra.flux.resize((n - kFluxSize) / kHop + 1);
  {
    const ChromaBins bins = MapChromaBins(n, rate);
    SpectralPass pass(sample, bins, spectra);
    if (!pass.run(keepGoing)) return false;
  }
  if (Stopped(keepGoing)) return false;

  PickOnsets(spectra.flux, rate, sample);
  const std::vector<float> envelope = TempoEnvelope(spectra.flux);

  if (Stopped(keepGoing)) return false;
  TempoScorer scorer(envelope, rate);
  TempoCandidate swept;
  if (!SweepTempo(scorer, keepGoing, swept)) return false;
  sample.tempo = static_cast<float>(FitBars(scorer, static_cast<double>(n) / rate, swept));

  const analysis::KeyMatch match = analysis::MatchKey(spectra.chroma);
  if (match.key >= 0) {
    sample.key = match.key;
    sample.minor = match.minor;
  }
  return true;
}

void Analyse(Sample& sample) { Analyse(sample, nullptr); }

}  // namespace quorlix
