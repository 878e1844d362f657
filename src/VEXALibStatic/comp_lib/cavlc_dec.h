// Macroblock layer of I macroblocks with CAVLC: types, intra modes, coded
// block pattern, QP delta and the residual blocks, dequantised while placed.
#pragma once

#include "codec.h"
#include "vlc.h"

namespace vexa {

// nc of a 4:4:4 chroma DC block (its coeff_token and total_zeros tables).
constexpr int kNcChromaDc444 = kNcChromaDc444Vlc;

// One CAVLC residual block: levels and runs in reverse scan order; *count
// holds the block's maximum number of coefficients on entry and its total on
// return. nc = -1 selects the 4:2:0 chroma DC tables, kNcChromaDc444 those of
// 4:4:4. 0 or -1.
int ReadCoeff4x4_CAVLC_new(frameparam *fp, Bitstream *bs, int *levels, int *runs, int nc,
                           int *count);

// Predicted Intra 4x4/8x8 mode of the block at (col, row) of the current
// macroblock: the smaller of the left and upper modes, DC (2) where either
// is unavailable. map is the slice's mode map (one border row and column).
inline int PredIntraMode(uint8_t *const *map, const macroblock *mb, int bx, int by, int col,
                         int row) {
  if (!(col > 0 || mb->intra_avail_a) || !(row > 0 || mb->intra_avail_b)) return 2;
  const int a = map[by + 1 + row][bx + col];
  const int b = map[by + row][bx + 1 + col];
  return a < b ? a : b;
}

// The decoded mode from the predicted one and the read remainder (-1: the
// predicted mode itself), stored for the 4x4 block or the 8x8 block's four.
inline void StoreIntraMode(uint8_t *const *map, int bx, int by, int col, int row, int pred,
                           int rem, bool is8x8) {
  const uint8_t mode = uint8_t(rem < 0 ? pred : rem < pred ? rem : rem + 1);
  map[by + 1 + row][bx + 1 + col] = mode;
  if (is8x8) {
    map[by + 1 + row][bx + 2 + col] = mode;
    map[by + 2 + row][bx + 1 + col] = mode;
    map[by + 2 + row][bx + 2 + col] = mode;
  }
}

// Reads an I macroblock including its type (I slices). 0 or -1.
int ReadMb_I(codec *c, macroblock *mb);
int ReadCBPandCoeffs(codec *c, macroblock *mb);
// An intra macroblock of I-slice type value t (0 I_NxN, 1..24 I_16x16).
int ReadMbIntraInP(codec *c, macroblock *mb, uint32_t t);

// nC of a luma 4x4 block (column, row) of the current macroblock.
int PredictNnzLuma(const frameparam *fp, const macroblock *mb, int col, int row);
int PredictNnzChroma_YUV420_dec(const frameparam *fp, const macroblock *mb, int comp, int col,
                                int row);
// 4:4:4: the 16 blocks (col, row) of a component neighbour each other and
// the blocks of the same component in the macroblocks left and above.
int PredictNnzChroma_YUV444_dec(const frameparam *fp, const macroblock *mb, int comp, int col,
                                int row);

// Intra 16x16 luma DC (raster order) and 4:2:0 chroma DC (2x2 raster)
// levels: inverse transform and scaling into fp->cof; shared with CABAC.
void DequantLumaDc(frameparam *fp, macroblock *mb, const int32_t c[16]);
void DequantChromaDc420(frameparam *fp, int comp, int qpc, int table, const int32_t c[4]);
// 4:4:4 chroma DC (4x4 raster of the component's blocks): the inverse
// Hadamard and the flat scaling of Intra 16x16 luma DC at the chroma QP
// (whatever lists are active), into fp->cof[16 + 16 comp + block].
void DequantChromaDc444(frameparam *fp, int comp, int qpc, const int32_t c[16]);

}  // namespace vexa
