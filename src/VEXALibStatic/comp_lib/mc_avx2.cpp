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
inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store32(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// pmaddubsw weights of the six taps taken as three pairs: (1, -5), (20, 20),
// (-5, 1). Every partial sum and the total fit in 16 bits.
inline __m256i tapPair01() { return _mm256_set1_epi16(static_cast<short>(0xfb01)); }
inline __m256i tapPair23() { return _mm256_set1_epi8(20); }
inline __m256i tapPair45() { return _mm256_set1_epi16(static_cast<short>(0x01fb)); }
// (s + 16) >> 5 in one multiply: pmulhrsw by 1024 is (1024 s + 2^14) >> 15.
inline __m256i round32Half(__m256i s) { return _mm256_mulhrs_epi16(s, _mm256_set1_epi16(1024)); }

// The last 16 columns of a row when the width is an odd multiple of 16.
void halfRowTail16(uint8_t* out, int16_t* tmp, const uint8_t* src, int step) {
  const __m256i s = taps16(src, step);
  if (tmp) store32(tmp, s);
  store16(out, round16(s));
}

// Horizontal six taps of 32 samples a step without byte shuffles: the
// sample pairs of the three weights lie side by side in the row, so
// pmaddubsw of loads at p - 2, p and p + 2 gives the even columns' sums,
// loads at p - 1, p + 1 and p + 3 the odd columns'.
void horizontalRows(uint8_t* out, int16_t* tmp, const uint8_t* src, int pitch, int w16, int h) {
  const int w32 = w16 & ~31;
  const __m256i w01 = tapPair01(), w23 = tapPair23(), w45 = tapPair45();
  for (int y = 0; y < h; ++y, out += pitch, src += pitch, tmp += pitch) {
    int x = 0;
    for (; x < w32; x += 32) {
      const uint8_t* p = src + x;
      const __m256i even = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_maddubs_epi16(load32(p - 2), w01), _mm256_maddubs_epi16(load32(p), w23)),
          _mm256_maddubs_epi16(load32(p + 2), w45));
      const __m256i odd = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_maddubs_epi16(load32(p - 1), w01), _mm256_maddubs_epi16(load32(p + 1), w23)),
          _mm256_maddubs_epi16(load32(p + 3), w45));
      // lo holds columns 0-7 and 16-23, hi 8-15 and 24-31.
      const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
      store32(tmp + x, _mm256_permute2x128_si256(lo, hi, 0x20));
      store32(tmp + x + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
      // packus pairs lo and hi within each half: columns back in order.
      store32(out + x, _mm256_packus_epi16(round32Half(lo), round32Half(hi)));
    }
    if (x < w16) halfRowTail16(out + x, tmp + x, src + x, 1);
  }
}

// Vertical six taps of 32 columns a step, going down the rows: rows k and
// k + 1 interleaved make the pairs of one weight, and output row y takes
// the pairs from rows y - 2, y and y + 2, so the rows of one parity share
// them and each output row interleaves one new pair of rows.
void verticalRows(uint8_t* out, const uint8_t* src, int pitch, int w16, int h) {
  const int w32 = w16 & ~31;
  const __m256i w01 = tapPair01(), w23 = tapPair23(), w45 = tapPair45();
  for (int x = 0; x < w32; x += 32)
    for (int parity = 0; parity < 2 && parity < h; ++parity) {
      const uint8_t* s = src + x + (parity - 2) * pitch;  // row y - 2
      uint8_t* d = out + x + parity * pitch;
      const __m256i r0 = load32(s), r1 = load32(s + pitch), r2 = load32(s + 2 * pitch), r3 = load32(s + 3 * pitch);
      __m256i aLo = _mm256_unpacklo_epi8(r0, r1), aHi = _mm256_unpackhi_epi8(r0, r1);
      __m256i bLo = _mm256_unpacklo_epi8(r2, r3), bHi = _mm256_unpackhi_epi8(r2, r3);
      for (int y = parity; y < h; y += 2, s += 2 * pitch, d += 2 * pitch) {
        const __m256i r4 = load32(s + 4 * pitch), r5 = load32(s + 5 * pitch);
        const __m256i cLo = _mm256_unpacklo_epi8(r4, r5), cHi = _mm256_unpackhi_epi8(r4, r5);
        const __m256i lo = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(aLo, w01), _mm256_maddubs_epi16(bLo, w23)),
            _mm256_maddubs_epi16(cLo, w45));
        const __m256i hi = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(aHi, w01), _mm256_maddubs_epi16(bHi, w23)),
            _mm256_maddubs_epi16(cHi, w45));
        store32(d, _mm256_packus_epi16(round32Half(lo), round32Half(hi)));
        aLo = bLo;
        aHi = bHi;
        bLo = cLo;
        bHi = cHi;
      }
    }
  if (w32 < w16)
    for (int y = 0; y < h; ++y) halfRowTail16(out + y * pitch + w32, nullptr, src + y * pitch + w32, pitch);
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


// Leading columns that put a 16-bit row at t on a 32-byte boundary, when
// they are a multiple of 4 (the SSE2 twins' step) and no more than w.
// Loads split across cache lines cost the centre filter, with its twelve
// loads a step, about a quarter of its time; in the encoder's layout the
// plane's stores then line up too.
int leadTo32(const int16_t* t, int w) {
  const int lead = static_cast<int>((32 - (reinterpret_cast<uintptr_t>(t) & 31)) & 31) / 2;
  return lead % 4 == 0 && lead <= w ? lead : 0;
}
}  // namespace

// The columns beyond the last multiple of 16 go to the SSE2 twins (and for
// the centre those before the intermediate's first 32-byte boundary).
void Filter_hh_avx2(uint8_t* hp, int16_t* tmp, const uint8_t* src, int pitch, int w, int h) {
  const int w16 = w & ~15;
  horizontalRows(hp, tmp, src, pitch, w16, h);
  if (w > w16) Filter_hh_x64(hp + w16, tmp + w16, src + w16, pitch, w - w16, h);
}

void Filter_hv_avx2(uint8_t* vp, const uint8_t* src, int pitch, int w, int h) {
  const int w16 = w & ~15;
  verticalRows(vp, src, pitch, w16, h);
  if (w > w16) Filter_hv_x64(vp + w16, src + w16, pitch, w - w16, h);
}

void Filter_hc_avx2(uint8_t* cp, const int16_t* tmp, int pitch, int w, int h) {
  if (const int lead = leadTo32(tmp, w)) {
    Filter_hc_x64(cp, tmp, pitch, lead, h);
    cp += lead, tmp += lead, w -= lead;
  }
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
