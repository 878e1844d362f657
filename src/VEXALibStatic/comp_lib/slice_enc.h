// Slice header writing of the encoder (H.264 7.3.3 for the P and I slices
// of a frame-only stream with one slice group).
#pragma once

#include "codec.h"
#include "frame_enc.h"

namespace vexa {

// Picture-level decisions that carry from picture to picture: GOP position,
// intra period, IDR numbering, frame_num, picture order count and the
// refresh bands.
struct enc_picture_control {
  // configuration
  int32_t idr_mode;             // 1 every intra picture IDR, 2 and 3 only the first (see below)
  int32_t intra_period;         // base-level pictures between intra pictures; 0 = first only
  int32_t num_ref_frames;
  int32_t mb_count;
  int32_t skip_refresh_threshold;
  // state
  int32_t gop_pos;
  int32_t intra_counter;
  int32_t first_done;           // a picture was coded with this handle
  int32_t idr_pic_id;           // -1 before the first IDR picture
  int32_t frame_num;
  int32_t pic_counter;          // pictures since the last IDR picture (-1 before the first)
  int32_t pictures_since_intra;
  int32_t ir_on, ir_step, ir_start, ir_end;                // intra-refresh band
  int32_t sr_step, sr_delay, sr_start, sr_end;             // skip-refresh band
};

// The decisions for one picture.
struct enc_picture_plan {
  int32_t intra;                // slice type I
  int32_t idr;
  int32_t qp;
  int32_t level;                // temporal level of the GOP position
  int32_t nal_ref_idc;
  int32_t frame_num;
  int32_t poc;
  int32_t idr_pic_id;
  int32_t active_refs;
  int32_t parameter_sets;       // SPS and PPS go in front of this picture
};

// Slice ends of CAVLC slices. slice->skip_run is the pending run of skipped
// macroblocks, slice->skip_run_before the run written in front of the
// current macroblock, slice->mb_count the macroblocks of the slice,
// slice->overhead_bytes the fixed overhead the byte budget adds (6).
// slice_mode 0: one slice per picture; 1: `budget` macroblocks per slice;
// 2: slices of at most `budget` bytes.

// At the start of a macroblock: with slice mode 2 and no pending run, the
// writer state is saved so that the macroblock can be taken back.
void StartMacroblockCavlc(slice_t *slice, int slice_mode);

struct mb_end {
  int32_t end_of_slice;
  int32_t recode;  // the macroblock moves to the next slice and is coded again
};

// After a macroblock's syntax: decides whether the slice ends here and writes
// the final mb_skip_run. A macroblock that would overflow the budget is
// taken back (recode) unless it is the first of its slice: a slice always
// keeps its first macroblock, so every macroblock finds a slice.
mb_end TerminateMacroblockCavlc(slice_t *slice, int slice_mode, int budget, bool last_mb_of_picture,
                                bool first_mb_of_slice, bool skipped);

// Band set-up of a new handle (rates per full sweep; 0 = off). A rate above
// the macroblock count, or negative, is reported and leaves the band off.
void InitPictureControl(enc_picture_control *pc, int idr_mode, int intra_period, int num_ref_frames, int mb_count,
                        int intra_refresh_rate, int skip_refresh_rate, int skip_refresh_threshold);

// Decides the next picture (type, QP with the level's offset, IDR numbering,
// references, whether parameter sets are due).
enc_picture_plan PlanPicture(enc_picture_control *pc, const enc_gop_t &gop, int qp, int force_idr);

// After the picture: the refresh bands move (base level, P pictures), a
// reference picture advances frame_num, the GOP position advances.
void FinishPicture(enc_picture_control *pc, const enc_gop_t &gop, const enc_picture_plan &plan);

// Writes the slice header of the current slice into c->slice.bs from the
// picture state (fp: current macroblock, slice type, IDR flag, nal_ref_idc,
// frame_num, picture order count, active references, QP), the slice record
// (idr_pic_id, reordering commands, cabac_init_idc, deblocking control) and
// the active SPS and PPS. Returns the bits written.
int WriteSliceHeader(codec *c);

}  // namespace vexa
