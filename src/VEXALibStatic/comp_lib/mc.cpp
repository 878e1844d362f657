// Portable motion-compensation kernels: these define the results that the
// SIMD twins in mc_sse2.cpp reproduce.
#include "mc.h"

#include <algorithm>
#include <cstring>

namespace {

inline uint8_t clip1(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t avg(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Six-tap sum (1, -5, 20, 20, -5, 1) around p[0] and p[step]: at most 10710
// and at least -2550 for 8-bit input, so it fits 16 bits.
template <typename T>
inline int taps(const T* p, int step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// The half samples b (right of s), h (below s) and j (centre).
inline uint8_t halfB(const uint8_t* s) { return clip1((taps(s, 1) + 16) >> 5); }
inline uint8_t halfH(const uint8_t* s, int stride) { return clip1((taps(s, stride) + 16) >> 5); }

// j of a width x height block into out (stride 16): the vertical taps run
// over the unrounded horizontal sums of rows -2..height+2.
void centreBlock(const uint8_t* src, int stride, int width, int height, uint8_t* out) {
  int16_t b1[21 * 16];
  for (int y = -2; y < height + 3; ++y)
    for (int x = 0; x < width; ++x)
      b1[(y + 2) * 16 + x] = static_cast<int16_t>(taps(src + y * stride + x, 1));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out[y * 16 + x] = clip1((taps(b1 + (y + 2) * 16 + x, 16) + 512) >> 10);
}

// Writes avg(first, second) of the two sample sources at every position.
template <typename A, typename B>
inline void blend(uint8_t* dst, int dstStride, int width, int height, A a, B b) {
  for (int y = 0; y < height; ++y, dst += dstStride)
    for (int x = 0; x < width; ++x) dst[x] = avg(a(x, y), b(x, y));
}

}  // namespace

void LumaDy0Dx0(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  // Fixed-size copies inline to one load and store per row.
  for (int y = 0; y < h; ++y, dst += ds, src += ss) {
    if (w == 16)
      std::memcpy(dst, src, 16);
    else if (w == 8)
      std::memcpy(dst, src, 8);
    else
      std::memcpy(dst, src, static_cast<size_t>(w));
  }
}

void LumaDy0Dx13(uint8_t* dst, const uint8_t* src, int ds, int ss, int dx, int, int w, int h) {
  const int o = dx == 3 ? 1 : 0;
  blend(dst, ds, w, h, [&](int x, int y) { return halfB(src + y * ss + x); },
        [&](int x, int y) { return src[y * ss + x + o]; });
}

void LumaDy0Dx2(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * ds + x] = halfB(src + y * ss + x);
}

void LumaDy2Dx0(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * ds + x] = halfH(src + y * ss + x, ss);
}

void LumaDy1Dx0(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  blend(dst, ds, w, h, [&](int x, int y) { return halfH(src + y * ss + x, ss); },
        [&](int x, int y) { return src[y * ss + x]; });
}

void LumaDy3Dx0(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  blend(dst, ds, w, h, [&](int x, int y) { return halfH(src + y * ss + x, ss); },
        [&](int x, int y) { return src[(y + 1) * ss + x]; });
}

// The diagonal positions average b of row y (dy 1) or y + 1 (dy 3) with h of
// column x (dx 1) or x + 1 (dx 3).
namespace {
void diagonal(uint8_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int bRow, int hCol) {
  blend(dst, ds, w, h, [&](int x, int y) { return halfB(src + (y + bRow) * ss + x); },
        [&](int x, int y) { return halfH(src + y * ss + x + hCol, ss); });
}
}  // namespace

void LumaDy1Dx1(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonal(dst, src, ds, ss, w, h, 0, 0);
}
void LumaDy1Dx3(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonal(dst, src, ds, ss, w, h, 0, 1);
}
void LumaDy3Dx1(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonal(dst, src, ds, ss, w, h, 1, 0);
}
void LumaDy3Dx3(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  diagonal(dst, src, ds, ss, w, h, 1, 1);
}

void LumaDy2Dx2(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  uint8_t j[16 * 16];
  centreBlock(src, ss, w, h, j);
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * ds, j + y * 16, static_cast<size_t>(w));
}

void LumaDy2Dx13(uint8_t* dst, const uint8_t* src, int ds, int ss, int dx, int, int w, int h) {
  uint8_t j[16 * 16];
  centreBlock(src, ss, w, h, j);
  const int o = dx == 3 ? 1 : 0;
  blend(dst, ds, w, h, [&](int x, int y) { return j[y * 16 + x]; },
        [&](int x, int y) { return halfH(src + y * ss + x + o, ss); });
}

namespace {
void centreWithB(uint8_t* dst, const uint8_t* src, int ds, int ss, int w, int h, int bRow) {
  uint8_t j[16 * 16];
  centreBlock(src, ss, w, h, j);
  blend(dst, ds, w, h, [&](int x, int y) { return j[y * 16 + x]; },
        [&](int x, int y) { return halfB(src + (y + bRow) * ss + x); });
}
}  // namespace

void LumaDy1Dx2(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  centreWithB(dst, src, ds, ss, w, h, 0);
}
void LumaDy3Dx2(uint8_t* dst, const uint8_t* src, int ds, int ss, int, int, int w, int h) {
  centreWithB(dst, src, ds, ss, w, h, 1);
}

// ---- chroma -------------------------------------------------------------------

namespace {

// Bilinear chroma of both planes with weights of `one` = 8 (4:2:0) or 4
// (4:4:4); shift and rounding follow from the weight sum.
void bilinear(uint8_t* dst, const uint8_t* src, int pitch, int fx, int fy, int one, int w, int h) {
  const int a = (one - fx) * (one - fy), b = fx * (one - fy), c = (one - fx) * fy, d = fx * fy;
  const int shift = one == 8 ? 6 : 4, round = 1 << (shift - 1);
  for (int y = 0; y < h; ++y, dst += 16, src += pitch)
    for (int x = 0; x < w; ++x)
      dst[x] = static_cast<uint8_t>(
          (a * src[x] + b * src[x + 1] + c * src[x + pitch] + d * src[x + pitch + 1] + round) >>
          shift);
}

// One-dimensional bilinear chroma along step (1 horizontal, pitch vertical).
void linear(uint8_t* dst, const uint8_t* src, int pitch, int step, int f, int one, int w, int h) {
  const int shift = one == 8 ? 3 : 2, round = 1 << (shift - 1);
  for (int y = 0; y < h; ++y, dst += 16, src += pitch)
    for (int x = 0; x < w; ++x)
      dst[x] = static_cast<uint8_t>(((one - f) * src[x] + f * src[x + step] + round) >> shift);
}

void copy16(uint8_t* dst, const uint8_t* src, int pitch, int w, int h) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * 16, src + y * pitch, static_cast<size_t>(w));
}

}  // namespace

#define VEXA_DEFINE_CHROMA(W)                                                                 \
  void ChromaDy0Dx0_X##W(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv,      \
                         int pitch, int, int, int h) {                                        \
    copy16(du, su, pitch, W, h);                                                              \
    copy16(dv, sv, pitch, W, h);                                                              \
  }                                                                                           \
  void ChromaDy0Dx_X##W(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv,       \
                        int pitch, int mvx, int, int h) {                                     \
    linear(du, su, pitch, 1, mvx & 7, 8, W, h);                                               \
    linear(dv, sv, pitch, 1, mvx & 7, 8, W, h);                                               \
  }                                                                                           \
  void ChromaDyDx0_X##W(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv,       \
                        int pitch, int, int mvy, int h) {                                     \
    linear(du, su, pitch, pitch, mvy & 7, 8, W, h);                                           \
    linear(dv, sv, pitch, pitch, mvy & 7, 8, W, h);                                           \
  }                                                                                           \
  void ChromaDyDx_X##W(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv,        \
                       int pitch, int mvx, int mvy, int h) {                                  \
    bilinear(du, su, pitch, mvx & 7, mvy & 7, 8, W, h);                                       \
    bilinear(dv, sv, pitch, mvx & 7, mvy & 7, 8, W, h);                                       \
  }
VEXA_DEFINE_CHROMA(2)
VEXA_DEFINE_CHROMA(4)
VEXA_DEFINE_CHROMA(8)
#undef VEXA_DEFINE_CHROMA

void Chroma444Dy0Dx0(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv, int pitch, int,
                     int, int w, int h) {
  copy16(du, su, pitch, w, h);
  copy16(dv, sv, pitch, w, h);
}
void Chroma444Dy0Dx(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv, int pitch,
                    int dx, int, int w, int h) {
  linear(du, su, pitch, 1, dx & 3, 4, w, h);
  linear(dv, sv, pitch, 1, dx & 3, 4, w, h);
}
void Chroma444DyDx0(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv, int pitch, int,
                    int dy, int w, int h) {
  linear(du, su, pitch, pitch, dy & 3, 4, w, h);
  linear(dv, sv, pitch, pitch, dy & 3, 4, w, h);
}
void Chroma444DyDx(uint8_t* du, uint8_t* dv, const uint8_t* su, const uint8_t* sv, int pitch,
                   int dx, int dy, int w, int h) {
  bilinear(du, su, pitch, dx & 3, dy & 3, 4, w, h);
  bilinear(dv, sv, pitch, dx & 3, dy & 3, 4, w, h);
}

// ---- averaging and half-sample planes -----------------------------------------

template <int W>
void BlockAvg(uint8_t* dst, int ds, const uint8_t* a, int as, const uint8_t* b, int bs, int h) {
  for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs)
    for (int x = 0; x < W; ++x) dst[x] = avg(a[x], b[x]);
}
template void BlockAvg<4>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);
template void BlockAvg<8>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);
template void BlockAvg<16>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);

void Filter_hh(uint8_t* hp, int16_t* tmp, const uint8_t* src, int pitch, int w, int h) {
  for (int y = 0; y < h; ++y, hp += pitch, tmp += pitch, src += pitch)
    for (int x = 0; x < w; ++x) {
      const int b1 = taps(src + x, 1);
      tmp[x] = static_cast<int16_t>(b1);
      hp[x] = clip1((b1 + 16) >> 5);
    }
}

void Filter_hv(uint8_t* vp, const uint8_t* src, int pitch, int w, int h) {
  for (int y = 0; y < h; ++y, vp += pitch, src += pitch)
    for (int x = 0; x < w; ++x) vp[x] = halfH(src + x, pitch);
}

void Filter_hc(uint8_t* cp, const int16_t* tmp, int pitch, int w, int h) {
  for (int y = 0; y < h; ++y, cp += pitch, tmp += pitch)
    for (int x = 0; x < w; ++x) cp[x] = clip1((taps(tmp + x, pitch) + 512) >> 10);
}

// ---- tables ---------------------------------------------------------------------

#define VEXA_LUMA_PORTABLE                                                                 \
  {LumaDy0Dx0,  LumaDy0Dx13, LumaDy0Dx2,  LumaDy0Dx13, LumaDy1Dx0, LumaDy1Dx1, LumaDy1Dx2,  \
   LumaDy1Dx3,  LumaDy2Dx0,  LumaDy2Dx13, LumaDy2Dx2,  LumaDy2Dx13, LumaDy3Dx0, LumaDy3Dx1,  \
   LumaDy3Dx2,  LumaDy3Dx3,  nullptr,     nullptr,     nullptr}

const LumaMcFn luma_mc_table[4][19] = {
    VEXA_LUMA_PORTABLE,
    VEXA_LUMA_PORTABLE,
    VEXA_LUMA_PORTABLE,
    {LumaDy0Dx0, LumaDy0Dx1_x64, LumaDy0Dx2_x64, LumaDy0Dx3_x64, LumaDy1Dx0_x64, LumaDy1Dx1_x64,
     LumaDy1Dx2_x64, LumaDy1Dx3_x64, LumaDy2Dx0_x64, LumaDy2Dx13_x64, LumaDy2Dx2_x64,
     LumaDy2Dx13_x64, LumaDy3Dx0_x64, LumaDy3Dx1_x64, LumaDy3Dx2_x64, LumaDy3Dx3_x64, nullptr,
     nullptr, nullptr},
};
#undef VEXA_LUMA_PORTABLE

#define VEXA_CHROMA_CLASS(N) \
  {nullptr, nullptr, N##_X2, nullptr, N##_X4, nullptr, nullptr, nullptr, N##_X8}
#define VEXA_CHROMA_LEVEL                                                                  \
  {VEXA_CHROMA_CLASS(ChromaDy0Dx0), VEXA_CHROMA_CLASS(ChromaDy0Dx),                        \
   VEXA_CHROMA_CLASS(ChromaDyDx0), VEXA_CHROMA_CLASS(ChromaDyDx)}
#define VEXA_CHROMA_SSE2 \
  {nullptr, nullptr, ChromaBilinear_X2_x64, nullptr, ChromaBilinear_X4_x64, nullptr, nullptr, nullptr, ChromaBilinear_X8_x64}
const Chroma420McFn chroma420_mc_table[4][4][9] = {
    VEXA_CHROMA_LEVEL, VEXA_CHROMA_LEVEL, VEXA_CHROMA_LEVEL,
    {VEXA_CHROMA_SSE2, VEXA_CHROMA_SSE2, VEXA_CHROMA_SSE2, VEXA_CHROMA_SSE2}};
#undef VEXA_CHROMA_SSE2
#undef VEXA_CHROMA_LEVEL
#undef VEXA_CHROMA_CLASS

#define VEXA_444_LEVEL {Chroma444Dy0Dx0, Chroma444Dy0Dx, Chroma444DyDx0, Chroma444DyDx}
const Chroma444McFn chroma444_mc_table[4][4] = {VEXA_444_LEVEL, VEXA_444_LEVEL, VEXA_444_LEVEL,
                                                VEXA_444_LEVEL};
#undef VEXA_444_LEVEL

// ---- encoder fetch ----------------------------------------------------------------

void GetRefPixPart(const McKernels* k, const uint8_t* const planes[4], int pitch, uint8_t* dst,
                   int dstStride, int mvx, int mvy, int w, int h) {
  int stride = dstStride;
  const uint8_t* p = GetRefPix(k, planes, pitch, dst, &stride, mvx, mvy, w, h);
  if (p == dst) return;
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, p + y * stride, static_cast<size_t>(w));
}

namespace {
// Repeats the first and the last sample of the columns x0..x1 of a row out
// to `pad` samples beyond the picture (width w) on both sides.
inline void padRow(uint8_t* row, int w, int x0, int x1, int pad) {
  std::memset(row - pad, row[x0], static_cast<size_t>(x0 + pad));
  std::memset(row + x1 + 1, row[x1], static_cast<size_t>(w + pad - x1 - 1));
}
// The same for the encoder's border: sizes known here, so the compiler
// writes the stores out instead of calling memset for every row.
constexpr int kEncoderPad = 32;
inline void padRow(uint8_t* row, int w, int x0, int x1, int pad, bool fixed) {
  if (fixed)
    padRow(row, w, x0, x1, kEncoderPad);
  else
    padRow(row, w, x0, x1, pad);
}
}  // namespace

void FilterFrame(const McKernels* k, uint8_t* const planes[4], int16_t* tmp, int pitch, int width, int height,
                 int pad) {
  const uint8_t* luma = planes[0];
  uint8_t *hp = planes[1], *vp = planes[2], *cp = planes[3];
  // Bands of kBand output rows of v and c, each right after the rows of
  // the intermediate it needs (2 above, 3 below), so that those stay
  // cached. Each band's rows of the intermediate follow the last band's,
  // sharing kCarry of them, until the buffer ends: then those kCarry rows
  // go to its first rows. h comes with its intermediate rows.
  constexpr int kBand = 8, kCarry = 5;
  const int top = -8, bottom = height + 8;  // rows of v and c
  const int cols = width + 16;
  int16_t* const buffer = tmp - 11 * pitch - 8;  // row -11, column -8
  // Band row j, from column -8, holds the intermediate's row first - 2 + j
  // of the band of output rows from `first`.
  int16_t* b0 = buffer;
  const bool fixed = pad == kEncoderPad;
  for (int first = top; first < bottom; first += kBand) {
    const int n = std::min(kBand, bottom - first);
    const int from = first == top ? first - 2 : first + kCarry - 2;  // the rows not carried over
    const int to = first + n + 3;                                    // one past the last needed
    if (first != top) {
      b0 += kBand * pitch;
      if (b0 + (kBand + kCarry) * pitch > buffer + kFilterFrameTmpRows * pitch) {
        for (int r = 0; r < kCarry; ++r)
          std::memcpy(buffer + r * pitch, b0 + r * pitch, static_cast<size_t>(cols) * sizeof(int16_t));
        b0 = buffer;
      }
    }
    k->Filter_hh(hp + from * pitch - 8, b0 + (from - (first - 2)) * pitch, luma + from * pitch - 8, pitch, cols,
                 to - from);
    k->Filter_hv(vp + first * pitch, luma + first * pitch, pitch, width, n);
    k->Filter_hc(cp + first * pitch - 8, b0 + 2 * pitch, pitch, cols, n);
    if (pad)
      for (int y = first; y < first + n; ++y) {
        padRow(vp + y * pitch, width, 0, width - 1, pad, fixed);
        padRow(cp + y * pitch, width, -8, width + 7, pad, fixed);
      }
    if (pad)
      for (int y = std::max(from, 0); y < std::min(to, height); ++y)
        padRow(hp + y * pitch, width, -8, width + 7, pad, fixed);
  }
  if (!pad) return;
  // Rows beyond the computed ones repeat the nearest: h from rows 0 and
  // height - 1, v and c from rows -8 and height + 7.
  const size_t bytes = static_cast<size_t>(width + 2 * pad);
  auto extend = [&](uint8_t* plane, int y0, int y1) {
    for (int y = -pad; y < y0; ++y) std::memcpy(plane + y * pitch - pad, plane + y0 * pitch - pad, bytes);
    for (int y = y1 + 1; y < height + pad; ++y) std::memcpy(plane + y * pitch - pad, plane + y1 * pitch - pad, bytes);
  };
  extend(hp, 0, height - 1);
  extend(vp, top, bottom - 1);
  extend(cp, top, bottom - 1);
}

// ---- clamped block prediction -------------------------------------------------------

namespace {

// Copies the (w x h) area at (x0, y0) of the plane with every coordinate
// clamped into the picture.
void fetchClamped(const McPlane& p, int x0, int y0, int w, int h, uint8_t* out, int outStride) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = p.origin + std::clamp(y0 + y, 0, p.height - 1) * p.pitch;
    for (int x = 0; x < w; ++x) out[y * outStride + x] = row[std::clamp(x0 + x, 0, p.width - 1)];
  }
}

}  // namespace

void McLumaBlockClamped(LumaMcFn fn, const McPlane& ref, int ix, int iy, int dx, int dy, int bw, int bh,
                        uint8_t* dst, int dstStride) {
  // Emulated edge: the kernel's whole reach, 2 before and 3 after.
  constexpr int kS = 32;
  uint8_t area[kS * kS];
  fetchClamped(ref, ix - 2, iy - 2, bw + 5, bh + 5, area, kS);
  fn(dst, area + 2 * kS + 2, dstStride, kS, dx, dy, bw, bh);
}

void McChromaBlockSlow(const McBlockKernels& k, bool chroma444, bool direct, const McPlane& u, const McPlane& v,
                       int ix, int iy, int mvx, int mvy, int bw, int bh, uint8_t* dstU, uint8_t* dstV,
                       int dstStride) {
  const int mask = chroma444 ? 3 : 7;
  const uint8_t* su;
  const uint8_t* sv;
  int pitch = u.pitch;
  constexpr int kS = 32;
  uint8_t areaU[kS * kS], areaV[kS * kS];
  if (direct) {
    su = u.origin + iy * u.pitch + ix;
    sv = v.origin + iy * v.pitch + ix;
  } else {
    fetchClamped(u, ix, iy, bw + 1, bh + 1, areaU, kS);
    fetchClamped(v, ix, iy, bw + 1, bh + 1, areaV, kS);
    su = areaU;
    sv = areaV;
    pitch = kS;
  }
  if (!chroma444) {
    k.chroma420(dstU, dstV, dstStride, su, sv, pitch, mvx & 7, mvy & 7, bw, bh);
    return;
  }
  // The 4:4:4 kernels write rows 16 apart: straight into such a destination.
  const int cls = ((mvx & mask) != 0) + 2 * ((mvy & mask) != 0);
  const bool rows16 = dstStride == 16;
  uint8_t outU[16 * 16], outV[16 * 16];
  uint8_t* ku = rows16 ? dstU : outU;
  uint8_t* kv = rows16 ? dstV : outV;
  chroma444_mc_table[k.level][cls](ku, kv, su, sv, pitch, mvx & 3, mvy & 3, bw, bh);
  if (rows16) return;
  for (int r = 0; r < bh; ++r) {
    std::memcpy(dstU + r * dstStride, outU + r * 16, static_cast<size_t>(bw));
    std::memcpy(dstV + r * dstStride, outV + r * 16, static_cast<size_t>(bw));
  }
}
