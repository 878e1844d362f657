// AVX2 twins of the half-sample plane filters: 32 samples a step (16 for a
// last odd step), the columns beyond the last multiple of 16 through the
// SSE2 twins. Built with -mavx2 like pixel_avx2.cpp, so every helper stays
// file-local. The six-tap sums and the centre are exact in 16-bit lanes
// (the centre by nested shifts), so the planes equal mc.cpp exactly.
#include <immintrin.h>

#include <cstdint>

#include "mc.h"

namespace {

inline __m256i widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Unrounded six-tap sums (outer - 5 mid + 20 inner) of 16 samples around
// p[0], p[step].
inline __m256i taps16(const uint8_t* p, int step) {
  const __m256i outer = _mm256_add_epi16(widen16(p - 2 * step), widen16(p + 3 * step));
  const __m256i mid = _mm256_add_epi16(widen16(p - step), widen16(p + 2 * step));
  const __m256i inner = _mm256_add_epi16(widen16(p), widen16(p + step));
  return _mm256_add_epi16(_mm256_sub_epi16(outer, _mm256_mullo_epi16(mid, _mm256_set1_epi16(5))),
                          _mm256_mullo_epi16(inner, _mm256_set1_epi16(20)));
}
// (s + 16) >> 5 clipped to bytes, in sample order.
inline __m128i round16(__m256i s) {
  const __m256i r = _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(16)), 5);
  return _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
}
inline void store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Unrounded six-tap sums of the 32 samples around p[0], p[step], as two
// halves of 16: lo holds columns 0-7 and 16-23, hi 8-15 and 24-31 (the byte
// unpacks work within 128-bit halves). Each tap pair shares its weight, so
// pmaddubsw on the interleaved pairs gives outer - 5 mid + 20 inner exactly
// (every partial sum and the total fit in 16 bits).
template <bool High>
inline __m256i taps32Half(const __m256i q[6]) {
  auto pair = [](__m256i a, __m256i b) { return High ? _mm256_unpackhi_epi8(a, b) : _mm256_unpacklo_epi8(a, b); };
  const __m256i outer = _mm256_maddubs_epi16(pair(q[0], q[5]), _mm256_set1_epi8(1));
  const __m256i mid = _mm256_maddubs_epi16(pair(q[1], q[4]), _mm256_set1_epi8(-5));
  const __m256i inner = _mm256_maddubs_epi16(pair(q[2], q[3]), _mm256_set1_epi8(20));
  return _mm256_add_epi16(_mm256_add_epi16(outer, mid), inner);
}
inline __m256i round32Half(__m256i s) { return _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(16)), 5); }

// Six-tap rows of one plane over the first w16 columns, 32 samples a step
// and 16 for a last odd step: every sample through taps (with step) and
// round, the unrounded sums to tmp when it is given.
template <bool Sums>
void halfPlaneT(uint8_t* out, int16_t* tmp, const uint8_t* src, int pitch, int w16, int h, int step) {
  const int w32 = w16 & ~31;
  for (int y = 0; y < h; ++y, out += pitch, src += pitch, tmp += Sums ? pitch : 0) {
    int x = 0;
    for (; x < w32; x += 32) {
      const uint8_t* p = src + x;
      auto at = [&](int k) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k * step)); };
      const __m256i q[6] = {at(-2), at(-1), at(0), at(1), at(2), at(3)};
      const __m256i lo = taps32Half<false>(q), hi = taps32Half<true>(q);
      if (Sums) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
      }
      // packus pairs lo and hi within each half: columns back in order.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(round32Half(lo), round32Half(hi)));
    }
    if (x < w16) {
      const __m256i s = taps16(src + x, step);
      if (Sums) _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x), s);
      store16(out + x, round16(s));
    }
  }
}
void halfPlane(uint8_t* out, int16_t* tmp, const uint8_t* src, int pitch, int w16, int h, int step) {
  if (tmp)
    halfPlaneT<true>(out, tmp, src, pitch, w16, h, step);
  else
    halfPlaneT<false>(out, nullptr, src, pitch, w16, h, step);
}

// Vertical six taps over the 16-bit rows r0..r5 of six-tap sums, all in
// 16-bit lanes: with a = r0 + r5, b = r1 + r4, c = r2 + r3 (each -5100..21420)
// the centre (a - 5b + 20c + 512) >> 10 is
// (((((a - b) >> 2) - b + c) >> 2) + c + 32) >> 6, floors of exact quotients
// all the way. Only the sum with c can leave 16 bits; it saturates, and then
// c alone (beyond 21037, or below -4718) already sends the result past 255,
// or below 0, as it sends the exact value.
inline __m256i centre16Taps(const __m256i a, const __m256i b, const __m256i c) {
  const __m256i q = _mm256_sub_epi16(_mm256_srai_epi16(_mm256_sub_epi16(a, b), 2), b);
  const __m256i r = _mm256_add_epi16(_mm256_srai_epi16(_mm256_adds_epi16(q, c), 2), c);
  return _mm256_srai_epi16(_mm256_add_epi16(r, _mm256_set1_epi16(32)), 6);
}
}  // namespace

// The columns beyond the last multiple of 16 go to the SSE2 twins.
void Filter_hh_avx2(uint8_t* hp, int16_t* tmp, const uint8_t* src, int pitch, int w, int h) {
  const int w16 = w & ~15;
  halfPlane(hp, tmp, src, pitch, w16, h, 1);
  if (w > w16) Filter_hh_x64(hp + w16, tmp + w16, src + w16, pitch, w - w16, h);
}

void Filter_hv_avx2(uint8_t* vp, const uint8_t* src, int pitch, int w, int h) {
  const int w16 = w & ~15;
  halfPlane(vp, nullptr, src, pitch, w16, h, pitch);
  if (w > w16) Filter_hv_x64(vp + w16, src + w16, pitch, w - w16, h);
}

void Filter_hc_avx2(uint8_t* cp, const int16_t* tmp, int pitch, int w, int h) {
  const int w32 = w & ~31, w16 = w & ~15;
  // One step: the 16 centre samples below the intermediate's columns at t,
  // as 16-bit values in column order.
  auto centre16 = [pitch](const int16_t* t) {
    auto row = [&](int k) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k * pitch)); };
    const __m256i a = _mm256_add_epi16(row(-2), row(3)), b = _mm256_add_epi16(row(-1), row(2));
    const __m256i c = _mm256_add_epi16(row(0), row(1));
    return centre16Taps(a, b, c);
  };
  for (int y = 0; y < h; ++y, cp += pitch, tmp += pitch) {
    int x = 0;
    for (; x < w32; x += 32) {
      // packus interleaves the 128-bit halves of its inputs; the permute
      // puts the 32 samples back in order.
      const __m256i b = _mm256_packus_epi16(centre16(tmp + x), centre16(tmp + x + 16));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cp + x), _mm256_permute4x64_epi64(b, 0xd8));
    }
    if (x < w16) {
      const __m256i p = centre16(tmp + x);
      store16(cp + x, _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
    }
  }
  if (w > w16) Filter_hc_x64(cp - h * pitch + w16, tmp - h * pitch + w16, pitch, w - w16, h);
}
