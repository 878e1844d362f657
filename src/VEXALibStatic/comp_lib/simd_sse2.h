// Inline SSE2 helpers shared by the SIMD kernel files. Each carries the
// sse2 target attribute, so it inlines into sse2 and ssse3 kernels alike.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#define VEXA_SSE2 __attribute__((target("sse2")))

namespace vexa_detail {

VEXA_SSE2 inline __m128i load4(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
VEXA_SSE2 inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
VEXA_SSE2 inline __m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// N bytes (a multiple of 16) zeroed by whole-vector stores written out one by
// one: a loop of them, like a memset of a few hundred bytes, becomes a string
// instruction whose start-up costs more than the stores.
template <size_t... I>
VEXA_SSE2 inline void zeroVectors(uint8_t* p, std::index_sequence<I...>) {
  const __m128i z = _mm_setzero_si128();
  (_mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * I), z), ...);
}
template <size_t N>
VEXA_SSE2 inline void ZeroBytes(void* p) {
  static_assert(N % 16 == 0, "whole vectors");
  zeroVectors(static_cast<uint8_t*>(p), std::make_index_sequence<N / 16>());
}
VEXA_SSE2 inline void store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

VEXA_SSE2 inline uint32_t hsum64(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}
VEXA_SSE2 inline uint32_t hsum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
VEXA_SSE2 inline __m128i abs16(__m128i v) {
  __m128i s = _mm_srai_epi16(v, 15);
  return _mm_sub_epi16(_mm_xor_si128(v, s), s);
}
VEXA_SSE2 inline __m128i abs32(__m128i v) {
  __m128i s = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, s), s);
}
// Sum of eight 16-bit lanes of magnitude below 32768 into 32-bit lanes.
VEXA_SSE2 inline __m128i widenSum16(__m128i v) { return _mm_madd_epi16(v, _mm_set1_epi16(1)); }


VEXA_SSE2 inline void Transpose8x8_16(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Three butterfly stages across the eight vectors.
VEXA_SSE2 inline void Wht8Across(__m128i r[8]) {
  for (int half = 1; half < 8; half <<= 1)
    for (int i = 0; i < 8; i += 2 * half)
      for (int j = i; j < i + half; ++j) {
        __m128i a = r[j], b = r[j + half];
        r[j] = _mm_add_epi16(a, b);
        r[j + half] = _mm_sub_epi16(a, b);
      }
}

VEXA_SSE2 inline void LoadDiff8x8(__m128i r[8], const uint8_t* s, int ss, const uint8_t* f, int fs) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y)
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(load8(s + y * ss), z), _mm_unpacklo_epi8(load8(f + y * fs), z));
}

// Transposes the two 4x4 blocks of 16-bit values held side by side in the
// four row vectors.
VEXA_SSE2 inline void transpose4x4x2(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
  __m128i t2 = _mm_unpacklo_epi16(c, d), t3 = _mm_unpackhi_epi16(c, d);
  __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  a = _mm_unpacklo_epi64(u0, u2);
  b = _mm_unpackhi_epi64(u0, u2);
  c = _mm_unpacklo_epi64(u1, u3);
  d = _mm_unpackhi_epi64(u1, u3);
}

}  // namespace vexa_detail
