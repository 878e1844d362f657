// Chroma of 4:4:4 macroblocks in the encoder: each component is coded as
// Intra 16x16 luma is (sixteen 4x4 transforms, the 4x4 Hadamard transform of
// their DC coefficients), with its own list and chroma QP; the levels go into
// the CAVLC lists, and the reconstruction is the one a decoder makes of them.
#pragma once

#include <cstdint>

#include "cavlc_enc.h"
#include "kernels.h"

namespace vexa {

// The quantiser of one component at its chroma QP: the scales of its list
// at qpc % 6 and the rounding offsets by position, or, without them, 1 /
// `fraction` of a step everywhere (3 for intra, 6 for inter macroblocks).
struct chroma444_quant {
  const int32_t *mf;
  const int16_t *ls;
  const int32_t *offsets;
  int fraction;
  int qpc;
};

// The levels of one component: the DC levels (4x4 raster of the blocks) and
// each block's AC levels (raster within the block, position 0 unused), as
// 16-bit values; the AC dequantised beside them.
struct chroma444_levels {
  int16_t dc[16];
  int16_t ac[16][16];
  int32_t d[16][16];
  bool any_dc, any_ac;
};

// Forward transforms of src - pred (pred: 16 x 16, stride 16), the DC
// transform (the chroma DC slot) and the quantisation.
void TransformChroma_YUV444(const MbKernels &k, const uint8_t *src, int src_pitch, const uint8_t *pred,
                            const chroma444_quant &q, chroma444_levels *l);

// Coefficient lists of component comp (0 Cb, 1 Cr) for the macroblock's
// chroma pattern (0 none, 1 DC only, 2 DC and AC; AC levels of a component
// whose AC was dropped must be zero) and the reconstruction into rec.
void ReconstructChroma_YUV444(const MbKernels &k, const chroma444_levels &l, const chroma444_quant &q, int pattern,
                              int comp, const uint8_t *pred, uint8_t *rec, int rec_pitch, cavlc_mb_lists *lists);

}  // namespace vexa
