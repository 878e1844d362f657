// AVX2 twins of the residual transforms: four 4x4 blocks a pass in 16-bit
// lanes, as the SSE2 twins do two (8-bit residuals keep every sum within 16
// bits), so the coefficients equal transform.cpp exactly.
#include <cstdint>

#include "kernels.h"
#include "simd_avx2.h"

namespace {

inline void fwd4(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3) {
  const __m256i s03 = _mm256_add_epi16(x0, x3), d03 = _mm256_sub_epi16(x0, x3);
  const __m256i s12 = _mm256_add_epi16(x1, x2), d12 = _mm256_sub_epi16(x1, x2);
  x0 = _mm256_add_epi16(s03, s12);
  x1 = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
  x2 = _mm256_sub_epi16(s03, s12);
  x3 = _mm256_sub_epi16(d03, _mm256_add_epi16(d12, d12));
}

inline __m128i ld8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void st16(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Residual rows r[0..3] (16-bit, four blocks: two per 128-bit half) through
// the 2-D transform; blocks go to out[0..3] in the order low half left,
// low right, high left, high right.
inline void fwdStore(__m256i r[4], int16_t* const out[4]) {
  transpose4x4x4(r[0], r[1], r[2], r[3]);
  fwd4(r[0], r[1], r[2], r[3]);  // along the rows
  transpose4x4x4(r[0], r[1], r[2], r[3]);
  fwd4(r[0], r[1], r[2], r[3]);  // along the columns
  const __m256i l01 = _mm256_unpacklo_epi64(r[0], r[1]), l23 = _mm256_unpacklo_epi64(r[2], r[3]);
  const __m256i h01 = _mm256_unpackhi_epi64(r[0], r[1]), h23 = _mm256_unpackhi_epi64(r[2], r[3]);
  st16(out[0], _mm256_castsi256_si128(l01));
  st16(out[0] + 8, _mm256_castsi256_si128(l23));
  st16(out[1], _mm256_castsi256_si128(h01));
  st16(out[1] + 8, _mm256_castsi256_si128(h23));
  st16(out[2], _mm256_extracti128_si256(l01, 1));
  st16(out[2] + 8, _mm256_extracti128_si256(l23, 1));
  st16(out[3], _mm256_extracti128_si256(h01, 1));
  st16(out[3] + 8, _mm256_extracti128_si256(h23, 1));
}

}  // namespace

void SubDct_16x16_avx2(const uint8_t* orig, const uint8_t* pred, int op, int pp, int16_t coef[256]) {
  for (int br = 0; br < 4; ++br) {
    __m256i r[4];
    for (int y = 0; y < 4; ++y) {
      const int row = 4 * br + y;
      r[y] = _mm256_sub_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(orig + row * op))),
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + row * pp))));
    }
    int16_t* const out[4] = {coef + kMbBlockOffset[br][0], coef + kMbBlockOffset[br][1], coef + kMbBlockOffset[br][2],
                             coef + kMbBlockOffset[br][3]};
    fwdStore(r, out);
  }
}

// Rows y of the upper blocks in the low halves, y + 4 of the lower ones high.
void SubDct_8x8_avx2(const uint8_t* orig, const uint8_t* pred, int op, int pp, int16_t coef[64]) {
  __m256i r[4];
  for (int y = 0; y < 4; ++y) {
    const __m128i o = _mm_unpacklo_epi64(ld8(orig + y * op), ld8(orig + (y + 4) * op));
    const __m128i p = _mm_unpacklo_epi64(ld8(pred + y * pp), ld8(pred + (y + 4) * pp));
    r[y] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(o), _mm256_cvtepu8_epi16(p));
  }
  int16_t* const out[4] = {coef, coef + 16, coef + 32, coef + 48};
  fwdStore(r, out);
}
