// The encoder's quantisation tables under scaling lists: forward and
// inverse scales from the weights a decoder derives from the parameter sets
// written, and per-QP rounding offsets from the offset matrices.
#pragma once

#include <cstdint>

#include "codec.h"
#include "qmatrix_file.h"

namespace vexa {

struct vexa_scaling_effective;

// Default offsets: 682 (about a third of a step) for the intra lists of I
// slices, 342 (a sixth) for every other list; one unit is 1/2048 step.
constexpr int kOffsetIntraDefault = 682;
constexpr int kOffsetOtherDefault = 342;

// Fills the offset matrices from the file's values (file non-null) or with
// the defaults.
void InitOffsetParam(const qoffset_file_t *file, qoffset_file_t *offsets);

// Scale tables by list (0-5: 4x4 intra Y Cb Cr, inter Y Cb Cr; 8x8: 0 intra
// Y, 1 inter Y), QP % 6 and raster position. level_scale is 16 x the flat
// multiplier / weight, inv_level_scale the decoder's factor x weight.
struct quant_scale_tables {
  int32_t level_scale4[6][6][16];
  int16_t inv_level_scale4[6][6][16];
  int32_t level_scale8[2][6][64];
  int32_t inv_level_scale8[2][6][64];
};

// Rounding offsets by class (0 intra, 1 inter), component, QP and raster
// position, in the units of the 4x4 quantiser (shift QP / 6 + 15) and of the
// 8x8 one (shift QP / 6 + 16).
struct quant_offset_tables {
  int32_t offset4[2][3][52][16];
  int32_t offset8[2][3][52][64];
};

// Records in the parameter-set records the lists just written (their
// effective lists and default requests), so that the weights follow them.
void RecordWrittenScalingLists(const vexa_scaling_effective &eff, seq_paramset_t *sps, pic_paramset_t *pps);

// Scale tables for the weights the decoder derives from sps and pps (flat
// when neither carries matrices). A weight of 0 never reaches a division: a
// list with one is taken as flat.
void CalculateQuantParam(const seq_paramset_t *sps, const pic_paramset_t *pps, quant_scale_tables *t);

// The tables of flat weights (16 everywhere), built once.
const quant_scale_tables &FlatScaleTables();

// Rounding offsets of a picture of slice type kSliceI or kSliceP (anything
// else takes the B lists).
void CalculateOffsetParam(const qoffset_file_t &offsets, int slice_type, quant_offset_tables *t);

}  // namespace vexa
