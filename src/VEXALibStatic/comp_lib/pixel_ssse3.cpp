// SSSE3 twin of the 8x8 Walsh-Hadamard SATD: absolute values by pabsw and
// the fold by horizontal adds. The sum stays exact in 32-bit lanes.
#include <tmmintrin.h>

#include "kernels.h"
#include "simd_sse2.h"

using namespace vexa_detail;

__attribute__((target("ssse3"))) int SATD_t8x8_ssse3_x64(const uint8_t* s, int ss, const uint8_t* f, int fs) {
  __m128i r[8];
  LoadDiff8x8(r, s, ss, f, fs);
  Wht8Across(r);
  Transpose8x8_16(r);
  Wht8Across(r);
  // Each 16-bit pair sum is at most 2 x 16,320, so the first fold cannot wrap;
  // later folds run in 32 bits.
  const __m128i one = _mm_set1_epi16(1);
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 8; i += 2)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_hadd_epi16(_mm_abs_epi16(r[i]), _mm_abs_epi16(r[i + 1])), one));
  acc = _mm_hadd_epi32(acc, acc);
  acc = _mm_hadd_epi32(acc, acc);
  return _mm_cvtsi128_si32(acc);
}
