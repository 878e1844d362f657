// Slice header, picture order count, picture start, the macroblock loop of
// I slices and the copy of finished rows into the output buffer.
#pragma once

#include "codec.h"

namespace vexa {

// -1 (unusable header), 1 new picture at macroblock 0, 2 further slice of the
// picture in progress, 3 new picture at another macroblock.
int Slice_ReadHeader(codec *c);
void computePOC(codec *c);
// Starts the picture of the current slice; 0, -1, or kArenaShort.
int InitPicture_dec(codec *c);
int SetupCodecBuffers_dec(codec *c);
int DecodeSliceIntra(codec *c);
void CopyOutputRows(codec *c, int first_mb, int last_mb);
// Where the slice started: CopyOutputRows puts out the rows from the one
// above the slice's first, and CopyFinishedRows moves that start on.
void BeginOutputRows(codec *c, int first_mb);
void PutOutRowsAbove(codec *c, int mb_row);
// After the loop filter of mb: the row above is final once mb ends its row
// (the earlier macroblocks of the row were done before the slice began or
// by it), so it goes out while it is still in cache.
inline void CopyFinishedRows(codec *c, const macroblock *mb) {
  if (mb->mb_x == c->fp.mb_width - 1 && mb->mb_y - 1 >= c->fp.out_row_next) PutOutRowsAbove(c, mb->mb_y);
}
// Copies macroblock addr from the concealment source (the previous picture),
// except the luma 4x4 blocks set in `written` (bit 4 * row + column), and
// counts it as reconstructed.
void ConcealMb(codec *c, int addr, uint32_t written);
// Conceals every macroblock below `end` that no slice has reconstructed: at
// each slice start (the filter reads left and upper neighbours).
void ConcealBelow(codec *c, int end);
// At the picture's end: conceals the rest, and puts the previous picture
// into the output where rows went out before their macroblocks were done.
void FinishConcealment(codec *c);
}  // namespace vexa
