// Neighbouring macroblocks and 4x4 blocks of frame macroblocks (no MBAFF),
// with ordinary availability (same slice, inside the picture) and intra
// availability (constrained intra prediction drops non-intra neighbours).
#pragma once

#include "codec.h"

namespace vexa {

// The record every unavailable neighbour points to.
macroblock *UnavailableMb();

// Sets the left, upper, upper-right and upper-left neighbours of mb (the
// record of the current macroblock in the two-row ring) and their
// availability flags; first_mb is the first macroblock of mb's slice.
void CheckMbNeighborsNoMv(const frameparam *fp, macroblock *mb, int first_mb);

// The encoder's neighbours of mb, the record at mb->mb_addr of its
// picture-wide array mbs (mb_addr, mb_x, mb_y and slice_nr set): those of
// other slices are unavailable, and with constrained intra prediction inter
// neighbours give intra prediction no samples. mb_c is null when unavailable.
void SetEncoderMbNeighbours(macroblock *mbs, int mb_width, bool constrained_intra, macroblock *mb);

// xN, yN relative to the macroblock's upper-left sample, in samples of the
// plane (luma: 16, chroma: fp->mb_size_c per macroblock).
void GetNeighbourBlock4x4(const frameparam *fp, const macroblock *mb, int xN, int yN, int luma,
                          pix_pos *pix);
void GetNeighbourBlock4x4_MbIntra(const frameparam *fp, const macroblock *mb, int xN, int yN,
                                  int luma, pix_pos *pix);
// Neighbour of 4x4 block (column, row) at offset (dx, dy) samples, in 4x4 units.
void GetLuma4x4Neighbour(const frameparam *fp, const macroblock *mb, int col, int row, int dx,
                         int dy, pix_pos *pix);
void GetLuma4x4Neighbour_MbIntra(const frameparam *fp, const macroblock *mb, int col, int row,
                                 int dx, int dy, pix_pos *pix);
void GetChroma4x4Neighbour(const frameparam *fp, const macroblock *mb, int col, int row, int dx,
                           int dy, pix_pos *pix);

}  // namespace vexa
