// QX_WIDE_VECTORS marks a hot loop that x86-64 also compiles for AVX2 and
// chooses at load time: wider vectors of the same operations (AVX2 does not
// include fused multiply-add), so both versions give the same bits. Anything
// the loop calls must be inlined into it, since a function built for the
// default target would not be. Sanitizer builds and clang get one version.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QX_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define QX_WIDE_VECTORS
#endif
