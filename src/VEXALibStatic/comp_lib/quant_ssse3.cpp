// SSSE3 twins of the quantisers with a quantisation matrix. Arrays need no
// particular alignment (all loads and stores are unaligned-tolerant).
#include <tmmintrin.h>

#include "kernels.h"
#include "quant_simd.h"

using namespace vexa_detail;

#define VEXA_SSSE3 __attribute__((target("ssse3")))

namespace {

// As quant8, with pabsd and psignd (psignd also zeroes the level of x = 0).
VEXA_SSSE3 inline __m128i quant8s(__m128i x, const int32_t* q, const int32_t* off, __m128i cnt) {
  __m128i xl = sext16Lo(x), xh = sext16Hi(x);
  __m128i ml = quantMagnitude(_mm_abs_epi32(xl), loadQ(q), loadQ(off), cnt);
  __m128i mh = quantMagnitude(_mm_abs_epi32(xh), loadQ(q + 4), loadQ(off + 4), cnt);
  return _mm_packs_epi32(_mm_sign_epi32(ml, xl), _mm_sign_epi32(mh, xh));
}

}  // namespace

VEXA_SSSE3 void QuantBlock4x4_QM_sse_x64(int16_t coef[16], const int32_t quant[16], const int32_t offsets[16],
                                         int qbits) {
  const __m128i cnt = shiftCount(qbits);
  for (int h = 0; h < 2; ++h) store16(coef + 8 * h, quant8s(load16(coef + 8 * h), quant + 8 * h, offsets + 8 * h, cnt));
}

VEXA_SSSE3 void MbQuantDequantTrafo4x4QM_sse_x64(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                                                 const int16_t dequant[16], const int32_t offsets[16], int qbits,
                                                 int qpPer) {
  const __m128i cnt = shiftCount(qbits);
  const __m128i s0 = load16(dequant), s1 = load16(dequant + 8);
  for (int b = 0; b < 256; b += 16) {
    __m128i l0 = quant8s(load16(coef + b), quant, offsets, cnt);
    __m128i l1 = quant8s(load16(coef + b + 8), quant + 8, offsets + 8, cnt);
    store16(coef + b, l0);
    store16(coef + b + 8, l1);
    if (!dq) continue;
    store16(dq + b, dequantQM8(l0, s0, qpPer));
    store16(dq + b + 8, dequantQM8(l1, s1, qpPer));
  }
}
