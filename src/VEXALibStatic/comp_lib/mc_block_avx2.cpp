// AVX2 twins of the block prediction kernels: every quarter-sample luma
// position for a whole 16- or 8-wide block in one call (4-wide blocks go to
// the SSE2 twins), and 4:2:0 chroma of both planes at once with any
// destination stride. Built with -mavx2; the dispatch reaches them only on
// processors with AVX2. The arithmetic is that of the portable kernels:
// six-tap sums exact in 16-bit lanes, the centre's vertical sum in 32-bit
// lanes, saturating packs as the clip, pavgb as the rounded average; loads
// reach exactly the samples the portable kernels read.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mc.h"

namespace {

// ---- lane helpers over 16 lanes (__m256i) and 8 lanes (__m128i) --------------

inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m256i mul(__m256i a, short k) { return _mm256_mullo_epi16(a, _mm256_set1_epi16(k)); }
inline __m128i mul(__m128i a, short k) { return _mm_mullo_epi16(a, _mm_set1_epi16(k)); }

// a - 5 b + 20 c + 20 d - 5 e + f: within -2550..10710 for samples.
template <typename T>
inline T six(T a, T b, T c, T d, T e, T f) {
  return add(sub(add(a, f), mul(add(b, e), 5)), mul(add(c, d), 20));
}

// Samples of a row: W of them widened, and the same as bytes.
template <int W>
struct Row;
template <>
struct Row<16> {
  using T = __m256i;
  static T wide(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static __m128i bytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // (s + 16) >> 5 clipped, in sample order.
  static __m128i round5(T s) {
    // pmulhrsw by 1024 is ((s >> 4) + 1) >> 1, the same floor.
    const T r = _mm256_mulhrs_epi16(s, _mm256_set1_epi16(1024));
    return _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  }
  // Vertical six taps of 16-bit sums r0..r5, (j1 + 512) >> 10 clipped.
  static __m128i centre(T r0, T r1, T r2, T r3, T r4, T r5) {
    const __m256i w01 = _mm256_set1_epi32(int(0xFFFB0001u)), w23 = _mm256_set1_epi16(20), w45 = _mm256_set1_epi32(0x0001FFFB);
    auto half = [&](bool hi) {
      auto pair = [hi](T a, T b) { return hi ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b); };
      __m256i s = _mm256_madd_epi16(pair(r0, r1), w01);
      s = _mm256_add_epi32(s, _mm256_madd_epi16(pair(r2, r3), w23));
      s = _mm256_add_epi32(s, _mm256_madd_epi16(pair(r4, r5), w45));
      return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(512)), 10);
    };
    const __m256i p = _mm256_packs_epi32(half(false), half(true));  // in sample order per lane half
    return _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
  }
};
template <>
struct Row<8> {
  using T = __m128i;
  static T wide(const uint8_t* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
  static __m128i bytes(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
  static __m128i round5(T s) {
    const T r = _mm_mulhrs_epi16(s, _mm_set1_epi16(1024));
    return _mm_packus_epi16(r, r);
  }
  static __m128i centre(T r0, T r1, T r2, T r3, T r4, T r5) {
    const __m128i w01 = _mm_set1_epi32(int(0xFFFB0001u)), w23 = _mm_set1_epi16(20), w45 = _mm_set1_epi32(0x0001FFFB);
    auto half = [&](bool hi) {
      auto pair = [hi](T a, T b) { return hi ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
      __m128i s = _mm_madd_epi16(pair(r0, r1), w01);
      s = _mm_add_epi32(s, _mm_madd_epi16(pair(r2, r3), w23));
      s = _mm_add_epi32(s, _mm_madd_epi16(pair(r4, r5), w45));
      return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(512)), 10);
    };
    const __m128i p = _mm_packs_epi32(half(false), half(true));
    return _mm_packus_epi16(p, p);
  }
};

// Unrounded horizontal six-tap sums of row p (b1 of H.264).
template <int W>
inline typename Row<W>::T hsum(const uint8_t* p) {
  using R = Row<W>;
  return six(R::wide(p - 2), R::wide(p - 1), R::wide(p), R::wide(p + 1), R::wide(p + 2), R::wide(p + 3));
}
// 16 wide: columns 0-7 from the 16 samples at p - 2 (low half), 8-15 from
// those at p + 3 (high half, indexes 3 further), so exactly p - 2 .. p + 18
// are read. Each tap pair of neighbours gets its weights from pmaddubsw:
// (1, -5), (20, 20), (-5, 1); every partial sum stays within 16 bits.
template <>
inline __m256i hsum<16>(const uint8_t* p) {
  const __m256i s = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 3),
                                        reinterpret_cast<const __m128i*>(p - 2));
  const __m256i k0 = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  //
                                      3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11);
  const __m256i k2 = _mm256_add_epi8(k0, _mm256_set1_epi8(2)), k4 = _mm256_add_epi8(k0, _mm256_set1_epi8(4));
  const __m256i w0 = _mm256_set1_epi16(short(0xFB01)), w2 = _mm256_set1_epi8(20), w4 = _mm256_set1_epi16(0x01FB);
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(s, k0), w0),
                                           _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, k2), w2)),
                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(s, k4), w4));
}

// ---- luma positions ---------------------------------------------------------------

// b (horizontal half sample), averaged with the full sample at column x + avg
// when avg >= 0.
template <int W>
void horizontal(uint8_t* dst, const uint8_t* src, int ds, int ss, int h, int avg) {
  using R = Row<W>;
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    __m128i v = R::round5(hsum<W>(src));
    if (avg >= 0) v = _mm_avg_epu8(v, R::bytes(src + avg));
    R::store(dst, v);
  }
}

// Windows of six rows (y - 2 .. y + 3) that slide down by one row.
template <typename T>
inline T six(const T* r) {
  return six(r[0], r[1], r[2], r[3], r[4], r[5]);
}
template <typename T>
inline void slide(T* r) {
  r[0] = r[1];
  r[1] = r[2];
  r[2] = r[3];
  r[3] = r[4];
  r[4] = r[5];
}
// Rows y - 2 .. y + 2 of column s, widened.
template <int W>
inline void window(typename Row<W>::T* r, const uint8_t* s, int ss) {
  r[0] = Row<W>::wide(s - 2 * ss);
  r[1] = Row<W>::wide(s - ss);
  r[2] = Row<W>::wide(s);
  r[3] = Row<W>::wide(s + ss);
  r[4] = Row<W>::wide(s + 2 * ss);
}

// What h is averaged with: nothing, the full sample of row y + avg, or b of
// row y + bRow.
enum class With { kNone, kFull, kB };

// h (vertical half sample) of column x + col, averaged as With says. Four
// rows a step (block heights are multiples of 4), so the window slides once
// per four rows.
template <int W, With A>
void vertical(uint8_t* dst, const uint8_t* src, int ds, int ss, int h, int col, int avg, int bRow) {
  using R = Row<W>;
  typename R::T r[9];
  const uint8_t* s = src + col;
  window<W>(r, s, ss);
  for (int y = 0; y < h; y += 4) {
    r[5] = R::wide(s + 3 * ss);
    r[6] = R::wide(s + 4 * ss);
    r[7] = R::wide(s + 5 * ss);
    r[8] = R::wide(s + 6 * ss);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i, dst += ds, s += ss) {
      __m128i v = R::round5(six(r + i));
      if (A == With::kB)
        v = _mm_avg_epu8(v, R::round5(hsum<W>(s - col + bRow * ss)));
      else if (A == With::kFull)
        v = _mm_avg_epu8(v, R::bytes(s - col + avg * ss));
      R::store(dst, v);
    }
    r[0] = r[4];
    r[1] = r[5];
    r[2] = r[6];
    r[3] = r[7];
    r[4] = r[8];
  }
}

// j (centre), averaged with h of column x + hCol (hCol >= 0) or b of row
// y + bRow (bRow >= 0).
template <int W>
void centre(uint8_t* dst, const uint8_t* src, int ds, int ss, int h, int hCol, int bRow) {
  using R = Row<W>;
  typename R::T b[6], v[6] = {};
  b[0] = hsum<W>(src - 2 * ss);
  b[1] = hsum<W>(src - ss);
  b[2] = hsum<W>(src);
  b[3] = hsum<W>(src + ss);
  b[4] = hsum<W>(src + 2 * ss);
  const uint8_t* s = src + (hCol > 0 ? hCol : 0);
  if (hCol >= 0) window<W>(v, s, ss);
  for (int y = 0; y < h; ++y, dst += ds, src += ss, s += ss) {
    b[5] = hsum<W>(src + 3 * ss);
    __m128i j = R::centre(b[0], b[1], b[2], b[3], b[4], b[5]);
    if (hCol >= 0) {
      v[5] = R::wide(s + 3 * ss);
      j = _mm_avg_epu8(j, R::round5(six(v)));
      slide(v);
    } else if (bRow >= 0) {
      j = _mm_avg_epu8(j, R::round5(b[2 + bRow]));
    }
    R::store(dst, j);
    slide(b);
  }
}

// Four rows a step (heights are multiples of 4).
template <int W>
void copy(uint8_t* dst, const uint8_t* src, int ds, int ss, int h) {
  for (int y = 0; y < h; y += 4, dst += 4 * ds, src += 4 * ss) {
    const __m128i a = Row<W>::bytes(src), b = Row<W>::bytes(src + ss);
    const __m128i c = Row<W>::bytes(src + 2 * ss), d = Row<W>::bytes(src + 3 * ss);
    Row<W>::store(dst, a);
    Row<W>::store(dst + ds, b);
    Row<W>::store(dst + 2 * ds, c);
    Row<W>::store(dst + 3 * ds, d);
  }
}

template <int W>
inline __attribute__((always_inline)) void luma(uint8_t* dst, const uint8_t* src, int ds, int ss, int dx, int dy,
                                                int h) {
  switch (4 * dy + dx) {
    case 0: copy<W>(dst, src, ds, ss, h); break;
    case 1: horizontal<W>(dst, src, ds, ss, h, 0); break;
    case 2: horizontal<W>(dst, src, ds, ss, h, -1); break;
    case 3: horizontal<W>(dst, src, ds, ss, h, 1); break;
    case 4: vertical<W, With::kFull>(dst, src, ds, ss, h, 0, 0, -1); break;
    case 8: vertical<W, With::kNone>(dst, src, ds, ss, h, 0, -1, -1); break;
    case 12: vertical<W, With::kFull>(dst, src, ds, ss, h, 0, 1, -1); break;
    // The diagonals: b of row y (dy 1) or y + 1 (dy 3) with h of column x
    // (dx 1) or x + 1 (dx 3).
    case 5: vertical<W, With::kB>(dst, src, ds, ss, h, 0, -1, 0); break;
    case 7: vertical<W, With::kB>(dst, src, ds, ss, h, 1, -1, 0); break;
    case 13: vertical<W, With::kB>(dst, src, ds, ss, h, 0, -1, 1); break;
    case 15: vertical<W, With::kB>(dst, src, ds, ss, h, 1, -1, 1); break;
    case 10: centre<W>(dst, src, ds, ss, h, -1, -1); break;
    case 9: centre<W>(dst, src, ds, ss, h, 0, -1); break;
    case 11: centre<W>(dst, src, ds, ss, h, 1, -1); break;
    case 6: centre<W>(dst, src, ds, ss, h, -1, 0); break;
    case 14: centre<W>(dst, src, ds, ss, h, -1, 1); break;
    default: break;
  }
}

// ---- 4:2:0 chroma -----------------------------------------------------------------

// Both planes of an 8-wide block: U in the low, V in the high 128-bit lane;
// each row pairs s[x] with s[x + 1] for pmaddubsw (weights up to 64 and sums
// up to 16320 stay exact).
void chroma8(uint8_t* du, uint8_t* dv, int ds, const uint8_t* su, const uint8_t* sv, int pitch, int fx, int fy,
             int h) {
  auto pairs = [](const uint8_t* u, const uint8_t* v) {
    const __m256i a = _mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    const __m256i b = _mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 1)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 1)));
    return _mm256_unpacklo_epi8(a, b);
  };
  const __m256i top = _mm256_set1_epi16(short(((fx * (8 - fy)) << 8) | ((8 - fx) * (8 - fy))));
  const __m256i bot = _mm256_set1_epi16(short(((fx * fy) << 8) | ((8 - fx) * fy)));
  const __m256i r512 = _mm256_set1_epi16(512);
  auto out = [&](__m256i s, uint8_t* u, uint8_t* v) {
    // pmulhrsw by 512 is ((s >> 5) + 1) >> 1 = (s + 32) >> 6 (s >= 0).
    const __m256i r = _mm256_mulhrs_epi16(s, r512);
    const __m256i p = _mm256_packus_epi16(r, r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(p, 1));
  };
  // Only the samples the weights use are read, as in the portable kernels.
  if (!fx) {
    auto row = [](const uint8_t* u, const uint8_t* v) {
      return _mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    };
    if (!fy) {
      for (int y = 0; y < h; ++y, du += ds, dv += ds, su += pitch, sv += pitch) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(du), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(su)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dv), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sv)));
      }
      return;
    }
    // Vertical only: row y paired with row y + 1, one pmaddubsw a row.
    const __m256i wv = _mm256_set1_epi16(short(((8 * fy) << 8) | (8 * (8 - fy))));
    __m256i cur = row(su, sv);
    for (int y = 0; y < h; ++y, du += ds, dv += ds) {
      su += pitch;
      sv += pitch;
      const __m256i next = row(su, sv);
      out(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(cur, next), wv), du, dv);
      cur = next;
    }
    return;
  }
  __m256i cur = pairs(su, sv);
  if (!fy) {
    for (int y = 0; y < h; ++y, du += ds, dv += ds) {
      out(_mm256_maddubs_epi16(cur, top), du, dv);
      su += pitch;
      sv += pitch;
      if (y + 1 < h) cur = pairs(su, sv);
    }
    return;
  }
  for (int y = 0; y < h; ++y, du += ds, dv += ds) {
    su += pitch;
    sv += pitch;
    const __m256i next = pairs(su, sv);
    out(_mm256_add_epi16(_mm256_maddubs_epi16(cur, top), _mm256_maddubs_epi16(next, bot)), du, dv);
    cur = next;
  }
}

// 4- and 2-wide blocks: U pairs in the low, V pairs in the high 64 bits.
template <int W>
void chromaSmall(uint8_t* du, uint8_t* dv, int ds, const uint8_t* su, const uint8_t* sv, int pitch, int fx,
                 int fy, int h) {
  auto ld = [](const uint8_t* p) {
    int v = 0;
    std::memcpy(&v, p, W);
    return _mm_cvtsi32_si128(v);
  };
  const __m128i top = _mm_set1_epi16(short(((fx * (8 - fy)) << 8) | ((8 - fx) * (8 - fy))));
  const __m128i bot = _mm_set1_epi16(short(((fx * fy) << 8) | ((8 - fx) * fy)));
  for (int y = 0; y < h; ++y, du += ds, dv += ds, su += pitch, sv += pitch) {
    const __m128i pu = _mm_unpacklo_epi8(ld(su), ld(su + 1)), pv = _mm_unpacklo_epi8(ld(sv), ld(sv + 1));
    __m128i s = _mm_maddubs_epi16(_mm_unpacklo_epi64(pu, pv), top);
    if (fy) {
      const __m128i nu = _mm_unpacklo_epi8(ld(su + pitch), ld(su + pitch + 1));
      const __m128i nv = _mm_unpacklo_epi8(ld(sv + pitch), ld(sv + pitch + 1));
      s = _mm_add_epi16(s, _mm_maddubs_epi16(_mm_unpacklo_epi64(nu, nv), bot));
    }
    const __m128i r = _mm_mulhrs_epi16(s, _mm_set1_epi16(512));
    const __m128i p = _mm_packus_epi16(r, r);
    const int u = _mm_cvtsi128_si32(p), v = _mm_cvtsi128_si32(_mm_srli_si128(p, 4));
    std::memcpy(du, &u, W);
    std::memcpy(dv, &v, W);
  }
}

}  // namespace

namespace {
// One entry per position (the switch above folded away), for the block
// widths the kernels take whole.
template <int W, int P>
void lumaAt(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int, int h) {
  luma<W>(dst, src, ds, ss, P & 3, P >> 2, h);
}
template <int W, size_t... P>
constexpr std::array<LumaMcFn, 16> lumaTable(std::index_sequence<P...>) {
  return {lumaAt<W, int(P)>...};
}
}  // namespace

const std::array<LumaMcFn, 16> kLumaMc16_avx2 = lumaTable<16>(std::make_index_sequence<16>());
const std::array<LumaMcFn, 16> kLumaMc8_avx2 = lumaTable<8>(std::make_index_sequence<16>());

void LumaMc_avx2(uint8_t* dst, const uint8_t* src, int ds, int ss, int dx, int dy, int w, int h) {
  if (w == 16 && !(h & 3))
    luma<16>(dst, src, ds, ss, dx, dy, h);
  else if (w == 8 && !(h & 3))
    luma<8>(dst, src, ds, ss, dx, dy, h);
  else
    luma_mc_table[3][4 * dy + dx](dst, src, ds, ss, dx, dy, w, h);
}

void ChromaMc420_avx2(uint8_t* du, uint8_t* dv, int ds, const uint8_t* su, const uint8_t* sv, int pitch, int fx,
                      int fy, int w, int h) {
  if (w == 8)
    chroma8(du, dv, ds, su, sv, pitch, fx, fy, h);
  else if (w == 4)
    chromaSmall<4>(du, dv, ds, su, sv, pitch, fx, fy, h);
  else
    chromaSmall<2>(du, dv, ds, su, sv, pitch, fx, fy, h);
}
