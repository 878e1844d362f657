// Loop filter of one macroblock, run right after its reconstruction: its
// left and top macroblock edges and its inner edges (H.264 8.7).
#pragma once

#include "codec.h"

namespace vexa {

void DeblockMb_dec(codec *c, macroblock *mb);

// Edge filters. pix is the first q0 sample of the edge; stride steps along
// the edge (V: a vertical edge, its lines are rows; H: a horizontal edge,
// its lines are columns). Luma edges have 16 lines, chroma edges 8; tc0
// holds one value per group of 4 (luma) or 2 (chroma) lines, -1 leaving
// that group unfiltered (bS 0). The intra forms are bS 4 and take no tc0.
using DeblockEdgeFn = void (*)(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
struct DeblockKernels {
  DeblockEdgeFn LumaV, LumaH, LumaIntraV, LumaIntraH;
  DeblockEdgeFn ChromaV, ChromaH, ChromaIntraV, ChromaIntraH;
};
// Portable forms first, then the SSE2 twins where the mask allows.
void InitDeblockKernels(uint32_t cpuCaps, DeblockKernels *t);

void DeblockLumaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);

void DeblockLumaV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraV_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockChromaIntraH_sse2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
// AVX2 twins of the luma kernels (deblock_avx2.cpp), installed when
// CpuAvx2Allowed().
void DeblockLumaV_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaH_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraV_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);
void DeblockLumaIntraH_avx2(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0);

}  // namespace vexa
