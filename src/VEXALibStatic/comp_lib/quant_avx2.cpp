// AVX2 twin of the macroblock quantiser with a quantisation matrix: one 4x4
// block per step. Built with -mavx2 like pixel_avx2.cpp, so all helpers stay
// file-local. Products are formed in 64 bits and levels and dequantised
// values clamped to 16 bits, exactly as quant.cpp does.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels.h"
#include "simd_avx2.h"

namespace {

// The 256-bit unpacks work within 128-bit halves: the "low" 32-bit vector
// of 16 coefficients holds positions 0-3 and 8-11, the "high" one 4-7 and
// 12-15, and the packs restore the natural order.
inline __m256i sextLo(__m256i v) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16); }
inline __m256i sextHi(__m256i v) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16); }

// Rows of 16 multipliers or offsets in the lane order above; below 0 counts as 0.
inline void splitRow(const int32_t* p, __m256i& lo, __m256i& hi) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
  lo = _mm256_inserti128_si256(_mm256_castsi128_si256(a), c, 1);
  hi = _mm256_inserti128_si256(_mm256_castsi128_si256(b), d, 1);
  lo = _mm256_andnot_si256(_mm256_srai_epi32(lo, 31), lo);
  hi = _mm256_andnot_si256(_mm256_srai_epi32(hi, 31), hi);
}

// min((a * q + off) >> shift, 32767) for eight unsigned 32-bit lanes.
inline __m256i magnitude(__m256i a, __m256i q, __m256i off, __m128i cnt) {
  const __m256i lo32 = _mm256_set1_epi64x(0xffffffffLL);
  __m256i even = _mm256_mul_epu32(a, q);
  __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(q, 32));
  even = _mm256_srl_epi64(_mm256_add_epi64(even, _mm256_and_si256(off, lo32)), cnt);
  odd = _mm256_srl_epi64(_mm256_add_epi64(odd, _mm256_srli_epi64(off, 32)), cnt);
  // Low words of the results in place, high words (non-zero: beyond 32 bits) apart.
  const __m256i low = _mm256_or_si256(_mm256_and_si256(even, lo32), _mm256_slli_epi64(odd, 32));
  const __m256i high = _mm256_or_si256(_mm256_srli_epi64(even, 32), _mm256_andnot_si256(lo32, odd));
  const __m256i fits = _mm256_cmpeq_epi32(_mm256_or_si256(high, _mm256_srli_epi32(low, 15)), _mm256_setzero_si256());
  return _mm256_blendv_epi8(_mm256_set1_epi32(32767), low, fits);
}

// The same when every q is below 2^16: a * q (a at most 2^15) and the sum
// with off (below 2^31) stay within 32 bits, so one 32-bit product serves.
inline __m256i magnitude32(__m256i a, __m256i q, __m256i off, __m128i cnt) {
  const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(a, q), off);
  return _mm256_min_epu32(_mm256_srl_epi32(sum, cnt), _mm256_set1_epi32(32767));
}

// 32-bit rows in the lane order of splitRow, each value below 2^16, as 16
// unsigned 16-bit lanes in natural order (the pack restores it).
inline __m256i natural16(__m256i lo, __m256i hi) { return _mm256_packus_epi32(lo, hi); }

// (|x| * q + off) >> (16 + hiCnt) for 16-bit x, multipliers q below 2^16
// and offsets below 2^31 split into 16-bit halves: the product and the sum
// are formed exactly in two 16-bit halves (below 2^32), the quotient is the
// high half shifted.
struct Quant16 {
  __m256i q, offLo, offHi;
  __m128i hiCnt;
  Quant16() = default;
  // From rows in the lane order of splitRow.
  Quant16(__m256i qLo, __m256i qHi, __m256i oLo, __m256i oHi, int shift)
      : q(natural16(qLo, qHi)),
        offLo(natural16(_mm256_and_si256(oLo, _mm256_set1_epi32(0xFFFF)), _mm256_and_si256(oHi, _mm256_set1_epi32(0xFFFF)))),
        offHi(natural16(_mm256_srli_epi32(oLo, 16), _mm256_srli_epi32(oHi, 16))),
        hiCnt(_mm_cvtsi32_si128(shift - 16)) {}
  // From rows of positions 0-7 and 8-15.
  static Quant16 fromRows(__m256i q07, __m256i q815, __m256i o07, __m256i o815, int shift) {
    const __m256i m = _mm256_set1_epi32(0xFFFF);
    return Quant16(pack(q07, q815), pack(_mm256_and_si256(o07, m), _mm256_and_si256(o815, m)),
                   pack(_mm256_srli_epi32(o07, 16), _mm256_srli_epi32(o815, 16)), shift);
  }
  Quant16(__m256i q16, __m256i lo16, __m256i hi16, int shift)
      : q(q16), offLo(lo16), offHi(hi16), hiCnt(_mm_cvtsi32_si128(shift - 16)) {}
  // 32-bit positions 0-7 and 8-15 (each below 2^16) as 16 lanes in order.
  static __m256i pack(__m256i a, __m256i b) { return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8); }
  __m256i magnitude(__m256i x) const {
    const __m256i bias = _mm256_set1_epi16(INT16_MIN);
    const __m256i a = _mm256_abs_epi16(x);  // -32768 reads as 32768 unsigned
    const __m256i lo = _mm256_mullo_epi16(a, q), hi = _mm256_mulhi_epu16(a, q);
    const __m256i sumLo = _mm256_add_epi16(lo, offLo);
    // All ones where the low half carried (sumLo below lo, unsigned).
    const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(lo, bias), _mm256_xor_si256(sumLo, bias));
    return _mm256_srl_epi16(_mm256_sub_epi16(_mm256_add_epi16(hi, offHi), carry), hiCnt);
  }
};

// sat16((level * scale << per + 8) >> 4), per within 0..15.
inline __m256i dequant(__m256i level, __m256i scale, int per) {
  const __m256i l = _mm256_mullo_epi16(level, scale), h = _mm256_mulhi_epi16(level, scale);
  __m256i lo = _mm256_unpacklo_epi16(l, h), hi = _mm256_unpackhi_epi16(l, h);
  if (per >= 4) {
    // Beyond 16 bits the result saturates anyway.
    const __m256i p = _mm256_packs_epi32(lo, hi);
    const __m128i k = _mm_cvtsi32_si128(per - 4);
    return _mm256_packs_epi32(_mm256_sll_epi32(sextLo(p), k), _mm256_sll_epi32(sextHi(p), k));
  }
  // Beyond 2^26 the result saturates whatever the exact product is.
  const __m256i bound = _mm256_set1_epi32(1 << 26), nbound = _mm256_set1_epi32(-(1 << 26));
  const __m256i eight = _mm256_set1_epi32(8);
  const __m128i k = _mm_cvtsi32_si128(per);
  lo = _mm256_max_epi32(_mm256_min_epi32(lo, bound), nbound);
  hi = _mm256_max_epi32(_mm256_min_epi32(hi, bound), nbound);
  lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sll_epi32(lo, k), eight), 4);
  hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sll_epi32(hi, k), eight), 4);
  return _mm256_packs_epi32(lo, hi);
}

}  // namespace

void MbQuantDequantTrafo4x4QM_avx2(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                                   const int16_t dequantRow[16], const int32_t offsets[16], int qbits, int qpPer) {
  const __m128i cnt = _mm_cvtsi32_si128(qbits < 0 ? 0 : qbits > 62 ? 62 : qbits);
  const int per = qpPer < 0 ? 0 : qpPer > 15 ? 15 : qpPer;
  __m256i qLo, qHi, oLo, oHi;
  splitRow(quant, qLo, qHi);
  splitRow(offsets, oLo, oHi);
  const __m256i scale = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dequantRow));
  const bool small = _mm256_testz_si256(_mm256_or_si256(qLo, qHi), _mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
  auto run = [&](auto mag) {
    for (int b = 0; b < 256; b += 16) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + b));
      const __m256i xl = sextLo(x), xh = sextHi(x);
      // psignd restores the sign and zeroes the level of a zero coefficient.
      const __m256i ml = _mm256_sign_epi32(mag(_mm256_abs_epi32(xl), qLo, oLo, cnt), xl);
      const __m256i mh = _mm256_sign_epi32(mag(_mm256_abs_epi32(xh), qHi, oHi, cnt), xh);
      const __m256i level = _mm256_packs_epi32(ml, mh);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + b), level);
      if (dq) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dq + b), dequant(level, scale, per));
    }
  };
  if (qbits >= 16 && small) {
    // Multipliers below 2^16 and a shift of at least 16: 16-bit halves.
    const Quant16 q16(qLo, qHi, oLo, oHi, qbits);
    const __m256i maxLevel = _mm256_set1_epi16(32767);
    auto levels = [&](auto withDq) {
      // Unrolled: the loop control cost a sixth of the work.
#pragma GCC unroll 16
      for (int b = 0; b < 256; b += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + b));
        // psignw restores the sign and zeroes the level of a zero coefficient.
        const __m256i level = _mm256_sign_epi16(_mm256_min_epu16(q16.magnitude(x), maxLevel), x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + b), level);
        // Most blocks of a predicted macroblock quantise to nothing.
        if (decltype(withDq)::value)
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dq + b),
                              _mm256_testz_si256(level, level) ? level : dequant(level, scale, per));
      }
    };
    if (dq)
      levels(std::true_type{});
    else
      levels(std::false_type{});
  } else if (small) {
    run(magnitude32);
  } else {
    run(magnitude);
  }
}

// The encoder's chroma AC quantiser (QuantAcChroma420), one block a step in
// the lane order of splitRow; the packs restore the natural order.
void QuantAcChroma420_avx2(const int16_t coef[64], const Quant4x4Rows& q, int16_t levels[64]) {
  // Any sign bit among 16 rows (the portable form serves negative ones).
  auto anyNegative = [](const int32_t* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(a, b))) != 0;
  };
  const bool negative = anyNegative(q.mf) || (q.off ? anyNegative(q.off) : q.offset < 0);
  if (negative || q.shift < 0 || q.shift > 63 || q.maxLevel < 0 || q.maxLevel > 4095)
    return QuantAcChroma420(coef, q, levels);
  const __m128i cnt = _mm_cvtsi32_si128(q.shift);
  __m256i mLo, mHi, oLo, oHi;
  splitRow(q.mf, mLo, mHi);
  if (q.off) {
    splitRow(q.off, oLo, oHi);
  } else {
    oLo = oHi = _mm256_set1_epi32(q.offset);
  }
  const __m256i lo32 = _mm256_set1_epi64x(0xffffffffLL);
  const __m256i maxL = _mm256_set1_epi32(q.maxLevel), minL = _mm256_set1_epi32(-q.maxLevel);
  const __m256i noDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // The low 32 bits of each quotient (as the conversion to int keeps them),
  // signed as x and clamped. With every multiplier below 2^16 the sum stays
  // within 32 bits (as in magnitude32) and one 32-bit product serves.
  auto level = [&](auto small, __m256i x, __m256i m, __m256i o) {
    const __m256i a = _mm256_abs_epi32(x);
    __m256i mag;
    if (decltype(small)::value) {
      mag = _mm256_srl_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, m), o), cnt);
    } else {
      __m256i even = _mm256_mul_epu32(a, m);
      __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(m, 32));
      even = _mm256_srl_epi64(_mm256_add_epi64(even, _mm256_and_si256(o, lo32)), cnt);
      odd = _mm256_srl_epi64(_mm256_add_epi64(odd, _mm256_srli_epi64(o, 32)), cnt);
      mag = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    }
    const __m256i s = _mm256_srai_epi32(x, 31);
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(_mm256_xor_si256(mag, s), s), minL), maxL);
  };
  auto run = [&](auto small) {
    for (int b = 0; b < 64; b += 16) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + b));
      const __m256i l = _mm256_packs_epi32(level(small, sextLo(x), mLo, oLo), level(small, sextHi(x), mHi, oHi));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + b), _mm256_and_si256(l, noDc));
    }
  };
  const bool small = _mm256_testz_si256(_mm256_or_si256(mLo, mHi), _mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
  if (small && q.shift >= 16) {
    // 16-bit halves as in the luma quantiser; the quotient is below 2^16.
    const Quant16 q16(mLo, mHi, oLo, oHi, q.shift);
    const __m256i maxL16 = _mm256_set1_epi16(static_cast<int16_t>(q.maxLevel));
#pragma GCC unroll 4
    for (int b = 0; b < 64; b += 16) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + b));
      // A zero coefficient keeps its offset's quotient, as the portable form.
      const __m256i s = _mm256_srai_epi16(x, 15);
      const __m256i l = _mm256_sub_epi16(_mm256_xor_si256(_mm256_min_epu16(q16.magnitude(x), maxL16), s), s);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + b), _mm256_and_si256(l, noDc));
    }
  } else if (small) {
    run(std::true_type{});
  } else {
    run(std::false_type{});
  }
}

// The 32-bit block quantiser of the intra paths (QuantDequant4x4_i32). With
// multipliers below 2^16, offsets not negative and magnitudes below 2^15 the
// product and offset stay below 2^32, so one 32-bit product and a logical
// shift give the quotient exactly; other rows go to the SSE4.1 twin, which
// forms them in 64 bits.
int QuantDequant4x4_i32_avx2(const int32_t w[16], const Quant4x4Rows& q, int first, int32_t levels[16],
                             int32_t d[16]) {
  auto ld = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const __m256i w0 = ld(w), w1 = ld(w + 8), m0 = ld(q.mf), m1 = ld(q.mf + 8);
  const __m256i o0 = q.off ? ld(q.off) : _mm256_set1_epi32(q.offset), o1 = q.off ? ld(q.off + 8) : o0;
  const __m256i a0 = _mm256_abs_epi32(w0), a1 = _mm256_abs_epi32(w1);  // INT32_MIN stays, its bit 31 set
  const __m256i over =
      _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(m0, m1), _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))),
                      _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(o0, o1), _mm256_set1_epi32(INT32_MIN)),
                                      _mm256_and_si256(_mm256_or_si256(a0, a1), _mm256_set1_epi32(static_cast<int>(0xFFFF8000u)))));
  if (!_mm256_testz_si256(over, over) || q.shift < 0 || q.shift > 63 || q.per < 0 || q.per > 15 || q.maxLevel < 0 ||
      q.maxLevel > 4095)
    return QuantDequant4x4_i32_sse41(w, q, first, levels, d);
  const __m128i cnt = _mm_cvtsi32_si128(q.shift);
  const __m256i maxL = _mm256_set1_epi32(q.maxLevel), minL = _mm256_set1_epi32(-q.maxLevel);
  const __m256i firstLess = _mm256_set1_epi32(first - 1);
  // The quotient (below 2^32, read as int like the portable conversion),
  // signed as w, clamped; positions below first 0.
  auto level = [&](__m256i a, __m256i x, __m256i m, __m256i o, __m256i pos) {
    const __m256i mag = _mm256_srl_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, m), o), cnt);
    const __m256i s = _mm256_srai_epi32(x, 31);
    const __m256i l = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(_mm256_xor_si256(mag, s), s), minL), maxL);
    return _mm256_and_si256(l, _mm256_cmpgt_epi32(pos, firstLess));
  };
  const __m256i l0 = level(a0, w0, m0, o0, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i l1 = level(a1, w1, m1, o1, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels), l0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + 8), l1);
  // per >= 4: the + 8 never carries and the low 32 bits are p << (per - 4);
  // below, |p << per| < 2^30 for levels up to 4095.
  const bool big = q.per >= 4;
  const __m128i dshift = _mm_cvtsi32_si128(big ? q.per - 4 : q.per);
  auto dq = [&](__m256i l, const int16_t* ls) {
    const __m256i p = _mm256_mullo_epi32(l, _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ls))));
    return big ? _mm256_sll_epi32(p, dshift)
               : _mm256_srai_epi32(_mm256_add_epi32(_mm256_sll_epi32(p, dshift), _mm256_set1_epi32(8)), 4);
  };
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), dq(l0, q.ls));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8), dq(l1, q.ls + 8));
  const __m256i any = _mm256_or_si256(l0, l1);
  return !_mm256_testz_si256(any, any);
}

// ---- one intra 4x4 block: transform, quantisation, reconstruction ----------

namespace {

inline __m128i bytes4(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

// 4x4 transpose of 16-bit rows held in the low halves.
inline void transpose16(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpacklo_epi16(c, d);
  const __m128i lo = _mm_unpacklo_epi32(t0, t1), hi = _mm_unpackhi_epi32(t0, t1);
  a = lo;
  b = _mm_unpackhi_epi64(lo, lo);
  c = hi;
  d = _mm_unpackhi_epi64(hi, hi);
}

inline void fwd4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
  const __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
  x0 = _mm_add_epi16(s03, s12);
  x1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  x2 = _mm_sub_epi16(s03, s12);
  x3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

inline void transpose32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

inline void inv4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i e0 = _mm_add_epi32(x0, x2), e1 = _mm_sub_epi32(x0, x2);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3), e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
  x0 = _mm_add_epi32(e0, e3);
  x1 = _mm_add_epi32(e1, e2);
  x2 = _mm_sub_epi32(e1, e2);
  x3 = _mm_sub_epi32(e0, e3);
}

}  // namespace

namespace {

// Rows the single pass cannot take: the kernels one by one, apart so that
// the single pass needs no stack frame.
__attribute__((noinline)) int codeBlockByKernels(const uint8_t* src, int sp, const uint8_t* pred, int pp,
                                                 const Quant4x4Rows& q, int32_t levels[16], uint8_t* dst, int dp) {
  int32_t w[16], d[16];
  Fdct4x4_i32_sse2(src, sp, pred, pp, w);
  const int any = QuantDequant4x4_i32_sse41(w, q, 0, levels, d);
  IdctAdd_4x4_i32_sse2(d, pred, dst, pp, dp);
  return any;
}

}  // namespace

// The three kernels in one pass: 8-bit residuals keep the transform within
// 16 bits, the quantiser runs as Quant16 (rows the SSE4.1 twin would leave
// to the portable form, or a shift below 16, go through the kernels one by
// one), and the inverse runs in 32-bit lanes like IdctAdd_4x4_i32_sse2.
int CodeBlock4x4_avx2(const uint8_t* src, int sp, const uint8_t* pred, int pp, const Quant4x4Rows& q,
                      int32_t levels[16], uint8_t* dst, int dp) {
  Quant16 q16;
  Quant4x4Halves* const kept = q.halves;
  if (kept && kept->state > 0) {
    auto ld = [](const uint16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); };
    q16 = Quant16(ld(kept->mf), ld(kept->offLo), ld(kept->offHi), q.shift);
  } else {
    auto ld = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
    const __m256i m07 = ld(q.mf), m815 = ld(q.mf + 8);
    const __m256i o07 = q.off ? ld(q.off) : _mm256_set1_epi32(q.offset), o815 = q.off ? ld(q.off + 8) : o07;
    const __m256i over =
        _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(m07, m815), _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))),
                        _mm256_and_si256(_mm256_or_si256(o07, o815), _mm256_set1_epi32(INT32_MIN)));
    if (!_mm256_testz_si256(over, over) || q.shift < 16 || q.shift > 63 || q.per < 0 || q.per > 15 ||
        q.maxLevel < 0 || q.maxLevel > 4095) {
      if (kept) kept->state = -1;
      return codeBlockByKernels(src, sp, pred, pp, q, levels, dst, dp);
    }
    q16 = Quant16::fromRows(m07, m815, o07, o815, q.shift);
    if (kept) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept->mf), q16.q);
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept->offLo), q16.offLo);
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept->offHi), q16.offHi);
      kept->state = 1;
    }
  }
  __m128i r0 = _mm_sub_epi16(bytes4(src), bytes4(pred)), r1 = _mm_sub_epi16(bytes4(src + sp), bytes4(pred + pp));
  __m128i r2 = _mm_sub_epi16(bytes4(src + 2 * sp), bytes4(pred + 2 * pp));
  __m128i r3 = _mm_sub_epi16(bytes4(src + 3 * sp), bytes4(pred + 3 * pp));
  transpose16(r0, r1, r2, r3);
  fwd4(r0, r1, r2, r3);  // along the rows
  transpose16(r0, r1, r2, r3);
  fwd4(r0, r1, r2, r3);  // along the columns
  const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(r0, r1)), _mm_unpacklo_epi64(r2, r3), 1);
  // Levels: a zero coefficient keeps its offset's quotient, as the portable form.
  const __m256i s = _mm256_srai_epi16(w, 15);
  const __m256i mag = _mm256_min_epu16(q16.magnitude(w), _mm256_set1_epi16(static_cast<int16_t>(q.maxLevel)));
  const __m256i level = _mm256_sub_epi16(_mm256_xor_si256(mag, s), s);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(level)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + 8), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(level, 1)));
  if (_mm256_testz_si256(level, level)) {
    // Without levels the reconstruction is the prediction.
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * dp, pred + y * pp, 4);
    return 0;
  }
  // Dequantised rows: the exact 32-bit products, rows 0 and 2 in p02, 1 and 3 in p13.
  const __m256i ls = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.ls));
  const __m256i pl = _mm256_mullo_epi16(level, ls), ph = _mm256_mulhi_epi16(level, ls);
  __m256i p02 = _mm256_unpacklo_epi16(pl, ph), p13 = _mm256_unpackhi_epi16(pl, ph);
  if (q.per >= 4) {
    // The + 8 never carries and the low 32 bits are p << (per - 4).
    const __m128i k = _mm_cvtsi32_si128(q.per - 4);
    p02 = _mm256_sll_epi32(p02, k);
    p13 = _mm256_sll_epi32(p13, k);
  } else {
    // |p << per| < 2^30 for levels up to 4095.
    const __m128i k = _mm_cvtsi32_si128(q.per);
    const __m256i eight = _mm256_set1_epi32(8);
    p02 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sll_epi32(p02, k), eight), 4);
    p13 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sll_epi32(p13, k), eight), 4);
  }
  __m128i f0 = _mm256_castsi256_si128(p02), f1 = _mm256_castsi256_si128(p13);
  __m128i f2 = _mm256_extracti128_si256(p02, 1), f3 = _mm256_extracti128_si256(p13, 1);
  transpose32(f0, f1, f2, f3);
  inv4(f0, f1, f2, f3);  // along the rows
  transpose32(f0, f1, f2, f3);
  inv4(f0, f1, f2, f3);  // along the columns
  // dst = clip((f + 64 pred + 32) >> 6).
  const __m128i k32 = _mm_set1_epi32(32);
  auto out = [&](__m128i f, const uint8_t* p) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(f, _mm_slli_epi32(_mm_unpacklo_epi16(bytes4(p), _mm_setzero_si128()), 6)), k32), 6);
  };
  const __m128i b = _mm_packus_epi16(_mm_packs_epi32(out(f0, pred), out(f1, pred + pp)),
                                     _mm_packs_epi32(out(f2, pred + 2 * pp), out(f3, pred + 3 * pp)));
  const int v0 = _mm_cvtsi128_si32(b), v1 = _mm_extract_epi32(b, 1), v2 = _mm_extract_epi32(b, 2), v3 = _mm_extract_epi32(b, 3);
  std::memcpy(dst, &v0, 4);
  std::memcpy(dst + dp, &v1, 4);
  std::memcpy(dst + 2 * dp, &v2, 4);
  std::memcpy(dst + 3 * dp, &v3, 4);
  return 1;
}

uint32_t LevelMasks4x4_avx2(const int16_t* coef, int blocks, const uint16_t one[16], const uint16_t two[16],
                            uint16_t nz[], uint16_t big[]) {
  const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(one));
  const __m256i t2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(two));
  uint32_t any = 0;
  for (int b = 0; b < blocks; b += 2)
    any |= levelMaskPair(_mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16 * b))),
                         _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16 * b + 16))),
                         t1, t2, b, nz, big);
  return any;
}
