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
  U_v(frame_num_bits, static_cast<uint32_t>(fp.frame_num) & ((1u << frame_num_bits) - 1), bs);
  if (fp.idr_flag) Ue_v(static_cast<uint32_t>(sl.idr_pic_id), bs);
  const int poc_bits = sps.log2_max_pic_order_cnt_lsb_minus4 + 4;
  U_v(poc_bits, static_cast<uint32_t>(fp.poc) & ((1u << poc_bits) - 1), bs);

  if (p_slice) {
    const int active = fp.num_ref_idx_active < 1 ? 1 : fp.num_ref_idx_active;
    const bool override_count = active != pps.num_ref_idx_l0_active_minus1 + 1;
    U_1(override_count, bs);
    if (override_count) Ue_v(static_cast<uint32_t>(active - 1), bs);

    U_1(sl.reordering_flag, bs);
    if (sl.reordering_flag) {
      // At most 12 commands; the list always ends with idc 3.
      for (int i = 0; i < 12; ++i) {
        const int idc = sl.reordering_of_pic_nums_idc[i];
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

}  // namespace vexa
