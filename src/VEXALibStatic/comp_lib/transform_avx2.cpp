// AVX2 twins of the residual transforms: four 4x4 blocks a pass in 16-bit
// lanes, as the SSE2 twins do two (8-bit residuals keep every sum within 16
// bits), so the coefficients equal transform.cpp exactly.
#include <cstddef>
#include <cstdint>

#include "kernels.h"
#include "simd_avx2.h"

namespace {

inline void fwd4(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3) {
  const __m256i s03 = _mm256_add_epi16(x0, x3), d03 = _mm256_sub_epi16(x0, x3);
  const __m256i s12 = _mm256_add_epi16(x1, x2), d12 = _mm256_sub_epi16(x1, x2);
  x0 = _mm256_add_epi16(s03, s12);
  x1 = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
  x2 = _mm256_sub_epi16(s03, s12);
  x3 = _mm256_sub_epi16(d03, _mm256_add_epi16(d12, d12));
}

inline __m128i ld8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void st32(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Residual rows r[0..3] (16-bit, four blocks: two per 128-bit half) through
// the 2-D transform; each block's 16 coefficients (raster) to one register
// of b[0..3], in the order low half left, low right, high left, high right.
// The columns go first, so one transpose serves: after the rows r[u] holds
// each block's coefficients of horizontal frequency u, and the unpacks
// gather them into raster rows.
__attribute__((always_inline)) inline void fwdBlocks(__m256i r[4], __m256i b[4]) {
  fwd4(r[0], r[1], r[2], r[3]);  // along the columns
  transpose4x4x4(r[0], r[1], r[2], r[3]);
  fwd4(r[0], r[1], r[2], r[3]);  // along the rows
  const __m256i lo01 = _mm256_unpacklo_epi16(r[0], r[1]), hi01 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i lo23 = _mm256_unpacklo_epi16(r[2], r[3]), hi23 = _mm256_unpackhi_epi16(r[2], r[3]);
  // Rows 0-1 and 2-3 of the left blocks, then of the right ones.
  const __m256i l01 = _mm256_unpacklo_epi32(lo01, lo23), l23 = _mm256_unpackhi_epi32(lo01, lo23);
  const __m256i h01 = _mm256_unpacklo_epi32(hi01, hi23), h23 = _mm256_unpackhi_epi32(hi01, hi23);
  b[0] = _mm256_permute2x128_si256(l01, l23, 0x20);
  b[1] = _mm256_permute2x128_si256(h01, h23, 0x20);
  b[2] = _mm256_permute2x128_si256(l01, l23, 0x31);
  b[3] = _mm256_permute2x128_si256(h01, h23, 0x31);
}

// One whole-block store each: the quantisers load blocks as 256-bit
// vectors, which two half stores could not forward.
__attribute__((always_inline)) inline void fwdStore(__m256i r[4], int16_t* const out[4]) {
  __m256i b[4];
  fwdBlocks(r, b);
  st32(out[0], b[0]);
  st32(out[1], b[1]);
  st32(out[2], b[2]);
  st32(out[3], b[3]);
}

}  // namespace

namespace {
// kMbBlockOffset[br][bc] (8x8 quarters in raster order, their 4x4 blocks
// likewise) as a constant of the unrolled bands.
constexpr int blockOffset(int br, int bc) { return 16 * ((br >> 1) * 8 + (bc >> 1) * 4 + (br & 1) * 2 + (bc & 1)); }
}  // namespace

// Rows at 0-3 pointer-sized strides from a band's first row (int strides
// cost a sign extension and a product per row); the bands unrolled, so the
// block offsets are constants.
void SubDct_16x16_avx2(const uint8_t* orig, const uint8_t* pred, int op, int pp, int16_t coef[256]) {
  const ptrdiff_t os = op, ps = pp, os3 = 3 * os, ps3 = 3 * ps;
  auto row = [](const uint8_t* o, const uint8_t* p) {
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o))),
                            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  };
#pragma GCC unroll 4
  for (int br = 0; br < 4; ++br, orig += 4 * os, pred += 4 * ps) {
    __m256i r[4] = {row(orig, pred), row(orig + os, pred + ps), row(orig + 2 * os, pred + 2 * ps), row(orig + os3, pred + ps3)};
    int16_t* const out[4] = {coef + blockOffset(br, 0), coef + blockOffset(br, 1), coef + blockOffset(br, 2),
                             coef + blockOffset(br, 3)};
    fwdStore(r, out);
  }
}

// SubDct_16x16_avx2 and LevelMasks4x4_avx2 in one pass. The columns are
// transformed first, so one transpose serves: a band's coefficients leave
// the row transform with R[u] holding, for each block, the four of
// horizontal frequency u (raster positions u, 4 + u, 8 + u, 12 + u), and
// are compared with thresholds in that order; a byte shuffle restores the
// raster order of the masks.
uint32_t SubDctLevelMasks16x16_avx2(const uint8_t* orig, const uint8_t* pred, int op, int pp, const uint16_t one[16],
                                    const uint16_t two[16], uint16_t nz[16], uint16_t big[16]) {
  const ptrdiff_t os = op, ps = pp, os3 = 3 * os, ps3 = 3 * ps;
  // A row of orig - pred without crossing lanes: both rows in both halves,
  // the left eight samples interleaved in the low half, the right eight in
  // the high one, and pmaddubsw by (1, -1) takes the differences.
  const __m256i diff = _mm256_setr_epi8(1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1,
                                        1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
  auto row = [&](const uint8_t* o, const uint8_t* p) {
    const __m256i a = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o)));
    const __m256i b = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i ab = _mm256_blend_epi32(_mm256_unpacklo_epi8(a, b), _mm256_unpackhi_epi8(a, b), 0xF0);
    return _mm256_maddubs_epi16(ab, diff);
  };
  // The thresholds of positions u, 4 + u, 8 + u, 12 + u in every block's
  // quarter, as min(t, 32768) - 1 (signed): a magnitude (at most 255 x 36)
  // reaches t when it is greater.
  auto columns = [](const uint16_t* t, __m256i c[4]) {
    const __m128i top = _mm_set1_epi16(-32768), one = _mm_set1_epi16(1);
    const __m128i a = _mm_sub_epi16(_mm_min_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)), top), one);
    const __m128i b = _mm_sub_epi16(_mm_min_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8)), top), one);
    const __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
    const __m256i c01 = _mm256_castsi128_si256(_mm_unpacklo_epi16(lo, hi));
    const __m256i c23 = _mm256_castsi128_si256(_mm_unpackhi_epi16(lo, hi));
    c[0] = _mm256_permute4x64_epi64(c01, 0x00);
    c[1] = _mm256_permute4x64_epi64(c01, 0x55);
    c[2] = _mm256_permute4x64_epi64(c23, 0x00);
    c[3] = _mm256_permute4x64_epi64(c23, 0x55);
  };
  // Kept in memory: the compares take them as operands, the registers
  // stay for the band.
  alignas(32) __m256i t1[4], t2[4];
  columns(one, t1);
  columns(two, t2);
  auto reaches = [](__m256i a, __m256i t) { return _mm256_cmpgt_epi16(a, t); };
  // After the packs and blends a block's bytes hold u = 0, 2, 1, 3 (four
  // positions each); raster position 4 k + u takes byte 4 slot(u) + k.
  const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15,
                                         0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
  // Word masks of R[0..3] to the 16-bit masks of blocks 0 and 2 (m02) and
  // 1 and 3 (m13) of the band.
  auto bits = [&](__m256i m0, __m256i m1, __m256i m2, __m256i m3, uint32_t& m02, uint32_t& m13) {
    const __m256i p01 = _mm256_packs_epi16(m0, m1), p23 = _mm256_packs_epi16(m2, m3);
    // Per half p01 holds R0 and R1 of the even block, then of the odd one,
    // as dwords (R0 e, R0 o, R1 e, R1 o); p23 likewise R2 and R3. Blends
    // (any ALU port) gather each block's (R0, R2, R1, R3).
    const __m256i e = _mm256_blend_epi32(p01, _mm256_shuffle_epi32(p23, 0xA0), 0xAA);
    const __m256i o = _mm256_blend_epi32(_mm256_shuffle_epi32(p01, 0xF5), p23, 0xAA);
    m02 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(e, order)));
    m13 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(o, order)));
  };
  uint32_t any = 0;
#pragma GCC unroll 4
  for (int br = 0; br < 4; ++br, orig += 4 * os, pred += 4 * ps) {
    __m256i r[4] = {row(orig, pred), row(orig + os, pred + ps), row(orig + 2 * os, pred + 2 * ps), row(orig + os3, pred + ps3)};
    fwd4(r[0], r[1], r[2], r[3]);  // along the columns
    transpose4x4x4(r[0], r[1], r[2], r[3]);
    fwd4(r[0], r[1], r[2], r[3]);  // along the rows
    const __m256i a0 = _mm256_abs_epi16(r[0]), a1 = _mm256_abs_epi16(r[1]);
    const __m256i a2 = _mm256_abs_epi16(r[2]), a3 = _mm256_abs_epi16(r[3]);
    const __m256i n0 = reaches(a0, _mm256_load_si256(&t1[0])), n1 = reaches(a1, _mm256_load_si256(&t1[1]));
    const __m256i n2 = reaches(a2, _mm256_load_si256(&t1[2])), n3 = reaches(a3, _mm256_load_si256(&t1[3]));
    const int b0 = blockOffset(br, 0) / 16, b1 = blockOffset(br, 1) / 16;
    const int b2 = blockOffset(br, 2) / 16, b3 = blockOffset(br, 3) / 16;
    // Most blocks of a predicted macroblock hold no level: big (within nz)
    // is 0 with them.
    const __m256i nAny = _mm256_or_si256(_mm256_or_si256(n0, n1), _mm256_or_si256(n2, n3));
    if (_mm256_testz_si256(nAny, nAny)) {
      nz[b0] = nz[b1] = nz[b2] = nz[b3] = 0;
      big[b0] = big[b1] = big[b2] = big[b3] = 0;
      continue;
    }
    uint32_t n02, n13, g02, g13;
    bits(n0, n1, n2, n3, n02, n13);
    bits(reaches(a0, _mm256_load_si256(&t2[0])), reaches(a1, _mm256_load_si256(&t2[1])),
         reaches(a2, _mm256_load_si256(&t2[2])), reaches(a3, _mm256_load_si256(&t2[3])), g02, g13);
    nz[b0] = static_cast<uint16_t>(n02);
    nz[b2] = static_cast<uint16_t>(n02 >> 16);
    nz[b1] = static_cast<uint16_t>(n13);
    nz[b3] = static_cast<uint16_t>(n13 >> 16);
    big[b0] = static_cast<uint16_t>(g02);
    big[b2] = static_cast<uint16_t>(g02 >> 16);
    big[b1] = static_cast<uint16_t>(g13);
    big[b3] = static_cast<uint16_t>(g13 >> 16);
    // The blocks with a level are the nonzero quadwords of nAny, in the
    // order b0, b1 = b0 + 1, b2 = b0 + 4, b3 = b0 + 5.
    const uint32_t q = ~static_cast<uint32_t>(
                           _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(nAny, _mm256_setzero_si256())))) & 15;
    any |= ((q & 3) | (q & 12) << 2) << b0;
  }
  return any;
}

// Rows y of the upper blocks in the low halves, y + 4 of the lower ones high.
void SubDct_8x8_avx2(const uint8_t* orig, const uint8_t* pred, int op, int pp, int16_t coef[64]) {
  const ptrdiff_t os = op, ps = pp, os3 = 3 * os, ps3 = 3 * ps;
  const uint8_t *o4 = orig + 4 * os, *p4 = pred + 4 * ps;
  auto ld8x2 = [](const uint8_t* a, const uint8_t* b) {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(ld8(a)), reinterpret_cast<const double*>(b)));
  };
  auto row = [&](ptrdiff_t o, ptrdiff_t p) {
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(ld8x2(orig + o, o4 + o)), _mm256_cvtepu8_epi16(ld8x2(pred + p, p4 + p)));
  };
  __m256i r[4] = {row(0, 0), row(os, ps), row(2 * os, 2 * ps), row(os3, ps3)};
  int16_t* const out[4] = {coef, coef + 16, coef + 32, coef + 48};
  fwdStore(r, out);
}

// ---- inverse transforms of 32-bit dequantised coefficients ------------------------
//
// Exact 32-bit arithmetic, as transform.cpp: two horizontally adjacent 4x4
// blocks a pass (one per 128-bit half) and the 8x8 block a row per register.
// The loops are unrolled so that the rows stay in registers (as loops, -O2
// keeps the register arrays on the stack).

namespace {

inline __m256i ld32(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i ld32x4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 4x4 transposes of both 128-bit halves.
inline void transpose4x4x2_32(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
  __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
  interleave64(t0, t1, t2, t3);
  a = t0;
  b = t1;
  c = t2;
  d = t3;
}

inline void inv4(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3) {
  const __m256i e0 = _mm256_add_epi32(x0, x2), e1 = _mm256_sub_epi32(x0, x2);
  const __m256i e2 = _mm256_sub_epi32(_mm256_srai_epi32(x1, 1), x3);
  const __m256i e3 = _mm256_add_epi32(x1, _mm256_srai_epi32(x3, 1));
  x0 = _mm256_add_epi32(e0, e3);
  x1 = _mm256_add_epi32(e1, e2);
  x2 = _mm256_sub_epi32(e1, e2);
  x3 = _mm256_sub_epi32(e0, e3);
}

// (f + 64 pred + 32) >> 6 of one row of 8 samples, clipped, stored.
inline void addPredStore(__m256i f, const uint8_t* pred, uint8_t* dst) {
  const __m256i p = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred)));
  const __m256i o =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(f, _mm256_slli_epi32(p, 6)), _mm256_set1_epi32(32)), 6);
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(o), _mm256_extracti128_si256(o, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w, w));
}

// One 1-D 8-point pass over eight vectors (the rows of the butterfly).
inline void inv8(__m256i d[8]) {
  auto add = [](__m256i a, __m256i b) { return _mm256_add_epi32(a, b); };
  auto sub = [](__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); };
  auto sh = [](__m256i a, int n) { return _mm256_srai_epi32(a, n); };
  const __m256i a0 = add(d[0], d[4]), a4 = sub(d[0], d[4]);
  const __m256i a2 = sub(sh(d[2], 1), d[6]), a6 = add(d[2], sh(d[6], 1));
  const __m256i b0 = add(a0, a6), b2 = add(a4, a2), b4 = sub(a4, a2), b6 = sub(a0, a6);
  const __m256i a1 = sub(sub(sub(d[5], d[3]), d[7]), sh(d[7], 1));
  const __m256i a3 = sub(sub(add(d[1], d[7]), d[3]), sh(d[3], 1));
  const __m256i a5 = add(add(sub(d[7], d[1]), d[5]), sh(d[5], 1));
  const __m256i a7 = add(add(add(d[3], d[5]), d[1]), sh(d[1], 1));
  const __m256i b1 = add(a1, sh(a7, 2)), b7 = sub(a7, sh(a1, 2));
  const __m256i b3 = add(a3, sh(a5, 2)), b5 = sub(sh(a3, 2), a5);
  d[0] = add(b0, b7);
  d[1] = add(b2, b5);
  d[2] = add(b4, b3);
  d[3] = add(b6, b1);
  d[4] = sub(b6, b1);
  d[5] = sub(b4, b3);
  d[6] = sub(b2, b5);
  d[7] = sub(b0, b7);
}

inline void transpose8x8_32(__m256i r[8]) {
  __m256i t[8], u[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x20);
    r[4 + i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x31);
  }
}

}  // namespace

void IdctAdd_4x4x2_i32_avx2(const int32_t* left, const int32_t* right, const uint8_t* pred, uint8_t* dst, int pp,
                            int dp) {
  __m256i r[4];
  #pragma GCC unroll 8
  for (int y = 0; y < 4; ++y) r[y] = _mm256_setr_m128i(ld32x4(left + 4 * y), ld32x4(right + 4 * y));
  transpose4x4x2_32(r[0], r[1], r[2], r[3]);
  inv4(r[0], r[1], r[2], r[3]);  // along the rows
  transpose4x4x2_32(r[0], r[1], r[2], r[3]);
  inv4(r[0], r[1], r[2], r[3]);  // along the columns
  // Row y of both blocks: the left block's 4 samples, then the right one's.
  #pragma GCC unroll 8
  for (int y = 0; y < 4; ++y) addPredStore(r[y], pred + y * pp, dst + y * dp);
}

void IdctAdd_8x8_i32_avx2(const int32_t* coef, const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  __m256i r[8];
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) r[y] = ld32(coef + 8 * y);
  transpose8x8_32(r);
  inv8(r);  // along the rows
  transpose8x8_32(r);
  inv8(r);  // along the columns
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) addPredStore(r[y], pred + y * pp, dst + y * dp);
}
