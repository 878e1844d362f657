// SSE4.1 twins of the encoder's 4x4 quantisers (kernels.h, Quant4x4Rows). The
// products are formed in 64 bits as quant.cpp does; a negative multiplier or
// offset, a shift or per outside their ranges or a level bound beyond 4095
// goes to the portable form.
#include <smmintrin.h>

#include "kernels.h"
#include "quant_simd.h"

using namespace vexa_detail;

#define VEXA_SSE41 __attribute__((target("sse4.1")))

namespace {

// The quantiser's constants; ok is false when the portable form must run.
struct Setup {
  bool ok;
  __m128i offset, cnt, lo32, minL, maxL;
};

VEXA_SSE41 inline Setup setup(const Quant4x4Rows& q) {
  Setup u;
  u.offset = _mm_set1_epi32(q.offset);
  __m128i signs = _mm_or_si128(_mm_or_si128(load16(q.mf), load16(q.mf + 4)),
                               _mm_or_si128(load16(q.mf + 8), load16(q.mf + 12)));
  if (q.off)
    signs = _mm_or_si128(signs, _mm_or_si128(_mm_or_si128(load16(q.off), load16(q.off + 4)),
                                             _mm_or_si128(load16(q.off + 8), load16(q.off + 12))));
  else
    signs = _mm_or_si128(signs, u.offset);
  u.ok = !_mm_movemask_ps(_mm_castsi128_ps(signs)) && q.shift >= 0 && q.shift <= 63 && q.per >= 0 && q.per <= 15 &&
         q.maxLevel >= 0 && q.maxLevel <= 4095;
  u.cnt = _mm_cvtsi32_si128(q.shift);
  u.lo32 = _mm_set_epi32(0, -1, 0, -1);
  u.maxL = _mm_set1_epi32(q.maxLevel);
  u.minL = _mm_set1_epi32(-q.maxLevel);
  return u;
}

// Levels of the four 32-bit coefficients x at positions pos..pos+3.
VEXA_SSE41 inline __m128i levels4(__m128i x, const Quant4x4Rows& q, const Setup& u, int pos) {
  const __m128i a = _mm_abs_epi32(x), m = load16(q.mf + pos);
  const __m128i o = q.off ? load16(q.off + pos) : u.offset;
  __m128i even = _mm_mul_epu32(a, m);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(m, 32));
  even = _mm_srl_epi64(_mm_add_epi64(even, _mm_and_si128(o, u.lo32)), u.cnt);
  odd = _mm_srl_epi64(_mm_add_epi64(odd, _mm_srli_epi64(o, 32)), u.cnt);
  // the low 32 bits of each quotient, as the conversion to int keeps them
  const __m128i mag = _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC);
  const __m128i s = _mm_srai_epi32(x, 31);
  return _mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(_mm_xor_si128(mag, s), s), u.minL), u.maxL);
}

}  // namespace

VEXA_SSE41 int QuantDequant4x4_i32_sse41(const int32_t w[16], const Quant4x4Rows& q, int first, int32_t levels[16],
                                         int32_t d[16]) {
  const Setup u = setup(q);
  if (!u.ok) return QuantDequant4x4_i32(w, q, first, levels, d);
  const __m128i eight = _mm_set1_epi32(8), firstLess = _mm_set1_epi32(first - 1);
  const bool big = q.per >= 4;
  const __m128i dshift = _mm_cvtsi32_si128(big ? q.per - 4 : q.per);
  __m128i any = _mm_setzero_si128();
  for (int h = 0; h < 4; ++h) {
    const __m128i pos = _mm_setr_epi32(4 * h, 4 * h + 1, 4 * h + 2, 4 * h + 3);
    const __m128i l = _mm_and_si128(levels4(load16(w + 4 * h), q, u, 4 * h), _mm_cmpgt_epi32(pos, firstLess));
    store16(levels + 4 * h, l);
    any = _mm_or_si128(any, l);
    const __m128i ls = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q.ls + 4 * h)));
    const __m128i p = _mm_mullo_epi32(l, ls);
    // per >= 4: the + 8 never carries and the low 32 bits are p << (per - 4);
    // below, |p << per| < 2^30 for levels up to 4095
    store16(d + 4 * h, big ? _mm_sll_epi32(p, dshift)
                           : _mm_srai_epi32(_mm_add_epi32(_mm_sll_epi32(p, dshift), eight), 4));
  }
  return !_mm_testz_si128(any, any);
}

VEXA_SSE41 void QuantAcChroma420_sse41(const int16_t coef[64], const Quant4x4Rows& q, int16_t levels[64]) {
  const Setup u = setup(q);
  if (!u.ok) return QuantAcChroma420(coef, q, levels);
  const __m128i noDc = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
  for (int b = 0; b < 64; b += 16) {
    const __m128i c0 = load16(coef + b), c1 = load16(coef + b + 8);
    const __m128i l0 = _mm_packs_epi32(levels4(sext16Lo(c0), q, u, 0), levels4(sext16Hi(c0), q, u, 4));
    const __m128i l1 = _mm_packs_epi32(levels4(sext16Lo(c1), q, u, 8), levels4(sext16Hi(c1), q, u, 12));
    store16(levels + b, _mm_and_si128(l0, noDc));
    store16(levels + b + 8, l1);
  }
}
