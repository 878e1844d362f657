// AVX2 twins of the loop-filter kernels: the 16 lines of a luma edge, or
// the 8 + 8 lines of a chroma edge in both planes, in one register of 16-bit
// lanes (the SSE2 kernels take two halves).
#include "deblock.h"
#include "deblock_simd.h"

namespace vexa {

namespace {

VEXA_DB_INLINE __m256i widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }

// The 16 bytes of the 16-bit lanes of a and of b, clipped to 0..255.
VEXA_DB_INLINE void narrow2(__m256i a, __m256i b, __m128i &ra, __m128i &rb) {
  const __m256i t = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  ra = _mm256_castsi256_si128(t);
  rb = _mm256_extracti128_si256(t, 1);
}
VEXA_DB_INLINE __m128i narrow(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8));
}

// Luma on the 8 byte rows p3..q3 (16 lanes each), in place.
VEXA_DB_INLINE void lumaRows(__m128i r[8], int alpha, int beta, const int8_t *tc0, bool intra) {
  const __m256i va = _mm256_set1_epi16(short(alpha)), vb = _mm256_set1_epi16(short(beta));
  __m256i v[8];
  VEXA_DB_UNROLL
  for (int i = 0; i < 8; ++i) v[i] = widen(r[i]);
  // bS < 4 leaves p2 and q2 as they are.
  if (intra) {
    lumaIntra(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], va, vb);
    narrow2(v[1], v[6], r[1], r[6]);
  } else {
    lumaNormal(v[1], v[2], v[3], v[4], v[5], v[6], va, vb, _mm256_cvtepi8_epi16(lumaTcBytes(tc0)));
  }
  narrow2(v[2], v[3], r[2], r[3]);
  narrow2(v[4], v[5], r[4], r[5]);
}

void lumaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  VEXA_DB_UNROLL
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pix + (i - 4) * stride));
  lumaRows(r, alpha, beta, tc0, intra);
  VEXA_DB_UNROLL
  for (int i = 1; i < 7; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(pix + (i - 4) * stride), r[i]);
}

void lumaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  transpose16x8(pix - 4, stride, r);
  lumaRows(r, alpha, beta, tc0, intra);
  transpose8x16(r, pix - 4, stride);
}

// Both chroma planes of one edge: Cb in lanes 0-7, Cr in lanes 8-15.
VEXA_DB_INLINE void chromaEdge2(__m128i r[4], const DeblockChromaEdges &d, int e) {
  auto pair = [](int lo, int hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(short(lo))), _mm_set1_epi16(short(hi)), 1);
  };
  __m256i p0 = widen(r[1]), q0 = widen(r[2]);
  chroma(widen(r[0]), p0, q0, widen(r[3]), pair(d.alpha[e][0], d.alpha[e][1]), pair(d.beta[e][0], d.beta[e][1]),
         _mm256_cvtepi8_epi16(chromaTcBytes(d.tc0[e][0])), (d.strong >> e) & 1);
  r[1] = narrow(p0);
  r[2] = narrow(q0);
}

struct Rows {
  VEXA_DB_INLINE void operator()(__m128i *r, int alpha, int beta, const int8_t *tc0, bool strong) const {
    lumaRows(r, alpha, beta, tc0, strong);
  }
};
struct ChromaEdge {
  VEXA_DB_INLINE void operator()(__m128i r[4], const DeblockChromaEdges &d, int e) const { chromaEdge2(r, d, e); }
};

}  // namespace

void DeblockLumaMbV_avx2(uint8_t *pix, int stride, const DeblockLumaEdges &e) { lumaMbV(pix, stride, e, Rows()); }
void DeblockLumaMbH_avx2(uint8_t *pix, int stride, const DeblockLumaEdges &e) { lumaMbH(pix, stride, e, Rows()); }
void DeblockChromaMbV_avx2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e) {
  chromaMbV(cb, cr, stride, e, ChromaEdge());
}
void DeblockChromaMbH_avx2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e) {
  chromaMbH(cb, cr, stride, e, ChromaEdge());
}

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
