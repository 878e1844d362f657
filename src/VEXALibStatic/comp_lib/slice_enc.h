// Slice header writing of the encoder (H.264 7.3.3 for the P and I slices
// of a frame-only stream with one slice group).
#pragma once

#include "codec.h"

namespace vexa {

// Writes the slice header of the current slice into c->slice.bs from the
// picture state (fp: current macroblock, slice type, IDR flag, nal_ref_idc,
// frame_num, picture order count, active references, QP), the slice record
// (idr_pic_id, reordering commands, cabac_init_idc, deblocking control) and
// the active SPS and PPS. Returns the bits written.
int WriteSliceHeader(codec *c);

}  // namespace vexa
