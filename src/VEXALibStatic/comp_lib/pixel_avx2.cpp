// AVX2 twins of the SAD and SATD kernels of the motion search. This file
// alone is compiled with -mavx2, so everything it defines besides the
// exported kernels stays file-local: no inline function or template of a
// shared header may be emitted here, where the linker could pick the AVX2
// copy for callers on other processors. Results equal pixel.cpp exactly.
#include <immintrin.h>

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
// Four 8-byte rows, p, p + s, p + 2s, p + 3s, in that order.
inline __m256i ld8x4(const uint8_t* p, int s) {
  const __m128i lo = _mm_unpacklo_epi64(ld8(p), ld8(p + s));
  const __m128i hi = _mm_unpacklo_epi64(ld8(p + 2 * s), ld8(p + 3 * s));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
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

template <int H>
uint32_t sad16(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int y = 0; y < H; y += 4, s += 4 * ss, r += 4 * rs) {
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(ld16x2(s, s + ss), ld16x2(r, r + rs)));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(ld16x2(s + 2 * ss, s + 3 * ss), ld16x2(r + 2 * rs, r + 3 * rs)));
  }
  return hsum64(_mm256_add_epi64(acc0, acc1));
}

template <int H>
uint32_t sad8(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int y = 0; y < H; y += 4, s += 4 * ss, r += 4 * rs)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(ld8x4(s, ss), ld8x4(r, rs)));
  return hsum64(acc);
}

// 16-bit differences of 16 bytes: columns 0-7 in the low half, 8-15 high.
inline __m256i diff16(const uint8_t* s, const uint8_t* r) {
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(ld16(s)), _mm256_cvtepu8_epi16(ld16(r)));
}
// 16-bit differences of two 8-byte rows: a in the low half, b high.
inline __m256i diff8x2(const uint8_t* sa, const uint8_t* sb, const uint8_t* ra, const uint8_t* rb) {
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(ld8(sa), ld8(sb))),
                          _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(ld8(ra), ld8(rb))));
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

template <int H>
int satd16(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  __m256i part = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int y = 0; y < H; y += 4, s += 4 * ss, r += 4 * rs)
    part = _mm256_add_epi16(part, satd4(diff16(s, r), diff16(s + ss, r + rs), diff16(s + 2 * ss, r + 2 * rs),
                                        diff16(s + 3 * ss, r + 3 * rs)));
  return finish(part);
}

// Rows y..y+3 in the low halves and y+4..y+7 in the high ones.
template <int H>
int satd8(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  __m256i part = _mm256_setzero_si256();
  const int s4 = 4 * ss, r4 = 4 * rs;
#pragma GCC unroll 2
  for (int y = 0; y < H; y += 8, s += 8 * ss, r += 8 * rs) {
    __m256i d[4];
    for (int k = 0; k < 4; ++k)
      d[k] = diff8x2(s + k * ss, s + k * ss + s4, r + k * rs, r + k * rs + r4);
    part = _mm256_add_epi16(part, satd4(d[0], d[1], d[2], d[3]));
  }
  return finish(part);
}

}  // namespace

uint32_t BlockSad_16x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad16<16>(s, ss, r, rs); }
uint32_t BlockSad_16x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad16<8>(s, ss, r, rs); }
uint32_t BlockSad_8x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad8<16>(s, ss, r, rs); }
uint32_t BlockSad_8x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return sad8<8>(s, ss, r, rs); }

int BlockSATD_16x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return satd16<16>(s, ss, r, rs); }
int BlockSATD_16x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return satd16<8>(s, ss, r, rs); }
int BlockSATD_8x16_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return satd8<16>(s, ss, r, rs); }
int BlockSATD_8x8_avx2(const uint8_t* s, int ss, const uint8_t* r, int rs) { return satd8<8>(s, ss, r, rs); }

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

void satd_4x4x9_avx2(const int16_t res[9 * 16], int satd[9]) {
  for (int m = 0; m < 8; m += 2) satd4x4Pair(res + 16 * m, res + 16 * m + 16, satd + m, satd + m + 1);
  int unused;
  satd4x4Pair(res + 128, res + 128, satd + 8, &unused);
}
