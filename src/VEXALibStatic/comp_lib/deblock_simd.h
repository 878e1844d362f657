// The loop filter's arithmetic on 16-bit lanes, shared by the SSE2 kernels
// (8 lanes) and the AVX2 ones (16 lanes), and the byte transposes of
// vertical edges. Everything has internal linkage: each kernel file gets its
// own copy, built for its own instruction set.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "deblock.h"
#ifdef __AVX2__
#include <immintrin.h>
#endif

// Straight-line code at -O2: the helpers inline, the short loops unroll.
#define VEXA_DB_INLINE inline __attribute__((always_inline))
#define VEXA_DB_UNROLL _Pragma("GCC unroll 20")

namespace vexa {
namespace {

// v as a value the optimizer cannot see through: row addresses made from it
// are formed where they are used, not kept (spilled) from the loads across a
// whole filter.
template <class T>
VEXA_DB_INLINE T opaque(T v) {
  __asm__("" : "+r"(v));
  return v;
}

// Lane operations, one set per vector width.
template <class V> V splat(int v);
template <> inline __m128i splat<__m128i>(int v) { return _mm_set1_epi16(short(v)); }
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i vmin(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i vmax(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
inline __m128i cmplt(__m128i a, __m128i b) { return _mm_cmplt_epi16(a, b); }
inline __m128i cmpgt(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
inline __m128i and_(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i andnot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
inline __m128i or_(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
template <int N> inline __m128i slli(__m128i v) { return _mm_slli_epi16(v, N); }
template <int N> inline __m128i srli(__m128i v) { return _mm_srli_epi16(v, N); }
template <int N> inline __m128i srai(__m128i v) { return _mm_srai_epi16(v, N); }
#ifdef __AVX2__
template <> inline __m256i splat<__m256i>(int v) { return _mm256_set1_epi16(short(v)); }
inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i vmin(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
inline __m256i vmax(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
inline __m256i cmplt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }
inline __m256i cmpgt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
inline __m256i and_(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i andnot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
inline __m256i or_(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
template <int N> inline __m256i slli(__m256i v) { return _mm256_slli_epi16(v, N); }
template <int N> inline __m256i srli(__m256i v) { return _mm256_srli_epi16(v, N); }
template <int N> inline __m256i srai(__m256i v) { return _mm256_srai_epi16(v, N); }
#endif

template <class V>
inline V absdiff16(V a, V b) {
  const V d = sub(a, b);
  const V s = srai<15>(d);
  return sub(xor_(d, s), s);
}
template <class V>
inline V clip3(V lo, V hi, V v) {
  return vmin(vmax(v, lo), hi);
}
template <class V>
inline V sel(V mask, V a, V b) {
  return or_(and_(mask, a), andnot(mask, b));
}

#ifdef __AVX2__
// One instruction each with AVX2 (the masks are whole lanes).
inline __m256i absdiff16(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
inline __m256i sel(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }
#endif

// Lines to filter: |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta.
template <class V>
inline V edgeMask(V p1, V p0, V q0, V q1, V alpha,
                                  V beta) {
  const V a = cmplt(absdiff16(p0, q0), alpha);
  const V b = cmplt(absdiff16(p1, p0), beta);
  const V c = cmplt(absdiff16(q1, q0), beta);
  return and_(a, and_(b, c));
}

// Delta of p0 / q0 for bS < 4, clipped to +-tc.
template <class V>
inline V delta(V p1, V p0, V q0, V q1, V tc) {
  V d = slli<2>(sub(q0, p0));
  d = add(d, sub(p1, q1));
  d = srai<3>(add(d, splat<V>(4)));
  return clip3(sub(splat<V>(0), tc), tc, d);
}

// Luma lines (one a lane), bS < 4. tc0 per lane, negative = line left alone.
template <class V>
VEXA_DB_INLINE void lumaNormal(V p2, V &p1, V &p0, V &q0, V &q1, V q2,
                           V alpha, V beta, V tc0) {
  const V one = splat<V>(1);
  const V on = and_(edgeMask(p1, p0, q0, q1, alpha, beta), cmpgt(tc0, splat<V>(-1)));
  const V ap = cmplt(absdiff16(p2, p0), beta);
  const V aq = cmplt(absdiff16(q2, q0), beta);
  const V tc = sub(sub(tc0, ap), aq);  // the masks are -1
  const V d = delta(p1, p0, q0, q1, tc);
  const V avg = srli<1>(add(add(p0, q0), one));
  // p1 + clip(+-tc0, (p2 + avg - 2 p1) >> 1) is (p2 + avg) >> 1 clipped to p1 +- tc0.
  const V np1 = clip3(sub(p1, tc0), add(p1, tc0), srli<1>(add(p2, avg)));
  const V nq1 = clip3(sub(q1, tc0), add(q1, tc0), srli<1>(add(q2, avg)));
  const V np0 = add(p0, d), nq0 = sub(q0, d);
  p1 = sel(and_(on, ap), np1, p1);
  q1 = sel(and_(on, aq), nq1, q1);
  // p0 / q0 are clipped to 0..255 when packed.
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
}

// Luma lines, bS 4.
template <class V>
VEXA_DB_INLINE void lumaIntra(V p3, V &p2, V &p1, V &p0, V &q0, V &q1,
                          V &q2, V q3, V alpha, V beta) {
  const V two = splat<V>(2), four = splat<V>(4);
  const V on = edgeMask(p1, p0, q0, q1, alpha, beta);
  const V small = cmplt(absdiff16(p0, q0), add(srai<2>(alpha), two));
  const V sp = and_(small, cmplt(absdiff16(p2, p0), beta));
  const V sq = and_(small, cmplt(absdiff16(q2, q0), beta));
  const V s = add(add(p1, p0), q0);  // p1 + p0 + q0
  const V t = add(add(q1, q0), p0);  // q1 + q0 + p0
  // strong p side
  const V sp0 = srli<3>(add(add(p2, slli<1>(s)), add(q1, four)));
  const V sp1 = srli<2>(add(add(p2, s), two));
  const V sp2 = srli<3>(
      add(add(slli<1>(add(p3, p2)), p2), add(s, four)));
  const V wp0 = srli<2>(add(add(slli<1>(p1), p0), add(q1, two)));
  // strong q side
  const V sq0 = srli<3>(add(add(q2, slli<1>(t)), add(p1, four)));
  const V sq1 = srli<2>(add(add(q2, t), two));
  const V sq2 = srli<3>(
      add(add(slli<1>(add(q3, q2)), q2), add(t, four)));
  const V wq0 = srli<2>(add(add(slli<1>(q1), q0), add(p1, two)));
  const V onp = and_(on, sp), onq = and_(on, sq);
  const V np0 = sel(sp, sp0, wp0), nq0 = sel(sq, sq0, wq0);
  p2 = sel(onp, sp2, p2);
  p1 = sel(onp, sp1, p1);
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
  q1 = sel(onq, sq1, q1);
  q2 = sel(onq, sq2, q2);
}

// Chroma lines.
template <class V>
VEXA_DB_INLINE void chroma(V p1, V &p0, V &q0, V q1, V alpha, V beta,
                       V tc0, bool intra) {
  const V two = splat<V>(2);
  V on = edgeMask(p1, p0, q0, q1, alpha, beta);
  V np0, nq0;
  if (intra) {
    np0 = srli<2>(add(add(slli<1>(p1), p0), add(q1, two)));
    nq0 = srli<2>(add(add(slli<1>(q1), q0), add(p1, two)));
  } else {
    on = and_(on, cmpgt(tc0, splat<V>(-1)));
    const V d = delta(p1, p0, q0, q1, add(tc0, splat<V>(1)));
    np0 = add(p0, d);
    nq0 = sub(q0, d);
  }
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
}


// 16 rows of 8 bytes, rows 0-7 from a and 8-15 from b, -> 8 registers of
// 16 bytes (one per column) and back.
VEXA_DB_INLINE void transpose16x8(const uint8_t *a, const uint8_t *b, ptrdiff_t stride, __m128i col[8]) {
  __m128i x[8];
  const uint8_t *row = a;
  VEXA_DB_UNROLL
  for (int i = 0; i < 8; ++i) {
    if (i == 4) row = b;
    x[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + stride)));
    row += 2 * stride;
  }
  __m128i y[8];
  VEXA_DB_UNROLL
  for (int i = 0; i < 4; ++i) {
    y[2 * i] = _mm_unpacklo_epi16(x[2 * i], x[2 * i + 1]);
    y[2 * i + 1] = _mm_unpackhi_epi16(x[2 * i], x[2 * i + 1]);
  }
  // y[0], y[1]: rows 0-3 columns 0-3 / 4-7; y[2], y[3] rows 4-7; ...
  const __m128i c0 = _mm_unpacklo_epi32(y[0], y[2]), c1 = _mm_unpackhi_epi32(y[0], y[2]);
  const __m128i c2 = _mm_unpacklo_epi32(y[1], y[3]), c3 = _mm_unpackhi_epi32(y[1], y[3]);
  const __m128i d0 = _mm_unpacklo_epi32(y[4], y[6]), d1 = _mm_unpackhi_epi32(y[4], y[6]);
  const __m128i d2 = _mm_unpacklo_epi32(y[5], y[7]), d3 = _mm_unpackhi_epi32(y[5], y[7]);
  col[0] = _mm_unpacklo_epi64(c0, d0);
  col[1] = _mm_unpackhi_epi64(c0, d0);
  col[2] = _mm_unpacklo_epi64(c1, d1);
  col[3] = _mm_unpackhi_epi64(c1, d1);
  col[4] = _mm_unpacklo_epi64(c2, d2);
  col[5] = _mm_unpackhi_epi64(c2, d2);
  col[6] = _mm_unpacklo_epi64(c3, d3);
  col[7] = _mm_unpackhi_epi64(c3, d3);
}
VEXA_DB_INLINE void transpose16x8(const uint8_t *src, ptrdiff_t stride, __m128i col[8]) {
  transpose16x8(src, src + 8 * stride, stride, col);
}

VEXA_DB_INLINE void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

VEXA_DB_INLINE void transpose8x16(const __m128i col[8], uint8_t *a, uint8_t *b, ptrdiff_t stride) {
  a = opaque(a);
  b = opaque(b);
  stride = opaque(stride);
  __m128i e[8];
  VEXA_DB_UNROLL
  for (int i = 0; i < 4; ++i) {
    e[2 * i] = _mm_unpacklo_epi8(col[2 * i], col[2 * i + 1]);      // rows 0-7
    e[2 * i + 1] = _mm_unpackhi_epi8(col[2 * i], col[2 * i + 1]);  // rows 8-15
  }
  VEXA_DB_UNROLL
  for (int half = 0; half < 2; ++half) {
    const __m128i f0 = _mm_unpacklo_epi16(e[half], e[2 + half]);
    const __m128i f1 = _mm_unpackhi_epi16(e[half], e[2 + half]);
    const __m128i f2 = _mm_unpacklo_epi16(e[4 + half], e[6 + half]);
    const __m128i f3 = _mm_unpackhi_epi16(e[4 + half], e[6 + half]);
    const __m128i g[4] = {_mm_unpacklo_epi32(f0, f2), _mm_unpackhi_epi32(f0, f2), _mm_unpacklo_epi32(f1, f3),
                          _mm_unpackhi_epi32(f1, f3)};
    uint8_t *d = half ? b : a;
    VEXA_DB_UNROLL
    for (int i = 0; i < 4; ++i) {
      store8(d, g[i]);
      store8(d + stride, _mm_srli_si128(g[i], 8));
      d += 2 * stride;
    }
  }
}
VEXA_DB_INLINE void transpose8x16(const __m128i col[8], uint8_t *dst, ptrdiff_t stride) {
  transpose8x16(col, dst, dst + 8 * stride, stride);
}

// The edges of a macroblock direction. rows(r, alpha, beta, tc0, strong)
// filters the byte rows p3..q3 r[0..7] of an edge (16 lanes) in place.
template <class Rows>
VEXA_DB_INLINE void lumaMbH(uint8_t *pix, ptrdiff_t stride, const DeblockLumaEdges &d, Rows rows) {
  // Edge by edge through memory: the next edge reads what this one wrote.
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    uint8_t *q = pix + 4 * e * stride;
    __m128i r[8];
    VEXA_DB_UNROLL
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + (i - 4) * stride));
    rows(r, d.alpha[e], d.beta[e], d.tc0[e], (d.strong >> e) & 1);
    VEXA_DB_UNROLL
    for (int i = 1; i < 7; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(q + (i - 4) * stride), r[i]);
  }
}

// Columns -4..15 transposed in three blocks of 8 (-4..3, 4..11, 8..15), each
// only when an edge reaches it; c[k] holds column k - 4.
template <class Rows>
VEXA_DB_INLINE void lumaMbV(uint8_t *pix, ptrdiff_t stride, const DeblockLumaEdges &d, Rows rows) {
  if (d.mask == 1) {  // the macroblock's own edge alone (the common case), in registers
    __m128i r[8];
    transpose16x8(pix - 4, stride, r);
    rows(r, d.alpha[0], d.beta[0], d.tc0[0], d.strong & 1);
    transpose8x16(r, pix - 4, stride);
    return;
  }
  const bool a = d.mask & 3u, b = d.mask & 6u, t = d.mask & 8u;
  __m128i c[20];
  if (a) transpose16x8(pix - 4, stride, c);
  if (b) transpose16x8(pix + 4, stride, c + 8);
  if (t) {
    __m128i x[8];
    transpose16x8(pix + 8, stride, x);
    VEXA_DB_UNROLL
    for (int i = 0; i < 8; ++i)
      if (i >= 4 || !b) c[12 + i] = x[i];
  }
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    rows(c + 4 * e, d.alpha[e], d.beta[e], d.tc0[e], (d.strong >> e) & 1);
  }
  if (a) transpose8x16(c, pix - 4, stride);
  if (b) transpose8x16(c + 8, pix + 4, stride);
  if (t) transpose8x16(c + 12, pix + 8, stride);
}

// Chroma: r[0..3] hold p1 p0 q0 q1 of Cb (bytes 0-7) and Cr (bytes 8-15);
// edge(r, d, e) filters p0 and q0 in place. The two edges of a direction
// neither read nor write what the other one writes.
VEXA_DB_INLINE __m128i load2x8(const uint8_t *cb, const uint8_t *cr) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr)));
}
template <class EdgeFn>
VEXA_DB_INLINE void chromaMbH(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const DeblockChromaEdges &d, EdgeFn edge) {
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    uint8_t *u = cb + 4 * e * stride, *v = cr + 4 * e * stride;
    __m128i r[4];
    VEXA_DB_UNROLL
    for (int i = 0; i < 4; ++i) r[i] = load2x8(u + (i - 2) * stride, v + (i - 2) * stride);
    edge(r, d, e);
    u = opaque(u);
    v = opaque(v);
    store8(u - stride, r[1]);
    store8(v - stride, _mm_unpackhi_epi64(r[1], r[1]));
    store8(u, r[2]);
    store8(v, _mm_unpackhi_epi64(r[2], r[2]));
  }
}
// Columns -2..5 of the eight rows of both planes in one transpose; columns
// -2..1 alone when only the first edge filters.
template <class EdgeFn>
VEXA_DB_INLINE void chromaMbV(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const DeblockChromaEdges &d, EdgeFn edge) {
  if (d.mask == 1) {
    // 16 rows of 4 bytes (Cb rows 0-7, Cr rows 8-15) -> c[column].
    auto row = [&](int r) { return (r < 8 ? cb + r * stride : cr + (r - 8) * stride) - 2; };
    auto load4 = [](const uint8_t *p) {
      int w;
      std::memcpy(&w, p, 4);
      return _mm_cvtsi32_si128(w);
    };
    __m128i y[8], z[4];
    VEXA_DB_UNROLL
    for (int i = 0; i < 8; ++i) y[i] = _mm_unpacklo_epi8(load4(row(2 * i)), load4(row(2 * i + 1)));
    // z[j], 32-bit unit c: column c of rows 4j..4j+3.
    VEXA_DB_UNROLL
    for (int j = 0; j < 4; ++j) z[j] = _mm_unpacklo_epi16(y[2 * j], y[2 * j + 1]);
    const __m128i w0 = _mm_unpacklo_epi32(z[0], z[1]), w1 = _mm_unpackhi_epi32(z[0], z[1]);
    const __m128i w2 = _mm_unpacklo_epi32(z[2], z[3]), w3 = _mm_unpackhi_epi32(z[2], z[3]);
    __m128i c[4] = {_mm_unpacklo_epi64(w0, w2), _mm_unpackhi_epi64(w0, w2), _mm_unpacklo_epi64(w1, w3),
                    _mm_unpackhi_epi64(w1, w3)};
    edge(c, d, 0);
    // Back: rows of p1 p0 q0 q1.
    const __m128i f0 = _mm_unpacklo_epi8(c[0], c[1]), f1 = _mm_unpackhi_epi8(c[0], c[1]);
    const __m128i f2 = _mm_unpacklo_epi8(c[2], c[3]), f3 = _mm_unpackhi_epi8(c[2], c[3]);
    const __m128i g[4] = {_mm_unpacklo_epi16(f0, f2), _mm_unpackhi_epi16(f0, f2), _mm_unpacklo_epi16(f1, f3),
                          _mm_unpackhi_epi16(f1, f3)};
    // g[i], 32-bit unit j: row 4i + j.
    const ptrdiff_t s = opaque(stride);
    uint8_t *u = opaque(cb - 2), *v = opaque(cr - 2);
    VEXA_DB_UNROLL
    for (int i = 0; i < 4; ++i) {
      int w[4];
      std::memcpy(w, &g[i], 16);
      uint8_t *&p = i < 2 ? u : v;
      VEXA_DB_UNROLL
      for (int j = 0; j < 4; ++j) std::memcpy(p + j * s, &w[j], 4);
      p += 4 * s;
    }
    return;
  }
  __m128i c[8];
  transpose16x8(cb - 2, cr - 2, stride, c);
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    edge(c + 4 * e, d, e);
  }
  transpose8x16(c, cb - 2, cr - 2, stride);
}

// tc0 of the 16 chroma lines (Cb lines 0-7, then Cr), bytes.
VEXA_DB_INLINE __m128i chromaTcBytes(const int8_t *tc0) {
  const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(tc0));
  return _mm_unpacklo_epi8(t, t);
}
// tc0 of the 16 luma lines, bytes.
VEXA_DB_INLINE __m128i lumaTcBytes(const int8_t *tc0) {
  int w;
  std::memcpy(&w, tc0, 4);
  const __m128i t = _mm_cvtsi32_si128(w);
  const __m128i t2 = _mm_unpacklo_epi8(t, t);
  return _mm_unpacklo_epi16(t2, t2);
}

}  // namespace
}  // namespace vexa
