// Intra macroblock coding of the encoder: the Intra 16x16 and chroma mode
// decision, the residual transform and quantisation, the coefficient lists
// for the CAVLC writer and the reconstruction a decoder makes of them.
#pragma once

#include <cstdint>

#include "cavlc_enc.h"
#include "codec.h"
#include "kernels.h"

namespace vexa {

struct quant_scale_tables;
struct quant_offset_tables;

// Cost of a choice that was not made (the distortion kernels give up at it).
constexpr int kIntraCostNone = 99999999;

// The planes of one macroblock: source and reconstruction of Y, U, V at the
// macroblock's first sample (chroma 8 x 8 in 4:2:0, 16 x 16 in 4:4:4). The
// neighbours are read from the reconstruction (unfiltered) when they are
// available.
struct intra_mb_io {
  const uint8_t *src[3];
  int src_pitch[3];
  uint8_t *rec[3];
  int rec_pitch[3];
  int chroma444;
  int avail_left, avail_up, avail_upleft;
  int qp;
  int chroma_qp_index_offset;
  BlockSadFn sad16, sad8;
  BlockSatdFn satd16, satd4;
  Satd8x8Fn satd8;              // raw 8x8 Hadamard sum (Intra 8x8 only)
  // Prediction and distortion kernels; null: the portable ones.
  const MbKernels *kernels;
  int intra8x8;                 // Intra 8x8 is tried as well
  int lambda32;                 // cost = 32 x distortion + lambda32 x bits
  // Intra 4x4 modes of the picture, one per 4x4 block (stride mode_stride,
  // the macroblock's first block at modes[0]); 2 (DC) for other macroblock
  // types, as the mode prediction counts them.
  int8_t *modes;
  int mode_stride;
  const frameparam *fp;         // for the shared 4x4 predictor
  // Quantiser scales of the scaling lists in force; null: flat weights.
  const quant_scale_tables *scales;
  // Rounding offsets of an offset file; null: a third of a step.
  const quant_offset_tables *offsets;
};

// Level magnitudes are limited to what every CAVLC position can carry; the
// reconstruction uses the limited values.
inline int ClampLevel(int v) { return v > kCavlcMaxLevel ? kCavlcMaxLevel : v < -kCavlcMaxLevel ? -kCavlcMaxLevel : v; }

// Predictions of a square block of n samples (16 luma, 8 chroma) from the
// reconstructed neighbours, through the shared predictors (the portable
// Intra 16x16 kernels, the decoder's chroma predictor). Luma modes:
// 0 vertical, 1 horizontal, 2 DC, 3 plane; chroma modes: 0 DC,
// 1 horizontal, 2 vertical, 3 plane. Returns false for a mode whose
// neighbours are unavailable.
bool PredictIntra16x16(const uint8_t *rec, int pitch, int mode, int left, int up, int upleft, uint8_t pred[256]);
bool PredictChroma8x8(const uint8_t *rec, int pitch, int mode, int left, int up, int upleft, uint8_t pred[64]);

// Forward 4x4 core transform of src - pred (raster order, rows of 16 bytes
// in pred).
void ForwardTransform4x4(const uint8_t *src, int src_pitch, const uint8_t *pred, int pred_pitch, int32_t coef[16]);

// Chroma QP of a macroblock QP (H.264 Table 8-15 after the index offset).
int ChromaQpOf(int qp, int chroma_qp_index_offset);

// Chooses the Intra 16x16 and chroma modes of an I macroblock, codes its
// residual into the lists and writes the reconstruction. Sets mb->i16mode,
// c_ipred_mode, cbp and delta_quant (0).
void EncodeMbIntra16x16(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *lists);

// Intra macroblock: Intra 4x4, Intra 8x8 (when io->intra8x8) or Intra
// 16x16 (when intra16, always in I slices), whichever costs less (32 x
// distortion + lambda32 x bits), with the chroma. mb needs its availability
// (avail_*, intra_avail_*, mb_c); sets mb_type, the modes (i4_rem,
// i8_mode/i8_pred), transform_8x8, cbp, delta_quant.
void EncodeMbIntra(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *lists, bool intra16);

// The intra analysis of a P macroblock against its best inter cost: Intra
// 16x16 (when intra16), then Intra 4x4 and Intra 8x8 (when io->intra8x8),
// each giving up once it cannot beat the best so far. Returns an intra cost
// below `best` when there is one (Intra 4x4 also when equal): Intra 16x16's
// as soon as it is below, else the lowest of the others; -1 for none. The
// picture's reconstruction and mode map stay as they were; mb->i4_rem and
// the Intra 8x8 modes may be left changed.
int64_t IntraCostBelow(const intra_mb_io *io, macroblock *mb, int64_t best, bool intra16);

// Intra 8x8 decision and coding of the luma: for each 8x8 block the mode of
// least cost 32 x ((SATD + 2) >> 2) + lambda (predicted mode) or 4 lambda,
// from a running cost of 6 lambda; gives up (false) as soon as the running
// cost reaches *best. Otherwise *best becomes the cost and the block modes
// (mb->i8_mode, i8_pred, also into io->modes), mb->coded8x8, *cbp_luma and
// the interleaved lists are set, and rec (stride 16) holds the luma
// reconstruction. The picture's reconstruction is only read; io->modes may
// be left changed when it gives up.
bool ModeDecisionAndCost_Intra8x8(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *lists, uint8_t rec[256],
                                  int64_t *best, int *cbp_luma);

}  // namespace vexa
