// SSE2 twins of the 4x4 transforms. The forward transform of 8-bit
// residuals fits 16-bit lanes and handles two blocks per register; the
// inverse runs in 32-bit lanes, so it equals transform.cpp for every
// coefficient, and its add-and-clip cannot wrap.
#include "kernels.h"
#include "simd_sse2.h"

using namespace vexa_detail;

namespace {

VEXA_SSE2 inline void fwd4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
  __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
  x0 = _mm_add_epi16(s03, s12);
  x1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  x2 = _mm_sub_epi16(s03, s12);
  x3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// Residual rows of 4 (load4) or 8 (load8) samples, two blocks side by side,
// through the 2-D forward transform.
template <__m128i (*Load)(const uint8_t*)>
VEXA_SSE2 inline void subFwd(const uint8_t* o, const uint8_t* p, int op, int pp, __m128i r[4]) {
  const __m128i z = _mm_setzero_si128();
  // The row loops are unrolled so the rows stay in registers.
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y)
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(Load(o + y * op), z), _mm_unpacklo_epi8(Load(p + y * pp), z));
  transpose4x4x2(r[0], r[1], r[2], r[3]);
  fwd4(r[0], r[1], r[2], r[3]);  // along the rows
  transpose4x4x2(r[0], r[1], r[2], r[3]);
  fwd4(r[0], r[1], r[2], r[3]);  // along the columns
}

// Two horizontally adjacent 4x4 blocks: residual, transform, store the left
// block at cl and the right one at cr (row order each).
VEXA_SSE2 inline void subDct4x2(const uint8_t* o, const uint8_t* p, int op, int pp, int16_t* cl, int16_t* cr) {
  __m128i r[4];
  subFwd<load8>(o, p, op, pp, r);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cl), _mm_unpacklo_epi64(r[0], r[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cl + 8), _mm_unpacklo_epi64(r[2], r[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm_unpackhi_epi64(r[0], r[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + 8), _mm_unpackhi_epi64(r[2], r[3]));
}

VEXA_SSE2 inline void transpose4x4_32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

VEXA_SSE2 inline void inv4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  __m128i e0 = _mm_add_epi32(x0, x2), e1 = _mm_sub_epi32(x0, x2);
  __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3), e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
  x0 = _mm_add_epi32(e0, e3);
  x1 = _mm_add_epi32(e1, e2);
  x2 = _mm_sub_epi32(e1, e2);
  x3 = _mm_sub_epi32(e0, e3);
}

VEXA_SSE2 inline __m128i sextLo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
VEXA_SSE2 inline __m128i sextHi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Rows r0..r3 of f (32-bit): dst = clip((f + 64 * pred + 32) >> 6).
VEXA_SSE2 inline void addStore4(const __m128i f[4], const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  const __m128i z = _mm_setzero_si128(), k32 = _mm_set1_epi32(32);
  __m128i out[4];
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    __m128i p = _mm_unpacklo_epi16(_mm_unpacklo_epi8(load4(pred + y * pp), z), z);
    out[y] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(f[y], _mm_slli_epi32(p, 6)), k32), 6);
  }
  __m128i b = _mm_packus_epi16(_mm_packs_epi32(out[0], out[1]), _mm_packs_epi32(out[2], out[3]));
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    int v = _mm_cvtsi128_si32(b);
    std::memcpy(dst + y * dp, &v, 4);
    b = _mm_srli_si128(b, 4);
  }
}

// rowOrder: coefficient rows; otherwise the four vectors are columns.
template <bool rowOrder>
VEXA_SSE2 inline void idct4Add(const int16_t* coef, const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  __m128i a = load16(coef), b = load16(coef + 8);
  __m128i f[4] = {sextLo(a), sextHi(a), sextLo(b), sextHi(b)};
  if (rowOrder) transpose4x4_32(f[0], f[1], f[2], f[3]);
  inv4(f[0], f[1], f[2], f[3]);  // along the rows
  transpose4x4_32(f[0], f[1], f[2], f[3]);
  inv4(f[0], f[1], f[2], f[3]);  // along the columns
  addStore4(f, pred, dst, pp, dp);
}

// Coefficients within +-2674 keep every intermediate of the inverse
// transform inside 16 bits (each pass grows values by at most 3.5x), so two
// blocks fit one register and the result is still exact.
constexpr int kNarrowBound = 2674;

VEXA_SSE2 inline bool narrow(const int16_t* c, int n) {
  const __m128i hi = _mm_set1_epi16(kNarrowBound), lo = _mm_set1_epi16(-kNarrowBound);
  __m128i out = _mm_setzero_si128();
  for (int i = 0; i < n; i += 8) {
    __m128i v = load16(c + i);
    out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi16(v, hi), _mm_cmplt_epi16(v, lo)));
  }
  return _mm_movemask_epi8(out) == 0;
}

VEXA_SSE2 inline void inv4_16(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  __m128i e0 = _mm_add_epi16(x0, x2), e1 = _mm_sub_epi16(x0, x2);
  __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(x1, 1), x3), e3 = _mm_add_epi16(x1, _mm_srai_epi16(x3, 1));
  x0 = _mm_add_epi16(e0, e3);
  x1 = _mm_add_epi16(e1, e2);
  x2 = _mm_sub_epi16(e1, e2);
  x3 = _mm_sub_epi16(e0, e3);
}

// Two horizontally adjacent row-order blocks (left cl, right cr) of narrow
// coefficients onto an 8x4 area.
VEXA_SSE2 inline void idct4Add2Narrow(const int16_t* cl, const int16_t* cr, const uint8_t* pred, uint8_t* dst,
                                      int pp, int dp) {
  __m128i l01 = load16(cl), l23 = load16(cl + 8), r01 = load16(cr), r23 = load16(cr + 8);
  __m128i x0 = _mm_unpacklo_epi64(l01, r01), x1 = _mm_unpackhi_epi64(l01, r01);
  __m128i x2 = _mm_unpacklo_epi64(l23, r23), x3 = _mm_unpackhi_epi64(l23, r23);
  transpose4x4x2(x0, x1, x2, x3);
  inv4_16(x0, x1, x2, x3);  // along the rows
  transpose4x4x2(x0, x1, x2, x3);
  inv4_16(x0, x1, x2, x3);  // along the columns
  // (f + 32) >> 6 == ((f >> 1) + 16) >> 5, which cannot leave 16 bits.
  const __m128i z = _mm_setzero_si128(), k16 = _mm_set1_epi16(16);
  __m128i f[4] = {x0, x1, x2, x3};
  __m128i out[4];
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    __m128i r = _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(f[y], 1), k16), 5);
    out[y] = _mm_add_epi16(r, _mm_unpacklo_epi8(load8(pred + y * pp), z));
  }
  __m128i b01 = _mm_packus_epi16(out[0], out[1]), b23 = _mm_packus_epi16(out[2], out[3]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), b01);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dp), _mm_srli_si128(b01, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * dp), b23);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * dp), _mm_srli_si128(b23, 8));
}

}  // namespace

VEXA_SSE2 void SubDct_16x16_mmx_x64(const uint8_t* orig, const uint8_t* pred, int op, int pp, int16_t coef[256]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; c += 2)
      subDct4x2(orig + 4 * r * op + 4 * c, pred + 4 * r * pp + 4 * c, op, pp, coef + kMbBlockOffset[r][c],
                coef + kMbBlockOffset[r][c + 1]);
}

VEXA_SSE2 void SubDct_8x8_mmx_x64(const uint8_t* orig, const uint8_t* pred, int op, int pp, int16_t coef[64]) {
  subDct4x2(orig, pred, op, pp, coef, coef + 16);
  subDct4x2(orig + 4 * op, pred + 4 * pp, op, pp, coef + 32, coef + 48);
}

VEXA_SSE2 void IdctAdd_4x4_mmx_x64(const int16_t coef[16], const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  idct4Add<true>(coef, pred, dst, pp, dp);
}

// One block in the low halves of the rows (8-bit residuals fit 16 bits),
// widened to 32 bits on the way out.
VEXA_SSE2 void Fdct4x4_i32_sse2(const uint8_t* src, int sp, const uint8_t* pred, int pp, int32_t coef[16]) {
  __m128i r[4];
  subFwd<load4>(src, pred, sp, pp, r);
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) store16(coef + 4 * y, sextLo(r[y]));
}

VEXA_SSE2 void IdctAdd_4x4_i32_sse2(const int32_t coef[16], const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  __m128i f[4] = {load16(coef), load16(coef + 4), load16(coef + 8), load16(coef + 12)};
  transpose4x4_32(f[0], f[1], f[2], f[3]);
  inv4(f[0], f[1], f[2], f[3]);  // along the rows
  transpose4x4_32(f[0], f[1], f[2], f[3]);
  inv4(f[0], f[1], f[2], f[3]);  // along the columns
  addStore4(f, pred, dst, pp, dp);
}

// The encoder's 32-bit blocks: most hold a DC alone (chroma, Intra 16x16
// without AC levels), whose transform is the DC at every sample, so
// (dc + 64 pred + 32) >> 6 is pred + ((dc + 32) >> 6); within +-2^20 nothing
// overflows and the sum stays within 16 bits.
VEXA_SSE2 void IdctAddEnc_4x4_i32_sse2(const int32_t coef[16], const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  const __m128i z = _mm_setzero_si128();
  const __m128i ac = _mm_or_si128(_mm_or_si128(_mm_srli_si128(load16(coef), 4), load16(coef + 4)),
                                  _mm_or_si128(load16(coef + 8), load16(coef + 12)));
  const int dc = coef[0];
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(ac, z)) != 0xFFFF || dc < -(1 << 20) || dc > (1 << 20))
    return IdctAdd_4x4_i32_sse2(coef, pred, dst, pp, dp);
  const __m128i k = _mm_set1_epi16(static_cast<int16_t>((dc + 32) >> 6));
  auto rows = [&](int y) {
    const __m128i p = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(pred + y * pp), load4(pred + (y + 1) * pp)), z);
    __m128i b = _mm_packus_epi16(_mm_add_epi16(p, k), z);
    int v = _mm_cvtsi128_si32(b);
    std::memcpy(dst + y * dp, &v, 4);
    v = _mm_cvtsi128_si32(_mm_srli_si128(b, 4));
    std::memcpy(dst + (y + 1) * dp, &v, 4);
  };
  rows(0);
  rows(2);
}

VEXA_SSE2 void IdctAdd_4x4x2_i32_sse2(const int32_t* left, const int32_t* right, const uint8_t* pred, uint8_t* dst,
                                      int pp, int dp) {
  IdctAdd_4x4_i32_sse2(left, pred, dst, pp, dp);
  IdctAdd_4x4_i32_sse2(right, pred + 4, dst + 4, pp, dp);
}

VEXA_SSE2 void IdctAdd_4x4_dec_mmx_x64(const int16_t coef[16], const uint8_t* pred, uint8_t* dst, int pp,
                                       int dp) {
  idct4Add<false>(coef, pred, dst, pp, dp);
}

VEXA_SSE2 void IdctAdd_8x8_mmx_x64(const int16_t coef[64], const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  if (narrow(coef, 64)) {
    idct4Add2Narrow(coef, coef + 16, pred, dst, pp, dp);
    idct4Add2Narrow(coef + 32, coef + 48, pred + 4 * pp, dst + 4 * dp, pp, dp);
    return;
  }
  for (int b = 0; b < 4; ++b) {
    int r = b >> 1, c = b & 1;
    idct4Add<true>(coef + 16 * b, pred + 4 * r * pp + 4 * c, dst + 4 * r * dp + 4 * c, pp, dp);
  }
}

VEXA_SSE2 void IdctAdd_16x16_mmx_x64(const int16_t coef[256], const uint8_t* pred, uint8_t* dst, int pp,
                                     int dp) {
  if (narrow(coef, 256)) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; c += 2)
        idct4Add2Narrow(coef + kMbBlockOffset[r][c], coef + kMbBlockOffset[r][c + 1], pred + 4 * r * pp + 4 * c,
                        dst + 4 * r * dp + 4 * c, pp, dp);
    return;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      idct4Add<true>(coef + kMbBlockOffset[r][c], pred + 4 * r * pp + 4 * c, dst + 4 * r * dp + 4 * c, pp, dp);
}
