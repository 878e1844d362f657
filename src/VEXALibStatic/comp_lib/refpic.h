// Picture records of the decoded picture buffer: set-up, the choice of a
// record for a new picture, border padding and list 0 of P slices.
#pragma once

#include "codec.h"

namespace vexa {

void EmptyPicture(storable_picture *p);
void InitDpb(codec *c, int half_sample);
// Takes a record for the picture being coded and points the framebuffer's
// current-picture origins at it.
void InitOutputPicture(frameparam *fp, framebuffer *fb, codec *c);
// Fills a record as a short-term reference with frame_num (H.264 8.2.5.2):
// samples of the last finished picture, or the start-up colours.
void InsertNonExistingFrame(int frame_num, codec *c);
// Applies the memory-management operations of the finished picture cur.
void MMCO_Process(codec *c, storable_picture *cur);
// Pads the picture's planes by repeating their edges and makes it a reference.
void ExtendPicture(codingparam *cp, storable_picture *p);
// The left and right borders of macroblock rows r0..r1 (chroma rows of
// mb_size_c samples), while the rows are in cache; ExtendPictureFrom then
// pads the rest from row `from` down and the borders above and below.
void ExtendMbRows(storable_picture *p, int r0, int r1, int mb_size_c);
void ExtendPictureFrom(storable_picture *p, int from, int mb_size_c);

}  // namespace vexa
