/*
 * Serialises the parameter-set records into RBSP bytes and appends them as NAL units to the access
 * unit being built. WriteParameterSetsToBitstream drives it: for the SPS and then the PPS, a
 * generator fills the shared buffer ps_buf, and AppendParameterSet escapes those bytes into the
 * access unit before the buffer is used again. Scaling matrices come from the caller, and the
 * lists as a decoder will rebuild them can be handed back. Field order, conditions and list counts
 * have to match the readers InterpretSPS, InterpretPPS, readVUI and readHRD.
 */
#include "parset_enc.h"

#include <cassert>
#include <cstring>

#include "bitstream_enc.h"
#include "nalu_enc.h"
#include "scan_tables.h"

namespace vexa {

// The bound is taken from the larger dimension and serves both directions. A 1920x1088 picture has
// 1912 after the subtraction, is capped at 512 and gives 4 * 512 + 65 = 2113; 176x144 gives 4 *
// 168 + 65 = 737. A picture of 8 samples or less still gets 65.
int MvLengthBound(int padded_width, int padded_height) {
  const int extent = padded_width > padded_height ? padded_width : padded_height;
  const int pixels = extent - 8 < 512 ? extent - 8 : 512;
  return 4 * (pixels > 0 ? pixels : 0) + 64 + 1;
}

// Sends the matrix in zigzag order, each entry as the difference from the one before, with 8 as
// the first prediction. A flat list of 16s is sent as 8 followed by zeros. Records in effective,
// in raster positions, what a reader gets from these codes, which differs from the matrix once a 0
// entry occurs.
int WriteScalingList(const uint8_t *matrix, int size, uint8_t *effective, Bitstream *bs) {
  const uint8_t *scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  int last = 8;
  int next = 8;
  int use_default = 0;
  for (int j = 0; j < size; ++j) {
    const int v = matrix[scan[j]];
    if (next != 0) {
      int delta = v - last;
      // The reader adds differences modulo 256, so the shorter way round is sent. Going from 8 to
      // 200 is 192, sent as -64, and 8 - 64 + 256 gives 200 again.
      if (delta > 127) delta -= 256;
      if (delta < -128) delta += 256;
      Se_v("SPS: delta_scale", delta, bs);
      next = v;
      // A 0 in first place is the code for the standard's default list. effective is then filled
      // with 8s, which are not that list, so the caller has to go by the returned 1.
      if (j == 0 && next == 0) use_default = 1;
    }
    // A later 0 ends the sending, and the last value is repeated to the end. Entries 16, 20, 0 are
    // sent as 8, 4, -20, and every position from the third on counts as 20, whatever the matrix
    // holds there.
    if (next != 0) last = next;
    if (effective) effective[scan[j]] = static_cast<uint8_t>(last);
  }
  return use_default;
}

void WriteHrdParameters(const VUI_Hrd *hrd, Bitstream *bs) {
  // The count is sent minus one, so it must be at least 1; the upper limit is the standard's 32.
  // The loop uses the clamped value, so the entries sent agree with the count sent.
  const int cpb_cnt = hrd->cpb_cnt < 1 ? 1 : hrd->cpb_cnt > 32 ? 32 : hrd->cpb_cnt;
  Ue_v(static_cast<uint32_t>(cpb_cnt - 1), bs);
  U_v(4, static_cast<uint32_t>(hrd->bit_rate_scale) & 15, bs);
  U_v(4, static_cast<uint32_t>(hrd->cpb_size_scale) & 15, bs);
  for (int i = 0; i < cpb_cnt; ++i) {
    Ue_v(hrd->bit_rate_value_minus1[i], bs);
    Ue_v(hrd->cpb_size_value_minus1[i], bs);
    U_1(hrd->cbr_flag[i], bs);
  }
  // The record holds real lengths, and the syntax wants them minus one: 24 is sent as 23. readHRD
  // adds the one back.
  U_v(5, static_cast<uint32_t>(hrd->initial_cpb_removal_delay_length - 1) & 31, bs);
  U_v(5, static_cast<uint32_t>(hrd->cpb_removal_delay_length - 1) & 31, bs);
  U_v(5, static_cast<uint32_t>(hrd->dpb_output_delay_length - 1) & 31, bs);
  U_v(5, static_cast<uint32_t>(hrd->time_offset_length) & 31, bs);
}

// The masks cut each value to the width of its field, so a value out of range cannot spill into
// neighbouring bits. The Exp-Golomb fields have no such limit and go out as the record has them.
void WriteVuiParameters(const VUI *v, Bitstream *bs) {
  U_1(v->aspect_ratio_info_present_flag, bs);
  if (v->aspect_ratio_info_present_flag) {
    U_v(8, static_cast<uint32_t>(v->aspect_ratio_idc) & 255, bs);
    if (v->aspect_ratio_idc == 255) {
      U_v(16, static_cast<uint32_t>(v->sar_width) & 0xffff, bs);
      U_v(16, static_cast<uint32_t>(v->sar_height) & 0xffff, bs);
    }
  }
  U_1(v->overscan_info_present_flag, bs);
  if (v->overscan_info_present_flag) U_1(v->overscan_appropriate_flag, bs);
  U_1(v->video_signal_type_present_flag, bs);
  if (v->video_signal_type_present_flag) {
    U_v(3, static_cast<uint32_t>(v->video_format) & 7, bs);
    U_1(v->video_full_range_flag, bs);
    U_1(v->colour_description_present_flag, bs);
    if (v->colour_description_present_flag) {
      U_v(8, static_cast<uint32_t>(v->colour_primaries) & 255, bs);
      U_v(8, static_cast<uint32_t>(v->transfer_characteristics) & 255, bs);
      U_v(8, static_cast<uint32_t>(v->matrix_coefficients) & 255, bs);
    }
  }
  U_1(v->chroma_loc_info_present_flag, bs);
  if (v->chroma_loc_info_present_flag) {
    Ue_v(static_cast<uint32_t>(v->chroma_sample_loc_type_top_field), bs);
    Ue_v(static_cast<uint32_t>(v->chroma_sample_loc_type_bottom_field), bs);
  }
  U_1(v->timing_info_present_flag, bs);
  if (v->timing_info_present_flag) {
    U_v(32, v->num_units_in_tick, bs);
    U_v(32, v->time_scale, bs);
    U_1(v->fixed_frame_rate_flag, bs);
  }
  U_1(v->nal_hrd.present, bs);
  if (v->nal_hrd.present) WriteHrdParameters(&v->nal_hrd, bs);
  U_1(v->vcl_hrd.present, bs);
  if (v->vcl_hrd.present) WriteHrdParameters(&v->vcl_hrd, bs);
  // Sent once for both HRD records and only if at least one is there, the same condition as in
  // readVUI.
  if (v->nal_hrd.present || v->vcl_hrd.present) U_1(v->low_delay_hrd_flag, bs);
  U_1(v->pic_struct_present_flag, bs);
  U_1(v->bitstream_restriction_flag, bs);
  if (v->bitstream_restriction_flag) {
    U_1(v->motion_vectors_over_pic_boundaries_flag, bs);
    Ue_v(static_cast<uint32_t>(v->max_bytes_per_pic_denom), bs);
    Ue_v(static_cast<uint32_t>(v->max_bits_per_mb_denom), bs);
    Ue_v(static_cast<uint32_t>(v->log2_max_mv_length_horizontal), bs);
    Ue_v(static_cast<uint32_t>(v->log2_max_mv_length_vertical), bs);
    Ue_v(static_cast<uint32_t>(v->num_reorder_frames), bs);
    Ue_v(static_cast<uint32_t>(v->max_dec_frame_buffering), bs);
  }
}

// Tells whether a profile's SPS carries the chroma format, bit depth and scaling fields, and its
// PPS the 8x8 transform tail. Profile 66 has neither; 100 and 144 have both.
static bool HasHighTail(int profile_idc) {
  return profile_idc >= 100 || profile_idc == 44 || profile_idc == 83 || profile_idc == 86;
}

// List i of the scaling-list loops: lists 0-5 are 4x4, 6 and up 8x8.
static void WriteListOrDefault(int i, const vexa_scaling_matrices *m, vexa_scaling_effective *eff, Bitstream *bs) {
  static const uint8_t kFlat[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  uint8_t scratch[64];
  const bool is4x4 = i < 6;
  // Without matrices from the caller, a list that is flagged in the mask is sent as all 16s. The
  // 8x8 lists are numbered from 6 in the mask but from 0 in their arrays.
  const uint8_t *matrix = m ? (is4x4 ? m->m4x4[i] : m->m8x8[i - 6]) : kFlat;
  uint8_t *effective = eff ? (is4x4 ? eff->list4x4[i] : eff->list8x8[i - 6]) : scratch;
  const int use_default = WriteScalingList(matrix, is4x4 ? 16 : 64, effective, bs);
  if (eff) {
    eff->use_default[i] = static_cast<uint8_t>(use_default);
    eff->written[i] = 1;
  }
}

// Lists whose present flag is set are sent; bit i of the record's mask.
static void WriteScalingLists(uint32_t mask, int count, const vexa_scaling_matrices *m, vexa_scaling_effective *eff,
                              Bitstream *bs) {
  // The flag goes out for absent lists too, since the reader finds list i by counting flags.
  for (int i = 0; i < count; ++i) {
    const int present = (mask >> i) & 1;
    U_1(present, bs);
    if (present) WriteListOrDefault(i, m, eff, bs);
  }
}

// Overflow is tested after the trailing bits, because these may be what no longer fits. Otherwise
// the result is the payload length in bytes, before any escaping.
static int Finish(Bitstream *bs) {
  TerminateBitstream(bs);
  return bs->overflow ? -1 : bs->byte_pos;
}

// Returns the RBSP length, or -1 for a record that cannot be written or a buffer that is too
// small. m and eff may both be null: flat lists are then sent and nothing is reported back.
int GenerateSeqParameterSetRbsp(const seq_paramset_t *sps, const vexa_scaling_matrices *m,
                                vexa_scaling_effective *eff, uint8_t *buf, int capacity) {
  assert(buf != nullptr);
  if (sps->pic_order_cnt_type < 0 || sps->pic_order_cnt_type > 2) return -1;
  // The count is both sent and used as the limit of the loop over offset_for_ref_frame, so it is
  // checked before any bit is written.
  if (sps->num_ref_frames_in_pic_order_cnt_cycle < 0 || sps->num_ref_frames_in_pic_order_cnt_cycle > 255) return -1;
  Bitstream bs;
  InitBitWriter(&bs, buf, capacity, false);
  U_v(8, static_cast<uint32_t>(sps->profile_idc) & 255, &bs);
  U_1(sps->constraint_set0_flag, &bs);
  U_1(sps->constraint_set1_flag, &bs);
  U_1(sps->constraint_set2_flag, &bs);
  U_1(sps->constraint_set3_flag, &bs);
  U_v(4, 0, &bs);  // reserved_zero_4bits
  U_v(8, static_cast<uint32_t>(sps->level_idc) & 255, &bs);
  Ue_v(static_cast<uint32_t>(sps->seq_parameter_set_id), &bs);
  if (HasHighTail(sps->profile_idc)) {
    Ue_v(static_cast<uint32_t>(sps->chroma_format_idc), &bs);
    Ue_v(static_cast<uint32_t>(sps->bit_depth_luma_minus8), &bs);
    Ue_v(static_cast<uint32_t>(sps->bit_depth_chroma_minus8), &bs);
    U_1(sps->lossless_qpprime_y_zero_flag, &bs);
    U_1(sps->seq_scaling_matrix_present_flag, &bs);
    // Eight lists in every chroma format, as the syntax of our profiles and
    // our decoder's reader have them.
    if (sps->seq_scaling_matrix_present_flag) WriteScalingLists(sps->scaling_mask, 8, m, eff, &bs);
  }
  Ue_v(static_cast<uint32_t>(sps->log2_max_frame_num_minus4), &bs);
  Ue_v(static_cast<uint32_t>(sps->pic_order_cnt_type), &bs);
  if (sps->pic_order_cnt_type == 0) {
    Ue_v(static_cast<uint32_t>(sps->log2_max_pic_order_cnt_lsb_minus4), &bs);
  } else if (sps->pic_order_cnt_type == 1) {
    U_1(sps->delta_pic_order_always_zero_flag, &bs);
    Se_v("SPS: offset_for_non_ref_pic", sps->offset_for_non_ref_pic, &bs);
    Se_v("SPS: offset_for_top_to_bottom_field", sps->offset_for_top_to_bottom_field, &bs);
    Ue_v(static_cast<uint32_t>(sps->num_ref_frames_in_pic_order_cnt_cycle), &bs);
    for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i)
      Se_v("SPS: offset_for_ref_frame", sps->offset_for_ref_frame[i], &bs);
  }
  Ue_v(static_cast<uint32_t>(sps->num_ref_frames), &bs);
  U_1(sps->gaps_in_frame_num_value_allowed_flag, &bs);
  Ue_v(static_cast<uint32_t>(sps->pic_width_in_mbs_minus1), &bs);
  Ue_v(static_cast<uint32_t>(sps->pic_height_in_map_units_minus1), &bs);
  U_1(sps->frame_mbs_only_flag, &bs);
  if (!sps->frame_mbs_only_flag) U_1(sps->mb_adaptive_frame_field_flag, &bs);
  U_1(sps->direct_8x8_inference_flag, &bs);
  U_1(sps->frame_cropping_flag, &bs);
  if (sps->frame_cropping_flag) {
    Ue_v(static_cast<uint32_t>(sps->frame_crop_left_offset), &bs);
    Ue_v(static_cast<uint32_t>(sps->frame_crop_right_offset), &bs);
    Ue_v(static_cast<uint32_t>(sps->frame_crop_top_offset), &bs);
    Ue_v(static_cast<uint32_t>(sps->frame_crop_bottom_offset), &bs);
  }
  U_1(sps->vui_parameters_present_flag, &bs);
  if (sps->vui_parameters_present_flag) WriteVuiParameters(&sps->vui, &bs);
  return Finish(&bs);
}

// Takes the profile from the caller because a PPS does not contain it, while the tail at the end
// depends on it. It must be the profile of the SPS that this PPS refers to.
int GeneratePicParameterSetRbsp(const pic_paramset_t *pps, const vexa_scaling_matrices *m,
                                vexa_scaling_effective *eff, uint8_t *buf, int capacity, int profile_idc) {
  assert(buf != nullptr);
  // Slice-group maps are not written; one slice group is all the codec uses.
  if (pps->num_slice_groups_minus1 != 0) return -1;
  Bitstream bs;
  InitBitWriter(&bs, buf, capacity, false);
  Ue_v(static_cast<uint32_t>(pps->pic_parameter_set_id), &bs);
  Ue_v(static_cast<uint32_t>(pps->seq_parameter_set_id), &bs);
  U_1(pps->entropy_coding_mode_flag, &bs);
  U_1(pps->pic_order_present_flag, &bs);
  Ue_v(0, &bs);  // num_slice_groups_minus1
  Ue_v(static_cast<uint32_t>(pps->num_ref_idx_l0_active_minus1), &bs);
  Ue_v(static_cast<uint32_t>(pps->num_ref_idx_l1_active_minus1), &bs);
  U_1(pps->weighted_pred_flag, &bs);
  U_v(2, static_cast<uint32_t>(pps->weighted_bipred_idc) & 3, &bs);
  Se_v("PPS: pic_init_qp_minus26", pps->pic_init_qp_minus26, &bs);
  Se_v("PPS: pic_init_qs_minus26", pps->pic_init_qs_minus26, &bs);
  Se_v("PPS: chroma_qp_index_offset", pps->chroma_qp_index_offset, &bs);
  U_1(pps->deblocking_filter_control_present_flag, &bs);
  U_1(pps->constrained_intra_pred_flag, &bs);
  U_1(pps->redundant_pic_cnt_present_flag, &bs);
  if (HasHighTail(profile_idc)) {
    U_1(pps->transform_8x8_mode_flag, &bs);
    U_1(pps->pic_scaling_matrix_present_flag, &bs);
    // The standard's count, 6 + 2 x transform_8x8_mode_flag; a 4:4:4 PPS
    // (profile 144, read only by our decoder) carries all eight flags.
    if (pps->pic_scaling_matrix_present_flag)
      WriteScalingLists(pps->scaling_mask, profile_idc == 144 ? 8 : 6 + 2 * (pps->transform_8x8_mode_flag ? 1 : 0), m,
                        eff, &bs);
    // Sent even when it equals the first offset, since the tail has no flag to leave it out.
    Se_v("PPS: second_chroma_qp_index_offset", pps->second_chroma_qp_index_offset, &bs);
  }
  return Finish(&bs);
}

// Falls back to table entry 0, the one InitParameterSetStructures fills, while no set is active.
static seq_paramset_t *ActiveSps(codec *c) { return c->fp.active_sps ? c->fp.active_sps : &c->sps[0]; }
static pic_paramset_t *ActivePps(codec *c) { return c->fp.active_pps ? c->fp.active_pps : &c->pps[0]; }

// One parameter-set NAL unit: start code, header, the RBSP escaped once.
static int AppendParameterSet(codec *c, int nal_type, int rbsp_len) {
  vexa_nalu_t nalu;
  // A negative length is a generator's failure passed straight through. It is tested first, so no
  // NAL unit is opened for it.
  if (rbsp_len < 0 || AU_OpenNALU(c, &nalu) != 0) return -1;
  NALU_WriteStartCode(&nalu, 4);
  NALU_WriteHeader(&nalu, nal_type, 3);
  // Space left in the access unit after the units already in it and the start code and header just
  // written. Escaping can make the payload longer than rbsp_len, so the limit has to apply to the
  // escaped bytes.
  const int room = c->fp.au_capacity - c->fp.au_len - nalu.len;
  const int n = RbspToEbsp(nalu.buf + nalu.len, room, c->fp.ps_buf, rbsp_len);
  // Leaves the unit open; WriteParameterSetsToBitstream then puts the access unit's length and
  // unit count back.
  if (n < 0) return -1;
  nalu.len += n;
  return AU_CloseNALU(c, &nalu);
}

// Appends both sets or neither. Where eff is given, both generators mark the lists they send in
// it, and nothing here clears a mark, so the caller must start with a cleared record to tell sent
// lists from others.
int WriteParameterSetsToBitstream(codec *c, const vexa_scaling_matrices *m, vexa_scaling_effective *eff) {
  if (c->fp.ps_buf == nullptr) return -1;
  const int saved_len = c->fp.au_len;
  const int saved_count = c->nal_count;
  seq_paramset_t *sps = ActiveSps(c);
  // The generator runs as an argument, so ps_buf is filled before the unit is opened. The SPS has
  // been copied out by the time the PPS overwrites the buffer.
  int rc = AppendParameterSet(c, kNalSps, GenerateSeqParameterSetRbsp(sps, m, eff, c->fp.ps_buf, c->fp.ps_capacity));
  if (rc == 0)
    rc = AppendParameterSet(
        c, kNalPps, GeneratePicParameterSetRbsp(ActivePps(c), m, eff, c->fp.ps_buf, c->fp.ps_capacity, sps->profile_idc));
  if (rc != 0) {
    // Drops an SPS that was already appended when the PPS fails, so no unit of a half-written pair
    // is counted. What was reported in eff is not undone.
    c->fp.au_len = saved_len;
    c->nal_count = saved_count;
    return -1;
  }
  return 0;
}

}  // namespace vexa
