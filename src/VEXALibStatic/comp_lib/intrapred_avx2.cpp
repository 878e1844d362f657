// AVX2 twin of IntraPred_Luma_4x4_All (intrapred_kernels.cpp). Built with
// -mavx2; the dispatch reaches it only on processors that have it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "intrapred_kernels.h"

namespace {

// Byte tables of pshufb, two modes a register (lane 0 the first): an index
// into the edge e, its two-tap filter f2 or its three-tap filter f3, -128
// where the other table gives the sample. The edge holds l3, l3, l2, l1, l0,
// the corner, u0..u7, u7, u7; f2[i] = (e[i] + e[i + 1] + 1) >> 1 and
// f3[i] = (e[i - 1] + 2 e[i] + e[i + 1] + 2) >> 2.
#define X -128
// Modes 0 (from e) and 4 (from f3), one table over e | f3.
alignas(32) const int8_t kV_Ddr[32] = {6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9,
                                       5, 6, 7, 8, 4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5};
// Modes 1 (from e) and 5: over e | f2, then over f3.
alignas(32) const int8_t kH_Vr2[32] = {4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1,
                                       5, 6, 7, 8, X, X, X, X, X, 5, 6, 7, X, X, X, X};
alignas(32) const int8_t kH_Vr3[32] = {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
                                       X, X, X, X, 5, 6, 7, 8, 4, X, X, X, 3, 5, 6, 7};
// Modes 2 (DC, blended in) and 6.
alignas(32) const int8_t kDc_Hd2[32] = {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
                                        4, X, X, X, 3, X, 4, X, 2, X, 3, X, 1, X, 2, X};
alignas(32) const int8_t kDc_Hd3[32] = {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
                                        X, 5, 6, 7, X, 4, X, 5, X, 3, X, 4, X, 2, X, 3};
// Modes 3 and 7.
alignas(32) const int8_t kDdl_Vl2[32] = {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
                                         6, 7, 8, 9, X, X, X, X, 7, 8, 9, 10, X, X, X, X};
alignas(32) const int8_t kDdl_Vl3[32] = {7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12, 10, 11, 12, 13,
                                         X, X, X, X, 7, 8, 9, 10, X, X, X, X, 8, 9, 10, 11};
// Mode 8 in both lanes.
alignas(32) const int8_t kHu2[32] = {3, X, 2, X, 2, X, 1, X, 1, X, 0, 0, 0, 0, 0, 0,
                                     3, X, 2, X, 2, X, 1, X, 1, X, 0, 0, 0, 0, 0, 0};
alignas(32) const int8_t kHu3[32] = {X, 3, X, 2, X, 2, X, 1, X, 1, X, X, X, X, X, X,
                                     X, 3, X, 2, X, 2, X, 1, X, 1, X, X, X, X, X, X};
// Without the upper samples: modes 1 (from e) and 8 (from f2 and f3).
alignas(32) const int8_t kH_Hu2[32] = {4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1,
                                       3, X, 2, X, 2, X, 1, X, 1, X, 0, 0, 0, 0, 0, 0};
alignas(32) const int8_t kH_Hu3[32] = {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
                                       X, 3, X, 2, X, 2, X, 1, X, 1, X, X, X, X, X, X};
// Without the left samples: modes 0 (from e) and 3 (from f3) over e | f3,
// mode 7 in lane 0 (the DC blended into lane 1).
alignas(32) const int8_t kV_Ddl[32] = {6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9,
                                       7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12, 10, 11, 12, 13};
alignas(32) const int8_t kVl2[32] = {6, 7, 8, 9, X, X, X, X, 7, 8, 9, 10, X, X, X, X,
                                     X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X};
alignas(32) const int8_t kVl3[32] = {X, X, X, X, 7, 8, 9, 10, X, X, X, X, 8, 9, 10, 11,
                                     X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X};
#undef X

inline __m256i table(const int8_t* t) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(t)); }

// Per lane the Hadamard sum of src - pred (src in both lanes), as four
// 32-bit parts. |a + b| + |a - b| = 2 max(|a|, |b|) stands for the last
// stage, each pair counted from both of its lanes.
inline __m256i satdParts(__m256i src, __m256i pred) {
  const __m256i pm1 = _mm256_set1_epi16(static_cast<int16_t>(0xFF01));
  const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(src, pred), pm1);  // rows 0, 1
  const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(src, pred), pm1);  // rows 2, 3
  const __m256i a = _mm256_add_epi16(lo, hi), b = _mm256_sub_epi16(lo, hi);
  const __m256i c = _mm256_unpacklo_epi64(a, b), d = _mm256_unpackhi_epi64(a, b);
  __m256i e = _mm256_add_epi16(c, d), f = _mm256_sub_epi16(c, d);
  auto pairs2 = [](__m256i x) {
    const __m256i s = _mm256_shuffle_epi32(x, 0xB1);
    return _mm256_blend_epi32(_mm256_add_epi16(x, s), _mm256_sub_epi16(x, s), 0xAA);
  };
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                        2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  auto last = [&](__m256i x) {
    const __m256i ax = _mm256_abs_epi16(x);
    return _mm256_max_epi16(ax, _mm256_shuffle_epi8(ax, swap));
  };
  e = last(pairs2(e));
  f = last(pairs2(f));
  return _mm256_madd_epi16(_mm256_add_epi16(e, f), _mm256_set1_epi16(1));
}

inline void store2(uint8_t* pred, int m0, int m1, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 16 * m0), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 16 * m1), _mm256_extracti128_si256(v, 1));
}

// The block's edge e (l3, l3, l2, l1, l0, the corner, u0..u7, u7, u7) with
// its filters f2 and f3 in the pairs the tables read, and the DC.
struct Edge {
  __m256i ef3, ef2, ff2, ff3;
  int dc;
};

inline Edge edgeOf(const uint8_t* rec, int recPitch, int avail) {
  const uint8_t* row = rec - recPitch;
  // u0..u7; u4..u7 repeat u3 without the upper-right samples.
  __m128i u;
  if (!(avail & kAvailUp)) {
    u = _mm_set1_epi8(static_cast<char>(128));
  } else if (avail & kAvailUpRight) {
    u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
  } else {
    int v;
    std::memcpy(&v, row, 4);
    u = _mm_shuffle_epi8(_mm_cvtsi32_si128(v), _mm_setr_epi8(0, 1, 2, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0));
  }
  // l0..l3 and the corner in the low bytes.
  uint64_t lc = 0x8080808080ULL;
  if (avail & kAvailLeft) {
    const std::ptrdiff_t p = recPitch;
    lc = static_cast<uint64_t>(rec[-1]) | static_cast<uint64_t>(rec[p - 1]) << 8 |
         static_cast<uint64_t>(rec[2 * p - 1]) << 16 | static_cast<uint64_t>(rec[3 * p - 1]) << 24 |
         static_cast<uint64_t>(row[-1]) << 32;
  }
  const __m128i n = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(lc)), u);
  const __m128i e = _mm_shuffle_epi8(n, _mm_setr_epi8(3, 3, 2, 1, 0, 4, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15));
  const __m128i prev = _mm_slli_si128(e, 1), next = _mm_srli_si128(e, 1);
  const __m128i f2 = _mm_avg_epu8(e, next);
  // (a + 2 b + c + 2) >> 2 = avg(b, (a + c) >> 1).
  const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(prev, next), _mm_and_si128(_mm_xor_si128(prev, next), _mm_set1_epi8(1)));
  const __m128i f3 = _mm_avg_epu8(e, ac);
  Edge g;
  g.ef3 = _mm256_inserti128_si256(_mm256_castsi128_si256(e), f3, 1);
  g.ef2 = _mm256_inserti128_si256(_mm256_castsi128_si256(e), f2, 1);
  g.ff2 = _mm256_broadcastsi128_si256(f2);
  g.ff3 = _mm256_broadcastsi128_si256(f3);

  // The left sum in the low quadword, the upper one in the high.
  const __m128i sums4 = _mm_sad_epu8(_mm_and_si128(n, _mm_set1_epi64x(0xFFFFFFFF)), _mm_setzero_si128());
  const int sl = _mm_cvtsi128_si32(sums4), su = _mm_extract_epi16(sums4, 4);
  const bool upAvail = avail & kAvailUp, leftAvail = avail & kAvailLeft;
  g.dc = upAvail && leftAvail ? (su + sl + 4) >> 3
       : upAvail            ? (su + 2) >> 2
       : leftAvail          ? (sl + 2) >> 2
                            : 128;
  return g;
}

// The four 32-bit parts of each lane summed: a's lanes 0 and 1 in
// elements 0 and 1, b's in elements 2 and 3.
inline __m128i laneSums(__m256i a, __m256i b) {
  const __m256i h = _mm256_hadd_epi32(a, b);
  const __m256i t = _mm256_hadd_epi32(h, h);  // per lane: a, b, a, b
  return _mm_unpacklo_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

inline uint32_t keyOf(int satd, int m) { return static_cast<uint32_t>((satd + 1) >> 1) << 4 | static_cast<uint32_t>(m); }

// The four source rows in both lanes.
inline __m256i sourceRows(const uint8_t* src, int pitch) {
  int r0, r1, r2, r3;
  std::memcpy(&r0, src, 4);
  std::memcpy(&r1, src + pitch, 4);
  std::memcpy(&r2, src + 2 * pitch, 4);
  std::memcpy(&r3, src + 3 * pitch, 4);
  return _mm256_broadcastsi128_si256(_mm_setr_epi32(r0, r1, r2, r3));
}

}  // namespace

uint32_t IntraPred_Luma_4x4_All_avx2(const uint8_t* src, int pitch, const uint8_t* rec, int recPitch, int avail,
                                     uint32_t skip, uint8_t pred[9 * 16], int satd[9]) {
  const Edge g = edgeOf(rec, recPitch, avail);
  const __m256i ef3 = g.ef3, ef2 = g.ef2, ff2 = g.ff2, ff3 = g.ff3;
  const int dc = g.dc;

  const __m256i p04 = _mm256_shuffle_epi8(ef3, table(kV_Ddr));
  const __m256i p15 = _mm256_or_si256(_mm256_shuffle_epi8(ef2, table(kH_Vr2)), _mm256_shuffle_epi8(ff3, table(kH_Vr3)));
  const __m256i p26 = _mm256_blend_epi32(
      _mm256_or_si256(_mm256_shuffle_epi8(ff2, table(kDc_Hd2)), _mm256_shuffle_epi8(ff3, table(kDc_Hd3))),
      _mm256_set1_epi8(static_cast<char>(dc)), 0x0F);
  const __m256i p37 = _mm256_or_si256(_mm256_shuffle_epi8(ff2, table(kDdl_Vl2)), _mm256_shuffle_epi8(ff3, table(kDdl_Vl3)));
  const __m256i p88 = _mm256_or_si256(_mm256_shuffle_epi8(ff2, table(kHu2)), _mm256_shuffle_epi8(ff3, table(kHu3)));
  store2(pred, 0, 4, p04);
  store2(pred, 1, 5, p15);
  store2(pred, 2, 6, p26);
  store2(pred, 3, 7, p37);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 128), _mm256_castsi256_si128(p88));

  const __m256i s = sourceRows(src, pitch);
  // Lanes 0-3 modes 0-3, lanes 4-7 modes 4-7.
  const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(satdParts(s, p04), satdParts(s, p15)),
                                         _mm256_hadd_epi32(satdParts(s, p26), satdParts(s, p37)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(satd), sums);
  __m128i h = _mm256_castsi256_si128(satdParts(s, p88));
  h = _mm_hadd_epi32(h, h);
  const int s8 = _mm_cvtsi128_si32(_mm_hadd_epi32(h, h));
  satd[8] = s8;
  // Keys of modes 0-7, all ones where skipped; then their least.
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i skipped = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(skip)), bit), bit);
  __m256i key = _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1)), 1), 4),
                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  key = _mm256_or_si256(key, skipped);
  __m128i k = _mm_min_epu32(_mm256_castsi256_si128(key), _mm256_extracti128_si256(key, 1));
  k = _mm_min_epu32(k, _mm_shuffle_epi32(k, 0x4E));
  k = _mm_min_epu32(k, _mm_shuffle_epi32(k, 0xB1));
  const uint32_t k07 = static_cast<uint32_t>(_mm_cvtsi128_si32(k));
  const uint32_t k8 = skip >> 8 & 1 ? UINT32_MAX : static_cast<uint32_t>((s8 + 1) >> 1) << 4 | 8u;
  return k07 < k8 ? k07 : k8;
}

uint32_t IntraPred_Luma_4x4_Edge_avx2(const uint8_t* src, int pitch, const uint8_t* rec, int recPitch, int avail,
                                      uint32_t skip, uint8_t pred[9 * 16], int satd[9]) {
  const bool upAvail = avail & kAvailUp, leftAvail = avail & kAvailLeft;
  if (upAvail && leftAvail) return IntraPred_Luma_4x4_All_avx2(src, pitch, rec, recPitch, avail, skip, pred, satd);
  const __m256i s = sourceRows(src, pitch);
  uint32_t key = UINT32_MAX;
  auto take = [&](int m, int sum) {
    satd[m] = sum;
    const uint32_t k = keyOf(sum, m);
    if (!(skip >> m & 1) && k < key) key = k;
  };
  if (!upAvail && !leftAvail) {
    // DC alone, of value 128.
    const __m256i p = _mm256_set1_epi8(static_cast<char>(128));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 32), _mm256_castsi256_si128(p));
    const __m256i parts = satdParts(s, p);
    take(2, _mm_cvtsi128_si32(laneSums(parts, parts)));
    return key;
  }
  const Edge g = edgeOf(rec, recPitch, avail);
  const __m256i dc = _mm256_set1_epi8(static_cast<char>(g.dc));
  if (leftAvail) {
    // Modes 1 and 8, the DC.
    const __m256i p18 = _mm256_or_si256(_mm256_shuffle_epi8(g.ef2, table(kH_Hu2)), _mm256_shuffle_epi8(g.ff3, table(kH_Hu3)));
    store2(pred, 1, 8, p18);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 32), _mm256_castsi256_si128(dc));
    const __m128i sums = laneSums(satdParts(s, p18), satdParts(s, dc));
    take(1, _mm_cvtsi128_si32(sums));
    take(2, _mm_extract_epi32(sums, 2));
    take(8, _mm_extract_epi32(sums, 1));
    return key;
  }
  // Modes 0 and 3, 7 and the DC.
  const __m256i p03 = _mm256_shuffle_epi8(g.ef3, table(kV_Ddl));
  const __m256i p72 = _mm256_blend_epi32(
      _mm256_or_si256(_mm256_shuffle_epi8(g.ff2, table(kVl2)), _mm256_shuffle_epi8(g.ff3, table(kVl3))), dc, 0xF0);
  store2(pred, 0, 3, p03);
  store2(pred, 7, 2, p72);
  const __m128i sums = laneSums(satdParts(s, p03), satdParts(s, p72));
  take(0, _mm_cvtsi128_si32(sums));
  take(2, _mm_extract_epi32(sums, 3));
  take(3, _mm_extract_epi32(sums, 1));
  take(7, _mm_extract_epi32(sums, 2));
  return key;
}
