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

}  // namespace vexa
