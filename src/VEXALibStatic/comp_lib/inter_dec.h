// P macroblocks: reference list 0, motion-vector prediction, P_Skip,
// partition parsing and motion-compensated reconstruction.
#pragma once

#include "codec.h"

namespace vexa {

// Reference list 0 of a P slice, then its reordering commands; 0 or -1.
int InitRefPicList(codec *c);
int ReorderRefPicList(codec *c);
// Macroblock loop of a P slice; 0 or -1.
int DecodeSliceInter(codec *c);

// The steps of a P macroblock shared with the CABAC reader. shape: 1 16x8,
// 2 8x16, 0 otherwise; `done` holds the 4x4 blocks of the macroblock whose
// motion is already set.
void InterPredictMv(const codec *c, const macroblock *mb, int x, int y, int w, int h, int ref,
                    uint32_t done, int shape, int *px, int *py);
void InterSetMotion(codec *c, int x, int y, int w, int h, int ref, int mvx, int mvy,
                    uint32_t *done);
void InterCompensate(codec *c, int x, int y, int w, int h, int ref, int mvx, int mvy);
// Prediction plus residual into the picture, then the neighbour samples saved.
void InterReconstruct(codec *c, macroblock *mb);
void InterDecodeSkip(codec *c, macroblock *mb);

}  // namespace vexa
