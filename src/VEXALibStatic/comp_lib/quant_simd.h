// Inline SSE2 building blocks of the SIMD quantisers. Products are formed
// in 64 bits and levels and dequantised values clamped to 16 bits, exactly
// as quant.cpp does, for every non-negative multiplier and offset.
#pragma once

#include "simd_sse2.h"

namespace vexa_detail {

VEXA_SSE2 inline __m128i sext16Lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
VEXA_SSE2 inline __m128i sext16Hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

VEXA_SSE2 inline __m128i shiftCount(int shift) {
  return _mm_cvtsi32_si128(shift < 0 ? 0 : shift > 62 ? 62 : shift);
}

// min((a * q + off) >> shift, 32767) for four unsigned 32-bit lanes a
// (|coefficient|), q and off.
VEXA_SSE2 inline __m128i quantMagnitude(__m128i a, __m128i q, __m128i off, __m128i cnt) {
  const __m128i lo32 = _mm_set_epi32(0, -1, 0, -1);
  __m128i even = _mm_mul_epu32(a, q);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(q, 32));
  even = _mm_srl_epi64(_mm_add_epi64(even, _mm_and_si128(off, lo32)), cnt);
  odd = _mm_srl_epi64(_mm_add_epi64(odd, _mm_srli_epi64(off, 32)), cnt);
  __m128i t0 = _mm_unpacklo_epi32(even, odd), t1 = _mm_unpackhi_epi32(even, odd);
  __m128i low = _mm_unpacklo_epi64(t0, t1), high = _mm_unpackhi_epi64(t0, t1);
  __m128i fits = _mm_cmpeq_epi32(_mm_or_si128(high, _mm_srli_epi32(low, 15)), _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(fits, low), _mm_andnot_si128(fits, _mm_set1_epi32(32767)));
}

// Exact 32-bit products of eight 16-bit lanes.
VEXA_SSE2 inline void mul16to32(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  __m128i l = _mm_mullo_epi16(a, b), h = _mm_mulhi_epi16(a, b);
  lo = _mm_unpacklo_epi16(l, h);
  hi = _mm_unpackhi_epi16(l, h);
}

// sat16(p << k) for 32-bit p, 0 <= k <= 15.
VEXA_SSE2 inline __m128i shiftSat(__m128i plo, __m128i phi, __m128i k) {
  __m128i p = _mm_packs_epi32(plo, phi);  // beyond 16 bits it saturates anyway
  return _mm_packs_epi32(_mm_sll_epi32(sext16Lo(p), k), _mm_sll_epi32(sext16Hi(p), k));
}

VEXA_SSE2 inline int clampPer(int qpPer) { return qpPer < 0 ? 0 : qpPer > 15 ? 15 : qpPer; }

// Flat scaling: sat16(level * scale << per).
VEXA_SSE2 inline __m128i dequantFlat8(__m128i level, __m128i scale, int qpPer) {
  __m128i lo, hi;
  mul16to32(level, scale, lo, hi);
  return shiftSat(lo, hi, _mm_cvtsi32_si128(clampPer(qpPer)));
}

VEXA_SSE2 inline __m128i clamp32(__m128i v, int bound) {
  __m128i hiB = _mm_set1_epi32(bound), loB = _mm_set1_epi32(-bound);
  __m128i over = _mm_cmpgt_epi32(v, hiB), under = _mm_cmplt_epi32(v, loB);
  v = _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, hiB));
  return _mm_or_si128(_mm_andnot_si128(under, v), _mm_and_si128(under, loB));
}

// Weighted scaling: sat16((level * scale << per + 8) >> 4).
VEXA_SSE2 inline __m128i dequantQM8(__m128i level, __m128i scale, int qpPer) {
  qpPer = clampPer(qpPer);
  __m128i lo, hi;
  mul16to32(level, scale, lo, hi);
  if (qpPer >= 4) return shiftSat(lo, hi, _mm_cvtsi32_si128(qpPer - 4));
  // Beyond 2^26 the result saturates whatever the exact product is.
  const __m128i k = _mm_cvtsi32_si128(qpPer), eight = _mm_set1_epi32(8);
  lo = _mm_srai_epi32(_mm_add_epi32(_mm_sll_epi32(clamp32(lo, 1 << 26), k), eight), 4);
  hi = _mm_srai_epi32(_mm_add_epi32(_mm_sll_epi32(clamp32(hi, 1 << 26), k), eight), 4);
  return _mm_packs_epi32(lo, hi);
}

// Multipliers and offsets below 0 count as 0, as in quant.cpp.
VEXA_SSE2 inline __m128i nonNeg(__m128i v) { return _mm_andnot_si128(_mm_srai_epi32(v, 31), v); }
VEXA_SSE2 inline __m128i loadQ(const int32_t* p) {
  return nonNeg(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Levels of eight coefficients x (16-bit) with the multipliers and offsets
// of their positions: sign(x) * quantMagnitude, 0 for x = 0.
VEXA_SSE2 inline __m128i quant8(__m128i x, const int32_t* q, __m128i offLo, __m128i offHi, __m128i cnt) {
  __m128i xl = sext16Lo(x), xh = sext16Hi(x);
  __m128i sl = _mm_srai_epi32(xl, 31), sh = _mm_srai_epi32(xh, 31);
  __m128i al = _mm_sub_epi32(_mm_xor_si128(xl, sl), sl), ah = _mm_sub_epi32(_mm_xor_si128(xh, sh), sh);
  __m128i ml = quantMagnitude(al, loadQ(q), offLo, cnt), mh = quantMagnitude(ah, loadQ(q + 4), offHi, cnt);
  ml = _mm_sub_epi32(_mm_xor_si128(ml, sl), sl);
  mh = _mm_sub_epi32(_mm_xor_si128(mh, sh), sh);
  __m128i level = _mm_packs_epi32(ml, mh);
  return _mm_andnot_si128(_mm_cmpeq_epi16(x, _mm_setzero_si128()), level);
}

}  // namespace vexa_detail
