// Macroblock reconstruction of the decoder: set-up of the macroblock record,
// prediction plus inverse-transformed residual into the picture, saving of
// the unfiltered neighbour samples, and the end-of-macroblock step.
#pragma once

#include "codec.h"

namespace vexa {

macroblock *InitMacroblock_dec(codec *c);
int DecodeMacroblock(codec *c, macroblock *mb);
// 0, or -1 on a slice-end error; *end set when the slice has no more data.
int ExitMacroblock_dec(codec *c, macroblock *mb, int *end);

// Decoder inverse transforms: residual (raster order, dequantised) added to
// the prediction (stride ps) into dst (stride ds).
void InvTransformAdd4x4(const int32_t *coef, const uint8_t *pred, int ps, uint8_t *dst, int ds);
void InvTransformAdd8x8(const int32_t *coef, const uint8_t *pred, int ps, uint8_t *dst, int ds);
// InvTransformAdd4x4 through the codec's kernel table (fp->kernels), same
// samples for every input: an all-zero block copies the prediction, and
// coefficients beyond 16 bits (malformed streams only) take the 32-bit path.
void DecTransformAdd4x4(const frameparam *fp, const int32_t *coef, const uint8_t *pred, int ps,
                        uint8_t *dst, int ds);

// Helpers of the macroblock reconstructions: a prediction block copied, a
// residual block added and then zeroed (so the coefficient array is clean
// for the next macroblock), and the chroma of a macroblock from fp->pred_c
// (all blocks when the coded block pattern has chroma; 4 a component in
// 4:2:0, 16 in 4:4:4, raster order).
void CopyBlock(const uint8_t *pred, int ps, uint8_t *dst, int ds, int w, int h);
void ResidualBlock4x4(const frameparam *fp, int32_t *coef, const uint8_t *pred, int ps,
                      uint8_t *dst, int ds);
void ResidualBlock8x8(int32_t *coef, const uint8_t *pred, int ps, uint8_t *dst, int ds);
void ReconChroma(codec *c, const macroblock *mb);
// Saves the unfiltered right column and bottom row of the current
// macroblock (all three planes) for the intra prediction of later ones.
void SaveNeighbours(codec *c);
}  // namespace vexa
