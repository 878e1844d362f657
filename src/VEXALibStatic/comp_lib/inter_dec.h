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

// Quarter-sample luma and eighth-sample chroma prediction of a w x h block
// at picture position (x, y) with vector (mvx, mvy); sample coordinates
// outside the picture are clamped as H.264 8.4.2.2 does.
void PredictLumaBlock(const storable_picture *ref, int x, int y, int mvx, int mvy, int w, int h,
                      uint8_t *dst, int ds);
void PredictChromaBlock(const uint8_t *plane, int pitch, int pw, int ph, int x, int y, int mvx,
                        int mvy, int w, int h, uint8_t *dst, int ds);

}  // namespace vexa
