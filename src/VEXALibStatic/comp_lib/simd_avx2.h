// AVX2 helpers of the -mavx2 kernel files. Everything here has internal
// linkage, so no AVX2 copy of it can serve a caller elsewhere.
#pragma once

#ifndef __AVX2__
#error "only for the files built with -mavx2"
#endif

#include <immintrin.h>

namespace {

// 64-bit interleave of the four row vectors, the last step of the 4x4
// transposes below (within each 128-bit half).
inline void interleave64(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i u0 = a, u1 = b, u2 = c, u3 = d;
  a = _mm256_unpacklo_epi64(u0, u2);
  b = _mm256_unpackhi_epi64(u0, u2);
  c = _mm256_unpacklo_epi64(u1, u3);
  d = _mm256_unpackhi_epi64(u1, u3);
}

// Transposes the four 4x4 blocks of 16-bit values held side by side in the
// four row vectors (each 64-bit quarter one block row).
inline void transpose4x4x4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi16(a, b), t1 = _mm256_unpackhi_epi16(a, b);
  const __m256i t2 = _mm256_unpacklo_epi16(c, d), t3 = _mm256_unpackhi_epi16(c, d);
  a = _mm256_unpacklo_epi32(t0, t2);
  b = _mm256_unpackhi_epi32(t0, t2);
  c = _mm256_unpacklo_epi32(t1, t3);
  d = _mm256_unpackhi_epi32(t1, t3);
  interleave64(a, b, c, d);
}

}  // namespace
