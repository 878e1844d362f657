// SSE2 twins of the loop-filter edge kernels (deblock.cpp holds the
// portable definition). Samples are widened to 16 bits, eight lines per
// register; vertical edges are transposed in and out.
#include "deblock.h"
#include "deblock_simd.h"
#include "simd_sse2.h"

namespace vexa {

namespace {

using vexa_detail::load16;
using vexa_detail::load8;
using vexa_detail::store16;

// Zero-extends the low eight samples, so 200 becomes 0x00C8 and sums or signed differences of
// samples fit a 16-bit lane. hi16 does the same for the upper eight.
VEXA_SSE2 VEXA_DB_INLINE __m128i lo16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
VEXA_SSE2 VEXA_DB_INLINE __m128i hi16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// tc0 per lane: luma lanes 0..7 of half h take groups 2h and 2h + 1.
VEXA_SSE2 inline __m128i lumaTc(const int8_t *tc0, int h) {
  // Each tc0 entry covers four lines of a luma edge: for h = 1, lanes 0..3 take tc0[2] and lanes
  // 4..7 take tc0[3].
  const int a = tc0[2 * h], b = tc0[2 * h + 1];
  return _mm_setr_epi16(short(a), short(a), short(a), short(a), short(b), short(b), short(b), short(b));
}
VEXA_SSE2 inline __m128i chromaTc(const int8_t *tc0) {
  // Each entry covers two chroma lines, so the four entries fill all eight lanes.
  return _mm_setr_epi16(tc0[0], tc0[0], tc0[1], tc0[1], tc0[2], tc0[2], tc0[3], tc0[3]);
}

// Luma on the 8 byte rows p3..q3 (16 lanes each), in place.
VEXA_SSE2 VEXA_DB_INLINE void lumaRows(__m128i r[8], int alpha, int beta, const int8_t *tc0, bool intra) {
  const __m128i va = _mm_set1_epi16(short(alpha)), vb = _mm_set1_epi16(short(beta));
  // Both halves are kept in 16 bits until the end, because each packed row needs its low and high
  // lanes together.
  __m128i out[2][8];
  VEXA_DB_UNROLL
  for (int h = 0; h < 2; ++h) {
    __m128i v[8];
    VEXA_DB_UNROLL
    for (int i = 0; i < 8; ++i) v[i] = h ? hi16(r[i]) : lo16(r[i]);
    // The intra kernel gets p3 and q3 but no tc0; the normal one gets p2..q2 and the clipping
    // limits of this half. tc0 is therefore not read when intra is set.
    if (intra)
      lumaIntra(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], va, vb);
    else
      lumaNormal(v[1], v[2], v[3], v[4], v[5], v[6], va, vb, lumaTc(tc0, h));
    VEXA_DB_UNROLL
    for (int i = 0; i < 8; ++i) out[h][i] = v[i];
  }
  // Packing saturates to 0..255. Rows 0 and 7 (p3 and q3) are skipped and keep the bytes that were
  // loaded.
  VEXA_DB_UNROLL
  for (int i = 1; i < 7; ++i) r[i] = _mm_packus_epi16(out[0][i], out[1][i]);
}

VEXA_SSE2 void lumaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  // pix points at q0, the first row below the edge, so i = 0..7 reads rows -4..3 and r[4] is q0.
  VEXA_DB_UNROLL
  for (int i = 0; i < 8; ++i) r[i] = load16(pix + (i - 4) * stride);
  lumaRows(r, alpha, beta, tc0, intra);
  // Only p2..q2 go back to memory, as p3 and q3 are filter inputs.
  VEXA_DB_UNROLL
  for (int i = 1; i < 7; ++i) store16(pix + (i - 4) * stride, r[i]);
}

VEXA_SSE2 void lumaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  // Here pix is the first column right of the edge. Sixteen lines of eight columns, from four left
  // of it, become the rows p3..q3, so lumaRows serves both directions.
  transpose16x8(pix - 4, stride, r);
  lumaRows(r, alpha, beta, tc0, intra);
  // All eight registers go into the transpose back, so it relies on lumaRows having left r[0] and
  // r[7] as they were.
  transpose8x16(r, pix - 4, stride);
}

VEXA_SSE2 void chromaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  // p1 and q1 are const inputs: a chroma edge changes only p0 and q0, the one row on each side of
  // it.
  const __m128i p1 = lo16(load8(pix - 2 * stride)), q1 = lo16(load8(pix + stride));
  __m128i p0 = lo16(load8(pix - stride)), q0 = lo16(load8(pix));
  chroma(p1, p0, q0, q1, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)), chromaTc(tc0), intra);
  // The register is packed with itself because only eight lanes exist; the low eight bytes hold
  // the result.
  store8(pix - stride, _mm_packus_epi16(p0, p0));
  store8(pix, _mm_packus_epi16(q0, q0));
}

VEXA_SSE2 void chromaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  // Eight rows of p1 p0 q0 q1 -> one register per column (8 lanes).
  __m128i a[4];
  VEXA_DB_UNROLL
  for (int i = 0; i < 4; ++i) {
    int r0, r1;
    // memcpy reads the four bytes p1 p0 q0 q1 of a line without any alignment demand on pix.
    std::memcpy(&r0, pix - 2 + (2 * i) * stride, 4);
    std::memcpy(&r1, pix - 2 + (2 * i + 1) * stride, 4);
    a[i] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(r0), _mm_cvtsi32_si128(r1));
  }
  const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpacklo_epi16(a[2], a[3]);
  const __m128i c0 = _mm_unpacklo_epi32(b0, b1), c1 = _mm_unpackhi_epi32(b0, b1);
  const __m128i p1 = lo16(c0), q1 = lo16(_mm_srli_si128(c1, 8));
  __m128i p0 = lo16(_mm_srli_si128(c0, 8)), q0 = lo16(c1);
  chroma(p1, p0, q0, q1, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)), chromaTc(tc0), intra);
  const __m128i x0 = _mm_unpacklo_epi8(_mm_packus_epi16(p1, p1), _mm_packus_epi16(p0, p0));
  const __m128i x1 = _mm_unpacklo_epi8(_mm_packus_epi16(q0, q0), _mm_packus_epi16(q1, q1));
  __m128i y[2] = {_mm_unpacklo_epi16(x0, x1), _mm_unpackhi_epi16(x0, x1)};
  VEXA_DB_UNROLL
  for (int h = 0; h < 2; ++h)
    VEXA_DB_UNROLL
    for (int i = 0; i < 4; ++i) {
      // The current line is always in the low four bytes; the shift below brings the next one
      // down.
      const int v = _mm_cvtsi128_si32(_mm_srli_si128(y[h], 0));
      std::memcpy(pix - 2 + (4 * h + i) * stride, &v, 4);
      y[h] = _mm_srli_si128(y[h], 4);
    }
}

// Both chroma planes of one edge: Cb in the low 8 lanes, Cr in the high.
VEXA_SSE2 VEXA_DB_INLINE void chromaEdge2(__m128i r[4], const DeblockChromaEdges &d, int e) {
  // Bit e of strong selects the intra filter for edge e, for both planes at once.
  const bool intra = (d.strong >> e) & 1;
  const __m128i tcb = chromaTcBytes(d.tc0[e][0]);
  // The mask is 0xFF where a limit is negative. Interleaved as the upper byte it sign-extends, so
  // -1 stays -1 (0xFFFF) instead of turning into 255.
  const __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), tcb);
  __m128i p0[2], q0[2];
  VEXA_DB_UNROLL
  for (int h = 0; h < 2; ++h) {
    const __m128i p1 = h ? hi16(r[0]) : lo16(r[0]), q1 = h ? hi16(r[3]) : lo16(r[3]);
    p0[h] = h ? hi16(r[1]) : lo16(r[1]);
    q0[h] = h ? hi16(r[2]) : lo16(r[2]);
    const __m128i tc = h ? _mm_unpackhi_epi8(tcb, sign) : _mm_unpacklo_epi8(tcb, sign);
    // Index h is the plane here, so Cb and Cr can have different alpha and beta on the same edge.
    chroma(p1, p0[h], q0[h], q1, _mm_set1_epi16(short(d.alpha[e][h])), _mm_set1_epi16(short(d.beta[e][h])), tc,
           intra);
  }
  // Packing Cb first restores the layout of the input; r[0] and r[3] are left alone.
  r[1] = _mm_packus_epi16(p0[0], p0[1]);
  r[2] = _mm_packus_epi16(q0[0], q0[1]);
}

// Stateless callable that hands lumaRows to the macroblock-level drivers lumaMbV and lumaMbH;
// ChromaEdge does the same for chromaEdge2.
struct Rows {
  VEXA_SSE2 VEXA_DB_INLINE void operator()(__m128i *r, int alpha, int beta, const int8_t *tc0, bool strong) const {
    lumaRows(r, alpha, beta, tc0, strong);
  }
};
struct ChromaEdge {
  VEXA_SSE2 VEXA_DB_INLINE void operator()(__m128i r[4], const DeblockChromaEdges &d, int e) const {
    chromaEdge2(r, d, e);
  }
};

}  // namespace

// The MbV and MbH entries take the edge parameters of a macroblock in one structure, while the
// entries further down filter a single edge with explicit alpha, beta and tc0.
VEXA_SSE2 void DeblockLumaMbV_sse2(uint8_t *pix, int stride, const DeblockLumaEdges &e) {
  lumaMbV(pix, stride, e, Rows());
}
VEXA_SSE2 void DeblockLumaMbH_sse2(uint8_t *pix, int stride, const DeblockLumaEdges &e) {
  lumaMbH(pix, stride, e, Rows());
}
VEXA_SSE2 void DeblockChromaMbV_sse2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e) {
  chromaMbV(cb, cr, stride, e, ChromaEdge());
}
VEXA_SSE2 void DeblockChromaMbH_sse2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e) {
  chromaMbH(cb, cr, stride, e, ChromaEdge());
}

VEXA_SSE2 void DeblockLumaV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaV(pix, stride, alpha, beta, tc0, false);
}
VEXA_SSE2 void DeblockLumaH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaH(pix, stride, alpha, beta, tc0, false);
}
// tc0 is there for the common signature only: lumaRows does not read it when intra is true.
VEXA_SSE2 void DeblockLumaIntraV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaV(pix, stride, alpha, beta, tc0, true);
}
VEXA_SSE2 void DeblockLumaIntraH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaH(pix, stride, alpha, beta, tc0, true);
}
VEXA_SSE2 void DeblockChromaV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  chromaV(pix, stride, alpha, beta, tc0, false);
}
VEXA_SSE2 void DeblockChromaH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  chromaH(pix, stride, alpha, beta, tc0, false);
}
// Unlike the luma intra entries, this one needs tc0 to point at four readable entries, since
// chromaV builds chromaTc(tc0) before it calls the kernel.
VEXA_SSE2 void DeblockChromaIntraV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  chromaV(pix, stride, alpha, beta, tc0, true);
}
VEXA_SSE2 void DeblockChromaIntraH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  chromaH(pix, stride, alpha, beta, tc0, true);
}

}  // namespace vexa
