// Sequence and picture parameter set writing: the SPS and PPS records in
// H.264 syntax (7.3.2.1, 7.3.2.2, Annex E), appended as NAL units to the
// access unit.
#pragma once

#include <cstdint>

#include "codec.h"

namespace vexa {

// The quantisation matrices the scaling lists are taken from, in raster
// order: lists 0-5 (intra Y, Cb, Cr, inter Y, Cb, Cr) and 6-11 (intra Y,
// inter Y 8x8, then the 4:4:4 chroma 8x8 matrices). A value 0 at scan
// position 0 asks for the default list.
struct vexa_scaling_matrices {
  uint8_t m4x4[6][16];
  uint8_t m8x8[6][64];
};

// What a decoder derives from the lists written: the effective list of every
// written list in raster order (the fill rule of 7.3.2.1.1.1 applied) and
// whether it stands for the default list.
struct vexa_scaling_effective {
  uint8_t list4x4[6][16];
  uint8_t list8x8[6][64];
  uint8_t use_default[12];
  uint8_t written[12];
};

// Value for encoder_config::search_range that makes log2_max_mv_length
// cover every vector of the motion search's window for a padded picture
// size: the window reaches 4 x min(512, 16 x macroblocks - 8) + 64 quarter
// samples, and log2_max_mv_length n must give 2^n - 1 at least that.
int MvLengthBound(int padded_width, int padded_height);

// Writes scaling_list() for a raster matrix of 16 or 64 values; fills the
// effective list (raster order) and returns useDefaultScalingMatrixFlag.
int WriteScalingList(const uint8_t *matrix, int size, uint8_t *effective, Bitstream *bs);

void WriteHrdParameters(const VUI_Hrd *hrd, Bitstream *bs);
void WriteVuiParameters(const VUI *vui, Bitstream *bs);

// RBSPs (trailing bits included, no emulation prevention). The scaling
// matrices may be null when no lists are present. Return the RBSP length, or
// -1 when a field is outside what the syntax carries or the buffer is short.
int GenerateSeqParameterSetRbsp(const seq_paramset_t *sps, const vexa_scaling_matrices *m,
                                vexa_scaling_effective *eff, uint8_t *buf, int capacity);
int GeneratePicParameterSetRbsp(const pic_paramset_t *pps, const vexa_scaling_matrices *m,
                                vexa_scaling_effective *eff, uint8_t *buf, int capacity, int profile_idc);

// Appends the SPS and the PPS NAL units (start code 00 00 00 01, headers
// 0x67 and 0x68) of the codec's active records to its access unit, the RBSPs
// built in the codec's parameter-set scratch buffer. 0, or -1 when a NAL unit
// cannot be opened or written (the access unit is then left as it was).
int WriteParameterSetsToBitstream(codec *c, const vexa_scaling_matrices *m, vexa_scaling_effective *eff);

}  // namespace vexa
