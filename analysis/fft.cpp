#include "analysis/fft.h"

#include <cmath>
#include <numbers>

#include "analysis/vecmath.h"

namespace quorlix {

namespace {

using vec::F4;
using vec::Load;
using vec::Splat;
using vec::Store;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kSqrtHalf = 0.70710678118654752440f;

std::size_t ReverseBits(std::size_t v, int bits) {
  std::size_t r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

// 8-point DFT y_k = sum of a_q W8^(qk): 4-point DFTs of the even and the
// odd inputs, then one radix-2 step. T is float or a vector of floats.
template <typename T>
inline void Dft8(const T* ar, const T* ai, T* yr, T* yi, T sqrtHalf) {
  T er[4], ei[4], orr[4], oi[4];
  for (int h = 0; h < 2; ++h) {
    const T t0r = ar[h] + ar[h + 4], t0i = ai[h] + ai[h + 4];
    const T t1r = ar[h] - ar[h + 4], t1i = ai[h] - ai[h + 4];
    const T t2r = ar[h + 2] + ar[h + 6], t2i = ai[h + 2] + ai[h + 6];
    const T t3r = ar[h + 2] - ar[h + 6], t3i = ai[h + 2] - ai[h + 6];
    T* zr = h == 0 ? er : orr;
    T* zi = h == 0 ? ei : oi;
    zr[0] = t0r + t2r;
    zi[0] = t0i + t2i;
    zr[2] = t0r - t2r;
    zi[2] = t0i - t2i;
    zr[1] = t1r + t3i;
    zi[1] = t1i - t3r;
    zr[3] = t1r - t3i;
    zi[3] = t1i + t3r;
  }
  // Odd half times W8^k.
  const T o1r = (orr[1] + oi[1]) * sqrtHalf, o1i = (oi[1] - orr[1]) * sqrtHalf;
  const T o2r = oi[2], o2i = -orr[2];
  const T o3r = (oi[3] - orr[3]) * sqrtHalf, o3i = -(orr[3] + oi[3]) * sqrtHalf;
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

// Rows r0..r3 become columns: out t = (r0[t], r1[t], r2[t], r3[t]).
inline void Transpose(const F4* r, F4* out) {
  const F4 t0 = vec::Shuffle<0, 4, 1, 5>(r[0], r[1]);
  const F4 t1 = vec::Shuffle<2, 6, 3, 7>(r[0], r[1]);
  const F4 t2 = vec::Shuffle<0, 4, 1, 5>(r[2], r[3]);
  const F4 t3 = vec::Shuffle<2, 6, 3, 7>(r[2], r[3]);
  out[0] = vec::Shuffle<0, 1, 4, 5>(t0, t2);
  out[1] = vec::Shuffle<2, 3, 6, 7>(t0, t2);
  out[2] = vec::Shuffle<0, 1, 4, 5>(t1, t3);
  out[3] = vec::Shuffle<2, 3, 6, 7>(t1, t3);
}

// One radix-2 pass at span s (half q = s / 2) over all M values.
void Radix2Pass(float* re, float* im, std::size_t m, std::size_t q, const float* twr,
                const float* twi) {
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
void Radix4Pass(float* re, float* im, std::size_t m, std::size_t q, const float* tw1r,
                const float* tw1i, const float* tw2r, const float* tw2i) {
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
      const F4 ur = d1r * w2r - d1i * w2i,
               ui = d1r * w2i + d1i * w2r;  // w2 d1; -i of it is (ui, -ur)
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

#if !defined(QX_NEON32)
// Three radix-2 passes, spans s, 2s and 4s (q = s / 2), in one sweep: the
// eight quarter-spans of a 4s block are loaded and stored once instead of
// three times. w1 = W_s^j serves all four pairs of the first step; the
// second pairs with w2 = W_2s^j and W_2s^(j+q) = -i w2; the third with
// w3 = W_4s^j, w4 = W_4s^(j+q) and their -i multiples for j + 2q, j + 3q.
void Radix8Pass(float* re, float* im, std::size_t m, std::size_t q, const float* tw1r,
                const float* tw1i, const float* tw2r, const float* tw2i, const float* tw3r,
                const float* tw3i) {
  for (std::size_t b = 0; b < m; b += 8 * q) {
    float* r = re + b;
    float* i = im + b;
    for (std::size_t j = 0; j < q; j += 4) {
      F4 xr[8], xi[8];
      for (std::size_t t = 0; t < 8; ++t) {
        xr[t] = Load(r + t * q + j);
        xi[t] = Load(i + t * q + j);
      }
      // span s
      const F4 w1r = Load(tw1r + j), w1i = Load(tw1i + j);
      for (std::size_t t = 0; t < 8; t += 2) {
        const F4 tr = xr[t + 1] * w1r - xi[t + 1] * w1i;
        const F4 ti = xr[t + 1] * w1i + xi[t + 1] * w1r;
        xr[t + 1] = xr[t] - tr;
        xi[t + 1] = xi[t] - ti;
        xr[t] = xr[t] + tr;
        xi[t] = xi[t] + ti;
      }
      // span 2s
      const F4 w2r = Load(tw2r + j), w2i = Load(tw2i + j);
      for (std::size_t t = 0; t < 8; t += 4) {
        const F4 tr = xr[t + 2] * w2r - xi[t + 2] * w2i;
        const F4 ti = xr[t + 2] * w2i + xi[t + 2] * w2r;
        xr[t + 2] = xr[t] - tr;
        xi[t + 2] = xi[t] - ti;
        xr[t] = xr[t] + tr;
        xi[t] = xi[t] + ti;
        const F4 ur = xr[t + 3] * w2r - xi[t + 3] * w2i;  // w2 x; -i of it is (ui, -ur)
        const F4 ui = xr[t + 3] * w2i + xi[t + 3] * w2r;
        xr[t + 3] = xr[t + 1] - ui;
        xi[t + 3] = xi[t + 1] + ur;
        xr[t + 1] = xr[t + 1] + ui;
        xi[t + 1] = xi[t + 1] - ur;
      }
      // span 4s
      const F4 w3r = Load(tw3r + j), w3i = Load(tw3i + j);
      const F4 w4r = Load(tw3r + j + q), w4i = Load(tw3i + j + q);
      for (std::size_t t = 0; t < 2; ++t) {
        const F4 wr = t == 0 ? w3r : w4r;
        const F4 wi = t == 0 ? w3i : w4i;
        const F4 tr = xr[t + 4] * wr - xi[t + 4] * wi;
        const F4 ti = xr[t + 4] * wi + xi[t + 4] * wr;
        Store(r + (t + 4) * q + j, xr[t] - tr);
        Store(i + (t + 4) * q + j, xi[t] - ti);
        Store(r + t * q + j, xr[t] + tr);
        Store(i + t * q + j, xi[t] + ti);
        const F4 ur = xr[t + 6] * wr - xi[t + 6] * wi;
        const F4 ui = xr[t + 6] * wi + xi[t + 6] * wr;
        Store(r + (t + 6) * q + j, xr[t + 2] - ui);
        Store(i + (t + 6) * q + j, xi[t + 2] + ur);
        Store(r + (t + 2) * q + j, xr[t + 2] + ui);
        Store(i + (t + 2) * q + j, xi[t + 2] - ur);
      }
    }
  }
}
#endif

}  // namespace

RealFft::RealFft(std::size_t n, const float* window) : n_(n), half_(n / 2) {
  const std::size_t m = half_;
  int bits = 0;
  while ((std::size_t{1} << bits) < m) ++bits;
  const std::size_t groups = m / 8;
  const std::size_t stride = n / 8;
  window_.assign(n, 1.0f);
  if (window) window_.assign(window, window + n);
  if (groups < 4) {
    gather_.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) gather_[g] = 2 * ReverseBits(g, bits - 3);
  } else {
    // Four groups per step, those whose reversed index is 4i .. 4i + 3: their
    // inputs lie side by side, so each of the eight taps is one contiguous
    // run of four complex values; the window is stored in that read order.
    scatter_.resize(groups);
    stream_.resize(n);
    for (std::size_t i = 0; i < groups / 4; ++i) {
      for (std::size_t t = 0; t < 4; ++t)
        scatter_[4 * i + t] = 8 * ReverseBits(4 * i + t, bits - 3);
      for (std::size_t q = 0; q < 8; ++q) {
        for (std::size_t l = 0; l < 8; ++l)
          stream_[64 * i + 8 * q + l] = window_[8 * i + q * stride + l];
      }
    }
    window_ = std::vector<float>();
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

void RealFft::transform(const float* x, float* work) const {
  const std::size_t m = half_;
  float* re = work;
  float* im = work + m + kImagOffset;
  const std::size_t stride = n_ / 8;
  const std::size_t groups = m / 8;
  // Radix-8 first pass. Group g of the bit-reversed order holds the packed
  // values z[r + q M/8], q = 0..7 (r = g reversed); after the first three
  // stages positions 8g..8g+7 hold their 8-point DFT.
  if (scatter_.empty()) {
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t first = gather_[g];
      float ar[8], ai[8], yr[8], yi[8];
      for (std::size_t q = 0; q < 8; ++q) {
        ar[q] = x[first + q * stride] * window_[first + q * stride];
        ai[q] = x[first + q * stride + 1] * window_[first + q * stride + 1];
      }
      Dft8(ar, ai, yr, yi, kSqrtHalf);
      for (std::size_t k = 0; k < 8; ++k) {
        re[8 * g + k] = yr[k];
        im[8 * g + k] = yi[k];
      }
    }
  } else {
    const F4 sqrtHalf = Splat(kSqrtHalf);
    // Table pointers taken once: the compiler cannot tell that the stores
    // below leave the vectors' own pointers alone, and would reload them.
    const float* w = stream_.data();
    const std::size_t* to = scatter_.data();
    for (std::size_t i = 0; i < groups / 4; ++i, w += 64, to += 4) {
      const float* src = x + 8 * i;
      F4 ar[8], ai[8], yr[8], yi[8];
      for (std::size_t q = 0; q < 8; ++q) {
        const F4 lo = Load(src + q * stride) * Load(w + 8 * q);
        const F4 hi = Load(src + q * stride + 4) * Load(w + 8 * q + 4);
        ar[q] = vec::Shuffle<0, 2, 4, 6>(lo, hi);
        ai[q] = vec::Shuffle<1, 3, 5, 7>(lo, hi);
      }
      Dft8(ar, ai, yr, yi, sqrtHalf);
      // Each group's destination once, for both halves and both arrays.
      float* toRe[4];
      float* toIm[4];
      for (std::size_t t = 0; t < 4; ++t) {
        toRe[t] = re + to[t];
        toIm[t] = im + to[t];
      }
      F4 cols[4];
      for (std::size_t half = 0; half < 8; half += 4) {
        Transpose(yr + half, cols);
        for (std::size_t t = 0; t < 4; ++t) Store(toRe[t] + half, cols[t]);
        Transpose(yi + half, cols);
        for (std::size_t t = 0; t < 4; ++t) Store(toIm[t] + half, cols[t]);
      }
    }
  }
  // The spans left, three at a time after one or two to make them divide.
  // On 32-bit ARM the eight-point sweep spills its sixteen q registers and
  // costs more than it saves, so that build takes them two at a time.
  std::size_t s = 16;
  int stages = 0;
  for (std::size_t t = 16; t <= m; t *= 2) ++stages;
  const float* twr = twiddleRe_.data();
  const float* twi = twiddleIm_.data();
#if defined(QX_NEON32)
  if (stages % 2 == 1) {
    Radix2Pass(re, im, m, s / 2, twr + s / 2, twi + s / 2);
    s *= 2;
  }
  for (; s * 2 <= m; s *= 4)
    Radix4Pass(re, im, m, s / 2, twr + s / 2, twi + s / 2, twr + s, twi + s);
#else
  if (stages % 3 == 1) {
    Radix2Pass(re, im, m, s / 2, twr + s / 2, twi + s / 2);
    s *= 2;
  } else if (stages % 3 == 2) {
    Radix4Pass(re, im, m, s / 2, twr + s / 2, twi + s / 2, twr + s, twi + s);
    s *= 4;
  }
  for (; s * 4 <= m; s *= 8) {
    Radix8Pass(re, im, m, s / 2, twr + s / 2, twi + s / 2, twr + s, twi + s, twr + 2 * s,
               twi + 2 * s);
  }
#endif
}

void RealFft::forward(const float* x, float* work, float* re, float* im) const {
  transform(x, work);
  const std::size_t m = half_;
  const float* zr = work;
  const float* zi = work + m + kImagOffset;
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

namespace {

// |X_k| and |X_(M-k)| for the four bins k .. k + 3 (mirrors reversed into
// lane order), shared by both magnitude loops so a bin's value does not
// depend on which of them computed it.
struct BinPair {
  F4 low, high;
};

inline BinPair UnpackedMagnitudes(const float* zr, const float* zi, std::size_t m, std::size_t k,
                                  const float* cosine, const float* sine) {
  const F4 ar = Load(zr + k), ai = Load(zi + k);
  const F4 br = vec::Reverse(Load(zr + m - k - 3)), bi = vec::Reverse(Load(zi + m - k - 3));
  const F4 er = ar + br, ei = ai - bi;
  const F4 nr = ar - br, ni = ai + bi;
  const F4 cw = Load(cosine + k), sw = Load(sine + k);
  const F4 tr = cw * ni + sw * nr;
  const F4 ti = sw * ni - cw * nr;
  const F4 pr = er + tr, pi = ei + ti;
  const F4 qr = er - tr, qi = ei - ti;
  const F4 half = Splat(0.5f);
  return {half * vec::Sqrt(pr * pr + pi * pi), vec::Reverse(half * vec::Sqrt(qr * qr + qi * qi))};
}

}  // namespace

void RealFft::magnitudes(const float* x, float* work, float* mag) const {
  transform(x, work);
  const std::size_t m = half_;
  const float* zr = work;
  const float* zi = work + m + kImagOffset;
  mag[0] = std::fabs(zr[0] + zi[0]);
  mag[m] = std::fabs(zr[0] - zi[0]);
  // The unpacking of forward(), four bins k and their mirrors M - k at a time;
  // bin M/2 comes last from the k side.
  const float* cosine = unpackRe_.data();
  const float* sine = unpackIm_.data();
  for (std::size_t k = 1; k + 3 <= m / 2; k += 4) {
    const BinPair bins = UnpackedMagnitudes(zr, zi, m, k, cosine, sine);
    Store(mag + m - k - 3, bins.high);
    Store(mag + k, bins.low);
  }
}

void RealFft::magnitudes(const float* x, float* work, float* mag, std::size_t first,
                         std::size_t last) const {
  const std::size_t m = half_;
  // Only the lower half's bins 1 .. M/2 - 4 come without their mirrors.
  if (first < 1 || last + 4 > m / 2 || first > last) {
    magnitudes(x, work, mag);
    return;
  }
  transform(x, work);
  const float* zr = work;
  const float* zi = work + m + kImagOffset;
  const float* cosine = unpackRe_.data();
  const float* sine = unpackIm_.data();
  // Whole groups of four from the full loop's grid (k = 1 mod 4), so each
  // bin comes from the same lanes as there.
  for (std::size_t k = first - (first - 1) % 4; k <= last; k += 4) {
    Store(mag + k, UnpackedMagnitudes(zr, zi, m, k, cosine, sine).low);
  }
}

}  // namespace quorlix
