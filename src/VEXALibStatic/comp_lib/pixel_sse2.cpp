// SSE2 twins of the block distortion, residual and copy kernels. Every
// load and store is unaligned-tolerant, and all sums are exact (32-bit
// lanes where 16 bits could saturate), so each result equals pixel.cpp.
#include "kernels.h"
#include "simd_sse2.h"

using namespace vexa_detail;

namespace {

template <int W>
VEXA_SSE2 inline __m128i loadRow(const uint8_t* p) {
  if (W == 16) return load16(p);
  if (W == 8) return load8(p);
  return load4(p);
}

template <int W, int H>
VEXA_SSE2 uint32_t sadT(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  // Two accumulators break the add chain; the rows are fully unrolled.
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int y = 0; y < H; y += 2, s += 2 * ss, r += 2 * rs) {
    acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(loadRow<W>(s), loadRow<W>(r)));
    acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(loadRow<W>(s + ss), loadRow<W>(r + rs)));
  }
  return hsum64(_mm_add_epi64(acc0, acc1));
}

// Four SADs at once: each source row is loaded once for the four blocks.
// Sums stay below 2^16 per 64-bit lane; lanes are gathered at the end.
template <int W, int H>
VEXA_SSE2 void sadX4T(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  const uint8_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
  auto row = [&](int y) {
    if (W == 16) return load16(s + y * ss);
    return _mm_unpacklo_epi64(load8(s + y * ss), load8(s + (y + 1) * ss));
  };
  auto ref = [&](const uint8_t* p, int y) {
    if (W == 16) return load16(p + y * rs);
    return _mm_unpacklo_epi64(load8(p + y * rs), load8(p + (y + 1) * rs));
  };
  constexpr int kStep = W == 16 ? 1 : 2;
#pragma GCC unroll 16
  for (int y = 0; y < H; y += kStep) {
    const __m128i a = row(y);
    acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(a, ref(r0, y)));
    acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(a, ref(r1, y)));
    acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(a, ref(r2, y)));
    acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(a, ref(r3, y)));
  }
  // (lo0 | lo1 << 32, hi0 | hi1 << 32) and the same for 2, 3.
  const __m128i p01 = _mm_or_si128(acc[0], _mm_slli_epi64(acc[1], 32));
  const __m128i p23 = _mm_or_si128(acc[2], _mm_slli_epi64(acc[3], 32));
  const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), sum);
}

template <int W, int H>
VEXA_SSE2 uint32_t ssdT(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  const __m128i z = _mm_setzero_si128();
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int y = 0; y < H; ++y, s += ss, r += rs) {
    __m128i a = loadRow<W>(s), b = loadRow<W>(r);
    __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    __m128i lo = _mm_unpacklo_epi8(d, z);
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(lo, lo));
    if (W == 16) {
      __m128i hi = _mm_unpackhi_epi8(d, z);
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(hi, hi));
    }
  }
  return hsum32(_mm_add_epi32(acc0, acc1));
}

template <int W, int H>
VEXA_SSE2 void subT(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < H; ++y, s += ss, r += rs, d += ds) {
    __m128i a = loadRow<W>(s), b = loadRow<W>(r);
    __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    if (W == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), lo);
    } else {
      store16(d, lo);
      if (W == 16) store16(d + 8, _mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)));
    }
  }
}

// 4-point Hadamard butterfly across four vectors (outputs in a permuted
// row order of H, which leaves every sum of absolute values unchanged).
VEXA_SSE2 inline void bfly4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i s01 = _mm_add_epi16(a, b), d01 = _mm_sub_epi16(a, b);
  __m128i s23 = _mm_add_epi16(c, d), d23 = _mm_sub_epi16(c, d);
  a = _mm_add_epi16(s01, s23);
  b = _mm_sub_epi16(s01, s23);
  c = _mm_add_epi16(d01, d23);
  d = _mm_sub_epi16(d01, d23);
}

// Hadamard of the 4x4 difference blocks in rows r0..r3 (8 lanes: two
// blocks); returns the coefficients in r0..r3, with the DC of each block in
// lanes 0 and 4 of r0. Sample differences keep every value within 16 bits.
VEXA_SSE2 inline void hadamard4x4x2(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  bfly4(r0, r1, r2, r3);
  transpose4x4x2(r0, r1, r2, r3);
  bfly4(r0, r1, r2, r3);
}

template <int W>
VEXA_SSE2 inline __m128i diffRow(const uint8_t* s, const uint8_t* r) {
  const __m128i z = _mm_setzero_si128();
  return _mm_sub_epi16(_mm_unpacklo_epi8(loadRow<W>(s), z), _mm_unpacklo_epi8(loadRow<W>(r), z));
}

// Half the sum of absolute Hadamard coefficients of the 4x4 blocks of a
// band of four rows, W (4 or 8) samples wide, in 16-bit lanes. The last
// butterfly is folded into the sum: |p + q| + |p - q| = 2 max(|p|, |q|), so
// each lane holds two maxima of values within +-2,040: at most 4,080.
template <int W>
VEXA_SSE2 inline __attribute__((always_inline)) __m128i satdBand(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  __m128i r0 = diffRow<W>(s, r), r1 = diffRow<W>(s + ss, r + rs);
  __m128i r2 = diffRow<W>(s + 2 * ss, r + 2 * rs), r3 = diffRow<W>(s + 3 * ss, r + 3 * rs);
  bfly4(r0, r1, r2, r3);
  transpose4x4x2(r0, r1, r2, r3);
  const __m128i s01 = _mm_add_epi16(r0, r1), d01 = _mm_sub_epi16(r0, r1);
  const __m128i s23 = _mm_add_epi16(r2, r3), d23 = _mm_sub_epi16(r2, r3);
  return _mm_add_epi16(_mm_max_epi16(abs16(s01), abs16(s23)), _mm_max_epi16(abs16(d01), abs16(d23)));
}

template <int W, int H>
VEXA_SSE2 int satdT(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  // Up to eight band results (16 rows of 16 samples) fit a 16-bit lane
  // (8 x 4,080 = 32,640); taller blocks go on in 32 bits.
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < H; y += 16) {
    __m128i part = _mm_setzero_si128();
    for (int b = y; b < y + 16 && b < H; b += 4)
      for (int x = 0; x < W; x += 8)
        part = _mm_add_epi16(part, W == 4 ? satdBand<4>(s + b * ss, ss, r + b * rs, rs)
                                          : satdBand<8>(s + b * ss + x, ss, r + b * rs + x, rs));
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(part, _mm_setzero_si128()),
                                           _mm_unpackhi_epi16(part, _mm_setzero_si128())));
  }
  return static_cast<int>(hsum32(acc));
}

// 4x4 transpose of 32-bit lanes.
VEXA_SSE2 inline void transpose4x4_32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

VEXA_SSE2 inline void bfly4_32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i s01 = _mm_add_epi32(a, b), d01 = _mm_sub_epi32(a, b);
  __m128i s23 = _mm_add_epi32(c, d), d23 = _mm_sub_epi32(c, d);
  a = _mm_add_epi32(s01, s23);
  b = _mm_sub_epi32(s01, s23);
  c = _mm_add_epi32(d01, d23);
  d = _mm_sub_epi32(d01, d23);
}

VEXA_SSE2 inline __m128i sext16to32lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
VEXA_SSE2 inline __m128i sext16to32hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

}  // namespace

#define VEXA_SIZE(W, H)                                                                                 \
  VEXA_SSE2 uint32_t BlockSsd_##W##x##H##_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) { \
    return ssdT<W, H>(s, ss, r, rs);                                                                  \
  }                                                                                                   \
  VEXA_SSE2 int BlockSATD_##W##x##H##_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {     \
    return satdT<W, H>(s, ss, r, rs);                                                                 \
  }
VEXA_SIZE(16, 16)
VEXA_SIZE(16, 8)
VEXA_SIZE(8, 16)
VEXA_SIZE(8, 8)
VEXA_SIZE(8, 4)
VEXA_SIZE(4, 8)
VEXA_SIZE(4, 4)
#undef VEXA_SIZE

// psadbw sums are exact; the two 64-bit halves are added once at the end,
// so no SSSE3 horizontal add is needed.
VEXA_SSE2 uint32_t BlockSad_16x16_sse_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return sadT<16, 16>(s, ss, r, rs);
}
VEXA_SSE2 uint32_t BlockSad_16x8_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return sadT<16, 8>(s, ss, r, rs);
}
VEXA_SSE2 uint32_t BlockSad_8x16_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return sadT<8, 16>(s, ss, r, rs);
}
VEXA_SSE2 uint32_t BlockSad_8x8_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return sadT<8, 8>(s, ss, r, rs);
}
VEXA_SSE2 void BlockSadX4_16x16_sse2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4T<16, 16>(s, ss, r, rs, d);
}
VEXA_SSE2 void BlockSadX4_16x8_sse2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4T<16, 8>(s, ss, r, rs, d);
}
VEXA_SSE2 void BlockSadX4_8x16_sse2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4T<8, 16>(s, ss, r, rs, d);
}
VEXA_SSE2 void BlockSadX4_8x8_sse2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4T<8, 8>(s, ss, r, rs, d);
}
VEXA_SSE2 uint32_t BlockSad_8x4_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return sadT<8, 4>(s, ss, r, rs);
}
VEXA_SSE2 uint32_t BlockSad_4x8_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return sadT<4, 8>(s, ss, r, rs);
}
VEXA_SSE2 uint32_t BlockSad_4x4_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return sadT<4, 4>(s, ss, r, rs);
}

VEXA_SSE2 void BlockSub_16x16_sse_x64(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  subT<16, 16>(s, ss, r, rs, d, ds);
}
VEXA_SSE2 void BlockSub_16x8_sse_x64(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  subT<16, 8>(s, ss, r, rs, d, ds);
}
VEXA_SSE2 void BlockSub_8x16_sse_x64(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  subT<8, 16>(s, ss, r, rs, d, ds);
}
VEXA_SSE2 void BlockSub_8x8_sse_x64(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  subT<8, 8>(s, ss, r, rs, d, ds);
}
VEXA_SSE2 void BlockSub_8x4_sse_x64(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  subT<8, 4>(s, ss, r, rs, d, ds);
}
VEXA_SSE2 void BlockSub_4x8_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  subT<4, 8>(s, ss, r, rs, d, ds);
}
VEXA_SSE2 void BlockSub_4x4_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) {
  subT<4, 4>(s, ss, r, rs, d, ds);
}

VEXA_SSE2 uint32_t BlockSsdFast_8x8_mmx_x64(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return ssdT<8, 8>(s, ss, r, rs);
}

// Exact for every 16-bit input: the butterflies run in 32-bit lanes.
namespace {

// The 2-D Hadamard transform of a 4x4 array of 16-bit values in 32-bit rows.
VEXA_SSE2 inline void hadamard4x4_32(const int16_t* in, __m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i r01 = load16(in), r23 = load16(in + 8);
  a = sext16to32lo(r01);
  b = sext16to32hi(r01);
  c = sext16to32lo(r23);
  d = sext16to32hi(r23);
  bfly4_32(a, b, c, d);
  transpose4x4_32(a, b, c, d);
  bfly4_32(a, b, c, d);
}

}  // namespace

VEXA_SSE2 int satd_4x4_mmx_x64(const int16_t res[16]) {
  const __m128i r01 = load16(res), r23 = load16(res + 8);
  const __m128i hi = _mm_set1_epi16(2047), lo = _mm_set1_epi16(-2047);
  const __m128i outside = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(r01, hi), _mm_cmpgt_epi16(r23, hi)),
                                       _mm_or_si128(_mm_cmplt_epi16(r01, lo), _mm_cmplt_epi16(r23, lo)));
  if (!_mm_movemask_epi8(outside)) {
    // Magnitudes up to 2047 keep the transform within 16 bits. Down the
    // columns: rows 0 +- 2 and 1 +- 3, then their sums and differences.
    const __m128i s = _mm_add_epi16(r01, r23), d = _mm_sub_epi16(r01, r23);
    const __m128i x = _mm_unpacklo_epi64(s, d), y = _mm_unpackhi_epi64(s, d);
    const __m128i p = _mm_add_epi16(x, y), q = _mm_sub_epi16(x, y);
    // Columns 0 and 1 in c01, 2 and 3 in c23; the last butterfly folded
    // into the sum, |u + v| + |u - v| = 2 max(|u|, |v|), each pair counted
    // in both halves.
    const __m128i t0 = _mm_unpacklo_epi16(p, q), t1 = _mm_unpackhi_epi16(p, q);
    const __m128i c01 = _mm_unpacklo_epi16(t0, t1), c23 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u = _mm_add_epi16(c01, c23), v = _mm_sub_epi16(c01, c23);
    const __m128i mu = _mm_max_epi16(abs16(u), abs16(_mm_shuffle_epi32(u, 0x4E)));
    const __m128i mv = _mm_max_epi16(abs16(v), abs16(_mm_shuffle_epi32(v, 0x4E)));
    return static_cast<int>(hsum32(widenSum16(_mm_add_epi16(mu, mv))));
  }
  __m128i a, b, c, d;
  hadamard4x4_32(res, a, b, c, d);
  __m128i sum = _mm_add_epi32(_mm_add_epi32(abs32(a), abs32(b)), _mm_add_epi32(abs32(c), abs32(d)));
  return static_cast<int>(hsum32(sum));
}

VEXA_SSE2 void SadSum_8x8_sse2(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int32_t sad[4],
                               int32_t sum[4]) {
  // Two rows interleaved by 4 bytes put the left block's samples in the low
  // 8 bytes and the right block's in the high ones: psadbw sums each block.
  auto pair = [](const uint8_t* p, int stride) __attribute__((always_inline)) {
    return _mm_unpacklo_epi32(load8(p), load8(p + stride));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i s01 = pair(src, srcStride), s23 = pair(src + 2 * srcStride, srcStride);
  const __m128i s45 = pair(src + 4 * srcStride, srcStride), s67 = pair(src + 6 * srcStride, srcStride);
  const __m128i p01 = pair(pred, predStride), p23 = pair(pred + 2 * predStride, predStride);
  const __m128i p45 = pair(pred + 4 * predStride, predStride), p67 = pair(pred + 6 * predStride, predStride);
  const __m128i top = _mm_add_epi64(_mm_sad_epu8(s01, p01), _mm_sad_epu8(s23, p23));
  const __m128i bottom = _mm_add_epi64(_mm_sad_epu8(s45, p45), _mm_sad_epu8(s67, p67));
  const __m128i st = _mm_add_epi64(_mm_sad_epu8(s01, zero), _mm_sad_epu8(s23, zero));
  const __m128i sb = _mm_add_epi64(_mm_sad_epu8(s45, zero), _mm_sad_epu8(s67, zero));
  const __m128i pt = _mm_add_epi64(_mm_sad_epu8(p01, zero), _mm_sad_epu8(p23, zero));
  const __m128i pb = _mm_add_epi64(_mm_sad_epu8(p45, zero), _mm_sad_epu8(p67, zero));
  // The results sit in dwords 0 and 2: gathered in block order.
  auto gather = [](__m128i t, __m128i b) __attribute__((always_inline)) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(t), _mm_castsi128_ps(b), 0x88));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sad), gather(top, bottom));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sum), _mm_sub_epi32(gather(st, sb), gather(pt, pb)));
}

VEXA_SSE2 void satd_4x4x9_sse2(const int16_t res[9 * 16], int satd[9]) {
  for (int m = 0; m < 9; ++m) satd[m] = satd_4x4_mmx_x64(res + 16 * m);
}

VEXA_SSE2 int dist_I16x16_asm(const uint8_t* src, unsigned srcStride, const uint8_t* const pred[16],
                              int best) {
  const int limit = best >> 5;
  const int ss = static_cast<int>(srcStride);
  // Lanes 0 and 4 of the first coefficient row hold the two DC terms.
  const __m128i acMask = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i z = _mm_setzero_si128();
  __m128i acc = _mm_setzero_si128();
  int16_t dc[16];
  for (int by = 0; by < 4; ++by) {
    for (int half = 0; half < 2; ++half) {
      __m128i r[4];
      for (int y = 0; y < 4; ++y) {
        const uint8_t* s = src + (4 * by + y) * ss + 8 * half;
        const uint8_t* p = pred[4 * by + y] + 8 * half;
        r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(load8(s), z), _mm_unpacklo_epi8(load8(p), z));
      }
      hadamard4x4x2(r[0], r[1], r[2], r[3]);
      for (int y = 0; y < 4; ++y) r[y] = _mm_srai_epi16(r[y], 1);  // hadamard4x4 halves
      int16_t lanes[8];
      store16(lanes, r[0]);
      dc[4 * by + 2 * half] = static_cast<int16_t>(lanes[0] >> 1);
      dc[4 * by + 2 * half + 1] = static_cast<int16_t>(lanes[4] >> 1);
      __m128i s = _mm_add_epi16(_mm_and_si128(abs16(r[0]), acMask), abs16(r[1]));
      s = _mm_add_epi16(s, _mm_add_epi16(abs16(r[2]), abs16(r[3])));
      acc = _mm_add_epi32(acc, widenSum16(s));
    }
    // The terms are non-negative, so stopping early changes no result.
    if (static_cast<int>(hsum32(acc)) > limit) return best;
  }
  // The DC terms as hadamard4x4 halves them, in 32-bit lanes.
  __m128i a, b, c, d;
  hadamard4x4_32(dc, a, b, c, d);
  const __m128i h = _mm_add_epi32(_mm_add_epi32(abs32(_mm_srai_epi32(a, 1)), abs32(_mm_srai_epi32(b, 1))),
                                  _mm_add_epi32(abs32(_mm_srai_epi32(c, 1)), abs32(_mm_srai_epi32(d, 1))));
  const int sum = static_cast<int>(hsum32(_mm_add_epi32(acc, h)));
  return sum > limit ? best : sum * 32;
}

VEXA_SSE2 uint32_t BlockSsd_Intra_4x4_mmx_x64(const int16_t res[16]) {
  __m128i a = load16(res), b = load16(res + 8);
  // madd lanes wrap exactly as the portable 32-bit unsigned sum does.
  return hsum32(_mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)));
}

VEXA_SSE2 uint32_t BlockSsdAndResiduals_16x16_mmx_x64(const uint8_t* src, const uint8_t* pred, int srcStride,
                                                      int16_t res[256]) {
  const __m128i z = _mm_setzero_si128();
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y, src += srcStride) {
    __m128i a = load16(src), b = load16(pred + 16 * y);
    __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
    store16(res + 16 * y, lo);
    store16(res + 16 * y + 8, hi);
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  return hsum32(acc);
}

// Row 3 is addressed from the stride, like the portable kernel, so a wrong
// fifth argument cannot make the twins differ.
VEXA_SSE2 void CalcPrediction_4x4_mmx_x64(const uint8_t* src, uint8_t* dst, const int16_t res[16], int srcStride,
                                          int /*srcStride3*/) {
  const __m128i z = _mm_setzero_si128();
  __m128i r01 = load16(res), r23 = load16(res + 8);
  __m128i s01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(src), load4(src + srcStride)), z);
  __m128i s23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(src + 2 * srcStride), load4(src + 3 * srcStride)), z);
  __m128i p = _mm_packus_epi16(_mm_subs_epi16(s01, r01), _mm_subs_epi16(s23, r23));
  for (int y = 0; y < 4; ++y) {
    int v = _mm_cvtsi128_si32(p);
    std::memcpy(dst + 16 * y, &v, 4);
    p = _mm_srli_si128(p, 4);
  }
}

VEXA_SSE2 void CopyArray16x16ToBuffer_x64(uint8_t* dst, const uint8_t* src, int dstStride) {
  for (int y = 0; y < 16; ++y) store16(dst + y * dstStride, load16(src + 16 * y));
}

VEXA_SSE2 void BlockCopy16x16_x64(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride) {
  for (int y = 0; y < 16; ++y) store16(dst + y * dstStride, load16(src + y * srcStride));
}

VEXA_SSE2 void BlockCopy8x8_x64(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride) {
  for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), load8(src + y * srcStride));
}


// The sum is kept exact in 32-bit lanes (no 16-bit partial sums), so the
// result equals SATD_t8x8 for every block.
VEXA_SSE2 int SATD_t8x8_sse_x64(const uint8_t* s, int ss, const uint8_t* f, int fs) {
  __m128i r[8];
  LoadDiff8x8(r, s, ss, f, fs);
  Wht8Across(r);
  Transpose8x8_16(r);
  Wht8Across(r);
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) acc = _mm_add_epi32(acc, widenSum16(abs16(r[i])));
  return static_cast<int>(hsum32(acc));
}
