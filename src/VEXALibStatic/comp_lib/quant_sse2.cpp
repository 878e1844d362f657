// SSE2 twins of the flat-scale quantisers (no quantisation matrix).
#include "kernels.h"
#include "quant_simd.h"
#include "transform_core.h"

using namespace vexa_detail;

namespace {

// Quantises blocks of 16 coefficients as two halves of eight, forming levels first and then,
// except in the levels-only entry point, scaling those clamped levels back. The variants differ in
// which output overwrites the input and in rounding: those taking shift16 shift by shift16 + 16
// with no offset, those taking qbits add an offset first.
VEXA_SSE2 inline __m128i ld(const int16_t* p) { return load16(p); }
VEXA_SSE2 inline void st(int16_t* p, __m128i v) { store16(p, v); }

// One block of 16: levels into lv, flat-dequantised values into dq.
VEXA_SSE2 inline void quantBlock(const int16_t* x, int16_t* lv, int16_t* dq, const int32_t quant[16],
                                 const int16_t dequant[16], __m128i off, __m128i cnt, int qpPer) {
  // Either output may alias x, because each half is loaded and its level held in a register before
  // anything is stored.
  for (int h = 0; h < 2; ++h) {
    __m128i level = quant8(ld(x + 8 * h), quant + 8 * h, off, off, cnt);
    st(lv + 8 * h, level);
    st(dq + 8 * h, dequantFlat8(level, ld(dequant + 8 * h), qpPer));
  }
}


}  // namespace

VEXA_SSE2 void Quant_4x4_mmx_x64(int16_t coef[16], const int32_t quant[16], int shift16) {
  // A zero offset truncates towards zero: with shift16 = 0 and multiplier 13107, 5 gives 65535 >>
  // 16 = 0 and -6 gives -1.
  const __m128i z = _mm_setzero_si128(), cnt = shiftCount(shift16 + 16);
  for (int h = 0; h < 2; ++h) st(coef + 8 * h, quant8(ld(coef + 8 * h), quant + 8 * h, z, z, cnt));
}

VEXA_SSE2 void QuantDequant_16x16_mmx_x64(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                                          const int16_t dequant[16], int shift16, int qpPer) {
  const __m128i z = _mm_setzero_si128(), cnt = shiftCount(shift16 + 16);
  for (int b = 0; b < 256; b += 16) quantBlock(coef + b, coef + b, dq + b, quant, dequant, z, cnt, qpPer);
}

VEXA_SSE2 void QuantDequantChroma420_Intra_mmx_x64(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                                   const int16_t dequant[16], int qbits, int qpPer, int offset) {
  // The offset is added as an unsigned lane, so a negative one must become 0 first. With
  // multiplier 13107, qbits 15 and offset 10922, 100 gives 1321622 >> 15 = 40, against 39 without
  // the offset.
  const __m128i off = nonNeg(_mm_set1_epi32(offset)), cnt = shiftCount(qbits);
  for (int b = 0; b < 64; b += 16) quantBlock(coef + b, levels + b, coef + b, quant, dequant, off, cnt, qpPer);
}

// The unnamed last argument is ignored.
VEXA_SSE2 void QuantDequantChroma420_Inter_mmx_x64(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                                   const int16_t dequant[16], int shift16, int qpPer, int) {
  const __m128i z = _mm_setzero_si128(), cnt = shiftCount(shift16 + 16);
  for (int b = 0; b < 64; b += 16) quantBlock(coef + b, levels + b, coef + b, quant, dequant, z, cnt, qpPer);
}

VEXA_SSE2 void DctQuantDequant_4x4_Intra_mmx_x64(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                                                 const int16_t dequant[16], int qbits, int qpPer, int offset) {
  // The transform must run first; block ends up holding dequantised coefficients, not samples.
  ForwardCore4x4InPlace(block);
  quantBlock(block, levels, block, quant, dequant, nonNeg(_mm_set1_epi32(offset)), shiftCount(qbits), qpPer);
}
