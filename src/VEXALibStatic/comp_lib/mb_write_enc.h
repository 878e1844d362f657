// Macroblock layer writing of I slices (CAVLC): mb_type, the intra
// prediction modes, coded_block_pattern, mb_qp_delta and the residual, in
// the order of the H.264 macroblock_layer syntax.
#pragma once

#include "cavlc_enc.h"
#include "codec.h"

namespace vexa {

// codeNum of coded_block_pattern for me(v) (4:2:0; H.264 Table 9-4):
// intra for Intra 4x4 and 8x8, else inter. -1 for a pattern above 47.
int CbpCodeNum(int cbp, bool intra);

// mb_type value of an Intra 16x16 macroblock in an I slice (1-24) from its
// prediction mode and coded block pattern.
inline int Intra16x16MbType(const macroblock *mb) {
  return 1 + mb->i16mode + 4 * ((mb->cbp >> 4) & 3) + ((mb->cbp & 15) ? 12 : 0);
}

// Writes one macroblock of an I slice: type kI4x4, kI16x16 or kI8x8 (mb
// fields: cbp, delta_quant, c_ipred_mode, i16mode, i4_rem, i8_mode/i8_pred,
// the neighbour addresses and availability). transform_8x8_mode is the PPS
// flag. The four Intra 8x8 modes also go into fp->ipredmode when it is set.
// Returns the bits written, or -1 (nothing written) for any other type.
// mb_type_offset: 0 in I slices, 5 for an intra macroblock of a P slice.
int WriteMbISlice(frameparam *fp, macroblock *mb, const cavlc_mb_lists *lists, int transform_8x8_mode, Bitstream *bs,
                  int mb_type_offset = 0);
// The same into a register made from the slice's writer; false (nothing
// put) for a type it does not write.
bool PutMbISlice(BitRegister &out, frameparam *fp, macroblock *mb, const cavlc_mb_lists *lists, int transform_8x8_mode,
                 int mb_type_offset);

}  // namespace vexa
