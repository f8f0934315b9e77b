// Analyse(sample): onsets by spectral flux, tempo by autocorrelation of
// the onset curve with a preference for whole bars, key by matching a
// chroma vector against major and minor profiles.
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

RealFft MakeWindowedFft(std::size_t n, float gain) {
  std::vector<float> window(n);
  analysis::HannWindow(n, window.data());
  for (float& w : window) w *= gain;
  return RealFft(n, window.data());
}

// The onset transform's window carries the 10 of log(1 + 10 |X|), so the
// flux loop takes the logarithm of the magnitudes as they come.
constexpr float kFluxGain = 10.0f;

const RealFft& FluxTransform() {
  static const RealFft fft = MakeWindowedFft(kFluxSize, kFluxGain);
  return fft;
}

const RealFft& ChromaTransform() {
  static const RealFft fft = MakeWindowedFft(kChromaSize, 1.0f);
  return fft;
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

  static double Prior(double bpm) {
    const double octaves = std::log2(bpm / 110.0) / 0.9;
    return std::exp(-0.5 * octaves * octaves);
  }

  double Score(double bpm) {
    const double lag = (60.0 / bpm) / hopSeconds_;
    return Autocorrelation(lag) + 0.5 * Autocorrelation(2.0 * lag) +
           0.5 * Autocorrelation(4.0 * lag);
  }

  double Weighted(double bpm) { return Prior(bpm) * Score(bpm); }

 private:
  double Autocorrelation(double y) {
    const double h = static_cast<double>(frames_);
    if (!(y >= 0.0) || y + 1.0 >= h) return 0.0;
    const std::size_t n = static_cast<std::size_t>(y);
    if (n + 1 >= frames_) return 0.0;
    const double phi = y - static_cast<double>(n);
    const double last = static_cast<double>(env_[frames_ - 1]);
    const double atN = Partial(n);
    // The sum at lag n + 1 runs over the same k and has one more term than P(n + 1).
    const double atNext = Partial(n + 1) + static_cast<double>(env_[frames_ - n - 2]) * last;
    return ((1.0 - phi) * atN + phi * atNext) / static_cast<double>(frames_ - n);
  }

  double Partial(std::size_t m) {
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

// Whole frames of a duration in seconds, clamped; NaN and negatives give 0.
std::size_t TruncatedFrames(double value, std::size_t limit) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(limit)) return limit;
  return static_cast<std::size_t>(value);
}

}  // namespace

bool Analyse(Sample& sample, const std::atomic<bool>* keepGoing) {
  const vec::FlushSubnormals flush;
  // Checked between stages and between segments of the audio, so giving up
  // never waits for more than one segment's work.
  const auto stopped = [keepGoing] {
    return keepGoing && !keepGoing->load(std::memory_order_relaxed);
  };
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

  // Chroma bins: 120..2000 Hz, each with its pitch class.
  const std::size_t chromaBins = kChromaSize / 2;
  std::vector<int> pitchClass(chromaBins + 1, -1);
  std::size_t chromaLo = chromaBins + 1, chromaHi = 0;
  if (n >= kChromaSize) {
    for (std::size_t b = 1; b <= chromaBins; ++b) {
      const double f = rate * static_cast<double>(b) / static_cast<double>(kChromaSize);
      if (!(f >= 120.0 && f <= 2000.0)) continue;
      const int p = static_cast<int>(std::round(69.0 + 12.0 * std::log2(f / 440.0)));
      pitchClass[b] = ((p % 12) + 12) % 12;
      chromaLo = std::min(chromaLo, b);
      chromaHi = std::max(chromaHi, b);
    }
  }
  const bool wantChroma = chromaLo <= chromaHi;

  // One pass over the audio in segments: each segment's mono mix (plus the
  // longest window's overlap) feeds the flux frames and the chroma blocks
  // that start in it, in order, so the whole mix is never held at once.
  const std::size_t frameCount = (n - kFluxSize) / kHop + 1;
  std::vector<float> flux(frameCount);
  double chroma[12] = {};
  {
    const RealFft& fluxFft = FluxTransform();
    const RealFft& chromaFft = ChromaTransform();
    std::vector<float> mono(kSegment + kChromaSize);
    std::vector<float> work(std::max(fluxFft.workSize(), chromaFft.workSize()));
    std::vector<float> mag(chromaBins + 1);
    std::vector<float> previous(kFluxSize / 2 + 1, 0.0f);
    const vec::F4 zero = vec::Splat(0.0f);
    const vec::Log1pConstants log1pConstants;
    const float* l = sample.left.data();
    const float* r = sample.right.data();
    const std::size_t both = std::min(n, sample.right.size());
    std::size_t h = 0;
    for (std::size_t from = 0; from < n; from += kSegment) {
      if (stopped()) return false;
      const std::size_t to = std::min(from + kSegment + kChromaSize, n);
      float* m = mono.data();
      const std::size_t mixed = std::min(to, both);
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
      for (i = std::max(from, both); i < to; ++i) m[i - from] = l[i];

      // Spectral flux: summed rises of log magnitude, bins 1..512.
      for (; h < frameCount && h * kHop < from + kSegment; ++h) {
        fluxFft.Magnitudes(m + (h * kHop - from), work.data(), mag.data());
        vec::F4 sum = zero;
        const float* level = mag.data();
        float* last = previous.data();
        for (std::size_t b = 1; b <= kFluxSize / 2; b += 4) {
          const vec::F4 now = vec::Log1p(vec::Load(level + b), log1pConstants);
          const vec::F4 rise = now - vec::Load(last + b);
          vec::Store(last + b, now);
          sum += vec::PositivePart(rise);
        }
        flux[h] = vec::Sum(sum);
      }

      // Chroma from 8192-point blocks every 4096 samples.
      if (wantChroma) {
        for (std::size_t s = from; s < from + kSegment && s + kChromaSize <= n; s += kChromaHop) {
          chromaFft.Magnitudes(m + (s - from), work.data(), mag.data(), chromaLo, chromaHi);
          for (std::size_t b = chromaLo; b <= chromaHi; ++b) {
            if (pitchClass[b] >= 0) chroma[pitchClass[b]] += static_cast<double>(mag[b]);
          }
        }
      }
    }
  }

  if (stopped()) return false;

  // Local mean over up to 17 frames, and the normaliser.
  std::vector<float> localMean(frameCount);
  for (std::size_t h = 0; h < frameCount; ++h) {
    const std::size_t from = h >= 8 ? h - 8 : 0;
    const std::size_t to = std::min(h + 8, frameCount - 1);
    double s = 0.0;
    for (std::size_t i = from; i <= to; ++i) s += static_cast<double>(flux[i]);
    localMean[h] = static_cast<float>(s / static_cast<double>(to - from + 1));
  }
  float top = 1e-9f;
  for (float f : flux) {
    if (f > top) top = f;
  }

  // Onsets: local maxima that stand out of their neighbourhood, at least
  // 70 ms apart; within that spacing the stronger one wins.
  const double spacingFrames = 0.07 / (static_cast<double>(kHop) / rate);
  const std::size_t spacing = std::max<std::size_t>(TruncatedFrames(spacingFrames, 1u << 30), 1);
  bool taken = false;
  std::size_t takenFrame = 0;
  for (std::size_t h = 1; h + 1 < frameCount; ++h) {
    if (!(flux[h] >= flux[h - 1] && flux[h] >= flux[h + 1])) continue;
    const float strength = (flux[h] - localMean[h]) / top;
    if (!(strength > 0.02f)) continue;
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

  // Pre-roll, so a slice starts just before its attack.
  const std::uint32_t preRoll =
      static_cast<std::uint32_t>(TruncatedFrames(0.006 * rate, 0xffffffffu));
  for (std::uint32_t& position : sample.onsets)
    position = position > preRoll ? position - preRoll : 0;

  // Tempo: the best weighted score over 60..200 BPM, then the bar fit.
  float fluxSum = 0.0f;
  for (float f : flux) fluxSum += f;
  const float fluxMean = fluxSum / static_cast<float>(frameCount);
  std::vector<float> envelope(frameCount);
  for (std::size_t h = 0; h < frameCount; ++h) envelope[h] = std::max(flux[h] - fluxMean, 0.0f);

  if (stopped()) return false;
  TempoScorer scorer(envelope, rate);
  double detected = 60.0;
  double bestWeighted = -1.0;
  for (int i = 0; i <= 280; ++i) {
    if (i % 32 == 0 && stopped()) return false;
    const double bpm = 60.0 + 0.5 * i;
    const double weighted = scorer.Weighted(bpm);
    if (weighted > bestWeighted) {
      bestWeighted = weighted;
      detected = bpm;
    }
  }
  const double seconds = static_cast<double>(n) / rate;
  if (seconds >= 1.2) {
    double bestBar = -1.0;
    for (int bars : {1, 2, 4, 8, 16}) {
      const double bpm = 4.0 * bars * 60.0 / seconds;
      if (!(bpm >= 65.0 && bpm <= 190.0)) continue;
      const double weighted = scorer.Weighted(bpm);
      if (weighted > bestBar) {
        bestBar = weighted;
        if (weighted * 1.35 >= bestWeighted) detected = bpm;
      }
    }
  }
  sample.tempo = static_cast<float>(detected);

  const analysis::KeyMatch match = analysis::MatchKey(chroma);
  if (match.key >= 0) {
    sample.key = match.key;
    sample.minor = match.minor;
  }
  return true;
}

void Analyse(Sample& sample) { Analyse(sample, nullptr); }

}  // namespace quorlix
