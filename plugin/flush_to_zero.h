// Denormal flushing for the span of one audio block, on every target.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace mpc {

// Saves the floating-point control state and flushes denormals to zero for
// the scope, so decaying filters and envelopes never hit the slow path.
class ScopedFlushToZero {
 public:
#if defined(__aarch64__)
  ScopedFlushToZero() {
    asm volatile("mrs %0, fpcr" : "=r"(saved_));
    const std::uint64_t on = saved_ | (std::uint64_t{1} << 24);  // FZ
    asm volatile("msr fpcr, %0" : : "r"(on));
  }
  ~ScopedFlushToZero() { asm volatile("msr fpcr, %0" : : "r"(saved_)); }

 private:
  std::uint64_t saved_;
#elif defined(__arm__) && defined(__ARM_FP)
  ScopedFlushToZero() {
    asm volatile("vmrs %0, fpscr" : "=r"(saved_));
    const std::uint32_t on = saved_ | (std::uint32_t{1} << 24);  // FZ
    asm volatile("vmsr fpscr, %0" : : "r"(on));
  }
  ~ScopedFlushToZero() { asm volatile("vmsr fpscr, %0" : : "r"(saved_)); }

 private:
  std::uint32_t saved_;
#elif defined(__x86_64__) || defined(__i386__)
  ScopedFlushToZero() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | 0x8000u | 0x0040u);  // flush-to-zero, denormals-are-zero
  }
  ~ScopedFlushToZero() { _mm_setcsr(saved_); }

 private:
  unsigned int saved_;
#else
  ScopedFlushToZero() = default;
#endif

 public:
  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;
};

}  // namespace mpc
