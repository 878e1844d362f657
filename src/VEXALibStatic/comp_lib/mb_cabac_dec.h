// Slice data of CABAC slices: every macroblock-layer syntax element of I and
// P slices (binarisation and context selection), the residual blocks with
// 4x4 and 8x8 significance maps, and the end-of-slice handling.
#pragma once

#include "cabac_dec.h"
#include "codec.h"

namespace vexa {

// Reader state of one CABAC slice.
struct CabacReader {
  DecodingEnvironment de;
  DecContext *ctx;        // the context store, indexed by ctxIdx
  int32_t prev_qp_delta;  // mb_qp_delta of the slice's previous macroblock, 0 when none
};

// Residual block kinds of the readers, each read with the standard's
// context block category (8x4 and 4x8 are never produced by the syntax).
enum CabacBlockKind {
  kBlkLumaDc = 0,   // Intra 16x16 DC, 16 coefficients
  kBlkLumaAc = 1,   // 15
  kBlkLuma8x8 = 2,  // 64
  kBlkLuma8x4 = 3,
  kBlkLuma4x8 = 4,
  kBlkLuma4x4 = 5,   // 16
  kBlkChromaDc = 6,  // 4 (4:2:0)
  kBlkChromaAc = 7,  // 15
};

// Slice start: decoding begins at the byte boundary at or after the header's
// end; every context is initialised for the slice (I slices ignore
// cabac_init_idc). false when the engine cannot start or cabac_init_idc is
// outside 0..2.
bool CABAC_start(frameparam *fp, const Bitstream *bs, CabacReader *r, bool intra_slice,
                 int cabac_init_idc, int qp);

// Element readers shared by the slice loop and the tests. -1 is a reading
// failure (the slice ends).
// coeff_abs_level_minus1 (UEG0, prefix of 14 with the two given contexts).
int unary_exp_golomb_level_decode(CabacReader *r, int ctx_first, int ctx_rest);
// Absolute value of a motion vector difference (UEG3, prefix of 9); the
// first bin takes context ctx_first, the further prefix bins the contexts
// from ctx_base + 3 on.
int unary_exp_golomb_mv_decode(CabacReader *r, int ctx_base, int ctx_first);
// One component (0 horizontal, 1 vertical) of mvd_l0 given the sum of the
// neighbours' absolute differences of that component.
int readMVD_CABAC(CabacReader *r, int comp, int abs_sum, int *mvd);
// Significance map and levels of a block known to be coded: the scan
// positions (from the block's first coded position) and levels of its n
// coefficients in increasing scan order; returns n, or -1.
int readRunLevel_CABAC_new(CabacReader *r, int kind, int *pos, int *level);

// Macroblock loop of an I or P slice whose picture parameter set selects
// CABAC, from the header's end in c->slice.bs. 0, or -1 when the slice data
// are malformed (values out of range, data running past the payload).
int DecodeSliceCabac(codec *c);

}  // namespace vexa
