// SSE2 twins of the encoder's intra prediction kernels. Every sum stays in
// 16-bit lanes (the plane sums reach at most 19648 and at least -10038), the
// clip is a saturating pack, and the two- and three-tap edge filters of the
// 4x4 modes are computed once per block and rearranged by lane shifts.
#include <cstring>

#include "intrapred_kernels.h"
#include "simd_sse2.h"

using namespace vexa_detail;

namespace {

VEXA_SSE2 inline __m128i widen4(const uint8_t* p) { return _mm_unpacklo_epi8(load4(p), _mm_setzero_si128()); }
VEXA_SSE2 inline __m128i widen8(const uint8_t* p) { return _mm_unpacklo_epi8(load8(p), _mm_setzero_si128()); }

// Lanes of v shifted down by n (lane i gets lane i + n).
#define VEXA_DOWN(v, n) _mm_srli_si128((v), 2 * (n))

VEXA_SSE2 inline __m128i reverse16(__m128i v) {
  v = _mm_shuffle_epi32(v, 0x4E);
  v = _mm_shufflelo_epi16(v, 0x1B);
  return _mm_shufflehi_epi16(v, 0x1B);
}

// (a + 2b + c + 2) >> 2 and (a + b + 1) >> 1 on 16-bit lanes of 8-bit values.
VEXA_SSE2 inline __m128i tap3(__m128i a, __m128i b, __m128i c) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, c), _mm_add_epi16(_mm_add_epi16(b, b), _mm_set1_epi16(2))), 2);
}

// Two rows of 4 lanes each (low halves of a and b) as one register.
VEXA_SSE2 inline __m128i rows(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }

// res block of mode m = wide - prediction (rows 0-1 in p01, rows 2-3 in p23).
VEXA_SSE2 inline void storeResidual(const int16_t wide[16], int16_t* res, int m, __m128i p01, __m128i p23) {
  store16(res + 16 * m, _mm_sub_epi16(load16(wide), p01));
  store16(res + 16 * m + 8, _mm_sub_epi16(load16(wide + 8), p23));
}

}  // namespace

VEXA_SSE2 void IntraPred_Luma_16x16_DcVerHor_mmx_x64(const uint8_t* up, const uint8_t* left, uint8_t* dc,
                                                     uint8_t* ver, uint8_t* hor, const int avail[2]) {
  const __m128i z = _mm_setzero_si128();
  const __m128i u = load16(up), l = load16(left);
  const int su = static_cast<int>(hsum64(_mm_sad_epu8(u, z)));
  const int sl = static_cast<int>(hsum64(_mm_sad_epu8(l, z)));
  const int v = avail[0] && avail[1] ? (su + sl + 16) >> 5
                : avail[0]           ? (su + 8) >> 4
                : avail[1]           ? (sl + 8) >> 4
                                     : 128;
  const __m128i d = _mm_set1_epi8(static_cast<char>(v));
  for (int y = 0; y < 16; ++y) {
    store16(dc + 16 * y, d);
    store16(ver + 16 * y, u);
    store16(hor + 16 * y, _mm_set1_epi8(static_cast<char>(left[y])));
  }
}

VEXA_SSE2 void IntraPred_Luma_16x16_Plane_mmx_x64(const uint8_t* up, const uint8_t* left, uint8_t* plane) {
  // The left column with the corner in front, so both slopes read alike.
  uint8_t col[17];
  col[0] = up[-1];
  std::memcpy(col + 1, left, 16);
  const __m128i w = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  const __m128i dh = _mm_sub_epi16(widen8(up + 8), reverse16(widen8(up - 1)));
  const __m128i dv = _mm_sub_epi16(widen8(col + 9), reverse16(widen8(col)));
  const int H = static_cast<int>(hsum32(_mm_madd_epi16(dh, w)));
  const int V = static_cast<int>(hsum32(_mm_madd_epi16(dv, w)));
  const int a = 16 * (left[15] + up[15]);
  const int b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
  const __m128i bb = _mm_set1_epi16(static_cast<int16_t>(b));
  const __m128i start = _mm_set1_epi16(static_cast<int16_t>(a - 7 * b - 7 * c + 16));
  __m128i lo = _mm_add_epi16(start, _mm_mullo_epi16(bb, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
  __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(bb, 3));
  const __m128i cc = _mm_set1_epi16(static_cast<int16_t>(c));
  for (int y = 0; y < 16; ++y) {
    store16(plane + 16 * y, _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5)));
    lo = _mm_add_epi16(lo, cc);
    hi = _mm_add_epi16(hi, cc);
  }
}

VEXA_SSE2 void PredData_Block_Up_Intra_4x4_mmx_x64(const uint8_t* lineUp, const uint8_t* mbUp, int16_t nb[kNbSize],
                                                   int upAvail, int upRightAvail, int blockRow) {
  const uint8_t* row = blockRow > 0 ? mbUp : lineUp;
  __m128i u;
  if (!upAvail) {
    u = _mm_set1_epi16(128);
  } else if (upRightAvail) {
    u = widen8(row);
  } else {
    // u4..u7 repeat u3.
    const __m128i v = widen4(row);
    u = _mm_unpacklo_epi64(v, _mm_shufflelo_epi16(v, 0xFF));
  }
  store16(nb + kNbUp, u);
}

VEXA_SSE2 void PredData_Block_Left_Intra_4x4_mmx_x64(const uint8_t* left, int leftStep, int16_t nb[kNbSize],
                                                     const uint8_t* upRow, int leftAvail) {
  const __m128i l = leftAvail ? _mm_setr_epi16(left[0], left[leftStep], left[2 * leftStep], left[3 * leftStep], 0, 0, 0, 0)
                              : _mm_set1_epi16(128);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(nb + kNbLeft), l);
  nb[kNbCorner] = static_cast<int16_t>(leftAvail && upRow ? upRow[-1] : 128);
}

VEXA_SSE2 void IntraPred_Luma_4x4_Dc_mmx_x64(const uint8_t* src, int pitch, int16_t res[9 * 16], int16_t wide[16],
                                             const int16_t nb[kNbSize], int upAvail, int leftAvail) {
  const __m128i w01 = rows(widen4(src), widen4(src + pitch));
  const __m128i w23 = rows(widen4(src + 2 * pitch), widen4(src + 3 * pitch));
  store16(wide, w01);
  store16(wide + 8, w23);
  // Lanes 0..3 of each: the four upper and the four left samples.
  const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nb + kNbUp));
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nb + kNbLeft));
  const int su = static_cast<int>(hsum32(widenSum16(u)));
  const int sl = static_cast<int>(hsum32(widenSum16(l)));
  const int dc = upAvail && leftAvail ? (su + sl + 4) >> 3
                 : upAvail            ? (su + 2) >> 2
                 : leftAvail          ? (sl + 2) >> 2
                                      : 128;
  const __m128i p = _mm_set1_epi16(static_cast<int16_t>(dc));
  storeResidual(wide, res, 2, p, p);
}

VEXA_SSE2 void IntraPred_Luma_4x4_Vert_mmx_x64(const int16_t wide[16], int16_t res[9 * 16], const int16_t nb[kNbSize]) {
  const __m128i u = load16(nb + kNbUp);
  const int16_t u7 = nb[kNbUp + 7];
  // u shifted by one and two lanes, the missing samples past u7 repeat it.
  const __m128i u1 = _mm_insert_epi16(VEXA_DOWN(u, 1), u7, 7);
  const __m128i u2 = _mm_insert_epi16(VEXA_DOWN(u1, 1), u7, 7);
  const __m128i f3 = tap3(u, u1, u2);          // lane k: (u[k] + 2u[k+1] + u[k+2] + 2) >> 2
  const __m128i f2 = _mm_avg_epu16(u, u1);     // lane k: (u[k] + u[k+1] + 1) >> 1
  storeResidual(wide, res, 0, rows(u, u), rows(u, u));
  storeResidual(wide, res, 3, rows(f3, VEXA_DOWN(f3, 1)), rows(VEXA_DOWN(f3, 2), VEXA_DOWN(f3, 3)));
  storeResidual(wide, res, 7, rows(f2, f3), rows(VEXA_DOWN(f2, 1), VEXA_DOWN(f3, 1)));
}

VEXA_SSE2 void IntraPred_Luma_4x4_Hor_mmx_x64(const int16_t wide[16], int16_t res[9 * 16], const int16_t nb[kNbSize]) {
  const __m128i l4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nb + kNbLeft));
  // l0..l3, then l3 repeated.
  const __m128i l = _mm_unpacklo_epi64(l4, _mm_shufflelo_epi16(l4, 0xFF));
  const __m128i l3 = _mm_shufflelo_epi16(l4, 0xFF);
  const __m128i l1 = _mm_or_si128(VEXA_DOWN(l, 1), _mm_slli_si128(l3, 14));
  const __m128i l2 = _mm_or_si128(VEXA_DOWN(l1, 1), _mm_slli_si128(l3, 14));
  const __m128i f2 = _mm_avg_epu16(l, l1), f3 = tap3(l, l1, l2);
  // Horizontal-up in zig-zag order z = x + 2y: f2(0), f3(0), f2(1), f3(1), ...
  const __m128i zlo = _mm_unpacklo_epi16(f2, f3), zhi = _mm_unpackhi_epi16(f2, f3);
  const __m128i row3 = _mm_or_si128(_mm_srli_si128(zlo, 12), _mm_slli_si128(zhi, 4));
  storeResidual(wide, res, 8, rows(zlo, VEXA_DOWN(zlo, 2)), rows(VEXA_DOWN(zlo, 4), row3));
  const __m128i pairs = _mm_unpacklo_epi16(l4, l4);
  storeResidual(wide, res, 1, _mm_unpacklo_epi32(pairs, pairs), _mm_unpackhi_epi32(pairs, pairs));
}

VEXA_SSE2 void IntraPred_Luma_4x4_Hor_Vert_mmx_x64(const int16_t wide[16], int16_t res[9 * 16],
                                                   const int16_t nb[kNbSize]) {
  // Edge E[-4..4] = l3, l2, l1, l0, corner, u0..u3: p0 holds E[-4..3], p1
  // E[-3..4], p2 E[-2..4] (lane 7 unused).
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nb + kNbLeft));
  const __m128i lrev = _mm_shufflelo_epi16(l, 0x1B);  // l3, l2, l1, l0
  const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nb + kNbCorner));  // corner, u0..u6
  const __m128i p0 = _mm_unpacklo_epi64(lrev, cu);
  const __m128i p1 = _mm_insert_epi16(VEXA_DOWN(p0, 1), nb[kNbUp + 3], 7);
  const __m128i p2 = VEXA_DOWN(p1, 1);
  const __m128i f3 = tap3(p0, p1, p2);      // lane i: f3(i - 3), i = 0..6
  const __m128i f2 = _mm_avg_epu16(p0, p1); // lane i: f2(i - 4)
  // Diagonal down-right: row y = f3(-y .. 3 - y).
  storeResidual(wide, res, 4, rows(VEXA_DOWN(f3, 3), VEXA_DOWN(f3, 2)), rows(VEXA_DOWN(f3, 1), f3));
  // Vertical-right.
  const __m128i vr2 = _mm_insert_epi16(VEXA_DOWN(f2, 3), _mm_extract_epi16(f3, 2), 0);
  const __m128i vr3 = _mm_insert_epi16(VEXA_DOWN(f3, 2), _mm_extract_epi16(f3, 1), 0);
  storeResidual(wide, res, 5, rows(VEXA_DOWN(f2, 4), VEXA_DOWN(f3, 3)), rows(vr2, vr3));
  // Horizontal-down: pairs (f2(i - 4), f3(i - 3)).
  const __m128i z = _mm_unpacklo_epi16(f2, f3);
  const __m128i hd0 = _mm_insert_epi16(VEXA_DOWN(f3, 2), _mm_extract_epi16(f2, 3), 0);
  storeResidual(wide, res, 6, rows(hd0, VEXA_DOWN(z, 4)), rows(VEXA_DOWN(z, 2), z));
}
