// SSE2 twins of the loop-filter edge kernels (deblock.cpp holds the
// portable definition). Samples are widened to 16 bits, eight lines per
// register; vertical edges are transposed in and out.
#include "deblock.h"
#include "simd_sse2.h"

namespace vexa {

namespace {

using vexa_detail::load16;
using vexa_detail::load8;
using vexa_detail::store16;

VEXA_SSE2 inline __m128i absdiff16(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b);
  const __m128i s = _mm_srai_epi16(d, 15);
  return _mm_sub_epi16(_mm_xor_si128(d, s), s);
}
VEXA_SSE2 inline __m128i clip3(__m128i lo, __m128i hi, __m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}
VEXA_SSE2 inline __m128i sel(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
VEXA_SSE2 inline __m128i lo16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
VEXA_SSE2 inline __m128i hi16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// Lines to filter: |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta.
VEXA_SSE2 inline __m128i edgeMask(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                                  __m128i beta) {
  const __m128i a = _mm_cmplt_epi16(absdiff16(p0, q0), alpha);
  const __m128i b = _mm_cmplt_epi16(absdiff16(p1, p0), beta);
  const __m128i c = _mm_cmplt_epi16(absdiff16(q1, q0), beta);
  return _mm_and_si128(a, _mm_and_si128(b, c));
}

// Delta of p0 / q0 for bS < 4, clipped to +-tc.
VEXA_SSE2 inline __m128i delta(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc) {
  __m128i d = _mm_slli_epi16(_mm_sub_epi16(q0, p0), 2);
  d = _mm_add_epi16(d, _mm_sub_epi16(p1, q1));
  d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
  return clip3(_mm_sub_epi16(_mm_setzero_si128(), tc), tc, d);
}

// Eight luma lines, bS < 4. tc0 per lane, negative = line left alone.
VEXA_SSE2 void lumaNormal8(__m128i p2, __m128i &p1, __m128i &p0, __m128i &q0, __m128i &q1, __m128i q2,
                           __m128i alpha, __m128i beta, __m128i tc0) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i on = _mm_and_si128(edgeMask(p1, p0, q0, q1, alpha, beta), _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
  const __m128i ap = _mm_cmplt_epi16(absdiff16(p2, p0), beta);
  const __m128i aq = _mm_cmplt_epi16(absdiff16(q2, q0), beta);
  const __m128i tc = _mm_add_epi16(tc0, _mm_add_epi16(_mm_and_si128(ap, one), _mm_and_si128(aq, one)));
  const __m128i d = delta(p1, p0, q0, q1, tc);
  const __m128i avg = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
  const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
  const __m128i dp1 = clip3(ntc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1));
  const __m128i dq1 = clip3(ntc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1));
  const __m128i np0 = _mm_add_epi16(p0, d), nq0 = _mm_sub_epi16(q0, d);
  const __m128i np1 = _mm_add_epi16(p1, dp1), nq1 = _mm_add_epi16(q1, dq1);
  p1 = sel(_mm_and_si128(on, ap), np1, p1);
  q1 = sel(_mm_and_si128(on, aq), nq1, q1);
  // p0 / q0 are clipped to 0..255 when packed.
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
}

// Eight luma lines, bS 4.
VEXA_SSE2 void lumaIntra8(__m128i p3, __m128i &p2, __m128i &p1, __m128i &p0, __m128i &q0, __m128i &q1,
                          __m128i &q2, __m128i q3, __m128i alpha, __m128i beta) {
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const __m128i on = edgeMask(p1, p0, q0, q1, alpha, beta);
  const __m128i small = _mm_cmplt_epi16(absdiff16(p0, q0), _mm_add_epi16(_mm_srai_epi16(alpha, 2), two));
  const __m128i sp = _mm_and_si128(small, _mm_cmplt_epi16(absdiff16(p2, p0), beta));
  const __m128i sq = _mm_and_si128(small, _mm_cmplt_epi16(absdiff16(q2, q0), beta));
  const __m128i s = _mm_add_epi16(_mm_add_epi16(p1, p0), q0);  // p1 + p0 + q0
  const __m128i t = _mm_add_epi16(_mm_add_epi16(q1, q0), p0);  // q1 + q0 + p0
  // strong p side
  const __m128i sp0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(s, 1)), _mm_add_epi16(q1, four)), 3);
  const __m128i sp1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, s), two), 2);
  const __m128i sp2 = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), p2), _mm_add_epi16(s, four)), 3);
  const __m128i wp0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
  // strong q side
  const __m128i sq0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(t, 1)), _mm_add_epi16(p1, four)), 3);
  const __m128i sq1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, t), two), 2);
  const __m128i sq2 = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), q2), _mm_add_epi16(t, four)), 3);
  const __m128i wq0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
  const __m128i onp = _mm_and_si128(on, sp), onq = _mm_and_si128(on, sq);
  const __m128i np0 = sel(sp, sp0, wp0), nq0 = sel(sq, sq0, wq0);
  p2 = sel(onp, sp2, p2);
  p1 = sel(onp, sp1, p1);
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
  q1 = sel(onq, sq1, q1);
  q2 = sel(onq, sq2, q2);
}

// Eight chroma lines.
VEXA_SSE2 void chroma8(__m128i p1, __m128i &p0, __m128i &q0, __m128i q1, __m128i alpha, __m128i beta,
                       __m128i tc0, bool intra) {
  const __m128i two = _mm_set1_epi16(2);
  __m128i on = edgeMask(p1, p0, q0, q1, alpha, beta);
  __m128i np0, nq0;
  if (intra) {
    np0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    nq0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
  } else {
    on = _mm_and_si128(on, _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
    const __m128i d = delta(p1, p0, q0, q1, _mm_add_epi16(tc0, _mm_set1_epi16(1)));
    np0 = _mm_add_epi16(p0, d);
    nq0 = _mm_sub_epi16(q0, d);
  }
  p0 = sel(on, np0, p0);
  q0 = sel(on, nq0, q0);
}

// tc0 per lane: luma lanes 0..7 of half h take groups 2h and 2h + 1.
VEXA_SSE2 inline __m128i lumaTc(const int8_t *tc0, int h) {
  const int a = tc0[2 * h], b = tc0[2 * h + 1];
  return _mm_setr_epi16(short(a), short(a), short(a), short(a), short(b), short(b), short(b), short(b));
}
VEXA_SSE2 inline __m128i chromaTc(const int8_t *tc0) {
  return _mm_setr_epi16(tc0[0], tc0[0], tc0[1], tc0[1], tc0[2], tc0[2], tc0[3], tc0[3]);
}

// 16 rows of 8 bytes -> 8 registers of 16 bytes (one per column) and back.
VEXA_SSE2 void transpose16x8(const uint8_t *src, int stride, __m128i col[8]) {
  __m128i a[8];
  for (int i = 0; i < 8; ++i)
    a[i] = _mm_unpacklo_epi8(load8(src + (2 * i) * stride), load8(src + (2 * i + 1) * stride));
  __m128i b[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  // b[0], b[1]: rows 0-3 columns 0-3 / 4-7; b[2], b[3] rows 4-7; ...
  const __m128i c0 = _mm_unpacklo_epi32(b[0], b[2]), c1 = _mm_unpackhi_epi32(b[0], b[2]);
  const __m128i c2 = _mm_unpacklo_epi32(b[1], b[3]), c3 = _mm_unpackhi_epi32(b[1], b[3]);
  const __m128i d0 = _mm_unpacklo_epi32(b[4], b[6]), d1 = _mm_unpackhi_epi32(b[4], b[6]);
  const __m128i d2 = _mm_unpacklo_epi32(b[5], b[7]), d3 = _mm_unpackhi_epi32(b[5], b[7]);
  col[0] = _mm_unpacklo_epi64(c0, d0);
  col[1] = _mm_unpackhi_epi64(c0, d0);
  col[2] = _mm_unpacklo_epi64(c1, d1);
  col[3] = _mm_unpackhi_epi64(c1, d1);
  col[4] = _mm_unpacklo_epi64(c2, d2);
  col[5] = _mm_unpackhi_epi64(c2, d2);
  col[6] = _mm_unpacklo_epi64(c3, d3);
  col[7] = _mm_unpackhi_epi64(c3, d3);
}

VEXA_SSE2 void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

VEXA_SSE2 void transpose8x16(const __m128i col[8], uint8_t *dst, int stride) {
  __m128i e[8];
  for (int i = 0; i < 4; ++i) {
    e[2 * i] = _mm_unpacklo_epi8(col[2 * i], col[2 * i + 1]);      // rows 0-7
    e[2 * i + 1] = _mm_unpackhi_epi8(col[2 * i], col[2 * i + 1]);  // rows 8-15
  }
  for (int half = 0; half < 2; ++half) {
    const __m128i f0 = _mm_unpacklo_epi16(e[half], e[2 + half]);
    const __m128i f1 = _mm_unpackhi_epi16(e[half], e[2 + half]);
    const __m128i f2 = _mm_unpacklo_epi16(e[4 + half], e[6 + half]);
    const __m128i f3 = _mm_unpackhi_epi16(e[4 + half], e[6 + half]);
    const __m128i g[4] = {_mm_unpacklo_epi32(f0, f2), _mm_unpackhi_epi32(f0, f2), _mm_unpacklo_epi32(f1, f3),
                          _mm_unpackhi_epi32(f1, f3)};
    uint8_t *d = dst + 8 * half * stride;
    for (int i = 0; i < 4; ++i) {
      store8(d + (2 * i) * stride, g[i]);
      store8(d + (2 * i + 1) * stride, _mm_srli_si128(g[i], 8));
    }
  }
}

// Luma on the 8 byte rows p3..q3 (16 lanes each), in place.
VEXA_SSE2 void lumaRows(__m128i r[8], int alpha, int beta, const int8_t *tc0, bool intra) {
  const __m128i va = _mm_set1_epi16(short(alpha)), vb = _mm_set1_epi16(short(beta));
  __m128i out[2][8];
  for (int h = 0; h < 2; ++h) {
    __m128i v[8];
    for (int i = 0; i < 8; ++i) v[i] = h ? hi16(r[i]) : lo16(r[i]);
    if (intra)
      lumaIntra8(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], va, vb);
    else
      lumaNormal8(v[1], v[2], v[3], v[4], v[5], v[6], va, vb, lumaTc(tc0, h));
    for (int i = 0; i < 8; ++i) out[h][i] = v[i];
  }
  for (int i = 1; i < 7; ++i) r[i] = _mm_packus_epi16(out[0][i], out[1][i]);
}

VEXA_SSE2 void lumaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = load16(pix + (i - 4) * stride);
  lumaRows(r, alpha, beta, tc0, intra);
  for (int i = 1; i < 7; ++i) store16(pix + (i - 4) * stride, r[i]);
}

VEXA_SSE2 void lumaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  __m128i r[8];
  transpose16x8(pix - 4, stride, r);
  lumaRows(r, alpha, beta, tc0, intra);
  transpose8x16(r, pix - 4, stride);
}

VEXA_SSE2 void chromaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  const __m128i p1 = lo16(load8(pix - 2 * stride)), q1 = lo16(load8(pix + stride));
  __m128i p0 = lo16(load8(pix - stride)), q0 = lo16(load8(pix));
  chroma8(p1, p0, q0, q1, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)), chromaTc(tc0), intra);
  store8(pix - stride, _mm_packus_epi16(p0, p0));
  store8(pix, _mm_packus_epi16(q0, q0));
}

VEXA_SSE2 void chromaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0, bool intra) {
  // Eight rows of p1 p0 q0 q1 -> one register per column (8 lanes).
  __m128i a[4];
  for (int i = 0; i < 4; ++i) {
    int r0, r1;
    std::memcpy(&r0, pix - 2 + (2 * i) * stride, 4);
    std::memcpy(&r1, pix - 2 + (2 * i + 1) * stride, 4);
    a[i] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(r0), _mm_cvtsi32_si128(r1));
  }
  const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpacklo_epi16(a[2], a[3]);
  const __m128i c0 = _mm_unpacklo_epi32(b0, b1), c1 = _mm_unpackhi_epi32(b0, b1);
  const __m128i p1 = lo16(c0), q1 = lo16(_mm_srli_si128(c1, 8));
  __m128i p0 = lo16(_mm_srli_si128(c0, 8)), q0 = lo16(c1);
  chroma8(p1, p0, q0, q1, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)), chromaTc(tc0), intra);
  const __m128i x0 = _mm_unpacklo_epi8(_mm_packus_epi16(p1, p1), _mm_packus_epi16(p0, p0));
  const __m128i x1 = _mm_unpacklo_epi8(_mm_packus_epi16(q0, q0), _mm_packus_epi16(q1, q1));
  __m128i y[2] = {_mm_unpacklo_epi16(x0, x1), _mm_unpackhi_epi16(x0, x1)};
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < 4; ++i) {
      const int v = _mm_cvtsi128_si32(_mm_srli_si128(y[h], 0));
      std::memcpy(pix - 2 + (4 * h + i) * stride, &v, 4);
      y[h] = _mm_srli_si128(y[h], 4);
    }
}

}  // namespace

VEXA_SSE2 void DeblockLumaV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaV(pix, stride, alpha, beta, tc0, false);
}
VEXA_SSE2 void DeblockLumaH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  lumaH(pix, stride, alpha, beta, tc0, false);
}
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
VEXA_SSE2 void DeblockChromaIntraV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  chromaV(pix, stride, alpha, beta, tc0, true);
}
VEXA_SSE2 void DeblockChromaIntraH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  chromaH(pix, stride, alpha, beta, tc0, true);
}

}  // namespace vexa
