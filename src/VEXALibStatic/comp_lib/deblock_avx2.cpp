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

// Vertical luma edges in 16-bit lanes, one register per column: rows 0-7
// in the low lane and 8-15 in the high one, so that one 8-row transpose
// serves both halves.

// Rows i and i + 8 of 16 bytes from p.
VEXA_DB_INLINE void loadRowPairs(const uint8_t *p, ptrdiff_t stride, __m256i r[8]) {
  const ptrdiff_t s = opaque(stride);
  const uint8_t *a = opaque(p), *b = a + 8 * s;
  VEXA_DB_UNROLL
  for (int i = 0; i < 8; ++i) {
    r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), 1);
    a += s;
    b += s;
  }
}
// a[i]: rows 2i and 2i + 1 interleaved -> x[j]: columns 2j and 2j + 1 of
// those bytes, 8 rows each per lane.
VEXA_DB_INLINE void columnPairs(const __m256i a[4], __m256i x[4]) {
  const __m256i b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpackhi_epi16(a[0], a[1]);
  const __m256i b2 = _mm256_unpacklo_epi16(a[2], a[3]), b3 = _mm256_unpackhi_epi16(a[2], a[3]);
  x[0] = _mm256_unpacklo_epi32(b0, b2);
  x[1] = _mm256_unpackhi_epi32(b0, b2);
  x[2] = _mm256_unpacklo_epi32(b1, b3);
  x[3] = _mm256_unpackhi_epi32(b1, b3);
}
// Columns 0-7 (lo) and 8-15 (hi) of the row pairs as column pairs.
VEXA_DB_INLINE void columnsLo(const __m256i r[8], __m256i x[4]) {
  __m256i a[4];
  VEXA_DB_UNROLL
  for (int i = 0; i < 4; ++i) a[i] = _mm256_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
  columnPairs(a, x);
}
VEXA_DB_INLINE void columnsHi(const __m256i r[8], __m256i x[4]) {
  __m256i a[4];
  VEXA_DB_UNROLL
  for (int i = 0; i < 4; ++i) a[i] = _mm256_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  columnPairs(a, x);
}
// Column pairs -> columns of 16-bit lanes.
VEXA_DB_INLINE void widenPairs(const __m256i x[4], __m256i c[8]) {
  const __m256i zero = _mm256_setzero_si256();
  VEXA_DB_UNROLL
  for (int j = 0; j < 4; ++j) {
    c[2 * j] = _mm256_unpacklo_epi8(x[j], zero);
    c[2 * j + 1] = _mm256_unpackhi_epi8(x[j], zero);
  }
}
// Column pairs y[j] (as from columnsLo) back to 8 bytes of the 16 rows at p.
VEXA_DB_INLINE void storeColumnPairs(const __m256i y[4], uint8_t *p, ptrdiff_t stride) {
  // z[j]: row k of columns 2j, 2j + 1 in word k; w: four rows of four
  // columns; o[i]: rows 2i and 2i + 1 (8 further in the high lane).
  const __m256i pairs = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                         11, 4, 12, 5, 13, 6, 14, 7, 15);
  __m256i z[4];
  VEXA_DB_UNROLL
  for (int j = 0; j < 4; ++j) z[j] = _mm256_shuffle_epi8(y[j], pairs);
  const __m256i w0 = _mm256_unpacklo_epi16(z[0], z[1]), w1 = _mm256_unpackhi_epi16(z[0], z[1]);
  const __m256i w2 = _mm256_unpacklo_epi16(z[2], z[3]), w3 = _mm256_unpackhi_epi16(z[2], z[3]);
  const __m256i o[4] = {_mm256_unpacklo_epi32(w0, w2), _mm256_unpackhi_epi32(w0, w2), _mm256_unpacklo_epi32(w1, w3),
                        _mm256_unpackhi_epi32(w1, w3)};
  const ptrdiff_t s = opaque(stride);
  uint8_t *a = opaque(p), *b = a + 8 * s;
  VEXA_DB_UNROLL
  for (int i = 0; i < 4; ++i) {
    const __m128i lo = _mm256_castsi256_si128(o[i]), hi = _mm256_extracti128_si256(o[i], 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(a), lo);
    _mm_storeh_pd(reinterpret_cast<double *>(a + s), _mm_castsi128_pd(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(b), hi);
    _mm_storeh_pd(reinterpret_cast<double *>(b + s), _mm_castsi128_pd(hi));
    a += 2 * s;
    b += 2 * s;
  }
}
// Filters the edge whose columns p3..q3 are c[0..7].
VEXA_DB_INLINE void lumaColumns(__m256i c[8], int alpha, int beta, const int8_t *tc0, bool intra) {
  const __m256i va = _mm256_set1_epi16(short(alpha)), vb = _mm256_set1_epi16(short(beta));
  if (intra)
    lumaIntra(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], va, vb);
  else
    lumaNormal(c[1], c[2], c[3], c[4], c[5], c[6], va, vb, _mm256_cvtepi8_epi16(lumaTcBytes(tc0)));
}

// The macroblock's own vertical edge alone. Each row reads columns -4..11,
// inside the macroblock and its left neighbour.
VEXA_DB_INLINE void lumaOwnEdgeV(uint8_t *pix, ptrdiff_t stride, int alpha, int beta, const int8_t *tc0,
                                 bool intra) {
  __m256i r[8], x[4], c[8];
  loadRowPairs(pix - 4, stride, r);
  columnsLo(r, x);
  widenPairs(x, c);
  lumaColumns(c, alpha, beta, tc0, intra);
  // bS < 4 leaves columns -4, -3, 2 and 3 alone.
  __m256i y[4] = {x[0], _mm256_packus_epi16(c[2], c[3]), _mm256_packus_epi16(c[4], c[5]), x[3]};
  if (intra) {
    y[0] = _mm256_packus_epi16(c[0], c[1]);
    y[3] = _mm256_packus_epi16(c[6], c[7]);
  }
  storeColumnPairs(y, pix - 4, stride);
}

// Several vertical edges: columns -4..15 (c[k]: column k - 4) from rows
// read at -4 (columns -4..11) and, for edge 3, at 0 (columns 8..15), all
// inside the macroblock and its left neighbour; edge by edge in place, then
// written back in blocks of 8 columns where an edge changed them.
template <bool Edge3>
VEXA_DB_INLINE void lumaEdgesV(uint8_t *pix, ptrdiff_t stride, const DeblockLumaEdges &d) {
  __m256i c[20];
  {
    __m256i r[8], x[4];
    loadRowPairs(pix - 4, stride, r);
    columnsLo(r, x);
    widenPairs(x, c);
    columnsHi(r, x);
    widenPairs(x, c + 8);
    if (Edge3) {
      loadRowPairs(pix, stride, r);
      columnsHi(r, x);
      const __m256i zero = _mm256_setzero_si256();
      VEXA_DB_UNROLL
      for (int j = 2; j < 4; ++j) {
        c[12 + 2 * j] = _mm256_unpacklo_epi8(x[j], zero);
        c[13 + 2 * j] = _mm256_unpackhi_epi8(x[j], zero);
      }
    }
  }
  auto store = [&](int k, uint8_t *p) {
    __m256i y[4];
    VEXA_DB_UNROLL
    for (int j = 0; j < 4; ++j) y[j] = _mm256_packus_epi16(c[k + 2 * j], c[k + 2 * j + 1]);
    storeColumnPairs(y, p, stride);
  };
  // Edge by edge with constant indices, so that c[] stays in registers (the
  // callers make only edge 0 strong); columns -4..3 are final after edge 1.
  if (d.mask & 1u) lumaColumns(c, d.alpha[0], d.beta[0], d.tc0[0], d.strong & 1u);
  if (d.mask & 2u) lumaColumns(c + 4, d.alpha[1], d.beta[1], d.tc0[1], false);
  if (d.mask & 3u) store(0, pix - 4);
  if (d.mask & 4u) lumaColumns(c + 8, d.alpha[2], d.beta[2], d.tc0[2], false);
  if (Edge3) lumaColumns(c + 12, d.alpha[3], d.beta[3], d.tc0[3], false);
  if (d.mask & 6u) store(8, pix + 4);
  if (Edge3) store(12, pix + 8);
}

// Vertical chroma edges of both planes on bytes: y[j] holds columns 2j - 2
// and 2j - 1 of the eight rows of Cb (low lane) and Cr (high lane), 8 bytes
// a column; edge e filters p1 p0 | q0 q1 = y[2e] | y[2e + 1] in place.
VEXA_DB_INLINE void chromaColumnsV(__m256i y[4], const DeblockChromaEdges &d, int e) {
  const __m256i zero = _mm256_setzero_si256();
  auto pair = [](int lo, int hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(short(lo))), _mm_set1_epi16(short(hi)), 1);
  };
  const __m256i a = y[2 * e], b = y[2 * e + 1];
  __m256i p0 = _mm256_unpackhi_epi8(a, zero), q0 = _mm256_unpacklo_epi8(b, zero);
  const __m256i p1 = _mm256_unpacklo_epi8(a, zero), q1 = _mm256_unpackhi_epi8(b, zero);
  chroma(p1, p0, q0, q1, pair(d.alpha[e][0], d.alpha[e][1]), pair(d.beta[e][0], d.beta[e][1]),
         _mm256_cvtepi8_epi16(chromaTcBytes(d.tc0[e][0])), (d.strong >> e) & 1);
  y[2 * e] = _mm256_packus_epi16(p1, p0);
  y[2 * e + 1] = _mm256_packus_epi16(q0, q1);
}

// Both vertical edges: columns -2..5 of the eight rows of both planes,
// transposed in 8-bit lanes (two rows, then four, then eight to a column)
// and back. The lone edge 0 keeps the 4-column form.
VEXA_DB_INLINE void chromaEdgesV(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const DeblockChromaEdges &d) {
  const ptrdiff_t s = opaque(stride);
  __m256i w[4];
  {
    const uint8_t *u = cb - 2, *v = cr - 2;
    auto load8 = [](const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); };
    VEXA_DB_UNROLL
    for (int i = 0; i < 4; ++i) {
      const __m128i a = _mm_unpacklo_epi8(load8(u), load8(u + s)), b = _mm_unpacklo_epi8(load8(v), load8(v + s));
      w[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
      u += 2 * s;
      v += 2 * s;
    }
  }
  const __m256i t0 = _mm256_unpacklo_epi16(w[0], w[1]), t1 = _mm256_unpackhi_epi16(w[0], w[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(w[2], w[3]), t3 = _mm256_unpackhi_epi16(w[2], w[3]);
  __m256i y[4] = {_mm256_unpacklo_epi32(t0, t2), _mm256_unpackhi_epi32(t0, t2), _mm256_unpacklo_epi32(t1, t3),
                  _mm256_unpackhi_epi32(t1, t3)};
  if (d.mask & 1u) chromaColumnsV(y, d, 0);
  if (d.mask & 2u) chromaColumnsV(y, d, 1);
  // Back: four columns of rows 0-3 and 4-7 in 32-bit units, then rows.
  const __m256i a0 = _mm256_unpacklo_epi8(y[0], y[1]), b0 = _mm256_unpackhi_epi8(y[0], y[1]);
  const __m256i a1 = _mm256_unpacklo_epi8(y[2], y[3]), b1 = _mm256_unpackhi_epi8(y[2], y[3]);
  const __m256i l0 = _mm256_unpacklo_epi8(a0, b0), h0 = _mm256_unpackhi_epi8(a0, b0);
  const __m256i l1 = _mm256_unpacklo_epi8(a1, b1), h1 = _mm256_unpackhi_epi8(a1, b1);
  const __m256i o[4] = {_mm256_unpacklo_epi32(l0, l1), _mm256_unpackhi_epi32(l0, l1), _mm256_unpacklo_epi32(h0, h1),
                        _mm256_unpackhi_epi32(h0, h1)};
  uint8_t *u = opaque(cb - 2), *v = opaque(cr - 2);
  VEXA_DB_UNROLL
  for (int i = 0; i < 4; ++i) {  // rows 2i and 2i + 1
    const __m128i lo = _mm256_castsi256_si128(o[i]), hi = _mm256_extracti128_si256(o[i], 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u), lo);
    _mm_storeh_pd(reinterpret_cast<double *>(u + s), _mm_castsi128_pd(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v), hi);
    _mm_storeh_pd(reinterpret_cast<double *>(v + s), _mm_castsi128_pd(hi));
    u += 2 * s;
    v += 2 * s;
  }
}

// Horizontal chroma edges of both planes: each row of Cb (low lane) and Cr
// (high lane) widened straight from memory; p0 and q0 go back in one pack.
VEXA_DB_INLINE void chromaEdgesH(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const DeblockChromaEdges &d) {
  auto row = [](const uint8_t *u, const uint8_t *v) {
    auto w = [](const uint8_t *p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))); };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(w(u)), w(v), 1);
  };
  auto pair = [](int lo, int hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(short(lo))), _mm_set1_epi16(short(hi)), 1);
  };
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    uint8_t *u = cb + 4 * e * stride, *v = cr + 4 * e * stride;
    const __m256i p1 = row(u - 2 * stride, v - 2 * stride), q1 = row(u + stride, v + stride);
    __m256i p0 = row(u - stride, v - stride), q0 = row(u, v);
    chroma(p1, p0, q0, q1, pair(d.alpha[e][0], d.alpha[e][1]), pair(d.beta[e][0], d.beta[e][1]),
           _mm256_cvtepi8_epi16(chromaTcBytes(d.tc0[e][0])), (d.strong >> e) & 1);
    const __m256i t = _mm256_packus_epi16(p0, q0);  // per plane: p0 then q0
    const __m128i lo = _mm256_castsi256_si128(t), hi = _mm256_extracti128_si256(t, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u - stride), lo);
    _mm_storeh_pd(reinterpret_cast<double *>(u), _mm_castsi128_pd(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v - stride), hi);
    _mm_storeh_pd(reinterpret_cast<double *>(v), _mm_castsi128_pd(hi));
  }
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

void DeblockLumaMbV_avx2(uint8_t *pix, int stride, const DeblockLumaEdges &e) {
  if (e.mask == 1)
    lumaOwnEdgeV(pix, stride, e.alpha[0], e.beta[0], e.tc0[0], e.strong & 1);
  else if (e.strong & e.mask & ~1u)  // a strong inner edge
    lumaMbV(pix, stride, e, Rows());
  else if (e.mask & 8u)
    lumaEdgesV<true>(pix, stride, e);
  else if (e.mask)
    lumaEdgesV<false>(pix, stride, e);
}
void DeblockLumaMbH_avx2(uint8_t *pix, int stride, const DeblockLumaEdges &e) {
  if (e.mask == 1)  // the macroblock's own edge alone (the common case)
    lumaH(pix, stride, e.alpha[0], e.beta[0], e.tc0[0], e.strong & 1);
  else
    lumaMbH(pix, stride, e, Rows());
}
void DeblockChromaMbV_avx2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e) {
  if (e.mask == 1)
    chromaMbV(cb, cr, stride, e, ChromaEdge());
  else if (e.mask)
    chromaEdgesV(cb, cr, stride, e);
}
void DeblockChromaMbH_avx2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e) {
  chromaEdgesH(cb, cr, stride, e);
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
