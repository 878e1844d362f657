// Slice data of CABAC slices: every macroblock-layer syntax element of I and
// P slices (binarisation and context selection), the residual blocks with
// 4x4 and 8x8 significance maps, and the end-of-slice handling.
#pragma once

#include "codec.h"

namespace vexa {

// Macroblock loop of an I or P slice whose picture parameter set selects
// CABAC, from the header's end in c->slice.bs. 0, or -1 when the slice data
// are malformed (values out of range, data running past the payload).
int DecodeSliceCabac(codec *c);

}  // namespace vexa
