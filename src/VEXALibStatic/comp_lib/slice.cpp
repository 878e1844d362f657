/*
 * Parses slice headers, derives the picture order count, sets up picture memory and picture state,
 * decodes intra slices, and copies finished rows to the cropped output while replacing macroblocks
 * that no slice delivered. Slice_ReadHeader fills c->slice and tells whether a new picture begins;
 * InitPicture_dec then copies the header into the frame parameters, rebuilds the buffers if the
 * parameter set demands it and takes an output record. Output proceeds by macroblock rows through
 * out_row_next, border padding through pad_row_next, and concealment through the state bytes in
 * mb_done. FinishConcealment comes last, since it repairs output that was copied too early.
 */
#include "slice.h"

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "cavlc_dec.h"
#include "deblock.h"
#include "inter_dec.h"
#include "memory.h"
#include "neighbour.h"
#include "parset.h"
#include "recon.h"
#include "refpic.h"
#include "vlc.h"

namespace vexa {

namespace {
int Err(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}
}  // namespace

// Returns -1 on error, 1 for a new picture starting at macroblock 0, 3 for a new picture whose
// first slice starts later, and 2 for a further slice of the current picture. idr_flag and
// nal_ref_idc must be set beforehand, as they decide which fields are present. Fields are stored
// as they are read, so after -1 the slice record is only partly updated.
int Slice_ReadHeader(codec *c) {
  slice_t *s = &c->slice;
  frameparam *fp = &c->fp;
  Bitstream *bs = &s->bs;
  uint32_t first = Ue_v_read("SH: first_mb_in_slice", bs);
  uint32_t type = Ue_v_read("SH: slice_type", bs);
  uint32_t pps_id = Ue_v_read("SH: pic_parameter_set_id", bs);
  if (bs->error || type > 9 || pps_id > 127) return Err("SH: header");
  c->slice.slice_type_raw = int32_t(type);
  type %= 5;
  // B, SP and SI slices are outside the supported set: refused, never misread.
  if (type != 0 && type != 2) return Err("SH: unsupported slice type");
  pic_paramset_t *pps = &c->pps[pps_id];
  if (!pps->valid || !c->sps[pps->seq_parameter_set_id].valid) return Err("SH: parameter sets");
  seq_paramset_t *sps = &c->sps[pps->seq_parameter_set_id];
  if (first >= uint32_t(sps->PicSizeInMbs)) return Err("SH: first_mb_in_slice");
  if (s->idr_flag && type != 2) return Err("SH: IDR picture with a P slice");
  // Set before the rest is parsed because computePOC, called at the end, takes its parameters from
  // fp->active_sps.
  fp->active_pps = pps;
  fp->active_sps = sps;
  s->first_mb_in_slice = int32_t(first);
  s->slice_type = int32_t(type);
  s->pps_id = int32_t(pps_id);
  // The field's width comes from the SPS: a stored 0 means 4 bits, so numbers 0..15.
  s->frame_num = int32_t(read_U_V(sps->log2_max_frame_num_minus4 + 4, bs));
  if (s->idr_flag) {
    uint32_t idr = Ue_v_read("SH: idr_pic_id", bs);
    if (idr > 65535) return Err("SH: idr_pic_id");
    s->idr_pic_id = int32_t(idr);
  }
  // Cleared up front because the branches below read them only for some streams, and computePOC
  // uses the first delta for type 1 even when it was not sent.
  s->delta_pic_order_cnt_bottom = 0;
  s->delta_pic_order_cnt[0] = s->delta_pic_order_cnt[1] = 0;
  if (sps->pic_order_cnt_type == 0) {
    s->pic_order_cnt_lsb = int32_t(read_U_V(sps->log2_max_pic_order_cnt_lsb_minus4 + 4, bs));
    if (pps->pic_order_present_flag) s->delta_pic_order_cnt_bottom = Se_v_read("SH: dpoc_b", bs);
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    s->delta_pic_order_cnt[0] = Se_v_read("SH: dpoc0", bs);
    if (pps->pic_order_present_flag) s->delta_pic_order_cnt[1] = Se_v_read("SH: dpoc1", bs);
  }
  s->num_ref_idx_active = pps->num_ref_idx_l0_active_minus1 + 1;
  s->reordering_flag = 0;
  s->num_ref_idx_override = 0;
  if (type == kSliceP) {
    if (read_U_V(1, bs) == 1) {
      s->num_ref_idx_override = 1;
      uint32_t n = Ue_v_read("SH: num_ref_idx_l0_active_minus1", bs);
      if (n > 31) return Err("SH: num_ref_idx_active");
      s->num_ref_idx_active = int32_t(n) + 1;
    }
    s->reordering_flag = uint8_t(read_U_V(1, bs) == 1);
    if (s->reordering_flag) {
      int i = 0;
      for (;; ++i) {
        uint32_t idc = Ue_v_read("SH: reordering_of_pic_nums_idc", bs);
        if (bs->error || idc > 3)
          return Err("Error while reference picture list reordering reading in SH");
        if (i >= 13) return Err("Error while reference picture list reordering reading in SH");
        s->reordering_of_pic_nums_idc[i] = int32_t(idc);
        if (idc == 3) break;
        // At most 12 commands, and no more than there are active references, may precede the end
        // marker 3. The marker itself takes a slot too, so index 12 is the highest one written.
        if (i >= 12 || i >= s->num_ref_idx_active)
          return Err("Error while reference picture list reordering reading in SH");
        uint32_t v = Ue_v_read("SH: reordering arg", bs);
        if (idc < 2)
          s->abs_diff_pic_num_minus1[i] = int32_t(v);
        else
          s->long_term_pic_num[i] = int32_t(v);
      }
    }
  }
  // Reset for every slice, since a non-reference picture carries none of these fields and would
  // otherwise inherit the previous slice's operations.
  s->no_output_of_prior_pics_flag = 0;
  s->long_term_reference_flag = 0;
  s->adaptive_ref_pic_buffering_flag = 0;
  s->mmco.count = 0;
  if (s->nal_ref_idc) {
    if (s->idr_flag) {
      s->no_output_of_prior_pics_flag = uint8_t(read_U_V(1, bs) == 1);
      s->long_term_reference_flag = uint8_t(read_U_V(1, bs) == 1);
    } else {
      s->adaptive_ref_pic_buffering_flag = uint8_t(read_U_V(1, bs) == 1);
      if (s->adaptive_ref_pic_buffering_flag) {
        for (;;) {
          uint32_t op = Ue_v_read("SH: mmco", bs);
          if (bs->error) return -1;
          if (op == 0) break;
          if (s->mmco.count >= kMaxMmco) return Err("SH: too many memory-management operations");
          int k = s->mmco.count++;
          // Clipping keeps huge codes from turning negative in the signed field; 1000 still
          // reaches the unknown-operation branch of MMCO_Process.
          s->mmco.op[k] = int32_t(op > 1000 ? 1000 : op);
          s->mmco.arg1[k] = s->mmco.arg2[k] = 0;
          // Operation 5 has no argument, 3 has two, every other one (unknown
          // ones included, so they can be passed over) has one.
          if (op == 3) {
            // The mask keeps arguments below 2^24, so they stay non-negative and the a1 + 1 in
            // MMCO_Process cannot overflow.
            s->mmco.arg1[k] = int32_t(Ue_v_read("SH: diff", bs) & 0xFFFFFF);
            s->mmco.arg2[k] = int32_t(Ue_v_read("SH: lt idx", bs) & 0xFFFFFF);
          } else if (op == 6) {
            // Operation 6 has a single argument but stores it in arg2, where operation 3 also
            // keeps its long-term index; the range check below and MMCO_Process rely on that.
            s->mmco.arg2[k] = int32_t(Ue_v_read("SH: lt idx", bs) & 0xFFFFFF);
          } else if (op != 5) {
            s->mmco.arg1[k] = int32_t(Ue_v_read("SH: arg", bs) & 0xFFFFFF);
          }
          // Long-term indexes and their maximum stay within the reference frames.
          if ((op == 3 || op == 6) && s->mmco.arg2[k] >= sps->num_ref_frames)
            return Err("SH: long_term_frame_idx");
          // This argument is the highest index plus one, so a value equal to num_ref_frames is
          // still valid: 2 allows indexes 0 and 1.
          if (op == 4 && s->mmco.arg1[k] > sps->num_ref_frames)
            return Err("SH: max_long_term_frame_idx_plus1");
        }
      }
    }
  }
  s->cabac_init_idc = 0;
  if (pps->entropy_coding_mode_flag && type != kSliceI) {
    uint32_t idc = Ue_v_read("SH: cabac_init_idc", bs);
    if (idc > 2) return Err("SH: cabac_init_idc");
    s->cabac_init_idc = int32_t(idc);
  }
  int32_t dq = Se_v_read("SH: slice_qp_delta", bs);
  // The slice QP is built from two offsets to 26: a PPS value of -2 and a delta of 4 give 28.
  int qp = 26 + pps->pic_init_qp_minus26 + dq;
  if (qp < 0 || qp > 51) return Err("SH: slice QP");
  s->qp = qp;
  s->disable_deblocking_filter_idc = 0;
  s->alpha_offset = s->beta_offset = 0;
  if (pps->deblocking_filter_control_present_flag) {
    uint32_t d = Ue_v_read("SH: disable_deblocking_filter_idc", bs);
    if (d > 2) return Err("SH: disable_deblocking_filter_idc");
    s->disable_deblocking_filter_idc = int32_t(d);
    // The offsets are present only when the filter is not switched off. They are coded in halves,
    // so a value of 3 is stored as 6 and the stored range is -12..12.
    if (d != 1) {
      int32_t a = Se_v_read("SH: alpha", bs), b = Se_v_read("SH: beta", bs);
      if (a < -6 || a > 6 || b < -6 || b > 6) return Err("SH: deblocking offsets");
      s->alpha_offset = 2 * a;
      s->beta_offset = 2 * b;
    }
  }
  if (bs->error) return Err("SH: truncated");
  // Has to follow the complete parse, as it needs frame_num, the order count fields and the
  // reference flag. It writes fp->poc, which the picture test below compares.
  computePOC(c);
  c->stat.qp = qp;
  c->stat.poc = fp->poc;
  c->stat.frame_num = s->frame_num;
  c->stat.disable_deblocking_filter_idc = s->disable_deblocking_filter_idc;
  c->stat.slice_type = s->slice_type;
  c->stat.first_mb_in_slice = s->first_mb_in_slice;
  // Two IDR pictures in a row can have the same order count, so their idr_pic_id is compared as
  // well. The pending flag forces a new picture regardless and is cleared by InitPicture_dec.
  const bool new_pic = fp->poc != fp->last_started_poc ||
                       (s->idr_flag && s->idr_pic_id != fp->last_idr_pic_id) ||
                       fp->new_pic_pending;
  if (new_pic) return first == 0 ? 1 : 3;
  return 2;
}

// Computes fp->poc by the three order count types of H.264. The state of earlier pictures is read
// but not updated here, so repeated calls for the slices of one picture give the same result. Sums
// are formed in 64 bits and narrowed at the end.
void computePOC(codec *c) {
  slice_t *s = &c->slice;
  frameparam *fp = &c->fp;
  const seq_paramset_t *sps = fp->active_sps;
  const int64_t max_fn = int64_t(1) << (sps->log2_max_frame_num_minus4 + 4);
  switch (sps->pic_order_cnt_type) {
    case 0: {
      const int64_t max_lsb = int64_t(1) << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
      int64_t prev_msb = s->idr_flag ? 0 : fp->prev_poc_msb;
      int64_t prev_lsb = s->idr_flag ? 0 : fp->prev_poc_lsb;
      int64_t lsb = s->pic_order_cnt_lsb, msb;
      // A jump of half the range or more means that the low part wrapped. With max_lsb 16, going
      // from 14 to 2 adds 16 to the high part and gives 18 from a previous high part of 0. The
      // next branch undoes such a step for a picture that precedes the wrap.
      if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2)
        msb = prev_msb + max_lsb;
      else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2)
        msb = prev_msb - max_lsb;
      else
        msb = prev_msb;
      fp->PicOrderCntMsb = int32_t(msb);
      fp->poc = int32_t(msb + lsb);
      break;
    }
    case 1: {
      // A frame_num lower than the previous one means that it wrapped, so the offset grows by
      // max_fn. After an operation 5 the earlier offset counts as 0.
      int64_t offset = s->idr_flag ? 0
                       : (fp->prev_frame_num > s->frame_num
                              ? int64_t(fp->last_had_mmco5 ? 0 : fp->prev_frame_num_offset) + max_fn
                              : int64_t(fp->last_had_mmco5 ? 0 : fp->prev_frame_num_offset));
      fp->FrameNumOffset = int32_t(offset);
      const int n = sps->num_ref_frames_in_pic_order_cnt_cycle;
      // An empty cycle gives 0, which also keeps the division by n below from being reached.
      int64_t abs = n ? offset + s->frame_num : 0;
      if (s->nal_ref_idc == 0 && abs > 0) --abs;
      int64_t expected = 0;
      if (abs > 0) {
        int64_t delta = 0;
        for (int i = 0; i < n; ++i) delta += sps->offset_for_ref_frame[i];
        // Whole cycles plus the started one. With offsets {2, 4} and abs = 5 there are 2 cycles
        // and in_cycle 0, so expected is 2 * 6 + 2 = 14.
        int64_t cycles = (abs - 1) / n, in_cycle = (abs - 1) % n;
        expected = cycles * delta;
        for (int i = 0; i <= in_cycle; ++i) expected += sps->offset_for_ref_frame[i];
      }
      if (s->nal_ref_idc == 0) expected += sps->offset_for_non_ref_pic;
      fp->poc = int32_t(expected + s->delta_pic_order_cnt[0]);
      break;
    }
    default: {
      int64_t offset = s->idr_flag ? 0
                       : (fp->prev_frame_num > s->frame_num
                              ? int64_t(fp->last_had_mmco5 ? 0 : fp->prev_frame_num_offset) + max_fn
                              : int64_t(fp->last_had_mmco5 ? 0 : fp->prev_frame_num_offset));
      fp->FrameNumOffset = int32_t(offset);
      // Output order equals decoding order: frame_num 3 without offset gives 6 for a reference
      // picture and 5 for a non-reference one, which sorts just before it.
      fp->poc = s->idr_flag ? 0
                            : int32_t(2 * (offset + s->frame_num) - (s->nal_ref_idc == 0 ? 1 : 0));
      break;
    }
  }
}

namespace {
// The same calls run in the counting and the carving pass.
int CarvePictureMemory(codec *c, vexa_memhandle_struct *mh) {
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  const int w = fp->width, h = fp->height;
  int e = 0;
  uint8_t *mbs_raw = nullptr;
  // Two macroblock rows plus one extra record in front. c->mbs is moved past it so that mbs[-1] is
  // a valid element, filled with the unavailable macroblock at each picture start.
  e |= GetMem1D_byte(mh, &mbs_raw, sizeof(macroblock) * size_t(2 * fp->mb_width + 1));
  c->mbs = mbs_raw ? reinterpret_cast<macroblock *>(mbs_raw) + 1 : nullptr;
  e |= GetMem1D_byte(mh, &fp->pred_y, 256);
  e |= GetMem1D_byte(mh, &fp->pred_c[0], 256);
  e |= GetMem1D_byte(mh, &fp->pred_c[1], 256);
  e |= GetMem2D_byte(mh, &fp->ipredmode, size_t(h / 4 + 2), size_t(w / 4 + 2));
  // The motion maps keep four macroblock rows: prediction and the loop
  // filter (one macroblock behind) read no further back than the row above,
  // so the maps stay in the cache instead of spanning the picture.
  constexpr size_t kMapRing = 16;  // 4x4 block rows
  // One allocation with two planes, split below into ref_idx and ref_pic.
  int32_t ***maps = nullptr;
  e |= GetRingMem3D_int(mh, &maps, 2, size_t(h / 4), kMapRing, size_t(w / 4));
  e |= GetRingMem3D_int(mh, &fp->mv, 2, size_t(h / 4), kMapRing, size_t(w / 4));
  fp->ref_idx = maps ? maps[0] : nullptr;
  fp->ref_pic = maps ? maps[1] : nullptr;
  // The counts likewise: neighbours are read from the row above at most.
  int ring_mbs = 1;
  while (ring_mbs < 2 * fp->mb_width + 2) ring_mbs *= 2;
  // A small picture needs less than the ring, so the counts then cover the whole picture and no
  // wrapping is needed.
  if (ring_mbs > fp->pic_size_in_mbs) ring_mbs = fp->pic_size_in_mbs;
  // Selects the address bits above the ring size: a width of 20 needs 42 entries, the ring becomes
  // 64 and the mask ~63, so addr & mask is the multiple of 64 by which an address exceeds its ring
  // slot. Zero means that addresses are used directly.
  fp->nz_ring_off = ring_mbs == fp->pic_size_in_mbs ? 0 : ~(ring_mbs - 1);
  e |= GetMem1D_int(mh, &fp->nz_coeff, size_t(fp->nz_per_mb) * size_t(ring_mbs));
  e |= GetMem1D_byte(mh, &fp->mb_done, size_t(fp->pic_size_in_mbs));
  for (int i = 0; i < c->dpb_size; ++i) {
    e |= GetMem1D_byte(mh, &c->dpb[i].alloc_y, size_t(fp->size_y));
    e |= GetMem1D_byte(mh, &c->dpb[i].alloc_u, size_t(fp->size_c));
    e |= GetMem1D_byte(mh, &c->dpb[i].alloc_v, size_t(fp->size_c));
  }
  // Holds all three output planes in one piece; SetupCodecBuffers_dec derives out_u and out_v from
  // it.
  e |= GetMem1D_byte(mh, &fb->out_y, size_t(fp->crop_size_y) + 2 * size_t(fp->crop_size_c));
  e |= GetMem1D_byte(mh, &fb->line_y, 2 * size_t(fp->pitch));
  e |= GetMem1D_byte(mh, &fb->line_u, 2 * size_t(fp->pitch_c));
  e |= GetMem1D_byte(mh, &fb->line_v, 2 * size_t(fp->pitch_c));
  e |= GetMem1D_byte(mh, &fb->left_y, 16);
  e |= GetMem1D_byte(mh, &fb->left_u, 16);
  e |= GetMem1D_byte(mh, &fb->left_v, 16);
  e |= GetMem1D_int(mh, &fp->row_off_y, size_t(h));
  e |= GetMem1D_int(mh, &fp->row_off_c, size_t(fp->height_c));
  e |= GetMem1D_int(mh, &fp->row_off_y2, size_t(h));
  e |= GetMem1D_int(mh, &fp->row_off_c2, size_t(fp->height_c));
  return e ? kArenaShort : 0;
}
}  // namespace

// Replaces the picture memory with one block sized for the current geometry and dpb_size, which
// must both be set before. The first carving pass only counts, the second hands out the pointers.
// The old block is released first, so pointers into it are invalid from here on, and on failure
// picture_block stays null.
int SetupCodecBuffers_dec(codec *c) {
  ArenaFreeLarge(c->picture_block, c->picture_block_size);
  c->picture_block = nullptr;
  c->picture_block_size = 0;
  vexa_memhandle_struct mh{};
  ArenaBeginCount(&mh);
  if (CarvePictureMemory(c, &mh)) return kArenaShort;
  uint32_t size = 0;
  void *block = ArenaAllocateCountedLarge(&mh, &size);
  if (!block) return kArenaShort;
  if (CarvePictureMemory(c, &mh)) {
    ArenaFreeLarge(block, size);
    return kArenaShort;
  }
  c->picture_block = block;
  c->picture_block_size = size;
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  fb->out_u = fb->out_y + fp->crop_size_y;
  fb->out_v = fb->out_u + fp->crop_size_c;
  std::memset(fb->out_y, 222, size_t(fp->crop_size_y));
  std::memset(fb->out_u, 126, size_t(fp->crop_size_c));
  std::memset(fb->out_v, 129, size_t(fp->crop_size_c));
  for (int y = 0; y < fp->height; ++y) fp->row_off_y[y] = fp->row_off_y2[y] = y * fp->pitch;
  for (int y = 0; y < fp->height_c; ++y) fp->row_off_c[y] = fp->row_off_c2[y] = y * fp->pitch_c;
  return 0;
}

// Makes the parsed slice header the state of a new picture and returns 0, -1 if the parameter set
// is refused, or the error of the buffer set-up. The order matters: the parameter set fixes the
// geometry, the buffers depend on that, and the gap frames and the output record need the buffers.
int InitPicture_dec(codec *c) {
  slice_t *s = &c->slice;
  frameparam *fp = &c->fp;
  fp->idr_flag = s->idr_flag;
  fp->frame_num = s->frame_num;
  fp->slice_type = s->slice_type;
  fp->nal_ref_idc = s->nal_ref_idc;
  fp->no_output_of_prior_pics_flag = s->no_output_of_prior_pics_flag;
  fp->long_term_reference_flag = s->long_term_reference_flag;
  fp->adaptive_ref_pic_buffering_flag = s->adaptive_ref_pic_buffering_flag;
  fp->mmco = s->mmco;
  fp->pps_id = s->pps_id;
  // Parameter sets are taken into use at every picture start, so a changed
  // SPS brings its geometry along even when no PPS came with it.
  int restart = 0;
  if (UseParameterSet(c, fp, &restart)) return -1;
  fp->slice_count = 0;
  // Remembered for the new-picture test in Slice_ReadHeader, and only after the parameter set was
  // accepted.
  fp->last_started_poc = fp->poc;
  fp->new_pic_pending = 0;
  if (s->idr_flag) fp->last_idr_pic_id = s->idr_pic_id;
  fp->cabac = fp->active_pps->entropy_coding_mode_flag;
  if (restart) {
    fp->pic_count = 0;
    fp->pic_in_progress = 0;
    // Its record points into the memory about to be released, so it can no longer serve as a
    // source for copying.
    fp->last_picture = nullptr;
    // One record more than the reference frames, so that the picture being decoded has a place
    // while all references are kept.
    c->dpb_size = fp->active_sps->num_ref_frames + 1;
    fp->prev_width = fp->width;
    fp->prev_height = fp->height;
    fp->prev_crop_width = fp->crop_width;
    fp->prev_crop_height = fp->crop_height;
    int e = SetupCodecBuffers_dec(c);
    if (e) {
      fp->prev_width = 0;  // set up again at the next start
      return e;
    }
    InitDpb(c, 0);
  }
  for (int y = 0; y < fp->height / 4 + 2; ++y) std::memset(fp->ipredmode[y], 2, size_t(fp->width / 4 + 2));
  // No clear of the coefficient counts: every macroblock writes all of its
  // own before they are read (skipped ones too), and the counts of a
  // neighbour are read only once it was decoded in this slice (the loop
  // filter takes the neighbours' from their records).
  for (int i = 0; i < 2 * fp->mb_width; ++i) {
    // Slice numbering starts again with each picture, so records left from the previous one could
    // pass for neighbours; address -1 and the largest slice number rule that out.
    c->mbs[i].mb_type = 0;
    c->mbs[i].slice_nr = 0xFFFFFFFFu;
    c->mbs[i].mb_addr = -1;
  }
  c->mbs[-1] = *UnavailableMb();
  // Gaps in frame_num: non-existing frames for the missing numbers. Only the
  // last num_ref_frames of them can stay in the buffer, so no more are made.
  const seq_paramset_t *sps = fp->active_sps;
  if (sps->gaps_in_frame_num_value_allowed_flag && !s->idr_flag && fp->pic_count > 0) {
    const int max = 1 << (sps->log2_max_frame_num_minus4 + 4);
    const int expected = (fp->prev_ref_frame_num + 1) % max;
    if (s->frame_num != expected) {
      // With max 16, a previous reference number 14 and frame_num 2, number 15 was expected and 3
      // frames are missing (15, 0, 1). If num_ref_frames is 2, the loop makes just 0 and 1, oldest
      // first.
      int missing = (s->frame_num - expected + max) % max;
      const int keep = missing < sps->num_ref_frames ? missing : sps->num_ref_frames;
      for (int k = keep; k >= 1; --k) {
        const int fn = (s->frame_num - k + max) % max;
        // ChooseRecord measures age from fp->frame_num, so it must hold the inserted number during
        // the call. The real number is restored after the loop, before InitOutputPicture stores it
        // in the record.
        fp->frame_num = fn;
        InsertNonExistingFrame(fn, c);
        fp->prev_ref_frame_num = fn;
      }
      fp->frame_num = s->frame_num;
    }
  }
  InitOutputPicture(fp, &c->fb, c);
  fp->pad_row_next = 0;
  fp->pic_in_progress = 1;
  return 0;
}

namespace {
int DecodeSliceIntraLoop(codec *c) {
  frameparam *fp = &c->fp;
  fp->qp = c->slice.qp;
  int end = 0;
  while (!end) {
    // Stops a slice that has more macroblocks than the picture before anything is written past its
    // end.
    if (fp->current_mb_nr >= fp->pic_size_in_mbs) return -1;
    macroblock *mb = StartMacroblock_dec(c);
    if (ReadMb_I(c, mb)) {
      // A macroblock whose parse failed is replaced by the unavailable record, so that its
      // half-read data cannot be used by later neighbours.
      std::memcpy(mb, UnavailableMb(), sizeof *mb);
      return -1;
    }
    if (DecodeMacroblock(c, mb)) return -1;
    SetIntraMotion(fp);
    // Must follow the reconstruction of mb: the macroblock before it is filtered here, and intra
    // prediction needed its unfiltered samples until now.
    FilterBehind(c, mb);
    if (ExitMacroblock_dec(c, mb, &end)) return -1;
  }
  return 0;
}
}  // namespace

// The pending macroblock is filtered even when the loop failed, which is why the result is held
// back until after that call.
int DecodeSliceIntra(codec *c) {
  const int r = DecodeSliceIntraLoop(c);
  FilterPending(c);
  return r;
}

namespace {
// Output rows of macroblock rows r0..r1 (the crop moves the origin).
void CopyOutputMbRows(codec *c, int r0, int r1) {
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  auto copy = [&](const uint8_t *src, int pitch, uint8_t *dst, int crop_w, int crop_h, int left,
                  int top, int mb_h) {
    int y0 = mb_h * r0 - top;
    int y1 = mb_h * r1 + mb_h - 1 - top;
    if (y0 < 0) y0 = 0;
    if (y1 > crop_h - 1) y1 = crop_h - 1;
    for (int y = y0; y <= y1; ++y)
      std::memcpy(dst + size_t(y) * crop_w, src + (y + top) * pitch + left, size_t(crop_w));
  };
  copy(fb->cur_y, fp->pitch, fb->out_y, fp->crop_width, fp->crop_height, fp->crop_left,
       fp->crop_top, 16);
  const int cl = fp->chroma_format == 0 ? fp->crop_left / 2 : fp->crop_left;
  const int ct = fp->chroma_format == 0 ? fp->crop_top / 2 : fp->crop_top;
  copy(fb->cur_u, fp->pitch_c, fb->out_u, fp->crop_width_c, fp->crop_height_c, cl, ct,
       fp->mb_size_c);
  copy(fb->cur_v, fp->pitch_c, fb->out_v, fp->crop_width_c, fp->crop_height_c, cl, ct,
       fp->mb_size_c);
}

// The first of the bytes p[from..to) whose `bit` is set (set) or clear
// (!set), or `to`: sixteen a step.
int NextWithBit(const uint8_t *p, int from, int to, uint8_t bit, bool set) {
  const __m128i b = _mm_set1_epi8(char(bit));
  int i = from;
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    // The comparison works because bit is a single bit: a masked byte equals either b or 0.
    // Searching for clear bits just inverts the mask.
    unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, b), b)));
    if (!set) m ^= 0xFFFFu;
    if (m) return i + __builtin_ctz(m);
  }
  for (; i < to; ++i)
    if (((p[i] & bit) != 0) == set) return i;
  return to;
}

void CopyArea(const uint8_t *src, uint8_t *dst, int pitch, int w, int h) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * pitch, src + y * pitch, size_t(w));
}
}  // namespace

// Output restarts one row above the slice, because filtering the slice's top edge alters the
// bottom of that row. With 20 macroblocks a row, a slice starting at 45 lies in row 2 and restarts
// output at row 1.
void BeginOutputRows(codec *c, int first_mb) {
  frameparam *fp = &c->fp;
  const int r0 = first_mb / fp->mb_width;
  fp->out_row_next = r0 > 0 ? r0 - 1 : r0;
  // The slice changes its rows and the bottom of the row above: padded
  // before, they are padded again.
  if (fp->pad_row_next > fp->out_row_next) fp->pad_row_next = fp->out_row_next;
}

// Puts out the rows from out_row_next up to the one above mb_row, which itself is not final yet;
// nothing happens if they were put out already.
void PutOutRowsAbove(codec *c, int mb_row) {
  frameparam *fp = &c->fp;
  CopyOutputMbRows(c, fp->out_row_next, mb_row - 1);
  // A reference picture's rows are padded in order, as each becomes final.
  if (fp->nal_ref_idc && fp->pad_row_next >= fp->out_row_next) {
    // Reached only if no unpadded rows lie above the range. After a skipped stretch pad_row_next
    // stays behind, so it still marks the first row left to pad.
    ExtendMbRows(fp->dec_picture, fp->pad_row_next, mb_row - 1, fp->mb_size_c);
    fp->pad_row_next = mb_row;
  }
  fp->out_row_next = mb_row;
}

void CopyOutputRows(codec *c, int first_mb, int last_mb) {
  frameparam *fp = &c->fp;
  if (last_mb < first_mb) return;
  // The rows of the slice and the row above, whose bottom the filter changed;
  // those the slice put out as it went are final and not copied again.
  const int r0 = first_mb / fp->mb_width, r1 = last_mb / fp->mb_width;
  const int a = r0 > 0 ? r0 - 1 : r0;
  CopyOutputMbRows(c, a > fp->out_row_next ? a : fp->out_row_next, r1);
  // Macroblocks not reconstructed yet went out with what their record held,
  // where the previous picture belongs (FinishConcealment puts it there).
  // kMbDone stays kMbDone (its stale bit cleared), anything else turns stale:
  // 2 - (state & 1), sixteen states a step.
  static_assert(kMbDone == 1 && kMbOutputStale == 2, "the arithmetic below");
  uint8_t *const st = fp->mb_done;
  // The states are updated from row a, not from the first row copied here, so that rows put out
  // while the slice was decoded are covered too. For instance 0 and 2 become 2, 1 and 3 become 1.
  int m = a * fp->mb_width;
  const int end = (r1 + 1) * fp->mb_width;
  const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2);
  for (; m + 16 <= end; m += 16) {
    __m128i *const q = reinterpret_cast<__m128i *>(st + m);
    _mm_storeu_si128(q, _mm_sub_epi8(two, _mm_and_si128(_mm_loadu_si128(q), one)));
  }
  for (; m < end; ++m) st[m] = uint8_t(kMbOutputStale - (st[m] & kMbDone));
}

// Fills one macroblock from the previous picture. Bit b of written protects the luma 4x4 block b
// in raster order, so bit 6 stands for row 1, column 2; chroma is replaced as a whole. The
// macroblock counts as done even without a source, and its stale bit is kept so that
// FinishConcealment can still find it.
void ConcealMb(codec *c, int addr, uint32_t written) {
  frameparam *fp = &c->fp;
  const storable_picture *src = fp->conceal_src;
  fp->mb_done[addr] |= kMbDone;
  if (!src) return;
  const storable_picture *dst = fp->dec_picture;
  const int x = addr % fp->mb_width, y = addr / fp->mb_width;
  const int lo = 16 * y * fp->pitch + 16 * x;
  for (int b = 0; b < 16; ++b)
    if (!((written >> b) & 1)) {
      const int o = lo + 4 * (b >> 2) * fp->pitch + 4 * (b & 3);
      CopyArea(src->y + o, dst->y + o, fp->pitch, 4, 4);
    }
  const int s = fp->mb_size_c;
  const int co = s * y * fp->pitch_c + s * x;
  CopyArea(src->u + co, dst->u + co, fp->pitch_c, s, s);
  CopyArea(src->v + co, dst->v + co, fp->pitch_c, s, s);
}

// Conceals what is missing before address end, which is exclusive. conceal_scan only moves
// forward, so addresses already scanned are not searched again by later calls.
void ConcealBelow(codec *c, int end) {
  frameparam *fp = &c->fp;
  if (end > fp->pic_size_in_mbs) end = fp->pic_size_in_mbs;
  for (int a = fp->conceal_scan; (a = NextWithBit(fp->mb_done, a, end, kMbDone, false)) < end; ++a)
    ConcealMb(c, a, 0);
  if (end > fp->conceal_scan) fp->conceal_scan = end;
}

void FinishConcealment(codec *c) {
  frameparam *fp = &c->fp;
  // Completes the picture record first; the loop below then mends the output buffer, whose rows
  // may have been copied before the gaps were filled.
  ConcealBelow(c, fp->pic_size_in_mbs);
  const storable_picture *src = fp->conceal_src;
  if (!src) return;
  framebuffer *fb = &c->fb;
  const int cl = fp->chroma_format == 0 ? fp->crop_left / 2 : fp->crop_left;
  const int ct = fp->chroma_format == 0 ? fp->crop_top / 2 : fp->crop_top;
  // The output part of a macroblock: its rows and columns inside the crop.
  auto put = [](const uint8_t *from, int pitch, uint8_t *out, int crop_w, int crop_h, int left, int top, int x0,
                int y0, int n) {
    for (int y = y0; y < y0 + n; ++y) {
      if (y - top < 0 || y - top >= crop_h) continue;
      // Cuts the columns to the crop window: with left = 4, the macroblock at x0 = 0 yields
      // columns 4..15, written from output column 0. A macroblock wholly outside gives xb <= xa
      // and is skipped.
      const int xa = x0 - left < 0 ? left : x0, xb = x0 + n - left > crop_w ? crop_w + left : x0 + n;
      if (xb > xa) std::memcpy(out + size_t(y - top) * crop_w + (xa - left), from + y * pitch + xa, size_t(xb - xa));
    }
  };
  const int s = fp->mb_size_c;
  const int n = fp->pic_size_in_mbs;
  for (int m = 0; (m = NextWithBit(fp->mb_done, m, n, kMbOutputStale, true)) < n; ++m) {
    const int x = m % fp->mb_width, y = m / fp->mb_width;
    put(src->y, fp->pitch, fb->out_y, fp->crop_width, fp->crop_height, fp->crop_left, fp->crop_top, 16 * x, 16 * y,
        16);
    put(src->u, fp->pitch_c, fb->out_u, fp->crop_width_c, fp->crop_height_c, cl, ct, s * x, s * y, s);
    put(src->v, fp->pitch_c, fb->out_v, fp->crop_width_c, fp->crop_height_c, cl, ct, s * x, s * y, s);
  }
}

}  // namespace vexa
