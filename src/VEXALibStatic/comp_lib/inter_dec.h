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

}  // namespace vexa
