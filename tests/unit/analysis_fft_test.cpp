// The real-input FFT against a direct DFT in double precision, and the
// vector log1p against the C library's.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/fft.h"
#include "analysis/vecmath.h"

namespace {

using quorlix::RealFft;

struct FftCase {
  std::size_t n;
  bool windowed;
  std::size_t binStep;  // reference bins checked: every binStep-th, plus the last four
  double bound;         // max |X - X_ref| over bins, relative to the rms of |X_ref|
};

class FftTest : public ::testing::TestWithParam<FftCase> {};

// Direct DFT of x (already windowed) at bin b, in double, with an exact
// twiddle table indexed by b k mod n.
std::complex<double> DirectBin(const std::vector<double>& x,
                               const std::vector<std::complex<double>>& roots, std::size_t b) {
  const std::size_t n = x.size();
  std::complex<double> sum = 0.0;
  std::size_t idx = 0;
  for (std::size_t k = 0; k < n; ++k) {
    sum += x[k] * roots[idx];
    idx += b;
    if (idx >= n) idx -= n;
  }
  return sum;
}

TEST_P(FftTest, MatchesDirectDft) {
  const FftCase c = GetParam();
  std::mt19937 rng(static_cast<std::uint32_t>(c.n * 7 + (c.windowed ? 1 : 0)));
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(c.n), window(c.n);
  for (float& v : x) v = uniform(rng);
  quorlix::analysis::HannWindow(c.n, window.data());
  const RealFft fft(c.n, c.windowed ? window.data() : nullptr);
  ASSERT_EQ(fft.size(), c.n);

  std::vector<float> work(fft.workSize()), re(c.n / 2 + 1), im(c.n / 2 + 1), mag(c.n / 2 + 1);
  fft.forward(x.data(), work.data(), re.data(), im.data());
  fft.magnitudes(x.data(), work.data(), mag.data());

  std::vector<double> xd(c.n);
  for (std::size_t k = 0; k < c.n; ++k) {
    xd[k] = static_cast<double>(x[k]) * (c.windowed ? static_cast<double>(window[k]) : 1.0);
  }
  std::vector<std::complex<double>> roots(c.n);
  for (std::size_t k = 0; k < c.n; ++k) {
    roots[k] = std::polar(1.0, -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(c.n));
  }
  std::vector<std::size_t> bins;
  for (std::size_t b = 0; b <= c.n / 2; b += c.binStep) bins.push_back(b);
  for (std::size_t b = c.n / 2 - 3; b <= c.n / 2; ++b) bins.push_back(b);

  double energy = 0.0, worst = 0.0, worstMag = 0.0;
  std::size_t worstBin = 0;
  std::vector<std::complex<double>> ref(bins.size());
  for (std::size_t i = 0; i < bins.size(); ++i) {
    ref[i] = DirectBin(xd, roots, bins[i]);
    energy += std::norm(ref[i]);
  }
  const double rms = std::sqrt(energy / static_cast<double>(bins.size()));
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const std::size_t b = bins[i];
    const double err = std::abs(std::complex<double>(re[b], im[b]) - ref[i]);
    if (err > worst) {
      worst = err;
      worstBin = b;
    }
    worstMag = std::max(worstMag, std::fabs(static_cast<double>(mag[b]) - std::abs(ref[i])));
  }
  EXPECT_LT(worst / rms, c.bound) << "worst bin " << worstBin << ", rms " << rms;
  EXPECT_LT(worstMag / rms, c.bound);
  // The DC and Nyquist bins of a real signal are real.
  EXPECT_EQ(im[0], 0.0f);
  EXPECT_EQ(im[c.n / 2], 0.0f);
}

// Single precision with twiddles rounded once: the worst bin is off by about
// 4e-7 of the spectrum's rms at n = 1024 and 5e-7 at 8192 (a few float
// epsilons, growing slowly with n); 1e-6 leaves room for other compilers.
INSTANTIATE_TEST_SUITE_P(Sizes, FftTest,
                         ::testing::Values(FftCase{16, false, 1, 1e-6}, FftCase{32, false, 1, 1e-6},
                                           FftCase{64, true, 1, 1e-6},
                                           FftCase{1024, false, 1, 1e-6},
                                           FftCase{1024, true, 1, 1e-6},
                                           FftCase{8192, false, 7, 1e-6},
                                           FftCase{8192, true, 7, 1e-6}),
                         [](const auto& test) {
                           std::string name = std::to_string(test.param.n);
                           name.append(test.param.windowed ? "Hann" : "Plain");
                           return name;
                         });

TEST(FftTest, SilenceGivesExactZeros) {
  const RealFft fft(1024, nullptr);
  std::vector<float> x(1024, 0.0f), work(fft.workSize()), mag(513, 1.0f);
  fft.magnitudes(x.data(), work.data(), mag.data());
  for (float m : mag) ASSERT_EQ(m, 0.0f);
}

TEST(FftTest, ImpulseHasFlatMagnitude) {
  const RealFft fft(8192, nullptr);
  std::vector<float> x(8192, 0.0f), work(fft.workSize()), mag(4097);
  x[1234] = 0.75f;
  fft.magnitudes(x.data(), work.data(), mag.data());
  for (std::size_t b = 0; b <= 4096; ++b) ASSERT_NEAR(mag[b], 0.75f, 1e-6f) << "bin " << b;
}

struct BinRange {
  std::size_t n, first, last;
};

class FftRangeTest : public ::testing::TestWithParam<BinRange> {};

// A range of bins is each bin's full-call value, bit for bit, whatever
// lanes the range starts and ends in, and whether or not it takes the
// full call's path.
TEST_P(FftRangeTest, GivesTheFullCallsBitsForItsBins) {
  const BinRange r = GetParam();
  std::mt19937 rng(static_cast<std::uint32_t>(r.n + r.first * 31 + r.last));
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(r.n), window(r.n);
  for (float& v : x) v = uniform(rng);
  quorlix::analysis::HannWindow(r.n, window.data());
  const RealFft fft(r.n, window.data());
  std::vector<float> work(fft.workSize()), full(r.n / 2 + 1), part(r.n / 2 + 1, -1.0f);
  fft.magnitudes(x.data(), work.data(), full.data());
  fft.magnitudes(x.data(), work.data(), part.data(), r.first, r.last);
  for (std::size_t b = r.first; b <= r.last; ++b) {
    ASSERT_EQ(std::memcmp(&full[b], &part[b], sizeof(float)), 0)
        << "bin " << b << ": " << full[b] << " vs " << part[b];
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, FftRangeTest,
                         ::testing::Values(BinRange{8192, 22, 372}, BinRange{8192, 1, 4092},
                                           BinRange{8192, 24, 25}, BinRange{8192, 2000, 4096},
                                           BinRange{8192, 0, 4096}, BinRange{1024, 3, 508},
                                           BinRange{64, 1, 28}, BinRange{16, 1, 8}));

TEST(HannWindowTest, EndpointsAndCentre) {
  std::vector<float> w(1024);
  quorlix::analysis::HannWindow(1024, w.data());
  EXPECT_NEAR(w[0], 0.0f, 1e-7f);
  EXPECT_NEAR(w[1023], 0.0f, 1e-6f);
  EXPECT_NEAR(w[511], 0.5 - 0.5 * std::cos(2.0 * M_PI * 511.0 / 1023.0), 1e-6);
  for (std::size_t k = 0; k < 1024; ++k) {
    ASSERT_NEAR(w[k], 0.5 - 0.5 * std::cos(2.0 * M_PI * k / 1023.0), 2e-6) << k;
  }
}

struct Log1pRange {
  double lo, hi;
};

class Log1pTest : public ::testing::TestWithParam<Log1pRange> {};

// Relative error against the double-precision log1p, within 2 float
// epsilons (2.4e-7; measured about 1.2e-7) over each range, sampled
// logarithmically.
TEST_P(Log1pTest, WithinTwoEpsilons) {
  const Log1pRange r = GetParam();
  const int count = 4000;
  double worst = 0.0;
  float worstAt = 0.0f;
  for (int i = 0; i < count; i += 4) {
    float in[4];
    for (int j = 0; j < 4; ++j) {
      const double t = static_cast<double>(i + j) / (count - 1);
      in[j] = static_cast<float>(r.lo * std::pow(r.hi / r.lo, t));
    }
    float out[4];
    quorlix::vec::Store(out, quorlix::vec::Log1p(quorlix::vec::Load(in)));
    for (int j = 0; j < 4; ++j) {
      const double want = std::log1p(static_cast<double>(in[j]));
      const double err = std::fabs(out[j] - want) / want;
      if (err > worst) {
        worst = err;
        worstAt = in[j];
      }
    }
  }
  EXPECT_LT(worst, 2.4e-7) << "at " << worstAt;
}

INSTANTIATE_TEST_SUITE_P(Ranges, Log1pTest,
                         ::testing::Values(Log1pRange{1e-30, 1e-6}, Log1pRange{1e-6, 0.5},
                                           Log1pRange{0.3, 3.0}, Log1pRange{3.0, 1e4},
                                           Log1pRange{1e4, 1e30}));

TEST(Log1pTest, SpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float in[4] = {0.0f, inf, std::numeric_limits<float>::quiet_NaN(), 1.0f};
  float out[4];
  quorlix::vec::Store(out, quorlix::vec::Log1p(quorlix::vec::Load(in)));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], inf);
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_NEAR(out[3], std::log(2.0), 1e-7);
}

}  // namespace
