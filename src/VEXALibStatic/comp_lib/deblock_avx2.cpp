// AVX2 twins of the luma loop-filter kernels: the 16 lines of an edge in
// one register of 16-bit lanes (the SSE2 kernels take two halves).
#include "deblock.h"
#include "deblock_simd.h"

namespace vexa {

namespace {

inline __m256i widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }

// The 16 bytes of the 16-bit lanes, clipped to 0..255.
inline __m128i narrow(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8));
}

// Luma on the 8 byte rows p3..q3 (16 lanes each), in place.
void lumaRows(__m128i r[8], int alpha, int beta, const int8_t *tc0, bool intra) {
  const __m256i va = _mm256_set1_epi16(short(alpha)), vb = _mm256_set1_epi16(short(beta));
  __m256i v[8];
  for (int i = 0; i < 8; ++i) v[i] = widen(r[i]);
  if (intra) {
    lumaIntra(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], va, vb);
  } else {
    // tc0 of group g in lanes 4g..4g+3.
    const __m128i t = _mm_setr_epi8(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1], tc0[2],
                                    tc0[2], tc0[2], tc0[2], tc0[3], tc0[3], tc0[3], tc0[3]);
    lumaNormal(v[1], v[2], v[3], v[4], v[5], v[6], va, vb, _mm256_cvtepi8_epi16(t));
  }
  for (int i = 1; i < 7; ++i) r[i] = narrow(v[i]);
}

void lumaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pix + (i - 4) * stride));
  lumaRows(r, alpha, beta, tc0, intra);
  for (int i = 1; i < 7; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(pix + (i - 4) * stride), r[i]);
}

void lumaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  transpose16x8(pix - 4, stride, r);
  lumaRows(r, alpha, beta, tc0, intra);
  transpose8x16(r, pix - 4, stride);
}

}  // namespace

void DeblockLumaV_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaV(pix, stride, alpha, beta, tc0, false);
}
void DeblockLumaH_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaH(pix, stride, alpha, beta, tc0, false);
}
void DeblockLumaIntraV_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaV(pix, stride, alpha, beta, tc0, true);
}
void DeblockLumaIntraH_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaH(pix, stride, alpha, beta, tc0, true);
}

}  // namespace vexa
