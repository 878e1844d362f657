// Macroblock decision and coding of P slices: neighbour motion data and
// vector prediction, the P_Skip test, the inter analysis levels with their
// motion searches, the intra check, inter residual coding with
// coefficient-cost pruning, and the intra-refresh and skip-refresh bands.
#pragma once

#include <cstdint>

#include "cavlc_enc.h"
#include "codec.h"
#include "intra_enc.h"
#include "kernels.h"
#include "mc.h"
#include "me_enc.h"

namespace vexa {

struct quant_scale_tables;
struct quant_offset_tables;

// A reference picture of the encoder: padded planes (border kPicBorder)
// and, with sub-sample search, the three half-sample planes.
struct enc_ref_view {
  me_ref me;                // luma planes and clamped-fetch views
  int id;                   // distinct per stored picture (loop filter)
};

// Everything P macroblock coding reads and writes besides the macroblock.
// The P_Skip test's level thresholds at the picture's QP (LevelMasks4x4):
// luma with the inter rounding, each chroma component's AC truncated.
struct skip_level_thresholds {
  bool valid;  // false: the test forms the levels
  uint16_t luma_one[16], luma_two[16];
  uint16_t chroma_one[2][16], chroma_two[2][16];
  // The largest SAD of a chroma 4x4 block that leaves all its AC levels 0:
  // truncated (the test) and with the coding's rounding offsets (-1: none).
  int chroma_ac_zero_sad[2];
  int chroma_ac_zero_sad_coded[2];
  // The least magnitude of a chroma DC transform value with a nonzero
  // level (0: the quantiser decides).
  int chroma_dc_one[2];
};

// The level thresholds of one QP for the skip refresh's tries: luma with
// the inter rounding (LevelMasks4x4) and the coding's chroma AC bound.
struct qp_level_thresholds {
  bool masks;  // false: the levels themselves decide
  uint16_t luma_one[16], luma_two[16];
  uint16_t chroma_one[2][16], chroma_two[2][16];  // AC, with the rounding offsets
  int chroma_ac_zero_sad_coded[2];  // -1: none
};

struct enc_inter_env {
  frameparam *fp;
  const BlockSxdKernels *sxd;
  const MbKernels *kernels;
  const McKernels *mc;
  const quant_scale_tables *scales;  // scaling lists in force; null: flat weights
  const quant_offset_tables *offsets;  // of an offset file; null: a sixth of a step
  uint64_t luma_unclamped;  // InterLumaUnclampedQps of scales and offsets
  int mb_w, mb_h;
  // current picture
  const uint8_t *in[3];
  int in_pitch[3];
  uint8_t *rec[3];
  int rec_pitch[3];
  macroblock *mbs;          // every macroblock of the picture (slice_nr, type)
  int8_t *modes;            // Intra 4x4 mode map (border of one block)
  int mode_stride;
  // motion maps of the picture, 4x4 blocks with a border of one block
  int32_t **ref_idx;        // -1 intra
  int32_t **ref_pic;        // enc_ref_view::id, -1 intra
  int32_t ***mv;
  // list 0
  const enc_ref_view *list0[kMaxRefFrames];
  int num_refs;
  // configuration
  int analysis_level;
  int search_range;
  int subpel;
  int intra16_in_p;
  int transform8x8;         // the 8x8 transform for inter macroblocks
  intra_mb_io intra_io;     // kernels and settings of intra macroblocks
  int constrained_intra;
  int intra_check_threshold;
  int skip_refresh_threshold;
  int skip_refresh_max_qp_drop;
  int chroma_qp_index_offset;
  int picture_qp;
  // refresh bands (moved here as macroblocks are coded); base-level pictures only
  int base_level;
  int32_t *ir_start, *ir_end;
  int sr_delay;
  int32_t *sr_start, *sr_end;
  // per macroblock, kept from picture to picture
  uint16_t *skip_count;
  uint8_t *qp_drop;
  skip_level_thresholds skip_thr;  // of picture_qp (SetSkipThresholds)
  // qp_thr[qp] is set once bit qp of qp_thr_set is (cleared per picture)
  uint64_t qp_thr_set;
  qp_level_thresholds qp_thr[52];
};

// Fills env->skip_thr for env->picture_qp from the weights, offsets and
// chroma QP offset in force.
void SetSkipThresholds(enc_inter_env *env);

// The vector of a P_Skip macroblock (H.264 8.4.1.1) from the maps.
void SkipVector(const enc_inter_env *env, const macroblock *mb, int *mvx, int *mvy);

// Decides and codes one macroblock of a P slice (mb_addr, mb_x, mb_y,
// slice_nr and the availability set): type, vectors in the maps, coded
// block pattern, QP, the residual lists and the reconstruction.
void EncodeMbInter(enc_inter_env *env, macroblock *mb, cavlc_mb_lists *lists);

// Bit qp set when no inter luma level at QP qp can exceed kCavlcMaxLevel
// with these weights (flat: FlatScaleTables) and offsets, so the levels
// need no clamping.
uint64_t InterLumaUnclampedQps(const quant_scale_tables &sc, const quant_offset_tables *offsets);

// Coefficient cost of a 4x4 block's levels in zig-zag order from scan
// position `first`: 3, 2, 2, 1, 1, 1, 0... by the zero run before each
// level; a level above 1 in magnitude costs 999999.
int CoeffCost4x4(const int16_t *raster_levels, int first);
// The same from the raster bits of the nonzero levels and of those beyond
// +-1.
int CoeffCostOfMasks(uint32_t nonzero_raster, uint32_t big_raster, int first);

}  // namespace vexa
