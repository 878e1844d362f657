// AVX2 twins of the SAD and SATD kernels of the motion search. This file
// alone is compiled with -mavx2, so everything it defines besides the
// exported kernels stays file-local: no inline function or template of a
// shared header may be emitted here, where the linker could pick the AVX2
// copy for callers on other processors. Results equal pixel.cpp exactly.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels.h"
#include "simd_avx2.h"

namespace {

inline __m128i ld16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i ld8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Two 16-byte rows in one register: a in the low half, b in the high one.
inline __m256i ld16x2(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(ld16(a)), ld16(b), 1);
}
// Two 8-byte rows: a in the low half, b in the high one.
inline __m128i ld8x2(const uint8_t* a, const uint8_t* b) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(ld8(a)), reinterpret_cast<const double*>(b)));
}

inline uint32_t hsum64(__m256i v) {
  const __m128i x = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x) + _mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
}
inline uint32_t hsum32(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_srli_si128(x, 8));
  x = _mm_add_epi32(x, _mm_srli_si128(x, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// Rows at 0-3 strides from a band's first row, within reach of a scaled
// index (pointer-sized strides: row products of int ones cost a sign
// extension and a multiply each).
template <int H>
uint32_t sad16(const uint8_t* s, ptrdiff_t ss, const uint8_t* r, ptrdiff_t rs) {
  const ptrdiff_t ss3 = 3 * ss, rs3 = 3 * rs;
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int y = 0; y < H; y += 4, s += 4 * ss, r += 4 * rs) {
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(ld16x2(s, s + ss), ld16x2(r, r + rs)));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(ld16x2(s + 2 * ss, s + ss3), ld16x2(r + 2 * rs, r + rs3)));
  }
  return hsum64(_mm256_add_epi64(acc0, acc1));
}

// Four eight-byte rows: two pairs of one register half each.
inline __m256i ld8x4(const uint8_t* p, ptrdiff_t s, ptrdiff_t s3) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(ld8x2(p, p + s)), ld8x2(p + 2 * s, p + s3), 1);
}

template <int H>
uint32_t sad8(const uint8_t* s, ptrdiff_t ss, const uint8_t* r, ptrdiff_t rs) {
  const ptrdiff_t ss3 = 3 * ss, rs3 = 3 * rs;
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int y = 0; y < H; y += 4, s += 4 * ss, r += 4 * rs)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(ld8x4(s, ss, ss3), ld8x4(r, rs, rs3)));
  return hsum64(acc);
}

// Four SADs at once. Sixteen wide: two rows a register, each source
// register serving the four blocks; bands of four rows at 0-3 strides from
// their first one. The 64-bit lane sums stay below 2^32, so two of them
// share a lane for the final adds.
inline void keep(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  // The sums stay chains in registers: added as a tree, every band's
  // SADs were live at once and went through the stack.
  __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
}

template <int H>
void sadX4w16(const uint8_t* s, ptrdiff_t ss, const uint8_t* const r[4], ptrdiff_t rs, uint32_t d[4]) {
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256(), acc2 = _mm256_setzero_si256(),
          acc3 = _mm256_setzero_si256();
  const uint8_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
  const ptrdiff_t ss3 = 3 * ss, rs3 = 3 * rs;
#pragma GCC unroll 4
  for (int y = 0; y < H; y += 4) {
    const __m256i a = ld16x2(s, s + ss), b = ld16x2(s + 2 * ss, s + ss3);
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(a, ld16x2(r0, r0 + rs)));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(a, ld16x2(r1, r1 + rs)));
    acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(a, ld16x2(r2, r2 + rs)));
    acc3 = _mm256_add_epi64(acc3, _mm256_sad_epu8(a, ld16x2(r3, r3 + rs)));
    keep(acc0, acc1, acc2, acc3);
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(b, ld16x2(r0 + 2 * rs, r0 + rs3)));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(b, ld16x2(r1 + 2 * rs, r1 + rs3)));
    acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(b, ld16x2(r2 + 2 * rs, r2 + rs3)));
    acc3 = _mm256_add_epi64(acc3, _mm256_sad_epu8(b, ld16x2(r3 + 2 * rs, r3 + rs3)));
    keep(acc0, acc1, acc2, acc3);
    s += 4 * ss;
    r0 += 4 * rs;
    r1 += 4 * rs;
    r2 += 4 * rs;
    r3 += 4 * rs;
  }
  const __m256i p01 = _mm256_or_si256(acc0, _mm256_slli_epi64(acc1, 32));
  const __m256i p23 = _mm256_or_si256(acc2, _mm256_slli_epi64(acc3, 32));
  const __m128i q01 = _mm_add_epi32(_mm256_castsi256_si128(p01), _mm256_extracti128_si256(p01, 1));
  const __m128i q23 = _mm_add_epi32(_mm256_castsi256_si128(p23), _mm256_extracti128_si256(p23, 1));
  const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(q01, q23), _mm_unpackhi_epi64(q01, q23));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), sum);
}

// Eight wide: two rows of the source in both halves, two rows of block 0
// (low half) and block 1 (high half) in one register, blocks 2 and 3 in
// another. Rows at 0-3 strides from a band's first row and its fifth.
template <int H>
void sadX4w8(const uint8_t* s, ptrdiff_t ss, const uint8_t* const r[4], ptrdiff_t rs, uint32_t d[4]) {
  __m256i acc01 = _mm256_setzero_si256(), acc23 = _mm256_setzero_si256();
  const uint8_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
  const ptrdiff_t ss3 = 3 * ss, rs3 = 3 * rs;
  auto pair = [](const uint8_t* a, const uint8_t* b, ptrdiff_t o, ptrdiff_t o2) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(ld8x2(a + o, a + o2)), ld8x2(b + o, b + o2), 1);
  };
  auto step = [&](ptrdiff_t so, ptrdiff_t so2, ptrdiff_t ro, ptrdiff_t ro2) {
    const __m256i a = _mm256_broadcastsi128_si256(ld8x2(s + so, s + so2));
    acc01 = _mm256_add_epi64(acc01, _mm256_sad_epu8(a, pair(r0, r1, ro, ro2)));
    acc23 = _mm256_add_epi64(acc23, _mm256_sad_epu8(a, pair(r2, r3, ro, ro2)));
  };
#pragma GCC unroll 2
  for (int y = 0; y < H; y += 4) {
    step(0, ss, 0, rs);
    step(2 * ss, ss3, 2 * rs, rs3);
    s += 4 * ss;
    r0 += 4 * rs;
    r1 += 4 * rs;
    r2 += 4 * rs;
    r3 += 4 * rs;
  }
  // Quadwords: acc01 holds block 0's two sums, then block 1's; acc23 those
  // of blocks 2 and 3. Below 2^32, so 2 goes beside 0 and 3 beside 1.
  const __m256i x = _mm256_or_si256(acc01, _mm256_slli_epi64(acc23, 32));
  const __m256i t = _mm256_add_epi32(x, _mm256_shuffle_epi32(x, 0x4E));
  const __m128i sum = _mm_unpacklo_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), sum);
}

// Lane arithmetic of the Hadamard sums: 16-bit lanes (four 4x4 blocks of
// rows four lanes wide) or 32-bit lanes (two blocks). The unpacks of the
// transposes work within each 128-bit half.
struct Lanes16 {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  static __m256i absMax(__m256i a, __m256i b) { return _mm256_max_epi16(_mm256_abs_epi16(a), _mm256_abs_epi16(b)); }
  static void transpose(__m256i& a, __m256i& b, __m256i& c, __m256i& d) { transpose4x4x4(a, b, c, d); }
};
struct Lanes32 {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  static __m256i absMax(__m256i a, __m256i b) { return _mm256_max_epi32(_mm256_abs_epi32(a), _mm256_abs_epi32(b)); }
  static void transpose(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
    const __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
    a = t0;
    b = t1;
    c = t2;
    d = t3;
    interleave64(a, b, c, d);
  }
};

// Half the absolute Hadamard sum of the 4x4 difference blocks held in
// r0..r3, per lane. The last butterfly is folded into the sum
// (|p + q| + |p - q| = 2 max(|p|, |q|)); in 16-bit lanes each lane is at
// most 4,080 for 8-bit samples.
template <class L>
inline __m256i satdFold(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  __m256i s01 = L::add(r0, r1), d01 = L::sub(r0, r1), s23 = L::add(r2, r3), d23 = L::sub(r2, r3);
  r0 = L::add(s01, s23);
  r1 = L::sub(s01, s23);
  r2 = L::add(d01, d23);
  r3 = L::sub(d01, d23);
  L::transpose(r0, r1, r2, r3);
  s01 = L::add(r0, r1);
  d01 = L::sub(r0, r1);
  s23 = L::add(r2, r3);
  d23 = L::sub(r2, r3);
  return L::add(L::absMax(s01, s23), L::absMax(d01, d23));
}

inline __m256i satd4(__m256i r0, __m256i r1, __m256i r2, __m256i r3) { return satdFold<Lanes16>(r0, r1, r2, r3); }

// At most four band results are added per lane (16,320), well inside 16 bits.
inline int finish(__m256i part) { return static_cast<int>(hsum32(_mm256_madd_epi16(part, _mm256_set1_epi16(1)))); }

// 16-bit differences of 16 bytes: columns 0-7 in the low half, 8-15 high.
inline __m256i diff16(const uint8_t* s, __m128i r) {
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(ld16(s)), _mm256_cvtepu8_epi16(r));
}
inline __m256i diff16(const uint8_t* s, const uint8_t* r) { return diff16(s, ld16(r)); }

// The reference is plane a, or with Avg the rounded average of planes a
// and b of one pitch (a quarter-sample position) formed on the fly. Rows
// are addressed at 0, 1, 2 and 3 strides from a band's first row, within
// reach of a scaled index (row products of int strides cost a sign
// extension and a multiply each).
template <int H, bool Avg>
int satd16(const uint8_t* s, ptrdiff_t ss, const uint8_t* a, const uint8_t* b, ptrdiff_t rs) {
  const ptrdiff_t ss3 = 3 * ss, rs3 = 3 * rs;
  __m256i part = _mm256_setzero_si256();
  auto ref = [&](ptrdiff_t o) { return Avg ? _mm_avg_epu8(ld16(a + o), ld16(b + o)) : ld16(a + o); };
#pragma GCC unroll 4
  for (int y = 0; y < H; y += 4, s += 4 * ss, a += 4 * rs, b += 4 * rs)
    part = _mm256_add_epi16(part, satd4(diff16(s, ref(0)), diff16(s + ss, ref(rs)), diff16(s + 2 * ss, ref(2 * rs)),
                                        diff16(s + ss3, ref(rs3))));
  return finish(part);
}

// satd16 of a 16x16 block by quarter: the two halves of each band's lanes
// hold columns 0-7 and 8-15, and rows 0-7 and 8-15 are summed apart.
template <bool Avg>
void satd16Quads(const uint8_t* s, ptrdiff_t ss, const uint8_t* a, const uint8_t* b, ptrdiff_t rs, int out[4]) {
  const ptrdiff_t ss3 = 3 * ss, rs3 = 3 * rs;
  auto ref = [&](ptrdiff_t o) { return Avg ? _mm_avg_epu8(ld16(a + o), ld16(b + o)) : ld16(a + o); };
  __m256i rows[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m256i part = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (int y = 0; y < 8; y += 4, s += 4 * ss, a += 4 * rs, b += 4 * rs)
      part = _mm256_add_epi16(part, satd4(diff16(s, ref(0)), diff16(s + ss, ref(rs)), diff16(s + 2 * ss, ref(2 * rs)),
                                          diff16(s + ss3, ref(rs3))));
    rows[h] = _mm256_madd_epi16(part, _mm256_set1_epi16(1));
  }
  // Per half: top, bottom, top, bottom.
  __m256i x = _mm256_hadd_epi32(rows[0], rows[1]);
  x = _mm256_hadd_epi32(x, x);
  const __m128i q = _mm_unpacklo_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), q);
}

// Eight-wide blocks: 16 samples of the source (rows y and y + 4) minus
// those of the reference after the first horizontal butterfly, done while
// widening: pmaddubsw of the bytes (both halves hold all 16) gives the
// sums of adjacent pairs in the low half and their differences in the
// high one, each within +-510. The 4x4 block of columns 4k..4k+3 of a row
// owns words 2k and 2k + 1 of its quarter in both halves, so no transpose
// is needed.
inline __m256i pairDiff(__m128i s, __m128i r) {
  const __m256i k = _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                     1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
  return _mm256_sub_epi16(_mm256_maddubs_epi16(_mm256_broadcastsi128_si256(s), k),
                          _mm256_maddubs_epi16(_mm256_broadcastsi128_si256(r), k));
}

// The vertical transform of four pairDiff rows, then the second
// horizontal butterfly folded into the sum: |p + q| + |p - q| =
// 2 max(|p|, |q|) for the adjacent words p, q of each 32-bit lane. The
// low word of a lane gets that maximum (at most 2,040), the high word
// keeps |q| and is dropped by finishPairs; 16 of these fit a 16-bit lane.
inline __m256i foldMax(__m256i v) {
  v = _mm256_abs_epi16(v);
  return _mm256_max_epi16(v, _mm256_srli_epi32(v, 16));
}
inline __m256i satdPairs(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  const __m256i s01 = _mm256_add_epi16(r0, r1), d01 = _mm256_sub_epi16(r0, r1);
  const __m256i s23 = _mm256_add_epi16(r2, r3), d23 = _mm256_sub_epi16(r2, r3);
  return _mm256_add_epi16(
      _mm256_add_epi16(foldMax(_mm256_add_epi16(s01, s23)), foldMax(_mm256_sub_epi16(s01, s23))),
      _mm256_add_epi16(foldMax(_mm256_add_epi16(d01, d23)), foldMax(_mm256_sub_epi16(d01, d23))));
}
inline int finishPairs(__m256i part) { return static_cast<int>(hsum32(_mm256_madd_epi16(part, _mm256_set1_epi32(1)))); }

// Bands of eight rows, row y + 4 (from s4, a4, b4) sharing a register
// with row y; references and addressing as in satd16.
template <int H, bool Avg>
int satd8(const uint8_t* s, ptrdiff_t ss, const uint8_t* a, const uint8_t* b, ptrdiff_t rs) {
  const ptrdiff_t ss3 = 3 * ss, rs3 = 3 * rs;
  __m256i part = _mm256_setzero_si256();
#pragma GCC unroll 2
  for (int y = 0; y < H; y += 8, s += 8 * ss, a += 8 * rs, b += 8 * rs) {
    const uint8_t *s4 = s + 4 * ss, *a4 = a + 4 * rs, *b4 = b + 4 * rs;
    auto ref = [&](ptrdiff_t o) {
      const __m128i ra = ld8x2(a + o, a4 + o);
      return Avg ? _mm_avg_epu8(ra, ld8x2(b + o, b4 + o)) : ra;
    };
    part = _mm256_add_epi16(part, satdPairs(pairDiff(ld8x2(s, s4), ref(0)), pairDiff(ld8x2(s + ss, s4 + ss), ref(rs)),
                                            pairDiff(ld8x2(s + 2 * ss, s4 + 2 * ss), ref(2 * rs)),
                                            pairDiff(ld8x2(s + ss3, s4 + ss3), ref(rs3))));
  }
  return finishPairs(part);
}

// satd16Quads of a source widened beforehand (SatdPrepare_16x16: row y at
// v + 16 y): one load a row instead of a load and a widening.
template <bool Avg>
void satd16QuadsPre(const int16_t* v, const uint8_t* a, const uint8_t* b, ptrdiff_t rs, int out[4]) {
  const ptrdiff_t rs3 = 3 * rs;
  auto ref = [&](ptrdiff_t o) { return Avg ? _mm_avg_epu8(ld16(a + o), ld16(b + o)) : ld16(a + o); };
  auto diff = [](const int16_t* row, __m128i r) {
    return _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), _mm256_cvtepu8_epi16(r));
  };
  __m256i rows[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m256i part = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (int y = 0; y < 8; y += 4, v += 64, a += 4 * rs, b += 4 * rs)
      part = _mm256_add_epi16(part, satd4(diff(v, ref(0)), diff(v + 16, ref(rs)), diff(v + 32, ref(2 * rs)),
                                          diff(v + 48, ref(rs3))));
    rows[h] = _mm256_madd_epi16(part, _mm256_set1_epi16(1));
  }
  __m256i x = _mm256_hadd_epi32(rows[0], rows[1]);
  x = _mm256_hadd_epi32(x, x);
  const __m128i q = _mm_unpacklo_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), q);
}

// The source side of satd8's pairDiff for rows y and y + 4, y = 0..3 (at
// v + 16 y), made once (SatdPrepare_8x8).
inline __m256i pairSums(__m128i s) {
  const __m256i k = _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                     1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
  return _mm256_maddubs_epi16(_mm256_broadcastsi128_si256(s), k);
}

// Rows p and q (8 bytes each) in both halves, as pairSums wants them: two
// broadcast loads and a blend, no shuffles.
inline __m256i ld8x2Both(const uint8_t* p, const uint8_t* q) {
  const __m256i a = _mm256_set1_epi64x(static_cast<long long>(_mm_cvtsi128_si64(ld8(p))));
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>(_mm_cvtsi128_si64(ld8(q))));
  return _mm256_blend_epi32(a, b, 0xCC);
}

template <bool Avg>
int satd8Pre(const int16_t* v, const uint8_t* a, const uint8_t* b, ptrdiff_t rs) {
  const __m256i k = _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                     1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
  const ptrdiff_t rs3 = 3 * rs;
  const uint8_t *a4 = a + 4 * rs, *b4 = b + 4 * rs;
  auto diff = [&](int y, ptrdiff_t o) {
    const __m256i ra = ld8x2Both(a + o, a4 + o);
    const __m256i r = Avg ? _mm256_avg_epu8(ra, ld8x2Both(b + o, b4 + o)) : ra;
    return _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * y)),
                            _mm256_maddubs_epi16(r, k));
  };
  return finishPairs(satdPairs(diff(0, 0), diff(1, rs), diff(2, 2 * rs), diff(3, rs3)));
}

}  // namespace

void SatdPrepare_16x16_avx2(const uint8_t* s, int ss, SatdSource* out) {
  const ptrdiff_t sp = ss;
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->v + 16 * y), _mm256_cvtepu8_epi16(ld16(s + y * sp)));
}
void SatdQuadPre_16x16_avx2(const SatdSource* src, const uint8_t* r, int rs, int out[4]) {
  satd16QuadsPre<false>(src->v, r, r, rs, out);
}
void SatdAvgQuadPre_16x16_avx2(const SatdSource* src, const uint8_t* a, const uint8_t* b, int rs, int out[4]) {
  satd16QuadsPre<true>(src->v, a, b, rs, out);
}
void SatdPrepare_8x8_avx2(const uint8_t* s, int ss, SatdSource* out) {
  const ptrdiff_t sp = ss;
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->v + 16 * y), pairSums(ld8x2(s + y * sp, s + (y + 4) * sp)));
}
int SatdPre_8x8_avx2(const SatdSource* src, const uint8_t* r, int rs) { return satd8Pre<false>(src->v, r, r, rs); }
int SatdAvgPre_8x8_avx2(const SatdSource* src, const uint8_t* a, const uint8_t* b, int rs) {
  return satd8Pre<true>(src->v, a, b, rs);
}

uint32_t BlockSad_16x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad16<16>(s, ss, r, rs); }
uint32_t BlockSad_16x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad16<8>(s, ss, r, rs); }
uint32_t BlockSad_8x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad8<16>(s, ss, r, rs); }
uint32_t BlockSad_8x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad8<8>(s, ss, r, rs); }
void BlockSadX4_16x16_avx2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4w16<16>(s, ss, r, rs, d);
}
void BlockSadX4_16x8_avx2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4w16<8>(s, ss, r, rs, d);
}
void BlockSadX4_8x16_avx2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4w8<16>(s, ss, r, rs, d);
}
void BlockSadX4_8x8_avx2(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) {
  sadX4w8<8>(s, ss, r, rs, d);
}

// Each reference row (16 bytes from column -2 in both halves) meets the
// source rows it lies under at the five vertical offsets (rows j - 4 to j,
// kept as they are loaded); mpsadbw gives the 4-byte SADs at eight
// horizontal offsets, columns 0-3 in the low half and 4-7 in the high one.
// Words stay below 2^15 (8 rows of 1,020 a half).
void BlockSadGrid_8x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs, uint32_t sad[40]) {
  const ptrdiff_t pitch = rs, spitch = ss;
  const uint8_t* w = r - 2 * pitch - 2;
  __m256i src[8];
  __m256i acc[5];
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) acc[k] = _mm256_setzero_si256();
#pragma GCC unroll 12
  for (int j = 0; j < 12; ++j, w += pitch) {
    if (j < 8) src[j] = _mm256_set1_epi64x(static_cast<long long>(_mm_cvtsi128_si64(ld8(s + j * spitch))));
    const __m256i row = _mm256_broadcastsi128_si256(ld16(w));
    // Each row's sums in order: as a tree, the source rows went through the stack.
    __asm__("" : "+x"(acc[0]), "+x"(acc[1]), "+x"(acc[2]), "+x"(acc[3]), "+x"(acc[4]));
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
      const int y = j - k;
      if (y >= 0 && y < 8) acc[k] = _mm256_add_epi16(acc[k], _mm256_mpsadbw_epu8(row, src[y], 0x28));
    }
  }
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    const __m128i x = _mm_add_epi16(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sad + 8 * k), _mm256_cvtepu16_epi32(x));
  }
}

int BlockSATD_16x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return satd16<16, false>(s, ss, r, r, rs);
}
int BlockSATD_16x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return satd16<8, false>(s, ss, r, r, rs); }
int BlockSATD_8x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return satd8<16, false>(s, ss, r, r, rs); }
int BlockSATD_8x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return satd8<8, false>(s, ss, r, r, rs); }
void BlockSatdQuad_16x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs, int out[4]) {
  satd16Quads<false>(s, ss, r, r, rs, out);
}
void BlockSatdAvgQuad_16x16_avx2(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b, int rs, int out[4]) {
  satd16Quads<true>(s, ss, a, b, rs, out);
}
int BlockSatdAvg_16x16_avx2(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b, int rs) {
  return satd16<16, true>(s, ss, a, b, rs);
}
int BlockSatdAvg_16x8_avx2(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b, int rs) {
  return satd16<8, true>(s, ss, a, b, rs);
}
int BlockSatdAvg_8x16_avx2(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b, int rs) {
  return satd8<16, true>(s, ss, a, b, rs);
}
int BlockSatdAvg_8x8_avx2(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b, int rs) {
  return satd8<8, true>(s, ss, a, b, rs);
}

namespace {

// Hadamard sums of two 4x4 residual blocks of any 16-bit values, a in the
// low half and b in the high one, in 32-bit lanes.
inline void satd4x4Pair(const int16_t* a, const int16_t* b, int* sa, int* sb) {
  const __m256i a01 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
  const __m256i a23 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8)));
  const __m256i b01 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  const __m256i b23 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)));
  __m256i sum = satdFold<Lanes32>(
      _mm256_permute2x128_si256(a01, b01, 0x20), _mm256_permute2x128_si256(a01, b01, 0x31),
      _mm256_permute2x128_si256(a23, b23, 0x20), _mm256_permute2x128_si256(a23, b23, 0x31));
  sum = _mm256_add_epi32(sum, _mm256_srli_si256(sum, 8));
  sum = _mm256_add_epi32(sum, _mm256_srli_si256(sum, 4));
  *sa = 2 * _mm256_cvtsi256_si32(sum);
  *sb = 2 * _mm256_extract_epi32(sum, 4);
}

}  // namespace

namespace {

// Half the Hadamard sums of four 4x4 blocks (16 values each, rows in
// order) in 16-bit lanes, as two 32-bit partial sums per block: block q in
// lanes 2q and 2q + 1.
inline __m256i satd4x4Quad(__m256i b0, __m256i b1, __m256i b2, __m256i b3) {
  // Row y of block q into quarter q of r[y].
  const __m256i lo01 = _mm256_unpacklo_epi64(b0, b1), hi01 = _mm256_unpackhi_epi64(b0, b1);
  const __m256i lo23 = _mm256_unpacklo_epi64(b2, b3), hi23 = _mm256_unpackhi_epi64(b2, b3);
  const __m256i part = satdFold<Lanes16>(_mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(hi01, hi23, 0x20),
                                         _mm256_permute2x128_si256(lo01, lo23, 0x31), _mm256_permute2x128_si256(hi01, hi23, 0x31));
  return _mm256_madd_epi16(part, _mm256_set1_epi16(1));
}

}  // namespace

void satd_4x4x9_avx2(const int16_t res[9 * 16], int satd[9]) {
  __m256i b[8];
  __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int m = 0; m < 8; ++m) {
    b[m] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(res + 16 * m));
    any = _mm256_or_si256(any, _mm256_abs_epi16(b[m]));
  }
  int unused;
  // Magnitudes up to 2047 keep every lane of the 16-bit sums below 2^15.
  if (!_mm256_testz_si256(any, _mm256_set1_epi16(static_cast<int16_t>(0xF800)))) {
    for (int m = 0; m < 8; m += 2) satd4x4Pair(res + 16 * m, res + 16 * m + 16, satd + m, satd + m + 1);
  } else {
    // Lanes 0-3 the sums of blocks 0, 1, 4, 5, lanes 4-7 those of 2, 3, 6, 7.
    const __m256i sums = _mm256_hadd_epi32(satd4x4Quad(b[0], b[1], b[2], b[3]), satd4x4Quad(b[4], b[5], b[6], b[7]));
    const __m256i ordered = _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(satd), _mm256_slli_epi32(ordered, 1));
  }
  satd4x4Pair(res + 128, res + 128, satd + 8, &unused);
}

namespace {

// The full 2-D Hadamard transform of the four 4x4 blocks in r[0..3] (16-bit
// lanes, each 64-bit quarter one block row); each block's DC term ends in
// the first lane of its quarter of r[0].
inline void butterfly4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i s01 = _mm256_add_epi16(a, b), d01 = _mm256_sub_epi16(a, b);
  const __m256i s23 = _mm256_add_epi16(c, d), d23 = _mm256_sub_epi16(c, d);
  a = _mm256_add_epi16(s01, s23);
  b = _mm256_sub_epi16(s01, s23);
  c = _mm256_add_epi16(d01, d23);
  d = _mm256_sub_epi16(d01, d23);
}

// Rows in four registers, not an array: a loop over one went through the stack.
inline void hadamard4x4x4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  butterfly4(a, b, c, d);
  transpose4x4x4(a, b, c, d);
  butterfly4(a, b, c, d);
}

}  // namespace

// A band of four blocks a step: the halved Hadamard terms (8-bit samples
// keep every term within 16 bits), the AC magnitudes summed and the halved
// DC terms kept for the DC transform.
int dist_I16x16_avx2(const uint8_t* src, unsigned srcStride, const uint8_t* const pred[16], int best) {
  const int limit = best >> 5;
  const int ss = static_cast<int>(srcStride);
  const __m256i acMask = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFFFFFF0000ULL));
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i acc = _mm256_setzero_si256();
  alignas(32) int16_t dc[4][16];
  for (int by = 0; by < 4; ++by) {
    const uint8_t* s0 = src + 4 * by * ss;
    const uint8_t* const* p = pred + 4 * by;
    __m256i r0 = diff16(s0, p[0]), r1 = diff16(s0 + ss, p[1]), r2 = diff16(s0 + 2 * ss, p[2]), r3 = diff16(s0 + 3 * ss, p[3]);
    hadamard4x4x4(r0, r1, r2, r3);
    r0 = _mm256_srai_epi16(r0, 1);
    r1 = _mm256_srai_epi16(r1, 1);
    r2 = _mm256_srai_epi16(r2, 1);
    r3 = _mm256_srai_epi16(r3, 1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dc[by]), r0);
    // At most 4 x 2,040 per lane before the widening sum.
    const __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_and_si256(_mm256_abs_epi16(r0), acMask), _mm256_abs_epi16(r1)),
                                       _mm256_add_epi16(_mm256_abs_epi16(r2), _mm256_abs_epi16(r3)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(s, ones));
    // The terms are non-negative, so stopping early changes no result.
    if (static_cast<int>(hsum32(acc)) > limit) return best;
  }
  // The DC terms (halved once more) as one block in the first quarter;
  // their transform stays within 16 bits (16 x 1,020).
  auto dcRow = [&](int by) {
    return _mm256_setr_epi16(static_cast<int16_t>(dc[by][0] >> 1), static_cast<int16_t>(dc[by][4] >> 1),
                             static_cast<int16_t>(dc[by][8] >> 1), static_cast<int16_t>(dc[by][12] >> 1), 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0);
  };
  __m256i d0 = dcRow(0), d1 = dcRow(1), d2 = dcRow(2), d3 = dcRow(3);
  hadamard4x4x4(d0, d1, d2, d3);
  auto term = [](__m256i v) { return _mm256_abs_epi16(_mm256_srai_epi16(v, 1)); };
  const __m256i h = _mm256_add_epi16(_mm256_add_epi16(term(d0), term(d1)), _mm256_add_epi16(term(d2), term(d3)));
  const int dcSum = static_cast<int>(hsum32(_mm256_madd_epi16(h, ones)));
  const int sum = static_cast<int>(hsum32(acc)) + dcSum;
  return sum > limit ? best : sum * 32;
}
