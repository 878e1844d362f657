// AVX2 twin of the macroblock quantiser with a quantisation matrix: one 4x4
// block per step. Built with -mavx2 like pixel_avx2.cpp, so all helpers stay
// file-local. Products are formed in 64 bits and levels and dequantised
// values clamped to 16 bits, exactly as quant.cpp does.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "kernels.h"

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
  Quant16(__m256i qLo, __m256i qHi, __m256i oLo, __m256i oHi, int shift)
      : q(natural16(qLo, qHi)),
        offLo(natural16(_mm256_and_si256(oLo, _mm256_set1_epi32(0xFFFF)), _mm256_and_si256(oHi, _mm256_set1_epi32(0xFFFF)))),
        offHi(natural16(_mm256_srli_epi32(oLo, 16), _mm256_srli_epi32(oHi, 16))),
        hiCnt(_mm_cvtsi32_si128(shift - 16)) {}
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
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dq + b), dequant(level, scale, per));
    }
  };
  if (qbits >= 16 && small) {
    // Multipliers below 2^16 and a shift of at least 16: 16-bit halves.
    const Quant16 q16(qLo, qHi, oLo, oHi, qbits);
    const __m256i maxLevel = _mm256_set1_epi16(32767);
    for (int b = 0; b < 256; b += 16) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + b));
      // psignw restores the sign and zeroes the level of a zero coefficient.
      const __m256i level = _mm256_sign_epi16(_mm256_min_epu16(q16.magnitude(x), maxLevel), x);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + b), level);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dq + b), dequant(level, scale, per));
    }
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
