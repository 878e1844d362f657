// Macroblock layer writing of P slices (CAVLC): skip runs, mb_type, the
// reference indices and motion vector differences of P 16x16 and P 8x8,
// coded_block_pattern, mb_qp_delta and the residual; intra macroblocks go
// through the I-slice writer with the P-slice mb_type offset.
#pragma once

#include "cavlc_enc.h"
#include "codec.h"

namespace vexa {

// Writes one macroblock of a P slice. A P_Skip macroblock only grows
// slice->skip_run (its coefficient counts become 0); any other first writes
// the pending run as mb_skip_run (kept in slice->skip_run_before). mb: type,
// ref_idx, mvd per 4x4 block, cbp, delta_quant and the intra fields.
// num_refs: active references; transform_8x8_mode: the PPS flag. Returns
// the bits written, or -1 for a type the writer does not produce.
int WriteMbPSlice(frameparam *fp, slice_t *slice, macroblock *mb, const cavlc_mb_lists *lists, int num_refs,
                  int transform_8x8_mode);

}  // namespace vexa
