/*
 * Turns the encoder's picture and slice decisions into header bits and slice boundaries. For each
 * picture PlanPicture fixes type, QP, numbering and references, and FinishPicture must follow with
 * the same plan, since it moves the bands, frame_num and GOP position that the next PlanPicture
 * reads. Inside a picture WriteSliceHeader opens a slice, and StartMacroblockCavlc and
 * TerminateMacroblockCavlc bracket each CAVLC macroblock. Those two share the saved writer state
 * and the pending skip run, which let a macroblock be taken back when the slice grows past its
 * byte budget.
 */
#include "slice_enc.h"

#include "bitstream_enc.h"

namespace vexa {

int WriteSliceHeader(codec *c) {
  Bitstream *bs = &c->slice.bs;
  const frameparam &fp = c->fp;
  const slice_t &sl = c->slice;
  const seq_paramset_t &sps = *fp.active_sps;
  const pic_paramset_t &pps = *fp.active_pps;
  const int start = BitsWritten(bs);
  const bool p_slice = fp.slice_type == kSliceP;

  Ue_v(static_cast<uint32_t>(fp.current_mb_nr), bs);
  Ue_v(p_slice ? 5 : 7, bs);  // slice_type, the same for the whole picture
  Ue_v(static_cast<uint32_t>(pps.pic_parameter_set_id), bs);
  const int frame_num_bits = sps.log2_max_frame_num_minus4 + 4;
  // Only the low bits go out: with a 4-bit field, frame_num 18 is written as 2. The picture order
  // count below is cut the same way.
  U_v(frame_num_bits, static_cast<uint32_t>(fp.frame_num) & ((1u << frame_num_bits) - 1), bs);
  if (fp.idr_flag) Ue_v(static_cast<uint32_t>(sl.idr_pic_id), bs);
  const int poc_bits = sps.log2_max_pic_order_cnt_lsb_minus4 + 4;
  U_v(poc_bits, static_cast<uint32_t>(fp.poc) & ((1u << poc_bits) - 1), bs);

  if (p_slice) {
    // The field holds the count minus 1, so a count below 1 is raised to 1 before the subtraction.
    const int active = fp.num_ref_idx_active < 1 ? 1 : fp.num_ref_idx_active;
    const bool override_count = active != pps.num_ref_idx_l0_active_minus1 + 1;
    U_1(override_count, bs);
    if (override_count) Ue_v(static_cast<uint32_t>(active - 1), bs);

    U_1(sl.reordering_flag, bs);
    if (sl.reordering_flag) {
      // At most 12 commands; the list always ends with idc 3.
      for (int i = 0; i < 12; ++i) {
        const int idc = sl.reordering_of_pic_nums_idc[i];
        // Any value outside 0 to 2 ends the list here, so the closing 3 is written just once,
        // after the loop.
        if (idc < 0 || idc > 2) break;
        Ue_v(static_cast<uint32_t>(idc), bs);
        if (idc == 2)
          Ue_v(static_cast<uint32_t>(sl.long_term_pic_num[i]), bs);
        else
          Ue_v(static_cast<uint32_t>(sl.abs_diff_pic_num_minus1[i]), bs);
      }
      Ue_v(3, bs);
    }
  }

  if (fp.nal_ref_idc) {
    if (fp.idr_flag) {
      U_1(0, bs);  // no_output_of_prior_pics_flag
      U_1(0, bs);  // long_term_reference_flag
    } else {
      U_1(0, bs);  // adaptive_ref_pic_marking_mode_flag: sliding window
    }
  }

  if (pps.entropy_coding_mode_flag && p_slice) Ue_v(static_cast<uint32_t>(sl.cabac_init_idc), bs);
  // The delta is taken against 26 plus the PPS offset: QP 30 with an offset of 0 writes 4.
  Se_v("SH: slice_qp_delta", fp.qp - 26 - pps.pic_init_qp_minus26, bs);
  if (pps.deblocking_filter_control_present_flag) {
    Ue_v(static_cast<uint32_t>(sl.disable_deblocking_filter_idc), bs);
    if (sl.disable_deblocking_filter_idc != 1) {
      Se_v("SH: slice_alpha_c0_offset_div2", sl.alpha_offset / 2, bs);
      Se_v("SH: slice_beta_offset_div2", sl.beta_offset / 2, bs);
    }
  }
  return BitsWritten(bs) - start;
}

void StartMacroblockCavlc(slice_t *slice, int slice_mode) {
  // While a run is pending, the older snapshot from before the run must survive: Terminate goes
  // back to it and then writes the run anew.
  if (slice_mode == 2 && slice->skip_run == 0) SaveBitWriter(&slice->bs);
}

// Bytes the slice would have if it ended now: what is written, the
// overhead, and the cached bits with the stop bit as they would be emitted,
// emulation-prevention bytes included, so a finished slice never passes
// the budget it was checked against.
static int SliceSize(const slice_t *slice) {
  const Bitstream &bs = slice->bs;
  const int pending = 32 - bs.bits_left;
  // Aligns the cached bits and the stop bit to the top of 64 bits. Three pending bits 101 become
  // 1011 and fill one byte, 0xB0; eight pending bits need a second byte for the stop bit.
  uint64_t tail = (static_cast<uint64_t>(bs.cache) << 1 | 1) << (63 - pending);  // bits, stop bit, zeros
  const int tail_bytes = (pending + 1 + 7) / 8;
  int out = 0;
  // Zeros at the end of the bytes already written count too, as an escape may fall between them
  // and the cached bits.
  int zeros = bs.escape ? bs.zero_run : 0;
  for (int i = 0; i < tail_bytes; ++i) {
    const uint8_t b = static_cast<uint8_t>(tail >> (56 - 8 * i));
    if (bs.escape && zeros >= 2 && b <= 3) {
      ++out;
      zeros = 0;
    }
    ++out;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return bs.byte_pos + slice->overhead_bytes + out;
}

mb_end TerminateMacroblockCavlc(slice_t *slice, int slice_mode, int budget, bool last_mb_of_picture,
                                bool first_mb_of_slice, bool skipped) {
  mb_end r{last_mb_of_picture, 0};
  Bitstream *bs = &slice->bs;
  if (slice_mode == 1) {
    slice->mb_count++;
    if (slice->mb_count >= budget) r.end_of_slice = 1;
  } else if (slice_mode == 2) {
    if (skipped && slice->skip_run > 0) {
      // The run is written only to measure the slice with it. If the slice goes on, it is taken
      // back, because the next skipped macroblock may lengthen it; if the slice ends here, it
      // stays.
      Ue_v(static_cast<uint32_t>(slice->skip_run), bs);  // trial run
      if (SliceSize(slice) <= budget || first_mb_of_slice) {
        if (SliceSize(slice) > budget) r.end_of_slice = 1;  // a lone first macroblock keeps its slice
        if (r.end_of_slice) {
          slice->skip_run = 0;
        } else {
          RestoreBitWriter(bs);
        }
      } else {
        r.end_of_slice = r.recode = 1;
        RestoreBitWriter(bs);
        // The current macroblock leaves the run: a run of 5 is written as 4, and a run of 1 writes
        // nothing.
        if (--slice->skip_run > 0) Ue_v(static_cast<uint32_t>(slice->skip_run), bs);
        slice->skip_run = 0;
      }
      return r;
    }
    if (SliceSize(slice) > budget) {
      r.end_of_slice = 1;
      if (!first_mb_of_slice) {
        r.recode = 1;
        RestoreBitWriter(bs);
        // The restored state lies before the run in front of this macroblock, so that run has to
        // be written again to close the slice.
        if (slice->skip_run_before > 0) Ue_v(static_cast<uint32_t>(slice->skip_run_before), bs);
        slice->skip_run = 0;
      }
    }
  } else if (slice_mode != 0) {
    StoreErrorIntern(__FILE__, __LINE__, "Slice Mode not supported", 1000);
  }
  // In modes 0 and 1, macroblocks skipped at the end of a slice leave a run that no coded
  // macroblock follows, so it is written here.
  if (r.end_of_slice && !r.recode && slice->skip_run > 0) {
    Ue_v(static_cast<uint32_t>(slice->skip_run), bs);
    slice->skip_run = 0;
  }
  return r;
}

constexpr int32_t kBandNowhere = -99999999;  // no macroblock address falls into it

void InitPictureControl(enc_picture_control *pc, int idr_mode, int intra_period, int num_ref_frames, int mb_count,
                        int intra_refresh_rate, int skip_refresh_rate, int skip_refresh_threshold) {
  *pc = enc_picture_control{};
  pc->idr_mode = idr_mode;
  pc->intra_period = intra_period;
  pc->num_ref_frames = num_ref_frames;
  pc->mb_count = mb_count;
  pc->skip_refresh_threshold = skip_refresh_threshold;
  pc->idr_pic_id = -1;
  pc->pic_counter = -1;
  if (intra_refresh_rate == 0) {
    pc->ir_start = pc->ir_end = kBandNowhere;
  } else if (intra_refresh_rate < 0) {
    StoreErrorIntern(__FILE__, __LINE__, "IntraRefreshRate must be greater or equal 0(NULL)", 1000);
  } else if (intra_refresh_rate > mb_count) {
    StoreErrorIntern(__FILE__, __LINE__, "IntraRefreshRate must be lower than total number of macroblocks in frame",
                     1000);
  } else {
    pc->ir_on = 1;
    // Rounds down, so a sweep can take more pictures than the rate: 99 macroblocks at rate 10 give
    // steps of 9 and 11 pictures.
    pc->ir_step = mb_count / intra_refresh_rate;
    pc->ir_end = pc->ir_step;
  }
  pc->sr_delay = skip_refresh_threshold;
  if (skip_refresh_rate == 0) {
    pc->sr_start = pc->sr_end = kBandNowhere;
  } else if (skip_refresh_rate < 0) {
    StoreErrorIntern(__FILE__, __LINE__, "SkipRefreshRate must be greater or equal 0(NULL)", 1000);
  } else if (skip_refresh_rate > mb_count) {
    StoreErrorIntern(__FILE__, __LINE__, "SkipRefreshRate must be lower than total number of macroblocks in frame",
                     1000);
  } else {
    pc->sr_step = mb_count / skip_refresh_rate;
    pc->sr_end = pc->sr_step % mb_count;
  }
}

enc_picture_plan PlanPicture(enc_picture_control *pc, const enc_gop_t &gop, int qp, int force_idr) {
  enc_picture_plan plan{};
  pc->pic_counter++;
  // Clearing both counters makes this picture intra; whether it is also IDR is still decided by
  // idr_mode and first_done below.
  if (force_idr) {
    pc->gop_pos = 0;
    pc->intra_counter = 0;
  }
  plan.level = gop.level[pc->gop_pos];
  const int q = qp + gop.qp_offset[plan.level];
  plan.qp = q < 0 ? 0 : q > 51 ? 51 : q;
  if (pc->gop_pos == 0) {
    // The period counts GOP starts, not pictures: a GOP length of 4 and a period of 2 give an
    // intra picture every 8 pictures.
    if (pc->intra_period > 0) {
      plan.intra = pc->intra_counter % pc->intra_period == 0;
      pc->intra_counter = (pc->intra_counter + 1) % pc->intra_period;
    } else {
      plan.intra = pc->intra_counter == 0;
      pc->intra_counter = 1;
    }
  }
  if (plan.intra) {
    pc->pictures_since_intra = 0;
    plan.active_refs = 0;
    if (pc->idr_mode == 1 || !pc->first_done) {
      plan.idr = 1;
      pc->pic_counter = 0;
      pc->frame_num = 0;
      pc->idr_pic_id = (pc->idr_pic_id + 1) % 65536;
    }
    // An intra picture restarts the sweep. A band that is off has a negative start, fails this
    // test and stays off.
    if (pc->ir_start > 0) {
      pc->ir_start = 0;
      pc->ir_end = pc->ir_step;
    }
    if (pc->sr_start > 0) {
      pc->sr_start = 0;
      pc->sr_end = pc->mb_count ? pc->sr_step % pc->mb_count : 0;
      pc->sr_delay = pc->skip_refresh_threshold;
    }
  } else if (gop.levels > 1) {
    plan.active_refs = gop.ref_count[pc->gop_pos];
  } else {
    pc->pictures_since_intra++;
    // References grow again after an intra picture: with num_ref_frames 3, the P pictures get 1,
    // 2, 3, 3.
    plan.active_refs = pc->pictures_since_intra < pc->num_ref_frames ? pc->pictures_since_intra : pc->num_ref_frames;
  }
  pc->first_done = 1;
  plan.nal_ref_idc = gop.levels > 1 ? gop.nal_ref_idc[pc->gop_pos] : plan.idr ? 3 : 2;
  plan.frame_num = pc->frame_num;
  plan.poc = pc->pic_counter;
  plan.idr_pic_id = pc->idr_pic_id;
  // IdrMode 2 repeats the parameter sets where an intra-refresh sweep
  // begins; only a running band has such a start.
  plan.parameter_sets = plan.idr || pc->idr_mode == 3 || (pc->idr_mode == 2 && !plan.intra && pc->ir_on && pc->ir_start == 0);
  return plan;
}

void FinishPicture(enc_picture_control *pc, const enc_gop_t &gop, const enc_picture_plan &plan) {
  if (plan.level == 0 && !plan.intra) {
    if (pc->ir_on) {
      pc->ir_start += pc->ir_step;
      pc->ir_end = pc->ir_start + pc->ir_step;
      if (pc->ir_start >= pc->mb_count) {
        pc->ir_start = 0;
        pc->ir_end = pc->ir_step;
      }
    }
    if (pc->sr_step >= 0) {
      // The delay is used up first: with a threshold of 2, two base-level P pictures pass before
      // the band moves.
      if (pc->sr_delay > 0) {
        pc->sr_delay--;
      } else {
        pc->sr_start = pc->sr_end;
        pc->sr_end = pc->sr_end + pc->sr_step;
        if (pc->sr_start >= pc->mb_count) {
          pc->sr_start = 0;
          pc->sr_end = pc->sr_step;
        }
      }
    }
  }
  // The wrap at 256 agrees with the mask in WriteSliceHeader for fields of up to 8 bits, as 256 is
  // a multiple of their range.
  if (plan.nal_ref_idc) pc->frame_num = (pc->frame_num + 1) % 256;
  pc->gop_pos = gop.length > 0 ? (pc->gop_pos + 1) % gop.length : 0;
}

}  // namespace vexa
