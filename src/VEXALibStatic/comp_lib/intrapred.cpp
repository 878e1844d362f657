#include "intrapred.h"

#include <cstring>
#include <type_traits>

namespace vexa {

namespace {

inline uint8_t Avg2(int a, int b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t Avg3(int a, int b, int c) { return uint8_t((a + 2 * b + c + 2) >> 2); }
inline uint8_t Clip1(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

int Fail(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}

// Directional modes 3..8 of the N x N predictors (N = 4 or 8) over the upper
// samples T[-1..2N-1] and the left samples L[-1..N-1] (T[-1] = L[-1] = upper-left).
void Directional(int n, int mode, const int *T, const int *L, uint8_t *out, int stride) {
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      uint8_t v = 0;
      switch (mode) {
        case 3:  // diagonal down-left
          v = (x == n - 1 && y == n - 1) ? Avg3(T[2 * n - 2], T[2 * n - 1], T[2 * n - 1])
                                         : Avg3(T[x + y], T[x + y + 1], T[x + y + 2]);
          break;
        case 4:  // diagonal down-right
          if (x > y)
            v = Avg3(T[x - y - 2], T[x - y - 1], T[x - y]);
          else if (x < y)
            v = Avg3(L[y - x - 2], L[y - x - 1], L[y - x]);
          else
            v = Avg3(T[0], T[-1], L[0]);
          break;
        case 5: {  // vertical-right
          int z = 2 * x - y;
          if (z >= 0 && !(z & 1))
            v = Avg2(T[x - (y >> 1) - 1], T[x - (y >> 1)]);
          else if (z >= 0)
            v = Avg3(T[x - (y >> 1) - 2], T[x - (y >> 1) - 1], T[x - (y >> 1)]);
          else if (z == -1)
            v = Avg3(L[0], L[-1], T[0]);
          else
            v = Avg3(L[y - 2 * x - 1], L[y - 2 * x - 2], L[y - 2 * x - 3]);
          break;
        }
        case 6: {  // horizontal-down
          int z = 2 * y - x;
          if (z >= 0 && !(z & 1))
            v = Avg2(L[y - (x >> 1) - 1], L[y - (x >> 1)]);
          else if (z >= 0)
            v = Avg3(L[y - (x >> 1) - 2], L[y - (x >> 1) - 1], L[y - (x >> 1)]);
          else if (z == -1)
            v = Avg3(L[0], L[-1], T[0]);
          else
            v = Avg3(T[x - 2 * y - 1], T[x - 2 * y - 2], T[x - 2 * y - 3]);
          break;
        }
        case 7:  // vertical-left
          if (!(y & 1))
            v = Avg2(T[x + (y >> 1)], T[x + (y >> 1) + 1]);
          else
            v = Avg3(T[x + (y >> 1)], T[x + (y >> 1) + 1], T[x + (y >> 1) + 2]);
          break;
        case 8: {  // horizontal-up
          int z = x + 2 * y;
          if (z < 2 * n - 3 && !(z & 1))
            v = Avg2(L[y + (x >> 1)], L[y + (x >> 1) + 1]);
          else if (z < 2 * n - 3)
            v = Avg3(L[y + (x >> 1)], L[y + (x >> 1) + 1], L[y + (x >> 1) + 2]);
          else if (z == 2 * n - 3)
            v = Avg3(L[n - 2], L[n - 1], L[n - 1]);
          else
            v = uint8_t(L[n - 1]);
          break;
        }
      }
      out[y * stride + x] = v;
    }
}

}  // namespace

bool UpperRightAvailable4x4(const macroblock *mb, int x, int y, bool intra_c) {
  if (y == 0) return x < 12 ? mb->intra_avail_b != 0 : intra_c;
  if (x == 12) return false;
  // Blocks whose upper-right neighbour is decoded later.
  if ((x == 4 && y == 4) || (x == 4 && y == 12)) return false;
  return true;
}

int IntraDc4x4(const int *T, const int *L, bool up, bool left) {
  if (up && left) return (T[0] + T[1] + T[2] + T[3] + L[0] + L[1] + L[2] + L[3] + 4) >> 3;
  if (up) return (T[0] + T[1] + T[2] + T[3] + 2) >> 2;
  if (left) return (L[0] + L[1] + L[2] + L[3] + 2) >> 2;
  return 128;
}

int LumaPredictionIntra_4x4_dec(const macroblock *mb, const frameparam *fp,
                                const IntraSources &src, int x, int y, int mode, uint8_t *pred) {
  if (mode < 0 || mode > 8) return Fail("4x4_Intrapred Error: illegal prediction mode input\n");
  const bool up = y > 0 || mb->intra_avail_b;
  const bool left = x > 0 || mb->intra_avail_a;
  const bool upleft = up && left && ((x > 0 || y > 0) || mb->intra_avail_d);
  const bool intra_c = mb->avail_c && (!fp->constrained_intra_pred || IsIntraType(mb->mb_c->mb_type));
  const bool upright = up && UpperRightAvailable4x4(mb, x, y, intra_c);
  int Tb[9], Lb[5];
  int *T = Tb + 1, *L = Lb + 1;
  const uint8_t *row = y == 0 ? src.up + x : src.cur + (y - 1) * src.pitch + x;
  for (int i = 0; i < 4; ++i) T[i] = up ? row[i] : 128;
  for (int i = 4; i < 8; ++i) T[i] = upright ? row[i] : T[3];
  for (int i = 0; i < 4; ++i)
    L[i] = !left ? 128 : x == 0 ? src.left[y + i] : src.cur[(y + i) * src.pitch + x - 1];
  if (upleft) {
    if (y == 0)
      T[-1] = src.up[x - 1];
    else if (x == 0)
      T[-1] = src.left[y - 1];
    else
      T[-1] = src.cur[(y - 1) * src.pitch + x - 1];
  } else {
    T[-1] = 128;
  }
  L[-1] = T[-1];
  uint8_t *out = pred + y * 16 + x;
  switch (mode) {
    case 0:
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out[j * 16 + i] = uint8_t(T[i]);
      return 0;
    case 1:
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out[j * 16 + i] = uint8_t(L[j]);
      return 0;
    case 2: {
      const int dc = IntraDc4x4(T, L, up, left);
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out[j * 16 + i] = uint8_t(dc);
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
  Directional(4, mode, T, L, out, 16);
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
  // Unfiltered samples: p[-1..15, -1] and p[-1, 0..7].
  int P[16], Q[8], corner = 128;
  const uint8_t *row = y == 0 ? src.up + x : src.cur + (y - 1) * src.pitch + x;
  for (int i = 0; i < 8; ++i) P[i] = up ? row[i] : 128;
  for (int i = 8; i < 16; ++i) P[i] = (up && upright) ? row[i] : P[7];
  for (int i = 0; i < 8; ++i)
    Q[i] = !left ? 128 : x == 0 ? src.left[y + i] : src.cur[(y + i) * src.pitch + x - 1];
  if (upleft) {
    if (y == 0)
      corner = src.up[x - 1];
    else if (x == 0)
      corner = src.left[y - 1];
    else
      corner = src.cur[(y - 1) * src.pitch + x - 1];
  }
  // Reference sample filtering.
  int Tb[17], Lb[9];
  int *T = Tb + 1, *L = Lb + 1;
  if (up) {
    T[0] = upleft ? Avg3(corner, P[0], P[1]) : (3 * P[0] + P[1] + 2) >> 2;
    for (int i = 1; i < 15; ++i) T[i] = Avg3(P[i - 1], P[i], P[i + 1]);
    T[15] = (P[14] + 3 * P[15] + 2) >> 2;
  } else {
    for (int i = 0; i < 16; ++i) T[i] = 128;
  }
  if (upleft) {
    if (up && left)
      T[-1] = Avg3(P[0], corner, Q[0]);
    else if (up)
      T[-1] = (3 * corner + P[0] + 2) >> 2;
    else if (left)
      T[-1] = (3 * corner + Q[0] + 2) >> 2;
    else
      T[-1] = corner;
  } else {
    T[-1] = 128;
  }
  if (left) {
    L[0] = upleft ? Avg3(corner, Q[0], Q[1]) : (3 * Q[0] + Q[1] + 2) >> 2;
    for (int i = 1; i < 7; ++i) L[i] = Avg3(Q[i - 1], Q[i], Q[i + 1]);
    L[7] = (Q[6] + 3 * Q[7] + 2) >> 2;
  } else {
    for (int i = 0; i < 8; ++i) L[i] = 128;
  }
  L[-1] = T[-1];
  switch (mode) {
    case 0:
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) out[j * 8 + i] = uint8_t(T[i]);
      return 0;
    case 1:
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) out[j * 8 + i] = uint8_t(L[j]);
      return 0;
    case 2: {
      int dc = 0;
      if (up && left) {
        for (int i = 0; i < 8; ++i) dc += T[i] + L[i];
        dc = (dc + 8) >> 4;
      } else if (up || left) {
        for (int i = 0; i < 8; ++i) dc += up ? T[i] : L[i];
        dc = (dc + 4) >> 3;
      } else {
        dc = 128;
      }
      for (int j = 0; j < 64; ++j) out[j] = uint8_t(dc);
      return 0;
    }
  }
  // No mode is refused: missing samples read 128.
  Directional(8, mode, T, L, out, 8);
  return 0;
}

int LumaPredictionIntra_16x16_dec(const macroblock *mb, const IntraSources &src, int mode,
                                  uint8_t *pred) {
  const bool up = mb->intra_avail_b, left = mb->intra_avail_a, upleft = mb->intra_avail_d;
  switch (mode) {
    case 0:
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pred[y * 16 + x] = src.up[x];
      return 0;
    case 1:
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pred[y * 16 + x] = src.left[y];
      return 0;
    case 2: {
      int s = 0, dc;
      if (up && left) {
        for (int i = 0; i < 16; ++i) s += src.up[i] + src.left[i];
        dc = (s + 16) >> 5;
      } else if (up || left) {
        for (int i = 0; i < 16; ++i) s += up ? src.up[i] : src.left[i];
        dc = (s + 8) >> 4;
      } else {
        dc = 128;
      }
      for (int i = 0; i < 256; ++i) pred[i] = uint8_t(dc);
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
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          pred[y * 16 + x] = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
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
      for (int by = 0; by < size; by += 4)
        for (int bx = 0; bx < size; bx += 4) {
          int su = 0, sl = 0;
          for (int i = 0; i < 4; ++i) {
            if (up) su += src.up[bx + i];
            if (left) sl += src.left[by + i];
          }
          // Blocks on the top row (not the first) prefer the upper samples,
          // blocks on the left column (not the first) the left ones; the
          // others use both sides when both exist.
          int dc;
          if (by == 0 && bx > 0)
            dc = up ? (su + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
          else if (bx == 0 && by > 0)
            dc = left ? (sl + 2) >> 2 : up ? (su + 2) >> 2 : 128;
          else
            dc = up && left ? (su + sl + 4) >> 3 : up ? (su + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) pred[(by + y) * 16 + bx + x] = uint8_t(dc);
        }
      return 0;
    case 1:
      if (!left && !c444) return Fail("unexpected HOR_PRED_8 chroma intra prediction mode");
      for (int y = 0; y < size; ++y) std::memset(pred + y * 16, src.left[y], static_cast<size_t>(size));
      return 0;
    case 2:
      if (!up && !c444) return Fail("unexpected VERT_PRED_8 chroma intra prediction mode");
      for (int y = 0; y < size; ++y) std::memcpy(pred + y * 16, src.up, static_cast<size_t>(size));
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
      // Rows of a fixed width, so the compiler can keep them in vectors.
      auto rows = [&](auto width) {
        for (int y = 0; y < width; ++y) {
          const int start = a + c * (y - (half - 1)) - b * (half - 1) + 16;
          for (int x = 0; x < decltype(width)::value; ++x) pred[y * 16 + x] = Clip1((start + b * x) >> 5);
        }
      };
      if (c444)
        rows(std::integral_constant<int, 16>{});
      else
        rows(std::integral_constant<int, 8>{});
      return 0;
    }
  }
  return Fail(c444 ? "16x16 Chroma Intrapred Error: illegal prediction mode input\n"
                   : "illegal chroma intra prediction mode");
}

}  // namespace vexa
