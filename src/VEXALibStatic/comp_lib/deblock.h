// Loop filter of one macroblock, run right after its reconstruction: its
// left and top macroblock edges and its inner edges (H.264 8.7).
#pragma once

#include "codec.h"

namespace vexa {

void DeblockMb_dec(codec *c, macroblock *mb);

}  // namespace vexa
