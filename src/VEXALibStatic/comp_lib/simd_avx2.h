// AVX2 helpers of the -mavx2 kernel files. Everything here has internal
// linkage, so no AVX2 copy of it can serve a caller elsewhere.
#pragma once

#ifndef __AVX2__
#error "only for the files built with -mavx2"
#endif

#include <immintrin.h>

#include <cstdint>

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

// Level masks of blocks b and b + 1 from their coefficients' magnitudes:
// in nz the positions reaching t1 (a level), in big those reaching t2
// (more than one). Returns bits b and b + 1 set for the blocks with a level.
inline uint32_t levelMaskPair(__m256i a0, __m256i a1, __m256i t1, __m256i t2, int b, uint16_t* nz, uint16_t* big) {
  // a >= t, unsigned.
  auto reaches = [](__m256i a, __m256i t) { return _mm256_cmpeq_epi16(_mm256_max_epu16(a, t), a); };
  // Two blocks' word masks to their 16-bit masks: the packs interleave the
  // blocks' halves by 64 bits, the permute restores block order.
  auto bits = [](__m256i m0, __m256i m1) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(m0, m1), 0xD8)));
  };
  const __m256i n0 = reaches(a0, t1), n1 = reaches(a1, t1);
  // Most blocks of a predicted macroblock hold no level: big (within nz)
  // is 0 with them.
  if (_mm256_testz_si256(_mm256_or_si256(n0, n1), _mm256_or_si256(n0, n1))) {
    nz[b] = nz[b + 1] = big[b] = big[b + 1] = 0;
    return 0;
  }
  const uint32_t n = bits(n0, n1), g = bits(reaches(a0, t2), reaches(a1, t2));
  nz[b] = static_cast<uint16_t>(n);
  nz[b + 1] = static_cast<uint16_t>(n >> 16);
  big[b] = static_cast<uint16_t>(g);
  big[b + 1] = static_cast<uint16_t>(g >> 16);
  return static_cast<uint32_t>((n & 0xFFFFu) != 0) << b | static_cast<uint32_t>((n >> 16) != 0) << (b + 1);
}

}  // namespace
