#include "intrapred.h"

#include <cstddef>
#include <cstring>
#include <tuple>
#include <utility>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

namespace vexa {

namespace {

inline uint8_t Avg2(int a, int b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t Avg3(int a, int b, int c) { return uint8_t((a + 2 * b + c + 2) >> 2); }

// Eight samples at once in a 64-bit word.
inline uint64_t Load8(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }
// The sum of the eight bytes (pairs in 16-bit lanes, then one product).
inline int SumBytes8(uint64_t w) {
  const uint64_t pairs = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
  return int((pairs * 0x0001000100010001ull) >> 48);
}
// Sixteen samples at once, exact: (a + b + 1) >> 1 is pavgb; (a + 2b + c +
// 2) >> 2 the rounded mean of b and the floored mean of a and c.
inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i Avg3x16(__m128i a, __m128i b, __m128i c) {
  const __m128i f = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(f, b);
}

int Fail(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}

// Directional modes 3..8 of the N x N predictors (N = 4 or 8) over the upper
// samples T[-1..2N-1] and the left samples L[-1..N-1] (T[-1] = L[-1] = upper-left);
// T[2N] and T[2N + 1] repeat T[2N - 1], so the upper edge is filtered in
// loops of 2N.
// Each mode's samples depend on one running index along a filtered edge, so
// the edge is filtered once and the rows are windows of it (or, for the
// vertical-right and horizontal-down modes, the row two or one above shifted
// along with new samples at its start).
template <int N, typename S>
void DirectionalN(int mode, const S *T, const S *L, uint8_t *out, int stride) {
  uint8_t e[4 * N];
  switch (mode) {
    case 3:  // diagonal down-left: d[x + y], the last from T[2N - 1] repeated
      for (int k = 0; k < 2 * N; ++k) e[k] = Avg3(T[k], T[k + 1], T[k + 2]);
      for (int y = 0; y < N; ++y) std::memcpy(out + y * stride, e + y, N);
      return;
    case 4:  // diagonal down-right: e[N - 1 + x - y]
      for (int k = 1; k < N; ++k) {
        e[N - 1 + k] = Avg3(T[k - 2], T[k - 1], T[k]);
        e[N - 1 - k] = Avg3(L[k - 2], L[k - 1], L[k]);
      }
      e[N - 1] = Avg3(T[0], T[-1], L[0]);
      for (int y = 0; y < N; ++y) std::memcpy(out + y * stride, e + N - 1 - y, N);
      return;
    case 5: {  // vertical-right: row y is row y - 2 moved right by one
      uint8_t *r0 = out, *r1 = out + stride;
      for (int x = 0; x < N; ++x) r0[x] = Avg2(T[x - 1], T[x]);
      r1[0] = Avg3(L[0], L[-1], T[0]);
      for (int x = 1; x < N; ++x) r1[x] = Avg3(T[x - 2], T[x - 1], T[x]);
      for (int y = 2; y < N; ++y) {
        uint8_t *r = out + y * stride;
        r[0] = Avg3(L[y - 1], L[y - 2], L[y - 3]);
        std::memcpy(e, r - 2 * stride, N);
        std::memcpy(r + 1, e, N - 1);
      }
      return;
    }
    case 6: {  // horizontal-down: row y is row y - 1 moved right by two
      uint8_t *r0 = out;
      r0[0] = Avg2(L[-1], L[0]);
      r0[1] = Avg3(L[0], L[-1], T[0]);
      for (int x = 2; x < N; ++x) r0[x] = Avg3(T[x - 1], T[x - 2], T[x - 3]);
      for (int y = 1; y < N; ++y) {
        uint8_t *r = out + y * stride;
        r[0] = Avg2(L[y - 1], L[y]);
        r[1] = Avg3(L[y - 2], L[y - 1], L[y]);
        std::memcpy(e, r - stride, N);
        std::memcpy(r + 2, e, N - 2);
      }
      return;
    }
    case 7: {  // vertical-left: even rows from pair averages, odd rows from triples
      uint8_t *a2 = e, *a3 = e + 2 * N;
      for (int i = 0; i < 2 * N; ++i) {
        a2[i] = Avg2(T[i], T[i + 1]);
        a3[i] = Avg3(T[i], T[i + 1], T[i + 2]);
      }
      for (int y = 0; y < N; ++y) std::memcpy(out + y * stride, ((y & 1) ? a3 : a2) + (y >> 1), N);
      return;
    }
    case 8: {  // horizontal-up: u[x + 2y]
      for (int z = 0; z < 2 * N - 3; ++z) {
        const int i = z >> 1;
        e[z] = (z & 1) ? Avg3(L[i], L[i + 1], L[i + 2]) : Avg2(L[i], L[i + 1]);
      }
      e[2 * N - 3] = Avg3(L[N - 2], L[N - 1], L[N - 1]);
      for (int z = 2 * N - 2; z < 3 * N - 2; ++z) e[z] = uint8_t(L[N - 1]);
      for (int y = 0; y < N; ++y) std::memcpy(out + y * stride, e + 2 * y, N);
      return;
    }
  }
}


// Chroma DC prediction of an S x S plane block, a DC per 4x4 block, into
// pred (stride 16).
template <int S>
void ChromaDc(const IntraSources &src, bool up, bool left, uint8_t *pred) {
  constexpr int kBlocks = S / 4;
  // Sums of each four upper and four left samples, taken once.
  int su[kBlocks] = {}, sl[kBlocks] = {};
  if (up)
    for (int b = 0; b < kBlocks; ++b)
      for (int i = 0; i < 4; ++i) su[b] += src.up[b * 4 + i];
  if (left)
    for (int b = 0; b < kBlocks; ++b)
      for (int i = 0; i < 4; ++i) sl[b] += src.left[b * 4 + i];
  for (int by = 0; by < kBlocks; ++by) {
    uint8_t r[S];
    for (int bx = 0; bx < kBlocks; ++bx) {
      const int u = (su[bx] + 2) >> 2, l = (sl[by] + 2) >> 2;
      // Blocks on the top row (not the first) prefer the upper samples,
      // blocks on the left column (not the first) the left ones; the
      // others use both sides when both exist.
      int dc;
      if (by == 0 && bx > 0)
        dc = up ? u : left ? l : 128;
      else if (bx == 0 && by > 0)
        dc = left ? l : up ? u : 128;
      else
        dc = up && left ? (su[bx] + sl[by] + 4) >> 3 : up ? u : left ? l : 128;
      std::memset(r + bx * 4, dc, 4);
    }
    for (int y = 0; y < 4; ++y) std::memcpy(pred + (by * 4 + y) * 16, r, S);
  }
}

// ChromaDc<8> with the four sums of four samples from two 8-byte words.
void ChromaDc8(const IntraSources &src, bool up, bool left, uint8_t *pred) {
  // Sums of samples 0..3 (low 16 bits) and 4..7 (bits 32..47).
  auto sums = [](const uint8_t *p) {
    const uint64_t w = Load8(p);
    const uint64_t pairs = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
    const uint64_t quads = pairs + (pairs >> 16);
    return std::pair<int, int>(int(quads & 0xFFFF), int((quads >> 32) & 0xFFFF));
  };
  int su0 = 0, su1 = 0, sl0 = 0, sl1 = 0;
  if (up) std::tie(su0, su1) = sums(src.up);
  if (left) std::tie(sl0, sl1) = sums(src.left);
  const int u0 = (su0 + 2) >> 2, u1 = (su1 + 2) >> 2, l0 = (sl0 + 2) >> 2, l1 = (sl1 + 2) >> 2;
  int d00, d10, d01, d11;  // d<column><row> of the 4x4 blocks
  if (up && left) {
    d00 = (su0 + sl0 + 4) >> 3;
    d11 = (su1 + sl1 + 4) >> 3;
    d10 = u1;
    d01 = l1;
  } else if (up) {
    d00 = d01 = u0;
    d10 = d11 = u1;
  } else if (left) {
    d00 = d10 = l0;
    d01 = d11 = l1;
  } else {
    d00 = d10 = d01 = d11 = 128;
  }
  uint8_t r[8];
  std::memset(r, d00, 4);
  std::memset(r + 4, d10, 4);
  for (int y = 0; y < 4; ++y) std::memcpy(pred + y * 16, r, 8);
  std::memset(r, d01, 4);
  std::memset(r + 4, d11, 4);
  for (int y = 4; y < 8; ++y) std::memcpy(pred + y * 16, r, 8);
}

}  // namespace

bool UpperRightAvailable4x4(const macroblock *mb, int x, int y, bool intra_c) {
  if (y == 0) return x < 12 ? mb->intra_avail_b != 0 : intra_c;
  if (x == 12) return false;
  // Blocks whose upper-right neighbour is decoded later.
  if ((x == 4 && y == 4) || (x == 4 && y == 12)) return false;
  return true;
}

namespace {
template <typename S>
int Dc4x4(const S *T, const S *L, bool up, bool left) {
  if (up && left) return (T[0] + T[1] + T[2] + T[3] + L[0] + L[1] + L[2] + L[3] + 4) >> 3;
  if (up) return (T[0] + T[1] + T[2] + T[3] + 2) >> 2;
  if (left) return (L[0] + L[1] + L[2] + L[3] + 2) >> 2;
  return 128;
}
// The unfiltered neighbours of the N x N block at (x, y): T[-1] the
// upper-left sample, T[0..2N-1] the upper and upper-right ones (the last upper
// sample repeated without the upper-right), L[0..N-1] the left ones; 128
// where they are missing.
template <int N>
void Neighbours(const IntraSources &src, int x, int y, bool up, bool left, bool upleft, bool upright,
                uint8_t *T, uint8_t *L) {
  const uint8_t *row = y == 0 ? src.up + x : src.cur + (y - 1) * src.pitch + x;
  if (up) {
    std::memcpy(T, row, N);
    if (upright)
      std::memcpy(T + N, row + N, N);
    else
      std::memset(T + N, T[N - 1], N);
  } else {
    std::memset(T, 128, 2 * N);
  }
  if (!left)
    std::memset(L, 128, N);
  else if (x == 0)
    std::memcpy(L, src.left + y, N);
  else
    for (int i = 0; i < N; ++i) L[i] = src.cur[(y + i) * src.pitch + x - 1];
  if (!upleft)
    T[-1] = 128;
  else if (y == 0)
    T[-1] = src.up[x - 1];
  else if (x == 0)
    T[-1] = src.left[y - 1];
  else
    T[-1] = src.cur[(y - 1) * src.pitch + x - 1];
}
}  // namespace

int IntraDc4x4(const int *T, const int *L, bool up, bool left) { return Dc4x4(T, L, up, left); }

int LumaPredictionIntra_4x4_dec(const macroblock *mb, const frameparam *fp,
                                const IntraSources &src, int x, int y, int mode, uint8_t *pred) {
  if (mode < 0 || mode > 8) return Fail("4x4_Intrapred Error: illegal prediction mode input\n");
  const bool up = y > 0 || mb->intra_avail_b;
  const bool left = x > 0 || mb->intra_avail_a;
  const bool upleft = up && left && ((x > 0 || y > 0) || mb->intra_avail_d);
  const bool intra_c = mb->avail_c && (!fp->constrained_intra_pred || IsIntraType(mb->mb_c->mb_type));
  const bool upright = up && UpperRightAvailable4x4(mb, x, y, intra_c);
  uint8_t Tb[11], Lb[5];
  uint8_t *T = Tb + 1, *L = Lb + 1;
  Neighbours<4>(src, x, y, up, left, upleft, upright, T, L);
  T[8] = T[9] = T[7];
  L[-1] = T[-1];
  uint8_t *out = pred + y * 16 + x;
  switch (mode) {
    case 0:
      for (int j = 0; j < 4; ++j) std::memcpy(out + j * 16, T, 4);
      return 0;
    case 1:
      for (int j = 0; j < 4; ++j) std::memset(out + j * 16, L[j], 4);
      return 0;
    case 2: {
      const int dc = Dc4x4(T, L, up, left);
      for (int j = 0; j < 4; ++j) std::memset(out + j * 16, dc, 4);
      return 0;
    }
    case 3:
      if (!up) return Fail("warning: Intra_4x4_Diagonal_Down_Left prediction mode not allowed at mb\n");
      break;
    case 4:
      if (!upleft) return Fail("Intra_4x4_Diagonal_Down_Right prediction mode not allowed at mb\n");
      break;
    case 5:
      if (!upleft) return Fail("warning: Intra_4x4_Vertical_Right prediction mode not allowed at mb\n");
      break;
    case 6:
      if (!upleft) return Fail("warning: Intra_4x4_Horizontal_Down prediction mode not allowed\n");
      break;
    case 7:
      if (!up) return Fail("warning: Intra_4x4_Vertical_Left prediction mode not allowed at mb\n");
      break;
    case 8:
      if (!left) return Fail("warning: Intra_4x4_Horizontal_Up prediction mode not allowed at mb\n");
      break;
  }
  DirectionalN<4>(mode, T, L, out, 16);
  return 0;
}

int LumaPredictionIntra_8x8(const macroblock *mb, const frameparam *fp, const IntraSources &src,
                            int x, int y, int mode, uint8_t *out) {
  if (mode < 0 || mode > 8) return Fail("8x8_Intrapred Error: illegal prediction mode input\n");
  const bool up = y == 8 || mb->intra_avail_b;
  const bool left = x == 8 || mb->intra_avail_a;
  bool upleft;
  if (x == 0 && y == 0)
    upleft = mb->intra_avail_d;
  else if (x == 0)
    upleft = mb->intra_avail_a;
  else if (y == 0)
    upleft = mb->intra_avail_b;
  else
    upleft = true;
  bool upright;
  if (x == 0 && y == 0)
    upright = mb->intra_avail_b;
  else if (x == 8 && y == 0)
    upright = mb->avail_c && (!fp->constrained_intra_pred || IsIntraType(mb->mb_c->mb_type));
  else
    upright = x == 0;
  // One edge, left column bottom up, then the corner and the upper row:
  // R[7 - i] = p[-1, i], R[8] = p[-1, -1], R[9 + i] = p[i, -1], with
  // R[-1] and R[25] repeating their ends, so one 3-tap pass filters both
  // sides (the ends repeat their outer sample). 128 where missing.
  alignas(16) uint8_t Rb[64];
  uint8_t *R = Rb + 8;
  {
    const uint8_t *row = y == 0 ? src.up + x : src.cur + (y - 1) * src.pitch + x;
    if (up) {
      std::memcpy(R + 9, row, 8);
      if (upright)
        std::memcpy(R + 17, row + 8, 8);
      else
        std::memset(R + 17, row[7], 8);
    } else {
      std::memset(R + 9, 128, 16);
    }
    if (!left) {
      std::memset(R, 128, 8);
    } else {
      // The left-column buffer, or the column left of the block.
      const ptrdiff_t step = x == 0 ? 1 : src.pitch;
      const uint8_t *col = x == 0 ? src.left + y : src.cur + y * src.pitch + x - 1;
      R[7] = col[0];
      R[6] = col[step];
      R[5] = col[2 * step];
      R[4] = col[3 * step];
      col += 4 * step;
      R[3] = col[0];
      R[2] = col[step];
      R[1] = col[2 * step];
      R[0] = col[3 * step];
    }
    if (!upleft)
      R[8] = 128;
    else if (y == 0)
      R[8] = src.up[x - 1];
    else if (x == 0)
      R[8] = src.left[y - 1];
    else
      R[8] = src.cur[(y - 1) * src.pitch + x - 1];
  }
  const int corner = R[8], p0 = R[9], q0 = R[7];
  // Without the corner each side's first sample repeats itself instead.
  if (!upleft) R[8] = uint8_t(p0);
  R[-1] = R[0];
  R[25] = R[24];
  Store16(R + 26, _mm_setzero_si128());  // read by the last vector of the pass, unused
  // Filtered edge F like R: F[7 - i] = L[i], F[8] = the corner, F[9 + i] =
  // T[i], F[25], F[26] = T[15].
  alignas(16) uint8_t Fb[64];
  uint8_t *F = Fb + 8;
  for (int k = 0; k < 32; k += 16) Store16(F + k, Avg3x16(Load16(R + k - 1), Load16(R + k), Load16(R + k + 1)));
  Store16(F + 32, _mm_setzero_si128());  // read by the last vectors below, unused
  if (!upleft && left) F[7] = Avg3(q0, q0, R[6]);
  if (!up) std::memset(F + 9, 128, 16);
  if (!left) std::memset(F, 128, 8);
  if (!upleft)
    F[8] = 128;
  else if (up && left)
    F[8] = Avg3(p0, corner, q0);
  else if (up)
    F[8] = uint8_t((3 * corner + p0 + 2) >> 2);
  else if (left)
    F[8] = uint8_t((3 * corner + q0 + 2) >> 2);
  else
    F[8] = uint8_t(corner);
  F[25] = F[26] = F[24];
  switch (mode) {
    case 0: {
      const uint64_t t = Load8(F + 9);
      for (int j = 0; j < 8; ++j) Store8(out + j * 8, t);
      return 0;
    }
    case 1:
      for (int j = 0; j < 8; ++j) std::memset(out + j * 8, F[7 - j], 8);
      return 0;
    case 2: {
      int dc = 0;
      if (up && left) {
        dc = (SumBytes8(Load8(F + 9)) + SumBytes8(Load8(F)) + 8) >> 4;
      } else if (up || left) {
        dc = (SumBytes8(Load8(up ? F + 9 : F)) + 4) >> 3;
      } else {
        dc = 128;
      }
      std::memset(out, dc, 64);
      return 0;
    }
    case 8: {  // horizontal-up: u[x + 2y] from the left samples
      uint8_t e[24];
      for (int z = 0; z < 13; ++z) {
        const int i = z >> 1;
        e[z] = (z & 1) ? Avg3(F[7 - i], F[6 - i], F[5 - i]) : Avg2(F[7 - i], F[6 - i]);
      }
      e[13] = Avg3(F[1], F[0], F[0]);
      std::memset(e + 14, F[0], 8);
      for (int j = 0; j < 8; ++j) std::memcpy(out + j * 8, e + 2 * j, 8);
      return 0;
    }
  }
  // The directional modes 3..7: windows of the 3-tap (A3) and 2-tap (A2)
  // averages along F. No mode is refused: missing samples read 128.
  alignas(16) uint8_t A3[32], A2[32];
  for (int k = 0; k < 32; k += 16) Store16(A3 + k, Avg3x16(Load16(F + k), Load16(F + k + 1), Load16(F + k + 2)));
  if (mode >= 5)
    for (int k = 0; k < 32; k += 16) Store16(A2 + k, _mm_avg_epu8(Load16(F + k), Load16(F + k + 1)));
  switch (mode) {
    case 3:  // diagonal down-left
      for (int j = 0; j < 8; ++j) std::memcpy(out + j * 8, A3 + 9 + j, 8);
      return 0;
    case 4:  // diagonal down-right
      for (int j = 0; j < 8; ++j) std::memcpy(out + j * 8, A3 + 7 - j, 8);
      return 0;
    case 5:  // vertical-right: row y is row y - 2 moved right by one
      std::memcpy(out, A2 + 8, 8);
      std::memcpy(out + 8, A3 + 7, 8);
      for (int j = 2; j < 8; ++j) {
        uint8_t *r = out + j * 8;
        std::memmove(r + 1, r - 16, 7);
        r[0] = A3[8 - j];
      }
      return 0;
    case 6: {  // horizontal-down: pairs of left averages, then the upper row's
      uint8_t z[24];
      for (int m = 0; m < 8; ++m) {
        z[2 * m] = A2[m];
        z[2 * m + 1] = A3[m];
      }
      std::memcpy(z + 16, A3 + 8, 8);
      for (int j = 0; j < 8; ++j) std::memcpy(out + j * 8, z + 14 - 2 * j, 8);
      return 0;
    }
    default:  // 7, vertical-left
      for (int j = 0; j < 8; ++j) std::memcpy(out + j * 8, ((j & 1) ? A3 : A2) + 9 + (j >> 1), 8);
      return 0;
  }
}

int LumaPredictionIntra_16x16_dec(const macroblock *mb, const IntraSources &src, int mode,
                                  uint8_t *pred) {
  const bool up = mb->intra_avail_b, left = mb->intra_avail_a, upleft = mb->intra_avail_d;
  auto fill = [pred](int y, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * y), v); };
  switch (mode) {
    case 0: {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src.up));
      for (int y = 0; y < 16; ++y) fill(y, t);
      return 0;
    }
    case 1: {
      // Each left sample spread over its row: bytes doubled up to 16.
      const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src.left));
      const __m128i lo = _mm_unpacklo_epi8(l, l), hi = _mm_unpackhi_epi8(l, l);
      auto row = [](__m128i pairs, int k) {
        const __m128i q = _mm_unpacklo_epi16(pairs, pairs), r = _mm_unpackhi_epi16(pairs, pairs);
        const __m128i v = k < 4 ? q : r;
        switch (k & 3) {
          case 0: return _mm_shuffle_epi32(v, 0x00);
          case 1: return _mm_shuffle_epi32(v, 0x55);
          case 2: return _mm_shuffle_epi32(v, 0xAA);
          default: return _mm_shuffle_epi32(v, 0xFF);
        }
      };
#pragma GCC unroll 8
      for (int y = 0; y < 8; ++y) {
        fill(y, row(lo, y));
        fill(y + 8, row(hi, y));
      }
      return 0;
    }
    case 2: {
      // Byte sums of 16 samples by SAD against zero.
      auto sum16 = [](const uint8_t *p) {
        const __m128i s = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
        return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
      };
      int dc;
      if (up && left)
        dc = (sum16(src.up) + sum16(src.left) + 16) >> 5;
      else if (up || left)
        dc = (sum16(up ? src.up : src.left) + 8) >> 4;
      else
        dc = 128;
      const __m128i v = _mm_set1_epi8(char(dc));
      for (int y = 0; y < 16; ++y) fill(y, v);
      return 0;
    }
    case 3: {
      if (!up || !left || !upleft) return Fail("invalid 16x16 intra pred Mode PLANE_16");
      int H = 0, V = 0;
      for (int i = 0; i < 8; ++i) {
        H += (i + 1) * (src.up[8 + i] - src.up[6 - i]);
        const int l6 = 6 - i >= 0 ? src.left[6 - i] : src.up[-1];
        V += (i + 1) * (src.left[8 + i] - l6);
      }
      const int b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
      const int a = 16 * (src.left[15] + src.up[15]);
      // Every sum fits 16-bit lanes (-11472..19648); the pack clips.
      const __m128i bb = _mm_set1_epi16(int16_t(b)), cc = _mm_set1_epi16(int16_t(c));
      __m128i lo = _mm_add_epi16(_mm_set1_epi16(int16_t(a - 7 * b - 7 * c + 16)),
                                 _mm_mullo_epi16(bb, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
      __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(bb, 3));
      for (int y = 0; y < 16; ++y) {
        fill(y, _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5)));
        lo = _mm_add_epi16(lo, cc);
        hi = _mm_add_epi16(hi, cc);
      }
      return 0;
    }
  }
  return Fail("16x16_Intrapred Error: illegal prediction mode input\n");
}

int ChromaPredictionIntra_dec(const macroblock *mb, const IntraSources &src, int size, int mode,
                              uint8_t *pred) {
  const bool up = mb->intra_avail_b, left = mb->intra_avail_a, upleft = mb->intra_avail_d;
  const bool c444 = size == 16;
  switch (mode) {
    case 0:  // DC per 4x4 block
      if (c444)
        ChromaDc<16>(src, up, left, pred);
      else
        ChromaDc8(src, up, left, pred);
      return 0;
    case 1:
      if (!left && !c444) return Fail("unexpected HOR_PRED_8 chroma intra prediction mode");
      if (c444)
        for (int y = 0; y < 16; ++y) std::memset(pred + y * 16, src.left[y], 16);
      else
        for (int y = 0; y < 8; ++y) std::memset(pred + y * 16, src.left[y], 8);
      return 0;
    case 2:
      if (!up && !c444) return Fail("unexpected VERT_PRED_8 chroma intra prediction mode");
      if (c444)
        for (int y = 0; y < 16; ++y) std::memcpy(pred + y * 16, src.up, 16);
      else
        for (int y = 0; y < 8; ++y) std::memcpy(pred + y * 16, src.up, 8);
      return 0;
    case 3: {
      if (!up || !left || !upleft)
        return Fail(c444 ? "invalid 16x16 chroma intra pred Mode PLANE_16"
                         : "unexpected PLANE_8 chroma intra prediction mode");
      const int half = size / 2;
      int H = 0, V = 0;
      for (int i = 0; i < half; ++i) {
        H += (i + 1) * (src.up[half + i] - src.up[half - 2 - i]);
        const int l = half - 2 - i >= 0 ? src.left[half - 2 - i] : src.up[-1];
        V += (i + 1) * (src.left[half + i] - l);
      }
      const int mul = c444 ? 5 : 34;
      const int b = (mul * H + 32) >> 6, c = (mul * V + 32) >> 6;
      const int a = 16 * (src.left[size - 1] + src.up[size - 1]);
      // Every sum fits 16-bit lanes (4:2:0 within -10824..19016); the pack
      // clips.
      const __m128i bb = _mm_set1_epi16(int16_t(b)), cc = _mm_set1_epi16(int16_t(c));
      __m128i lo = _mm_add_epi16(_mm_set1_epi16(int16_t(a - (half - 1) * (b + c) + 16)),
                                 _mm_mullo_epi16(bb, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
      __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(bb, 3));
      for (int y = 0; y < size; ++y) {
        const __m128i r = _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5));
        if (c444)
          _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * y), r);
        else
          _mm_storel_epi64(reinterpret_cast<__m128i *>(pred + 16 * y), r);
        lo = _mm_add_epi16(lo, cc);
        hi = _mm_add_epi16(hi, cc);
      }
      return 0;
    }
  }
  return Fail(c444 ? "16x16 Chroma Intrapred Error: illegal prediction mode input\n"
                   : "illegal chroma intra prediction mode");
}

}  // namespace vexa
