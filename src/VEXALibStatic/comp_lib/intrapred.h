// Intra prediction of the decoder: 4x4, 8x8 and 16x16 luma and the chroma
// modes, predicting one block for a signalled mode and refusing modes whose
// neighbours are missing.
#pragma once

#include "codec.h"

namespace vexa {

// Neighbour sources of one macroblock: the upper line buffer row at the
// macroblock's first sample (index -1 is the upper-left sample, 16..23 the
// upper-right ones), the left-column buffer, and the macroblock in the
// picture being decoded (for samples inside the macroblock).
struct IntraSources {
  const uint8_t *up;
  const uint8_t *left;
  const uint8_t *cur;
  int pitch;
};

// DC of a 4x4 block from its upper row T and left column L, either of which
// may be missing (128 without both).
int IntraDc4x4(const int *T, const int *L, bool up, bool left);
// 4x4 block at (x, y) inside the macroblock, into pred (stride 16) at (x, y).
int LumaPredictionIntra_4x4_dec(const macroblock *mb, const frameparam *fp,
                                const IntraSources &src, int x, int y, int mode, uint8_t *pred);
// 8x8 block at (x, y), into out (stride 8).
int LumaPredictionIntra_8x8(const macroblock *mb, const frameparam *fp, const IntraSources &src,
                            int x, int y, int mode, uint8_t *out);
int LumaPredictionIntra_16x16_dec(const macroblock *mb, const IntraSources &src, int mode,
                                  uint8_t *pred);
// Chroma of one plane (size 8 for 4:2:0, 16 for 4:4:4), into pred (stride 16).
int ChromaPredictionIntra_dec(const macroblock *mb, const IntraSources &src, int size, int mode,
                              uint8_t *pred);

// Upper-right availability of the 4x4 block at (x, y) given the macroblock's
// neighbours (decoder order).
bool UpperRightAvailable4x4(const macroblock *mb, int x, int y, bool intra_c);

}  // namespace vexa
