// Motion compensation of the Vexa codec: quarter-sample luma and
// eighth-sample (4:2:0) or quarter-sample (4:4:4) chroma interpolation, the
// encoder's half-sample planes and quarter-sample fetch, and block averaging.
//
// Luma and 4:2:0 chroma are ITU-T H.264 8.4.2.2.1 and 8.4.2.2.2 bit-exact.
// The interpolation kernels read up to 2 samples before and 3 after the
// block (luma) or 1 after (chroma) without bounds checks; the padded
// 32-sample border of every reference plane holds that reach. The clamped
// block fetches (McLumaBlock, McChromaBlock) serve vectors that may reach
// beyond the border: they clamp each sample coordinate into the picture,
// as H.264 does, which equals reading a padded plane where it exists.
#pragma once

#include <array>
#include <cstdint>

#include "cpu.h"

// Luma kernel: width x height samples (4, 8 or 16) at the quarter-sample
// position (dx, dy), src at the block's integer sample position.
using LumaMcFn = void (*)(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int dx,
                          int dy, int width, int height);
// 4:2:0 chroma kernel of a fixed width (2, 4 or 8); fractions are mv & 7;
// both destinations have a row stride of 16.
using Chroma420McFn = void (*)(uint8_t* dstU, uint8_t* dstV, const uint8_t* srcU,
                               const uint8_t* srcV, int pitch, int mvx, int mvy, int height);
// 4:4:4 chroma kernel, dx and dy in 0..3, destination row stride 16.
using Chroma444McFn = void (*)(uint8_t* dstU, uint8_t* dstV, const uint8_t* srcU,
                               const uint8_t* srcV, int pitch, int dx, int dy, int width,
                               int height);
// dst = (a + b + 1) >> 1 over a block of the kernel's width.
using PixelAvgFn = void (*)(uint8_t* dst, int dstStride, const uint8_t* a, int aStride,
                            const uint8_t* b, int bStride, int height);
// Half-sample plane filters; every pointer addresses the first output
// position, rows advance by pitch (the intermediate by pitch elements).
using FilterHhFn = void (*)(uint8_t* h, int16_t* tmp, const uint8_t* src, int pitch, int width,
                            int height);
using FilterHvFn = void (*)(uint8_t* v, const uint8_t* src, int pitch, int width, int height);
using FilterHcFn = void (*)(uint8_t* c, const int16_t* tmp, int pitch, int width, int height);

// Indexed [CpuLevel][4 * (mvy & 3) + (mvx & 3)]; entries 16..18 are null.
extern const LumaMcFn luma_mc_table[4][19];
// Indexed [CpuLevel][class][width], class = (mvx & 7 != 0) + 2 * (mvy & 7 != 0);
// only widths 2, 4 and 8 are filled.
extern const Chroma420McFn chroma420_mc_table[4][4][9];
// Indexed [CpuLevel][class], class = (mvx & 3 != 0) + 2 * (mvy & 3 != 0).
extern const Chroma444McFn chroma444_mc_table[4][4];

// 4:2:0 chroma of both planes, fractions fx, fy = mv & 7, widths 2, 4 or 8,
// any destination stride.
using ChromaBlockFn = void (*)(uint8_t* dstU, uint8_t* dstV, int dstStride, const uint8_t* srcU,
                               const uint8_t* srcV, int pitch, int fx, int fy, int w, int h);
// The block kernels one codec predicts with, chosen once from its mask:
// luma by 4 * (mvy & 3) + (mvx & 3) for every width, and 4:2:0 chroma
// (4:4:4 chroma takes chroma444_mc_table at `level`).
struct McBlockKernels {
  int level;
  LumaMcFn luma[16];
  // The same for blocks 16 and 8 wide (heights multiples of 4): the AVX2
  // kernels of one position each, else those of luma.
  LumaMcFn luma16[16], luma8[16];
  ChromaBlockFn chroma420;
};
void InitMcBlockKernels(uint32_t cpuCaps, McBlockKernels* t);
// Per-codec slots of the half-sample filters and the averaging kernels
// (GetPixelAvg indexed by width >> 3: 4, 8, 16), and the block kernels.
struct McKernels {
  FilterHhFn Filter_hh;
  FilterHvFn Filter_hv;
  FilterHcFn Filter_hc;
  PixelAvgFn GetPixelAvg[3];
  McBlockKernels block;
};
void InitFunctionPointersMc(uint32_t cpuCaps, McKernels* t);

// ---- portable kernels (mc.cpp) ----------------------------------------------

void LumaDy0Dx0(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy0Dx13(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy0Dx2(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy1Dx0(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy1Dx1(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy1Dx2(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy1Dx3(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy2Dx0(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy2Dx13(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy2Dx2(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx0(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx1(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx2(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx3(uint8_t*, const uint8_t*, int, int, int, int, int, int);

#define VEXA_DECLARE_CHROMA(W)                                                                 \
  void ChromaDy0Dx0_X##W(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int); \
  void ChromaDy0Dx_X##W(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int);  \
  void ChromaDyDx0_X##W(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int);  \
  void ChromaDyDx_X##W(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int);
VEXA_DECLARE_CHROMA(2)
VEXA_DECLARE_CHROMA(4)
VEXA_DECLARE_CHROMA(8)
#undef VEXA_DECLARE_CHROMA

void Chroma444Dy0Dx0(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int);
void Chroma444Dy0Dx(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int);
void Chroma444DyDx0(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int);
void Chroma444DyDx(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int);

template <int W>
void BlockAvg(uint8_t* dst, int dstStride, const uint8_t* a, int aStride, const uint8_t* b,
              int bStride, int height);
extern template void BlockAvg<4>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);
extern template void BlockAvg<8>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);
extern template void BlockAvg<16>(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);

void Filter_hh(uint8_t* h, int16_t* tmp, const uint8_t* src, int pitch, int width, int height);
void Filter_hv(uint8_t* v, const uint8_t* src, int pitch, int width, int height);
void Filter_hc(uint8_t* c, const int16_t* tmp, int pitch, int width, int height);

// ---- SIMD twins (mc_sse2.cpp); same samples as the portable kernels ---------

void LumaDy0Dx1_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy0Dx2_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy0Dx3_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy1Dx0_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy2Dx0_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx0_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void Filter_hh_x64(uint8_t* h, int16_t* tmp, const uint8_t* src, int pitch, int width, int height);
void Filter_hv_x64(uint8_t* v, const uint8_t* src, int pitch, int width, int height);
void Filter_hc_x64(uint8_t* c, const int16_t* tmp, int pitch, int width, int height);
// AVX2 twins (mc_avx2.cpp), installed when CpuAvx2Allowed().
void Filter_hh_avx2(uint8_t* h, int16_t* tmp, const uint8_t* src, int pitch, int width, int height);
void Filter_hv_avx2(uint8_t* v, const uint8_t* src, int pitch, int width, int height);
void Filter_hc_avx2(uint8_t* c, const int16_t* tmp, int pitch, int width, int height);
void GetPixelAvg_4_x64(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);
void GetPixelAvg_8_x64(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);
void GetPixelAvg_16_x64(uint8_t*, int, const uint8_t*, int, const uint8_t*, int, int);
void LumaDy1Dx1_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy1Dx2_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy1Dx3_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy2Dx13_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy2Dx2_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx1_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx2_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
void LumaDy3Dx3_x64(uint8_t*, const uint8_t*, int, int, int, int, int, int);
// One 4:2:0 kernel per width serves all four classes (zero fractions give
// the copy and the one-dimensional filters exactly).
void ChromaBilinear_X2_x64(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int);
void ChromaBilinear_X4_x64(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int);
void ChromaBilinear_X8_x64(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int);

// ---- encoder quarter-sample fetch from the four planes ------------------------

// planes: 0 luma, 1 h (b samples), 2 v (h samples), 3 c (j samples), all at
// the block's integer position and with the luma pitch. mvx, mvy are the
// vector in quarter samples. At full and half positions returns a pointer
// into a plane and sets *stride to the pitch; at quarter positions averages
// two planes into scratch (row stride *stride as given) and returns scratch.
// Inline: the motion search calls it for every sub-sample point it tries.
inline const uint8_t* GetRefPix(const McKernels* k, const uint8_t* const planes[4], int pitch,
                                uint8_t* scratch, int* stride, int mvx, int mvy, int width, int height) {
  auto bit1 = [](int v) { return (static_cast<unsigned>(v) >> 1) & 1; };
  const int f = ((mvx & mvy & 1) && (bit1(mvx) != bit1(mvy))) ? 1 : 0;
  const int y1 = mvy + 1 - f;
  // v >> 2: the full sample at or before a quarter-sample coordinate.
  const uint8_t* a = planes[2 * bit1(y1) + bit1(mvx)] + (y1 >> 2) * pitch + (mvx >> 2);
  if (!((mvx | mvy) & 1)) {
    *stride = pitch;
    return a;
  }
  const int y2 = mvy + f;
  const uint8_t* b = planes[2 * bit1(y2) + bit1(mvx + 1)] + (y2 >> 2) * pitch + ((mvx + 1) >> 2);
  k->GetPixelAvg[width >> 3](scratch, *stride, a, pitch, b, pitch, height);
  return scratch;
}
// The same, always writing the block into dst.
void GetRefPixPart(const McKernels* k, const uint8_t* const planes[4], int pitch, uint8_t* dst,
                   int dstStride, int mvx, int mvy, int width, int height);

// Fills the three half-sample planes of a padded luma plane: v over rows
// -8..height+7 and columns 0..width-1, h over rows 0..height-1 and columns
// -8..width+7, c over rows -8..height+7 and columns -8..width+7 (width and
// height multiples of 16), and h rows -10..-1 and height..height+10 from
// the padded luma as well. planes[0] is the luma origin, planes[1..3] the h,
// v and c origins, all with the luma pitch; tmp is the origin of a 16-bit
// intermediate of the same pitch (in elements) holding kFilterFrameTmpRows
// rows from row -11 and columns -8..width+7. With pad > 0 every plane is then extended out to pad
// samples on every side (at most the luma border), repeating the edges of
// its computed area.
constexpr int kFilterFrameTmpRows = 69;
void FilterFrame(const McKernels* k, uint8_t* const planes[4], int16_t* tmp, int pitch, int width,
                 int height, int pad = 0);

// ---- block prediction with H.264 reference coordinate clamping -------------

// AVX2 twins (mc_block_avx2.cpp): whole 16- and 8-wide luma blocks (4-wide
// ones through the SSE2 twins), chroma of both planes at once.
void LumaMc_avx2(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int dx, int dy, int w, int h);
// Its kernels by position for 16- and 8-wide blocks whose height is a
// multiple of 4.
extern const std::array<LumaMcFn, 16> kLumaMc16_avx2, kLumaMc8_avx2;
void ChromaMc420_avx2(uint8_t* dstU, uint8_t* dstV, int dstStride, const uint8_t* srcU, const uint8_t* srcV,
                      int pitch, int fx, int fy, int w, int h);

// A plane of a reference picture: origin of the first visible sample, pitch,
// visible size and the padded border around it (samples on every side).
struct McPlane {
  const uint8_t* origin;
  int pitch;
  int width, height;
  int border;
};

// True when the w x h area at (x0, y0) lies inside the padded plane: one
// unsigned compare per axis, -border <= x0 <= width + border - w.
inline bool McInside(const McPlane& p, int x0, int y0, int w, int h) {
  return unsigned(x0 + p.border) <= unsigned(p.width + 2 * p.border - w) &&
         unsigned(y0 + p.border) <= unsigned(p.height + 2 * p.border - h);
}
// The blocks whose reach leaves the padded plane (rare), out of line so that
// the inline common paths below stay small: the area is fetched with every
// coordinate clamped into the picture first. (ix, iy) is the block's integer
// sample position.
void McLumaBlockClamped(LumaMcFn fn, const McPlane& ref, int ix, int iy, int dx, int dy, int bw, int bh,
                        uint8_t* dst, int dstStride);
void McChromaBlockSlow(const McBlockKernels& k, bool chroma444, bool direct, const McPlane& u, const McPlane& v,
                       int ix, int iy, int mvx, int mvy, int bw, int bh, uint8_t* dstU, uint8_t* dstV,
                       int dstStride);

// Predicts the bw x bh luma block at picture position (x, y) displaced by
// the quarter-sample vector (mvx, mvy) into dst. Blocks whose filter reach
// stays in the padded plane go straight to the kernel; others are fetched
// with every coordinate clamped into the picture first.
inline void McLumaBlock(const McBlockKernels& k, const McPlane& ref, int x, int y, int mvx, int mvy, int bw, int bh,
                        uint8_t* dst, int dstStride) {
  const int pos = 4 * (mvy & 3) + (mvx & 3);
  const LumaMcFn fn = !(bh & 3) && bw == 16 ? k.luma16[pos] : !(bh & 3) && bw == 8 ? k.luma8[pos] : k.luma[pos];
  const int ix = x + (mvx >> 2), iy = y + (mvy >> 2);
  if (McInside(ref, ix - 2, iy - 2, bw + 5, bh + 5)) {
    fn(dst, ref.origin + iy * ref.pitch + ix, dstStride, ref.pitch, mvx & 3, mvy & 3, bw, bh);
    return;
  }
  McLumaBlockClamped(fn, ref, ix, iy, mvx & 3, mvy & 3, bw, bh, dst, dstStride);
}
// Prefetch of one cache line. GCC drops loops of __builtin_prefetch as
// dead code, so the instruction is written out.
inline void McPrefetch(uintptr_t a) { asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(a))); }
template <int N>
inline __attribute__((always_inline)) void McPrefetchRows(uintptr_t a, intptr_t stride) {
#pragma GCC unroll 32
  for (int r = 0; r < N; ++r) McPrefetch(a + uintptr_t(r * stride));
}
// Asks for the reference rows that the macroblock `ahead` luma samples to
// the right will read with the same vector (the next macroblocks of a pan
// mostly share it); 4:2:0 only, x is the macroblock's. Lines are 64 bytes:
// luma every second macroblock, chroma every fourth suffices. Prefetches
// never fault, so the addresses need not lie in the plane. (The lines the
// macroblocks ahead are written to are fetched as each macroblock starts.)
inline void McPrefetchAhead(const McPlane& y, const McPlane& u, const McPlane& v, int x, int y0, int mvx, int mvy) {
  constexpr int ahead = 64;
  auto at = [](const McPlane& p, int ix, int iy) {
    return reinterpret_cast<uintptr_t>(p.origin) + uintptr_t(intptr_t(iy) * p.pitch + ix);
  };
  if (!(x & 16)) {
    McPrefetchRows<21>(at(y, x + (mvx >> 2) + ahead, y0 + (mvy >> 2) - 2), y.pitch);
  } else if (!(x & 32)) {
    const int cx = (x >> 1) + (mvx >> 3) + ahead / 2, cy = (y0 >> 1) + (mvy >> 3);
    McPrefetchRows<9>(at(u, cx, cy), u.pitch);
    McPrefetchRows<9>(at(v, cx, cy), v.pitch);
  }
}
// Pictures small enough to stay cached between pictures gain nothing from it.
inline bool McPrefetchWorth(const McPlane& y) { return y.width * y.height >= (1 << 19); }
// The chroma blocks of both planes for a luma vector: (x, y, bw, bh) in
// chroma samples; chroma444 selects quarter-sample 4:4:4 chroma, else
// eighth-sample 4:2:0 chroma (bw 2, 4 or 8). dstStride may be any stride.
inline void McChromaBlock(const McBlockKernels& k, bool chroma444, const McPlane& u, const McPlane& v, int x, int y,
                          int mvx, int mvy, int bw, int bh, uint8_t* dstU, uint8_t* dstV, int dstStride) {
  const int shift = chroma444 ? 2 : 3;
  const int ix = x + (mvx >> shift), iy = y + (mvy >> shift);
  const bool direct =
      McInside(u, ix, iy, bw + 1, bh + 1) && McInside(v, ix, iy, bw + 1, bh + 1) && u.pitch == v.pitch;
  if (!chroma444 && direct) {
    k.chroma420(dstU, dstV, dstStride, u.origin + iy * u.pitch + ix, v.origin + iy * v.pitch + ix, u.pitch, mvx & 7,
                mvy & 7, bw, bh);
    return;
  }
  McChromaBlockSlow(k, chroma444, direct, u, v, ix, iy, mvx, mvy, bw, bh, dstU, dstV, dstStride);
}
