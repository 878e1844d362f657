// SSE2 twins of the flat-scale quantisers (no quantisation matrix).
#include "kernels.h"
#include "quant_simd.h"

using namespace vexa_detail;

namespace {

VEXA_SSE2 inline __m128i ld(const int16_t* p) { return load16(p); }
VEXA_SSE2 inline void st(int16_t* p, __m128i v) { store16(p, v); }

// One block of 16: levels into lv, flat-dequantised values into dq.
VEXA_SSE2 inline void quantBlock(const int16_t* x, int16_t* lv, int16_t* dq, const int32_t quant[16],
                                 const int16_t dequant[16], __m128i off, __m128i cnt, int qpPer) {
  for (int h = 0; h < 2; ++h) {
    __m128i level = quant8(ld(x + 8 * h), quant + 8 * h, off, off, cnt);
    st(lv + 8 * h, level);
    st(dq + 8 * h, dequantFlat8(level, ld(dequant + 8 * h), qpPer));
  }
}

// The forward transform of one residual block in place (row order).
VEXA_SSE2 inline void fdct4InPlace(int16_t b[16]) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t* x = b + 4 * i;
    int s03 = x[0] + x[3], d03 = x[0] - x[3], s12 = x[1] + x[2], d12 = x[1] - x[2];
    t[4 * i] = s03 + s12;
    t[4 * i + 1] = 2 * d03 + d12;
    t[4 * i + 2] = s03 - s12;
    t[4 * i + 3] = d03 - 2 * d12;
  }
  for (int i = 0; i < 4; ++i) {
    int x0 = t[i], x1 = t[4 + i], x2 = t[8 + i], x3 = t[12 + i];
    int s03 = x0 + x3, d03 = x0 - x3, s12 = x1 + x2, d12 = x1 - x2;
    b[i] = static_cast<int16_t>(s03 + s12);
    b[4 + i] = static_cast<int16_t>(2 * d03 + d12);
    b[8 + i] = static_cast<int16_t>(s03 - s12);
    b[12 + i] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

}  // namespace

VEXA_SSE2 void Quant_4x4_mmx_x64(int16_t coef[16], const int32_t quant[16], int shift16) {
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
  const __m128i off = nonNeg(_mm_set1_epi32(offset)), cnt = shiftCount(qbits);
  for (int b = 0; b < 64; b += 16) quantBlock(coef + b, levels + b, coef + b, quant, dequant, off, cnt, qpPer);
}

VEXA_SSE2 void QuantDequantChroma420_Inter_mmx_x64(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                                   const int16_t dequant[16], int shift16, int qpPer, int) {
  const __m128i z = _mm_setzero_si128(), cnt = shiftCount(shift16 + 16);
  for (int b = 0; b < 64; b += 16) quantBlock(coef + b, levels + b, coef + b, quant, dequant, z, cnt, qpPer);
}

VEXA_SSE2 void DctQuantDequant_4x4_Intra_mmx_x64(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                                                 const int16_t dequant[16], int qbits, int qpPer, int offset) {
  fdct4InPlace(block);
  quantBlock(block, levels, block, quant, dequant, nonNeg(_mm_set1_epi32(offset)), shiftCount(qbits), qpPer);
}
