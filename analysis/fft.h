// Forward FFT of real input, in 32-bit floats.
//
// X_b = sum over k of w[k] x[k] e^(-2 pi i b k / n), unscaled, for a
// power-of-two length n with an optional window w folded into the tables.
// The n real values are packed as n/2 complex ones (even samples real, odd
// imaginary), transformed by a half-length complex FFT (one radix-8 pass
// that also reorders and windows the input, then radix-4 passes on split
// real/imaginary arrays) and unpacked into the n/2 + 1 bins.
//
// A RealFft is immutable after construction, so one instance can serve
// several threads at once; each call brings its own work buffer.
#pragma once

#include <cstddef>
#include <vector>

namespace quorlix {

class RealFft {
 public:
  static constexpr std::size_t kMinSize = 16;
  static constexpr std::size_t kMaxSize = std::size_t{1} << 20;

  // n: a power of two in kMinSize..kMaxSize. window: n values, or null for
  // no window.
  RealFft(std::size_t n, const float* window);

  std::size_t size() const { return n_; }
  // Floats of scratch space each call needs.
  std::size_t workSize() const { return n_ + kImagOffset; }

  // Bins 0 .. n/2 of the transform of x (n values) into re and im (n/2 + 1
  // values each).
  void forward(const float* x, float* work, float* re, float* im) const;
  // |X_b| for b = 0 .. n/2 into mag (n/2 + 1 values).
  void magnitudes(const float* x, float* work, float* mag) const;
  // The same for bins first .. last only (mag still holds n/2 + 1 values;
  // others may be left as they were or written), each bit for bit as the
  // full call gives it. Cheaper when the bins lie in the lower half.
  void magnitudes(const float* x, float* work, float* mag, std::size_t first,
                  std::size_t last) const;

 private:
  // The imaginary half of the work buffer starts this many floats after the
  // real half ends, so the two do not compete for the same cache sets at the
  // power-of-two distances of the large transforms.
  static constexpr std::size_t kImagOffset = 48;

  void transform(const float* x, float* work) const;

  std::size_t n_;
  std::size_t half_;                  // complex length M = n / 2
  std::vector<float> window_;         // n < 64: n values, all 1 without a window
  std::vector<std::size_t> gather_;   // n < 64: per radix-8 group, its first source index
  std::vector<std::size_t> scatter_;  // n >= 64: per radix-8 group, its first output index
  std::vector<float> stream_;         // n >= 64: the window in the first pass's read order
  std::vector<float> twiddleRe_;      // span s: entries s/2 .. s-1 hold cos(2 pi j / s)
  std::vector<float> twiddleIm_;      // ... and -sin(2 pi j / s)
  std::vector<float> unpackRe_;       // k = 0 .. M/2: cos(2 pi k / n)
  std::vector<float> unpackIm_;       // ... and -sin(2 pi k / n)
};

}  // namespace quorlix
