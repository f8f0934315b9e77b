#include "analysis/fft.h"

#include <cmath>

#include "analysis/vecmath.h"

namespace quorlix {

namespace {

using vec::F4;
using vec::Load;
using vec::Splat;
using vec::Store;

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr float kSqrtHalf = 0.70710678118654752440f;

std::size_t ReverseBits(std::size_t v, int bits) {
  std::size_t r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

// One radix-2 pass at span s (half q = s / 2) over all M values.
void Radix2Pass(float* re, float* im, std::size_t m, std::size_t q, const float* twr, const float* twi) {
  for (std::size_t b = 0; b < m; b += 2 * q) {
    float* ar = re + b;
    float* ai = im + b;
    float* br = re + b + q;
    float* bi = im + b + q;
    for (std::size_t j = 0; j < q; j += 4) {
      const F4 wr = Load(twr + j), wi = Load(twi + j);
      const F4 xr = Load(br + j), xi = Load(bi + j);
      const F4 tr = xr * wr - xi * wi;
      const F4 ti = xr * wi + xi * wr;
      const F4 yr = Load(ar + j), yi = Load(ai + j);
      Store(ar + j, yr + tr);
      Store(ai + j, yi + ti);
      Store(br + j, yr - tr);
      Store(bi + j, yi - ti);
    }
  }
}

// Two radix-2 passes, spans s and 2s (q = s / 2), in one sweep over the
// data: w1 = W_s^j serves both halves of each 2s block, w2 = W_2s^j the
// first quarter pair and -i w2 = W_2s^(j+q) the second.
void Radix4Pass(float* re, float* im, std::size_t m, std::size_t q, const float* tw1r, const float* tw1i,
                const float* tw2r, const float* tw2i) {
  for (std::size_t b = 0; b < m; b += 4 * q) {
    float* r0 = re + b;
    float* i0 = im + b;
    float* r1 = r0 + q;
    float* i1 = i0 + q;
    float* r2 = r1 + q;
    float* i2 = i1 + q;
    float* r3 = r2 + q;
    float* i3 = i2 + q;
    for (std::size_t j = 0; j < q; j += 4) {
      const F4 w1r = Load(tw1r + j), w1i = Load(tw1i + j);
      const F4 w2r = Load(tw2r + j), w2i = Load(tw2i + j);
      const F4 ar = Load(r0 + j), ai = Load(i0 + j);
      const F4 br = Load(r1 + j), bi = Load(i1 + j);
      const F4 cr = Load(r2 + j), ci = Load(i2 + j);
      const F4 dr = Load(r3 + j), di = Load(i3 + j);
      // span s
      const F4 tbr = br * w1r - bi * w1i, tbi = br * w1i + bi * w1r;
      const F4 tdr = dr * w1r - di * w1i, tdi = dr * w1i + di * w1r;
      const F4 a1r = ar + tbr, a1i = ai + tbi;
      const F4 b1r = ar - tbr, b1i = ai - tbi;
      const F4 c1r = cr + tdr, c1i = ci + tdi;
      const F4 d1r = cr - tdr, d1i = ci - tdi;
      // span 2s
      const F4 tcr = c1r * w2r - c1i * w2i, tci = c1r * w2i + c1i * w2r;
      const F4 ur = d1r * w2r - d1i * w2i, ui = d1r * w2i + d1i * w2r;  // w2 d1; -i of it is (ui, -ur)
      Store(r0 + j, a1r + tcr);
      Store(i0 + j, a1i + tci);
      Store(r2 + j, a1r - tcr);
      Store(i2 + j, a1i - tci);
      Store(r1 + j, b1r + ui);
      Store(i1 + j, b1i - ur);
      Store(r3 + j, b1r - ui);
      Store(i3 + j, b1i + ur);
    }
  }
}

}  // namespace

RealFft::RealFft(std::size_t n, const float* window) : n_(n), half_(n / 2) {
  const std::size_t m = half_;
  int bits = 0;
  while ((std::size_t{1} << bits) < m) ++bits;
  const std::size_t groups = m / 8;
  const std::size_t stride = n / 8;
  gather_.resize(groups);
  windowRe_.resize(m);
  windowIm_.resize(m);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t first = 2 * ReverseBits(g, bits - 3);
    gather_[g] = first;
    for (std::size_t q = 0; q < 8; ++q) {
      const std::size_t at = first + q * stride;
      windowRe_[8 * g + q] = window ? window[at] : 1.0f;
      windowIm_[8 * g + q] = window ? window[at + 1] : 1.0f;
    }
  }
  // Twiddles in double, rounded once, so the error does not grow along a stage.
  twiddleRe_.assign(m, 0.0f);
  twiddleIm_.assign(m, 0.0f);
  for (std::size_t s = 16; s <= m; s *= 2) {
    for (std::size_t j = 0; j < s / 2; ++j) {
      const double a = kTwoPi * static_cast<double>(j) / static_cast<double>(s);
      twiddleRe_[s / 2 + j] = static_cast<float>(std::cos(a));
      twiddleIm_[s / 2 + j] = static_cast<float>(-std::sin(a));
    }
  }
  unpackRe_.resize(m / 2 + 1);
  unpackIm_.resize(m / 2 + 1);
  for (std::size_t k = 0; k <= m / 2; ++k) {
    const double a = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
    unpackRe_[k] = static_cast<float>(std::cos(a));
    unpackIm_[k] = static_cast<float>(-std::sin(a));
  }
}

void RealFft::Transform(const float* x, float* work) const {
  const std::size_t m = half_;
  float* re = work;
  float* im = work + m;
  const std::size_t stride = n_ / 8;
  const std::size_t groups = m / 8;
  // Radix-8 first pass. Group g of the bit-reversed order holds the packed
  // values z[r + q M/8], q = 0..7 (r = g reversed); after the first three
  // stages positions 8g..8g+7 hold their 8-point DFT.
  for (std::size_t g = 0; g < groups; ++g) {
    const float* src = x + gather_[g];
    const float* wr = windowRe_.data() + 8 * g;
    const float* wi = windowIm_.data() + 8 * g;
    float ar[8], ai[8];
    for (std::size_t q = 0; q < 8; ++q) {
      ar[q] = src[q * stride] * wr[q];
      ai[q] = src[q * stride + 1] * wi[q];
    }
    // 4-point DFTs of the even and the odd inputs.
    float er[4], ei[4], orr[4], oi[4];
    for (int h = 0; h < 2; ++h) {
      const float b0r = ar[h], b0i = ai[h];
      const float b1r = ar[h + 2], b1i = ai[h + 2];
      const float b2r = ar[h + 4], b2i = ai[h + 4];
      const float b3r = ar[h + 6], b3i = ai[h + 6];
      const float t0r = b0r + b2r, t0i = b0i + b2i;
      const float t1r = b0r - b2r, t1i = b0i - b2i;
      const float t2r = b1r + b3r, t2i = b1i + b3i;
      const float t3r = b1r - b3r, t3i = b1i - b3i;
      float* yr = h == 0 ? er : orr;
      float* yi = h == 0 ? ei : oi;
      yr[0] = t0r + t2r;
      yi[0] = t0i + t2i;
      yr[2] = t0r - t2r;
      yi[2] = t0i - t2i;
      yr[1] = t1r + t3i;
      yi[1] = t1i - t3r;
      yr[3] = t1r - t3i;
      yi[3] = t1i + t3r;
    }
    // Odd half times W8^k.
    const float o1r = (orr[1] + oi[1]) * kSqrtHalf, o1i = (oi[1] - orr[1]) * kSqrtHalf;
    const float o2r = oi[2], o2i = -orr[2];
    const float o3r = (oi[3] - orr[3]) * kSqrtHalf, o3i = -(orr[3] + oi[3]) * kSqrtHalf;
    float* yr = re + 8 * g;
    float* yi = im + 8 * g;
    yr[0] = er[0] + orr[0];
    yi[0] = ei[0] + oi[0];
    yr[4] = er[0] - orr[0];
    yi[4] = ei[0] - oi[0];
    yr[1] = er[1] + o1r;
    yi[1] = ei[1] + o1i;
    yr[5] = er[1] - o1r;
    yi[5] = ei[1] - o1i;
    yr[2] = er[2] + o2r;
    yi[2] = ei[2] + o2i;
    yr[6] = er[2] - o2r;
    yi[6] = ei[2] - o2i;
    yr[3] = er[3] + o3r;
    yi[3] = ei[3] + o3i;
    yr[7] = er[3] - o3r;
    yi[7] = ei[3] - o3i;
  }
  std::size_t s = 16;
  int stages = 0;
  for (std::size_t t = 16; t <= m; t *= 2) ++stages;
  if (stages % 2 == 1) {
    Radix2Pass(re, im, m, s / 2, twiddleRe_.data() + s / 2, twiddleIm_.data() + s / 2);
    s *= 2;
  }
  for (; s * 2 <= m; s *= 4) {
    Radix4Pass(re, im, m, s / 2, twiddleRe_.data() + s / 2, twiddleIm_.data() + s / 2, twiddleRe_.data() + s,
               twiddleIm_.data() + s);
  }
}

void RealFft::Forward(const float* x, float* work, float* re, float* im) const {
  Transform(x, work);
  const std::size_t m = half_;
  const float* zr = work;
  const float* zi = work + m;
  re[0] = zr[0] + zi[0];
  im[0] = 0.0f;
  re[m] = zr[0] - zi[0];
  im[m] = 0.0f;
  // X[k] = E + W^k O and X[M-k] = conj(E - W^k O), with E and O the
  // transforms of the even and odd samples recovered from Z[k] and Z[M-k].
  for (std::size_t k = 1; k <= m / 2; ++k) {
    const float ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
    const float er = ar + br, ei = ai - bi;
    const float nr = ar - br, ni = ai + bi;
    const float cw = unpackRe_[k], sw = unpackIm_[k];
    const float tr = cw * ni + sw * nr;
    const float ti = sw * ni - cw * nr;
    re[m - k] = 0.5f * (er - tr);
    im[m - k] = -0.5f * (ei - ti);
    re[k] = 0.5f * (er + tr);
    im[k] = 0.5f * (ei + ti);
  }
}

void RealFft::Magnitudes(const float* x, float* work, float* mag) const {
  Transform(x, work);
  const std::size_t m = half_;
  const float* zr = work;
  const float* zi = work + m;
  mag[0] = std::fabs(zr[0] + zi[0]);
  mag[m] = std::fabs(zr[0] - zi[0]);
  // The Forward unpacking, four bins k and their mirrors M - k at a time;
  // bin M/2 comes last from the k side.
  const F4 half = Splat(0.5f);
  for (std::size_t k = 1; k + 3 <= m / 2; k += 4) {
    const F4 ar = Load(zr + k), ai = Load(zi + k);
    const F4 br = vec::Reverse(Load(zr + m - k - 3)), bi = vec::Reverse(Load(zi + m - k - 3));
    const F4 er = ar + br, ei = ai - bi;
    const F4 nr = ar - br, ni = ai + bi;
    const F4 cw = Load(unpackRe_.data() + k), sw = Load(unpackIm_.data() + k);
    const F4 tr = cw * ni + sw * nr;
    const F4 ti = sw * ni - cw * nr;
    const F4 pr = er + tr, pi = ei + ti;
    const F4 qr = er - tr, qi = ei - ti;
    Store(mag + m - k - 3, vec::Reverse(half * vec::Sqrt(qr * qr + qi * qi)));
    Store(mag + k, half * vec::Sqrt(pr * pr + pi * pi));
  }
}

}  // namespace quorlix
