// SSE2 twins of the interpolation and averaging kernels. Samples are widened
// to 16-bit lanes, where the six-tap sums (-2550..10710) are exact; the
// centre filter sums 16-bit intermediates in 32-bit lanes through pmaddwd.
// Saturating packs are the clip to 0..255, pavgb is (a + b + 1) >> 1. Loads
// never reach past the samples the portable kernel reads: blocks of width 4
// use 4-byte loads. No MMX register is used, so no EMMS is needed.
#include "mc.h"
#include "simd_sse2.h"

using namespace vexa_detail;

namespace {

// Width-generic row access: 8 samples (N = 8) or 4 samples (N = 4).
template <int N>
VEXA_SSE2 inline __m128i loadN(const uint8_t* p) {
  return N == 8 ? load8(p) : load4(p);
}
template <int N>
VEXA_SSE2 inline void storeN(uint8_t* p, __m128i v) {
  if (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  }
}
template <int N>
VEXA_SSE2 inline __m128i widen(const uint8_t* p) {
  return _mm_unpacklo_epi8(loadN<N>(p), _mm_setzero_si128());
}

// Unrounded six-tap sum of N samples around p[0], p[step].
template <int N>
VEXA_SSE2 inline __m128i taps16(const uint8_t* p, int step) {
  const __m128i outer = _mm_add_epi16(widen<N>(p - 2 * step), widen<N>(p + 3 * step));
  const __m128i mid = _mm_add_epi16(widen<N>(p - step), widen<N>(p + 2 * step));
  const __m128i inner = _mm_add_epi16(widen<N>(p), widen<N>(p + step));
  return _mm_add_epi16(_mm_sub_epi16(outer, _mm_mullo_epi16(mid, _mm_set1_epi16(5))),
                       _mm_mullo_epi16(inner, _mm_set1_epi16(20)));
}

VEXA_SSE2 inline __m128i round5(__m128i sum) {
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
  return _mm_packus_epi16(r, r);
}

// Half sample along step, averaged with the full sample at p + avgOffset
// when avgOffset >= 0.
template <int N>
VEXA_SSE2 inline void halfRow(uint8_t* dst, const uint8_t* p, int step, int avgOffset) {
  __m128i v = round5(taps16<N>(p, step));
  if (avgOffset >= 0) v = _mm_avg_epu8(v, loadN<N>(p + avgOffset));
  storeN<N>(dst, v);
}

VEXA_SSE2 void lumaHalf(uint8_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int step,
                        int avgOffset) {
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    int x = 0;
    for (; x + 8 <= w; x += 8) halfRow<8>(dst + x, src + x, step, avgOffset);
    if (x < w) halfRow<4>(dst + x, src + x, step, avgOffset);
  }
}

}  // namespace

VEXA_SSE2 void LumaDy0Dx1_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w,
                              int h) {
  lumaHalf(dst, src, ds, ss, w, h, 1, 0);
}
VEXA_SSE2 void LumaDy0Dx2_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w,
                              int h) {
  lumaHalf(dst, src, ds, ss, w, h, 1, -1);
}
VEXA_SSE2 void LumaDy0Dx3_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w,
                              int h) {
  lumaHalf(dst, src, ds, ss, w, h, 1, 1);
}
VEXA_SSE2 void LumaDy1Dx0_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w,
                              int h) {
  lumaHalf(dst, src, ds, ss, w, h, ss, 0);
}
VEXA_SSE2 void LumaDy2Dx0_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w,
                              int h) {
  lumaHalf(dst, src, ds, ss, w, h, ss, -1);
}
VEXA_SSE2 void LumaDy3Dx0_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w,
                              int h) {
  lumaHalf(dst, src, ds, ss, w, h, ss, ss);
}

// ---- half-sample planes -----------------------------------------------------------

VEXA_SSE2 void Filter_hh_x64(uint8_t* hp, int16_t* tmp, const uint8_t* src, int pitch, int w,
                             int h) {
  for (int y = 0; y < h; ++y, hp += pitch, tmp += pitch, src += pitch) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m128i s = taps16<8>(src + x, 1);
      store16(tmp + x, s);
      storeN<8>(hp + x, round5(s));
    }
    for (; x < w; x += 4) {
      const __m128i s = taps16<4>(src + x, 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(tmp + x), s);
      storeN<4>(hp + x, round5(s));
    }
  }
}

VEXA_SSE2 void Filter_hv_x64(uint8_t* vp, const uint8_t* src, int pitch, int w, int h) {
  for (int y = 0; y < h; ++y, vp += pitch, src += pitch) {
    int x = 0;
    for (; x + 8 <= w; x += 8) storeN<8>(vp + x, round5(taps16<8>(src + x, pitch)));
    for (; x < w; x += 4) storeN<4>(vp + x, round5(taps16<4>(src + x, pitch)));
  }
}

namespace {

// Vertical six taps over 16-bit rows r[-2..3] in 32-bit lanes: each pmaddwd
// multiplies an interleaved pair of rows by a pair of tap weights.
VEXA_SSE2 inline __m128i centreTaps(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i r4,
                                    __m128i r5, bool high) {
  const __m128i w01 = _mm_set_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
  const __m128i w23 = _mm_set1_epi16(20);
  const __m128i w45 = _mm_set_epi16(1, -5, 1, -5, 1, -5, 1, -5);
  auto pair = [high](__m128i a, __m128i b) {
    return high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
  };
  __m128i s = _mm_madd_epi16(pair(r0, r1), w01);
  s = _mm_add_epi32(s, _mm_madd_epi16(pair(r2, r3), w23));
  s = _mm_add_epi32(s, _mm_madd_epi16(pair(r4, r5), w45));
  return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(512)), 10);
}

// Vertical six taps over the 16-bit rows r0..r5 of six-tap sums in 16-bit
// lanes: with a = r0 + r5, b = r1 + r4, c = r2 + r3 the centre
// (a - 5b + 20c + 512) >> 10 is (((((a - b) >> 2) - b + c) >> 2) + c + 32) >> 6,
// floors of exact quotients all the way. Only the sum with c can leave 16
// bits; it saturates, and then c alone (beyond 21037, or below -4718)
// already sends the result past 255, or below 0, as it sends the exact value.
// N = 8 or 4 samples from t.
template <int N>
VEXA_SSE2 inline __m128i centre16Taps(const int16_t* t, int pitch) {
  auto ld = [](const int16_t* q) {
    return N == 8 ? load16(q) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
  };
  const __m128i a = _mm_add_epi16(ld(t - 2 * pitch), ld(t + 3 * pitch));
  const __m128i b = _mm_add_epi16(ld(t - pitch), ld(t + 2 * pitch));
  const __m128i c = _mm_add_epi16(ld(t), ld(t + pitch));
  const __m128i q = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(a, b), 2), b);
  const __m128i r = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(q, c), 2), c);
  return _mm_srai_epi16(_mm_add_epi16(r, _mm_set1_epi16(32)), 6);
}

}  // namespace

VEXA_SSE2 void Filter_hc_x64(uint8_t* cp, const int16_t* tmp, int pitch, int w, int h) {
  for (int y = 0; y < h; ++y, cp += pitch, tmp += pitch) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m128i p = centre16Taps<8>(tmp + x, pitch);
      storeN<8>(cp + x, _mm_packus_epi16(p, p));
    }
    for (; x < w; x += 4) {
      const __m128i p = centre16Taps<4>(tmp + x, pitch);
      storeN<4>(cp + x, _mm_packus_epi16(p, p));
    }
  }
}

// ---- averaging ------------------------------------------------------------------------

VEXA_SSE2 void GetPixelAvg_4_x64(uint8_t* dst, int ds, const uint8_t* a, int as, const uint8_t* b,
                                 int bs, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs)
    storeN<4>(dst, _mm_avg_epu8(load4(a), load4(b)));
}
VEXA_SSE2 void GetPixelAvg_8_x64(uint8_t* dst, int ds, const uint8_t* a, int as, const uint8_t* b,
                                 int bs, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs)
    storeN<8>(dst, _mm_avg_epu8(load8(a), load8(b)));
}
VEXA_SSE2 void GetPixelAvg_16_x64(uint8_t* dst, int ds, const uint8_t* a, int as, const uint8_t* b,
                                  int bs, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs)
    store16(dst, _mm_avg_epu8(load16(a), load16(b)));
}

// ---- quarter positions from two half-sample planes and the centre ---------------

namespace {

// Half samples of a w x h block into a 16-wide buffer: along step (1 b,
// pitch h), without averaging.
VEXA_SSE2 inline void halfBlock(uint8_t* out, const uint8_t* src, int ss, int w, int h, int step) {
  lumaHalf(out, src, 16, ss, w, h, step, -1);
}

// Centre samples j of a w x h block: horizontal six-tap sums of rows -2..h+2
// kept in 16 bits, then the vertical six taps in 32-bit lanes.
VEXA_SSE2 void centreBlockSse2(uint8_t* out, const uint8_t* src, int ss, int w, int h) {
  int16_t tmp[21 * 16];
  for (int y = -2; y < h + 3; ++y) {
    const uint8_t* row = src + y * ss;
    int16_t* t = tmp + (y + 2) * 16;
    int x = 0;
    for (; x + 8 <= w; x += 8) store16(t + x, taps16<8>(row + x, 1));
    if (x < w) _mm_storel_epi64(reinterpret_cast<__m128i*>(t + x), taps16<4>(row + x, 1));
  }
  for (int y = 0; y < h; ++y) {
    const int16_t* t = tmp + (y + 2) * 16;
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const int16_t* c = t + x;
      const __m128i r0 = load16(c - 32), r1 = load16(c - 16), r2 = load16(c), r3 = load16(c + 16),
                    r4 = load16(c + 32), r5 = load16(c + 48);
      const __m128i p = _mm_packs_epi32(centreTaps(r0, r1, r2, r3, r4, r5, false),
                                        centreTaps(r0, r1, r2, r3, r4, r5, true));
      storeN<8>(out + y * 16 + x, _mm_packus_epi16(p, p));
    }
    if (x < w) {
      const int16_t* c = t + x;
      auto ld = [](const int16_t* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
      const __m128i lo = centreTaps(ld(c - 32), ld(c - 16), ld(c), ld(c + 16), ld(c + 32), ld(c + 48), false);
      const __m128i p = _mm_packs_epi32(lo, lo);
      storeN<4>(out + y * 16 + x, _mm_packus_epi16(p, p));
    }
  }
}

VEXA_SSE2 void average(uint8_t* dst, int ds, const uint8_t* a, const uint8_t* b, int w, int h) {
  if (w == 16)
    GetPixelAvg_16_x64(dst, ds, a, 16, b, 16, h);
  else if (w == 8)
    GetPixelAvg_8_x64(dst, ds, a, 16, b, 16, h);
  else
    GetPixelAvg_4_x64(dst, ds, a, 16, b, 16, h);
}

// b of row y + bRow with h of column x + hCol.
VEXA_SSE2 void diagonalSse2(uint8_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int bRow,
                            int hCol) {
  alignas(16) uint8_t b[16 * 16], v[16 * 16];
  halfBlock(b, src + bRow * ss, ss, w, h, 1);
  halfBlock(v, src + hCol, ss, w, h, ss);
  average(dst, ds, b, v, w, h);
}

}  // namespace

VEXA_SSE2 void LumaDy1Dx1_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonalSse2(dst, src, ds, ss, w, h, 0, 0);
}
VEXA_SSE2 void LumaDy1Dx3_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonalSse2(dst, src, ds, ss, w, h, 0, 1);
}
VEXA_SSE2 void LumaDy3Dx1_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonalSse2(dst, src, ds, ss, w, h, 1, 0);
}
VEXA_SSE2 void LumaDy3Dx3_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonalSse2(dst, src, ds, ss, w, h, 1, 1);
}
VEXA_SSE2 void LumaDy2Dx2_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  alignas(16) uint8_t j[16 * 16];
  centreBlockSse2(j, src, ss, w, h);
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * ds, j + y * 16, static_cast<size_t>(w));
}
// j with h of column x (dx 1) or x + 1 (dx 3).
VEXA_SSE2 void LumaDy2Dx13_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int dx, int, int w,
                               int h) {
  alignas(16) uint8_t j[16 * 16], v[16 * 16];
  centreBlockSse2(j, src, ss, w, h);
  halfBlock(v, src + (dx == 3 ? 1 : 0), ss, w, h, ss);
  average(dst, ds, j, v, w, h);
}
// j with b of row y (dy 1) or y + 1 (dy 3).
VEXA_SSE2 void LumaDy1Dx2_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  alignas(16) uint8_t j[16 * 16], b[16 * 16];
  centreBlockSse2(j, src, ss, w, h);
  halfBlock(b, src, ss, w, h, 1);
  average(dst, ds, j, b, w, h);
}
VEXA_SSE2 void LumaDy3Dx2_x64(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  alignas(16) uint8_t j[16 * 16], b[16 * 16];
  centreBlockSse2(j, src, ss, w, h);
  halfBlock(b, src + ss, ss, w, h, 1);
  average(dst, ds, j, b, w, h);
}

// ---- 4:2:0 chroma ----------------------------------------------------------------------

namespace {

// Rows of W samples (W = 8, 4 or 2) widened to 16 bits; W = 2 reads two bytes.
template <int W>
VEXA_SSE2 inline __m128i chromaRow(const uint8_t* p) {
  if (W == 8) return _mm_unpacklo_epi8(load8(p), _mm_setzero_si128());
  if (W == 4) return _mm_unpacklo_epi8(load4(p), _mm_setzero_si128());
  uint16_t v;
  std::memcpy(&v, p, 2);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

template <int W>
VEXA_SSE2 inline void chromaStore(uint8_t* p, __m128i v) {
  if (W == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else if (W == 4) {
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else {
    const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &x, 2);
  }
}

// Bilinear eighth-sample chroma of one plane: the copy and the one-dimensional
// classes are this with zero weights, and give the same samples
// ((8 x + 32) >> 6 = (x + 4) >> 3).
template <int W>
VEXA_SSE2 void chromaPlane(uint8_t* dst, const uint8_t* src, int pitch, int fx, int fy, int h) {
  const __m128i wa = _mm_set1_epi16(static_cast<short>((8 - fx) * (8 - fy)));
  const __m128i wb = _mm_set1_epi16(static_cast<short>(fx * (8 - fy)));
  const __m128i wc = _mm_set1_epi16(static_cast<short>((8 - fx) * fy));
  const __m128i wd = _mm_set1_epi16(static_cast<short>(fx * fy));
  const __m128i r32 = _mm_set1_epi16(32);
  // Only the samples the weights use are read, as in the portable kernels.
  for (int y = 0; y < h; ++y, dst += 16, src += pitch) {
    __m128i s = _mm_mullo_epi16(chromaRow<W>(src), wa);
    if (fx) s = _mm_add_epi16(s, _mm_mullo_epi16(chromaRow<W>(src + 1), wb));
    if (fy) {
      s = _mm_add_epi16(s, _mm_mullo_epi16(chromaRow<W>(src + pitch), wc));
      if (fx) s = _mm_add_epi16(s, _mm_mullo_epi16(chromaRow<W>(src + pitch + 1), wd));
    }
    s = _mm_srli_epi16(_mm_add_epi16(s, r32), 6);
    chromaStore<W>(dst, _mm_packus_epi16(s, s));
  }
}

}  // namespace

#define VEXA_CHROMA_SSE2(W)                                                                        \
  VEXA_SSE2 void ChromaBilinear_X##W##_x64(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv, \
                                           int pitch, int mvx, int mvy, int h) {                  \
    chromaPlane<W>(du, su, pitch, mvx & 7, mvy & 7, h);                                           \
    chromaPlane<W>(dv, sv, pitch, mvx & 7, mvy & 7, h);                                           \
  }
VEXA_CHROMA_SSE2(2)
VEXA_CHROMA_SSE2(4)
VEXA_CHROMA_SSE2(8)
#undef VEXA_CHROMA_SSE2
