// Loop filter of one macroblock, run right after its reconstruction: its
// left and top macroblock edges and its inner edges (H.264 8.7).
#pragma once

#include "codec.h"

namespace vexa {

void DeblockMb_dec(codec *c, macroblock *mb);
// DeblockMb_dec over the records of a whole picture in raster order (count
// of them from mbs, at their addresses).
void DeblockRasterMbs(codec *c, macroblock *mbs, int count);

// Edge filters. pix is the first q0 sample of the edge; stride steps along
// the edge (V: a vertical edge, its lines are rows; H: a horizontal edge,
// its lines are columns). Luma edges have 16 lines, chroma edges 8; tc0
// holds one value per group of 4 (luma) or 2 (chroma) lines, -1 leaving
// that group unfiltered (bS 0). The intra forms are bS 4 and take no tc0.
using DeblockEdgeFn = void (*)(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);

// The edges of one direction of a macroblock in one call, edge by edge in
// order. Luma: edge e (bit e of mask) lies 4 * e samples into the
// macroblock; bit e of strong takes the bS 4 form. Chroma (4:2:0, both
// planes): edge e lies 4 * e samples in, [e][0] for Cb and [e][1] for Cr;
// alpha or beta 0 leaves that plane as it is.
struct DeblockLumaEdges {
  unsigned mask, strong;
  int alpha[4], beta[4];
  int8_t tc0[4][4];
};
struct DeblockChromaEdges {
  unsigned mask, strong;
  int alpha[2][2], beta[2][2];
  int8_t tc0[2][2][4];
};
using DeblockLumaMbFn = void (*)(uint8_t *pix, int stride, const DeblockLumaEdges &e);
using DeblockChromaMbFn = void (*)(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e);

struct DeblockKernels {
  DeblockEdgeFn LumaV, LumaH, LumaIntraV, LumaIntraH;
  DeblockEdgeFn ChromaV, ChromaH, ChromaIntraV, ChromaIntraH;
  DeblockLumaMbFn LumaMbV, LumaMbH;
  DeblockChromaMbFn ChromaMbV, ChromaMbH;
};
// Portable forms first, then the SSE2 twins where the mask allows, then AVX2.
void InitDeblockKernels(uint32_t cpuCaps, DeblockKernels *t);

void DeblockLumaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaMbV(uint8_t *pix, int stride, const DeblockLumaEdges &e);
void DeblockLumaMbH(uint8_t *pix, int stride, const DeblockLumaEdges &e);
void DeblockChromaMbV(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e);
void DeblockChromaMbH(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e);

void DeblockLumaV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaMbV_sse2(uint8_t *pix, int stride, const DeblockLumaEdges &e);
void DeblockLumaMbH_sse2(uint8_t *pix, int stride, const DeblockLumaEdges &e);
void DeblockChromaMbV_sse2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e);
void DeblockChromaMbH_sse2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e);
// AVX2 twins (deblock_avx2.cpp), installed when CpuAvx2Allowed().
void DeblockLumaV_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaH_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraV_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraH_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaMbV_avx2(uint8_t *pix, int stride, const DeblockLumaEdges &e);
void DeblockLumaMbH_avx2(uint8_t *pix, int stride, const DeblockLumaEdges &e);
void DeblockChromaMbV_avx2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e);
void DeblockChromaMbH_avx2(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &e);

}  // namespace vexa
