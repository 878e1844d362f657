// Macroblock reconstruction of the decoder: set-up of the macroblock record,
// prediction plus inverse-transformed residual into the picture, saving of
// the unfiltered neighbour samples, and the end-of-macroblock step.
#pragma once

#include "codec.h"

namespace vexa {

macroblock *InitMacroblock_dec(codec *c);
// InitMacroblock_dec, then CheckMbNeighborsNoMv with the slice's first
// macroblock, in one call.
macroblock *StartMacroblock_dec(codec *c);
int DecodeMacroblock(codec *c, macroblock *mb);
// 0, or -1 on a slice-end error; *end set when the slice has no more data.
int ExitMacroblock_dec(codec *c, macroblock *mb, int *end);

// Decoder inverse transforms: residual (raster order, dequantised) added to
// the prediction (stride ps) into dst (stride ds).
void InvTransformAdd4x4(const int32_t *coef, const uint8_t *pred, int ps, uint8_t *dst, int ds);
void InvTransformAdd8x8(const int32_t *coef, const uint8_t *pred, int ps, uint8_t *dst, int ds);

// Helpers of the macroblock reconstructions: a prediction block copied, and
// residual blocks of fp->cof (fp->cof8) added through the codec's kernel
// table: block blk, the pair blk, blk + 1 side by side, the 8x8 block b8, and
// `blocks` x `blocks` 4x4 blocks in raster order from `first` (pairs). A
// block that no parse wrote copies the prediction; every block used is left
// zero, so the arrays are clean for the next macroblock. pred may be dst
// (the residual added in place; uncoded blocks then stay as they are). ReconChroma: the
// chroma of a macroblock from fp->pred_c (all blocks when the coded block
// pattern has chroma; 4 a component in 4:2:0, 16 in 4:4:4).
void CopyBlock(const uint8_t *pred, int ps, uint8_t *dst, int ds, int w, int h);
void Residual4x4(frameparam *fp, int blk, const uint8_t *pred, int ps, uint8_t *dst, int ds);
void Residual4x4Pair(frameparam *fp, int blk, const uint8_t *pred, int ps, uint8_t *dst, int ds);
void Residual8x8(frameparam *fp, int b8, const uint8_t *pred, int ps, uint8_t *dst, int ds);
void ResidualRows(frameparam *fp, int first, int blocks, const uint8_t *pred, int ps, uint8_t *dst, int ds);
// The same for blocks known to hold nothing but their DC (no AC coded).
void ResidualRowsDc(frameparam *fp, int first, int blocks, const uint8_t *pred, int ps, uint8_t *dst, int ds);
void ReconChroma(codec *c, const macroblock *mb);
// Counts the current macroblock as reconstructed. (Its unfiltered bottom
// row, for the intra prediction of the row below, is saved by the filter
// step, just before the macroblock is filtered.)
inline void SaveNeighbours(codec *c) {
  frameparam *fp = &c->fp;
  fp->mb_done[fp->mb_y * fp->mb_width + fp->mb_x] |= kMbDone;
}
// The loop filter runs one macroblock behind the decoding, so that until
// the next macroblock is decoded the previous one stays unfiltered in the
// picture, where intra prediction takes its right column from. FilterBehind
// filters the macroblock waiting (and puts out finished rows) and makes mb
// the one waiting; FilterPending ends a slice, whatever ended it: the one
// waiting is filtered after its right column was saved for the next slice.
void FilterBehind(codec *c, macroblock *mb);
void FilterPending(codec *c);
}  // namespace vexa
