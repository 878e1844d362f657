// Decoder motion compensation of one P macroblock into the prediction
// buffers (residual is added by the caller), and the skip paths that write
// straight into the picture being decoded. Vectors and reference indexes are
// read from the maps of the codec record (fp->mv, fp->ref_idx) at the
// partition's top-left 4x4 block; reference samples outside the picture are
// clamped as H.264 8.4.2.2 does, so vectors may be stored as decoded.
#pragma once

#include "codec.h"

namespace vexa {

// Partitions of the current macroblock (fp->block_x/y, pix_x/y, pix_c_x/y).
void CompensateMb_16x16(codec *c, const macroblock *mb);
void CompensateMb_16x8(codec *c, const macroblock *mb);
void CompensateMb_8x16(codec *c, const macroblock *mb);
// Sub-blocks by mb->sub_type: 4 8x8, 5 8x4, 6 4x8, 7 and 0 4x4; any other
// type stops at that sub-block and leaves the rest unpredicted.
void CompensateMb_8x8(codec *c, const macroblock *mb);
// Sub-block at 4x4 offset (bx, by), each 0 or 2.
void CompensatePart8x8(codec *c, int bx, int by);
void CompensatePart8x4(codec *c, int bx, int by);
void CompensatePart4x8(codec *c, int bx, int by);
void CompensatePart4x4(codec *c, int bx, int by);

// Chroma of the w x h (chroma samples) block at 4x4-block position (col, row)
// of the picture, with that block's vector and reference, into dstU / dstV
// with row stride 16.
void CompensateChroma420_dec(codec *c, uint8_t *dstU, uint8_t *dstV, int col, int row, int w, int h);
void CompensateChroma444_dec(codec *c, uint8_t *dstU, uint8_t *dstV, int col, int row, int w, int h);

// P_Skip with a vector: the macroblock's first 4x4 block's vector and
// reference, predicted straight into fp->dec_picture.
void CompensateMb_16x16_Skip(codec *c);
// Copies the co-located macroblock of reference ref into fp->dec_picture.
void CompensateMb_Skip(codec *c, const macroblock *mb, int ref);

}  // namespace vexa
