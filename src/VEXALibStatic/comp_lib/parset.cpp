/*
 * Parses sequence and picture parameter sets, range-checks their fields, and turns the pair in use
 * into the geometry, cropping and dequantisation state kept in the frame parameters. ProcessSPS
 * and ProcessPPS parse into a local record and copy it into the codec's table, at its own id, once
 * the whole parse has succeeded. UseParameterSet later works from the two active pointers, so both
 * must be set before it runs. For the encoder, InitParameterSetStructures builds the same records
 * from the configuration instead of from bits. A record is usable when its valid field is 1, which
 * is the last thing its builder sets in it.
 */
#include "parset.h"

#include <cstring>

#include "dequant.h"
#include "vlc.h"

namespace vexa {

namespace {
// Reports the text and returns -1, so a check can fail in one statement. __LINE__ expands here and
// not at the caller, so it is the text that tells one failed check from another.
int Err(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}
}  // namespace

// Marks the record present before reading it, because readVUI looks at that field afterwards to
// decide whether the low-delay flag follows. A nonzero return means a refused count or a failed
// read, and the record may then be partly filled.
int readHRD(Bitstream *bs, VUI_Hrd *hrd) {
  hrd->present = 1;
  uint32_t cnt = GetVLCSymbol(bs);
  if (cnt >= 31) return Err("HRD: cpb_cnt_minus1");
  hrd->cpb_cnt = int32_t(cnt) + 1;
  hrd->bit_rate_scale = int32_t(read_U_V(4, bs));
  hrd->cpb_size_scale = int32_t(read_U_V(4, bs));
  for (int i = 0; i < hrd->cpb_cnt; ++i) {
    hrd->bit_rate_value_minus1[i] = GetVLCSymbol(bs);
    hrd->cpb_size_value_minus1[i] = GetVLCSymbol(bs);
    hrd->cbr_flag[i] = uint8_t(read_U_V(1, bs));
  }
  // These three lengths are sent minus one and kept here as real lengths, so a sent 23 becomes 24
  // bits; WriteHrdParameters takes the one off again. The time offset length below is sent and
  // kept as it is.
  hrd->initial_cpb_removal_delay_length = int32_t(read_U_V(5, bs)) + 1;
  hrd->cpb_removal_delay_length = int32_t(read_U_V(5, bs)) + 1;
  hrd->dpb_output_delay_length = int32_t(read_U_V(5, bs)) + 1;
  hrd->time_offset_length = int32_t(read_U_V(5, bs));
  return bs->error ? -1 : 0;
}

// Reads the fields strictly in bitstream order, each group behind its own present flag. Fields of
// an absent group are not touched, so they keep the zeros that InterpretSPS put there.
// WriteVuiParameters writes the same sequence, and the two must change together.
int readVUI(Bitstream *bs, VUI *v) {
  v->aspect_ratio_info_present_flag = uint8_t(read_U_V(1, bs));
  if (v->aspect_ratio_info_present_flag) {
    v->aspect_ratio_idc = int32_t(read_U_V(8, bs));
    // 255 is the extended value: the sample aspect ratio then follows as an explicit width and
    // height instead of coming from the standard's table.
    if (v->aspect_ratio_idc == 255) {
      v->sar_width = int32_t(read_U_V(16, bs));
      v->sar_height = int32_t(read_U_V(16, bs));
    }
  }
  v->overscan_info_present_flag = uint8_t(read_U_V(1, bs));
  if (v->overscan_info_present_flag) v->overscan_appropriate_flag = uint8_t(read_U_V(1, bs));
  v->video_signal_type_present_flag = uint8_t(read_U_V(1, bs));
  if (v->video_signal_type_present_flag) {
    v->video_format = int32_t(read_U_V(3, bs));
    v->video_full_range_flag = uint8_t(read_U_V(1, bs));
    v->colour_description_present_flag = uint8_t(read_U_V(1, bs));
    if (v->colour_description_present_flag) {
      v->colour_primaries = int32_t(read_U_V(8, bs));
      v->transfer_characteristics = int32_t(read_U_V(8, bs));
      v->matrix_coefficients = int32_t(read_U_V(8, bs));
    }
  }
  v->chroma_loc_info_present_flag = uint8_t(read_U_V(1, bs));
  if (v->chroma_loc_info_present_flag) {
    uint32_t top = GetVLCSymbol(bs), bottom = GetVLCSymbol(bs);
    if (top > 3 || bottom > 3) return Err("VUI: chroma_sample_loc_type");
    v->chroma_sample_loc_type_top_field = int32_t(top);
    v->chroma_sample_loc_type_bottom_field = int32_t(bottom);
  }
  v->timing_info_present_flag = uint8_t(read_U_V(1, bs));
  if (v->timing_info_present_flag) {
    v->num_units_in_tick = uint32_t(read_U_V(32, bs));
    v->time_scale = uint32_t(read_U_V(32, bs));
    v->fixed_frame_rate_flag = uint8_t(read_U_V(1, bs));
  }
  // The flag bit is consumed by the left operand, and the HRD is parsed only if it was 1. With a 0
  // bit, present stays 0 from the cleared record.
  if (read_U_V(1, bs) == 1 && readHRD(bs, &v->nal_hrd)) return -1;
  if (read_U_V(1, bs) == 1 && readHRD(bs, &v->vcl_hrd)) return -1;
  if (v->nal_hrd.present || v->vcl_hrd.present) v->low_delay_hrd_flag = uint8_t(read_U_V(1, bs));
  v->pic_struct_present_flag = uint8_t(read_U_V(1, bs));
  v->bitstream_restriction_flag = uint8_t(read_U_V(1, bs));
  if (v->bitstream_restriction_flag) {
    v->motion_vectors_over_pic_boundaries_flag = uint8_t(read_U_V(1, bs));
    // Declarators in one declaration are evaluated from left to right, so the six values are read
    // in bitstream order. Passing these calls as arguments of one function call would lose that
    // guarantee.
    uint32_t a = GetVLCSymbol(bs), b = GetVLCSymbol(bs), h = GetVLCSymbol(bs),
             vv = GetVLCSymbol(bs), reorder = GetVLCSymbol(bs), dpb = GetVLCSymbol(bs);
    if (a > 16 || b > 16 || h > 16 || vv > 16) return Err("VUI: bitstream restriction");
    // The picture buffer must hold at least as many frames as may be reordered: 2 reorder frames
    // with a buffer of 1 is refused, and equal values pass.
    if (dpb > 16 || dpb < reorder) return Err("VUI: max_dec_frame_buffering");
    v->max_bytes_per_pic_denom = int32_t(a);
    v->max_bits_per_mb_denom = int32_t(b);
    v->log2_max_mv_length_horizontal = int32_t(h);
    v->log2_max_mv_length_vertical = int32_t(vv);
    v->num_reorder_frames = int32_t(reorder);
    v->max_dec_frame_buffering = int32_t(dpb);
  }
  return bs->error ? -1 : 0;
}

// Checks each value while it is still unsigned and stores it as a signed field afterwards, so an
// oversized code cannot turn into a negative number. Several reads pass without a look at
// bs->error, and the test near the end covers them, which relies on the error staying set once a
// read has failed.
int InterpretSPS(Bitstream *bs, seq_paramset_t *sps) {
  // Clearing first gives every field that the stream leaves out a defined zero and keeps valid at
  // 0 through all the early returns.
  std::memset(sps, 0, sizeof *sps);
  sps->profile_idc = int32_t(read_U_V(8, bs));
  if (sps->profile_idc != 66 && sps->profile_idc != 100 && sps->profile_idc != 144)
    return Err("Unexpected profile, this version of VEXA decoder supports BASELINE profile only");
  sps->constraint_set0_flag = uint8_t(read_U_V(1, bs));
  sps->constraint_set1_flag = uint8_t(read_U_V(1, bs));
  sps->constraint_set2_flag = uint8_t(read_U_V(1, bs));
  sps->constraint_set3_flag = uint8_t(read_U_V(1, bs));
  read_U_V(4, bs);
  sps->level_idc = int32_t(read_U_V(8, bs));
  uint32_t id = Ue_v_read("SPS: seq_parameter_set_id", bs);
  if (id > 31 || bs->error) return Err("SPS: seq_parameter_set_id");
  sps->seq_parameter_set_id = int32_t(id);
  // Profile 66 has no chroma format field, so 4:2:0 is assumed here and replaced below only for
  // the profiles that send one.
  sps->chroma_format_idc = 1;
  if (sps->profile_idc == 100 || sps->profile_idc == 144) {
    uint32_t cf = Ue_v_read("SPS: chroma_format_idc", bs);
    // Profile 100 knows only 4:2:0 here; 4:4:4 belongs to the system's own profile 144.
    if (cf > 3 || (sps->profile_idc == 100 && cf == 3)) return Err("SPS: chroma_format_idc");
    if (cf == 0) return Err("SPS: monochrome is not supported");
    sps->chroma_format_idc = int32_t(cf);
    uint32_t bdl = Ue_v_read("SPS: bit_depth_luma_minus8", bs);
    uint32_t bdc = Ue_v_read("SPS: bit_depth_chroma_minus8", bs);
    if (bdl != 0 || bdc != 0) return Err("SPS: bit depths above 8 are not supported");
    sps->lossless_qpprime_y_zero_flag = uint8_t(read_U_V(1, bs));
    sps->seq_scaling_matrix_present_flag = uint8_t(read_U_V(1, bs));
    if (sps->seq_scaling_matrix_present_flag) {
      // The mask starts with the marker that a matrix was signalled, so it differs from the mask
      // of a set without one even when all eight list flags turn out to be 0. UseParameterSet
      // takes a mask of 0 in both sets to mean flat lists.
      sps->scaling_mask = kScalingPresent;
      for (int i = 0; i < 8; ++i)
        if (read_U_V(1, bs) == 1) sps->scaling_mask |= scaling_list(sps->scaling_lists, i, bs);
      if (bs->error) return Err("SPS: scaling list");
    }
  }
  uint32_t l2fn = Ue_v_read("SPS: log2_max_frame_num_minus4", bs);
  if (l2fn > 12) return Err("SPS: log2_max_frame_num_minus4");
  sps->log2_max_frame_num_minus4 = int32_t(l2fn);
  uint32_t poct = Ue_v_read("SPS: pic_order_cnt_type", bs);
  if (poct > 2) return Err("SPS: pic_order_cnt_type");
  sps->pic_order_cnt_type = int32_t(poct);
  if (poct == 0) {
    uint32_t l2poc = Ue_v_read("SPS: log2_max_pic_order_cnt_lsb_minus4", bs);
    if (l2poc > 12) return Err("SPS: log2_max_pic_order_cnt_lsb_minus4");
    sps->log2_max_pic_order_cnt_lsb_minus4 = int32_t(l2poc);
  } else if (poct == 1) {
    sps->delta_pic_order_always_zero_flag = uint8_t(read_U_V(1, bs));
    sps->offset_for_non_ref_pic = Se_v_read("SPS: offset_for_non_ref_pic", bs);
    sps->offset_for_top_to_bottom_field = Se_v_read("SPS: offset_for_top_to_bottom_field", bs);
    uint32_t n = Ue_v_read("SPS: num_ref_frames_in_pic_order_cnt_cycle", bs);
    // Bounds the loop below, which writes one offset_for_ref_frame entry for each counted frame.
    if (n > 255) return Err("SPS: num_ref_frames_in_pic_order_cnt_cycle");
    sps->num_ref_frames_in_pic_order_cnt_cycle = int32_t(n);
    for (uint32_t i = 0; i < n; ++i) sps->offset_for_ref_frame[i] = Se_v_read("SPS: offset", bs);
  }
  uint32_t nrf = Ue_v_read("SPS: num_ref_frames", bs);
  if (nrf > uint32_t(kMaxRefFrames)) return Err("SPS: num_ref_frames");
  sps->num_ref_frames = int32_t(nrf);
  sps->gaps_in_frame_num_value_allowed_flag = uint8_t(read_U_V(1, bs));
  // Each dimension is checked alone before the product is formed. Without that, a coded 0xffffffff
  // would make w + 1 wrap to 0 and the product would look small. The product itself is taken in 64
  // bits.
  uint32_t w = Ue_v_read("SPS: pic_width_in_mbs_minus1", bs);
  uint32_t h = Ue_v_read("SPS: pic_height_in_map_units_minus1", bs);
  // Capped so that one parameter set cannot make the decoder allocate gigabytes.
  if (w >= uint32_t(kMaxPicSizeInMbs) || h >= uint32_t(kMaxPicSizeInMbs) ||
      uint64_t(w + 1) * (h + 1) > uint64_t(kMaxPicSizeInMbs))
    return Err("SPS: picture too large");
  sps->pic_width_in_mbs_minus1 = int32_t(w);
  sps->pic_height_in_map_units_minus1 = int32_t(h);
  sps->frame_mbs_only_flag = uint8_t(read_U_V(1, bs));
  if (!sps->frame_mbs_only_flag)
    return Err("MB adaptive frame field decoding not supported in this profile\n");
  sps->direct_8x8_inference_flag = uint8_t(read_U_V(1, bs));
  sps->frame_cropping_flag = uint8_t(read_U_V(1, bs));
  if (sps->frame_cropping_flag) {
    uint32_t l = Ue_v_read("SPS: crop left", bs), r = Ue_v_read("SPS: crop right", bs);
    uint32_t t = Ue_v_read("SPS: crop top", bs), b = Ue_v_read("SPS: crop bottom", bs);
    // No picture within the size cap is wider or higher than this many luma samples, so larger
    // offsets are refused early. Whether the offsets leave any picture at all is tested in
    // UseParameterSet, where they are set against the real width and height.
    const uint32_t lim = 16u * kMaxPicSizeInMbs;
    if (l > lim || r > lim || t > lim || b > lim) return Err("SPS: crop offsets");
    sps->frame_crop_left_offset = int32_t(l);
    sps->frame_crop_right_offset = int32_t(r);
    sps->frame_crop_top_offset = int32_t(t);
    sps->frame_crop_bottom_offset = int32_t(b);
  }
  sps->vui_parameters_present_flag = uint8_t(read_U_V(1, bs));
  if (sps->vui_parameters_present_flag && readVUI(bs, &sps->vui)) return -1;
  if (bs->error) return Err("SPS: truncated");
  sps->PicSizeInMbs = int32_t((w + 1) * (h + 1));
  sps->valid = 1;
  return 0;
}

// Needs the SPS table because the number of scaling lists in the tail depends on the profile of
// the SPS referred to, which the PPS itself does not carry. The SPS should therefore be in the
// table before its PPS is read.
int InterpretPPS(Bitstream *bs, pic_paramset_t *pps, const seq_paramset_t *sps_table) {
  std::memset(pps, 0, sizeof *pps);
  uint32_t id = Ue_v_read("PPS: pic_parameter_set_id", bs);
  if (id > 127 || bs->error) return Err("PPS: pic_parameter_set_id");
  uint32_t sid = Ue_v_read("PPS: seq_parameter_set_id", bs);
  if (sid > 31 || bs->error) return Err("PPS: seq_parameter_set_id");
  pps->pic_parameter_set_id = int32_t(id);
  pps->seq_parameter_set_id = int32_t(sid);
  pps->entropy_coding_mode_flag = uint8_t(read_U_V(1, bs));
  pps->pic_order_present_flag = uint8_t(read_U_V(1, bs));
  uint32_t groups = Ue_v_read("PPS: num_slice_groups_minus1", bs);
  // With a single slice group no map syntax follows, so the next field can be read directly.
  if (groups != 0) return Err("FMO decoding is not supported in this profile\n");
  uint32_t l0 = Ue_v_read("PPS: num_ref_idx_l0_active_minus1", bs);
  uint32_t l1 = Ue_v_read("PPS: num_ref_idx_l1_active_minus1", bs);
  if (l0 > 31 || l1 > 31) return Err("PPS: num_ref_idx_active_minus1");
  pps->num_ref_idx_l0_active_minus1 = int32_t(l0);
  pps->num_ref_idx_l1_active_minus1 = int32_t(l1);
  pps->weighted_pred_flag = uint8_t(read_U_V(1, bs));
  pps->weighted_bipred_idc = int32_t(read_U_V(2, bs));
  if (pps->weighted_pred_flag) return Err("PPS: weighted prediction is not supported");
  int32_t qp = Se_v_read("PPS: pic_init_qp_minus26", bs);
  int32_t qs = Se_v_read("PPS: pic_init_qs_minus26", bs);
  int32_t cqp = Se_v_read("PPS: chroma_qp_index_offset", bs);
  // The offsets are relative to 26, so -26 to 25 gives a QP from 0 to 51.
  if (qp < -26 || qp > 25 || qs < -26 || qs > 25 || cqp < -12 || cqp > 12)
    return Err("PPS: QP out of range");
  pps->pic_init_qp_minus26 = qp;
  pps->pic_init_qs_minus26 = qs;
  pps->chroma_qp_index_offset = cqp;
  pps->deblocking_filter_control_present_flag = uint8_t(read_U_V(1, bs));
  pps->constrained_intra_pred_flag = uint8_t(read_U_V(1, bs));
  pps->redundant_pic_cnt_present_flag = uint8_t(read_U_V(1, bs));
  if (pps->redundant_pic_cnt_present_flag) return Err("PPS: redundant pictures are not supported");
  // Default for a PPS that ends here: the second chroma plane uses the first one's offset. The
  // tail below replaces it when present.
  pps->second_chroma_qp_index_offset = cqp;
  if (bs->error) return Err("PPS: truncated");
  // The entry may not have been received yet. It then has valid 0, own_444 is false, and the list
  // count below follows the standard's rule.
  const seq_paramset_t &sps = sps_table[sid];
  const bool own_444 = sps.valid && sps.profile_idc == 144;
  // The tail has no flag of its own; it is there if payload remains before the trailing bits.
  if (MoreRbspDataStd(bs)) {
    pps->tail_present = 1;
    pps->transform_8x8_mode_flag = uint8_t(read_U_V(1, bs));
    pps->pic_scaling_matrix_present_flag = uint8_t(read_U_V(1, bs));
    if (pps->pic_scaling_matrix_present_flag) {
      pps->scaling_mask = kScalingPresent;
      // Six 4x4 lists, plus two 8x8 lists when the 8x8 transform is on, so 6 or 8. Profile 144
      // sends all eight flags either way. A wrong count would misplace every bit after the lists,
      // starting with the second chroma offset.
      const int lists = own_444 ? 8 : 6 + 2 * pps->transform_8x8_mode_flag;
      for (int i = 0; i < lists; ++i)
        if (read_U_V(1, bs) == 1) pps->scaling_mask |= scaling_list(pps->scaling_lists, i, bs);
      if (bs->error) return Err("PPS: scaling list");
    }
    int32_t c2 = Se_v_read("PPS: second_chroma_qp_index_offset", bs);
    if (c2 < -12 || c2 > 12) return Err("PPS: second_chroma_qp_index_offset");
    pps->second_chroma_qp_index_offset = c2;
    if (bs->error) return Err("PPS: truncated");
  }
  pps->valid = 1;
  return 0;
}

// Parsing goes to a local record, so a bad SPS leaves the stored one with the same id intact. A
// good one is copied over the table entry in place, and an active pointer to that entry then sees
// the new contents.
int ProcessSPS(codec *c, Bitstream *bs) {
  seq_paramset_t sps;
  if (InterpretSPS(bs, &sps)) return -1;
  c->sps[sps.seq_parameter_set_id] = sps;
  return 0;
}

// Stores the PPS as ProcessSPS does its set, and also makes it the active one. The active SPS is
// not changed here, although UseParameterSet needs it as well.
int ProcessPPS(codec *c, Bitstream *bs) {
  pic_paramset_t pps;
  if (InterpretPPS(bs, &pps, c->sps)) return -1;
  c->pps[pps.pic_parameter_set_id] = pps;
  c->fp.active_pps = &c->pps[pps.pic_parameter_set_id];
  c->stat.transform_8x8_mode_flag = pps.transform_8x8_mode_flag;
  c->stat.constrained_intra_pred_flag = pps.constrained_intra_pred_flag;
  return 0;
}

// For format 0, 1920x1088 luma gives 960x544 chroma; for format 1 the sizes are equal. With
// another format the outputs are left unwritten, so the caller must test the result first.
int GetChrominanceSize(int format, int width, int height, int *wc, int *hc) {
  if (format == 0) {
    *wc = width / 2;
    *hc = height / 2;
    return 0;
  }
  if (format == 1) {
    *wc = width;
    *hc = height;
    return 0;
  }
  return Err("Unknown YUV-Format: must be either YUV420(=0) or YUV444(=1)");
}

// Makes all its refusals before the first write to fp, so a failed call leaves the geometry in use
// as it was; only *restart has been cleared. The stream's chroma_format_idc 1 and 3 become the
// internal formats 0 and 1, and 2 is refused.
int UseParameterSet(codec *c, frameparam *fp, int *restart) {
  *restart = 0;
  pic_paramset_t *pps = fp->active_pps;
  seq_paramset_t *sps = fp->active_sps;
  if (!pps || !pps->valid) return Err("StoreError: PPS unvalid\n");
  if (!sps || !sps->valid) return Err("StoreError: SPS unvalid\n");
  int format;
  if (sps->chroma_format_idc == 1)
    format = 0;
  else if (sps->chroma_format_idc == 3)
    format = 1;
  else
    return Err("StoreError: Used bitsream profile is not supported by this codec version\n");
  // 4:4:4 comes with CAVLC only: its 16-coefficient chroma DC has no CABAC
  // form here. Refused before anything of the geometry in use changes.
  if (format == 1 && pps->entropy_coding_mode_flag) return Err("StoreError: 4:4:4 with CABAC\n");
  // Coded sizes are whole macroblocks: 1080 lines are coded as 68 rows, which is 1088, and a
  // bottom crop of 8 brings the shown height back to 1080.
  const int width = 16 * (sps->pic_width_in_mbs_minus1 + 1);
  const int height = 16 * (sps->pic_height_in_map_units_minus1 + 1);
  int wc, hc;
  if (GetChrominanceSize(format, width, height, &wc, &hc)) return -1;
  // The crop offsets count luma samples in every chroma format, as this
  // system's encoders write them (H.264 counts two samples in 4:2:0).
  int cl = 0, cr = 0, ct = 0, cb = 0;
  if (sps->frame_cropping_flag) {
    cl = sps->frame_crop_left_offset;
    cr = sps->frame_crop_right_offset;
    ct = sps->frame_crop_top_offset;
    cb = sps->frame_crop_bottom_offset;
  }
  const int crop_w = width - cl - cr, crop_h = height - ct - cb;
  if (crop_w <= 0 || crop_h <= 0) return Err("crop removes the whole picture");
  const int dpb_size = sps->num_ref_frames + 1;
  // Must stand before the assignments below, since fp->chroma_format still holds the format of the
  // previous call here. A change of the crop size or of the number of reference frames forces a
  // restart too, even if the coded size stays. The prev_ fields are only compared, not updated, in
  // this function.
  if (width != fp->prev_width || height != fp->prev_height || crop_w != fp->prev_crop_width ||
      crop_h != fp->prev_crop_height || dpb_size != c->dpb_size ||
      format != fp->chroma_format || !c->picture_block)
    *restart = 1;
  fp->width = width;
  fp->height = height;
  fp->width_c = wc;
  fp->height_c = hc;
  fp->chroma_format = format;
  fp->mb_size_c = format == 0 ? 8 : 16;
  // Rows of four 4x4 blocks for both chroma planes together: 4:2:0 has 4 + 4 blocks, so 2 rows,
  // and 4:4:4 has 16 + 16, so 8. With the four luma rows, nz_per_mb below comes to 24 or 48.
  fp->block_rows_c = format == 0 ? 2 : 8;
  fp->chroma_blocks = format == 0 ? 4 : 16;
  // The border lies on both sides of a row, and above and below the picture in the plane sizes.
  // Chroma has the same border width as luma, also in 4:2:0.
  fp->pitch = width + 2 * kPicBorder;
  fp->pitch_c = wc + 2 * kPicBorder;
  fp->size_y = (width + 2 * kPicBorder) * (height + 2 * kPicBorder);
  fp->size_c = (wc + 2 * kPicBorder) * (hc + 2 * kPicBorder);
  fp->crop_flag = sps->frame_cropping_flag;
  fp->crop_left = cl;
  fp->crop_top = ct;
  fp->crop_width = crop_w;
  fp->crop_height = crop_h;
  fp->crop_width_c = format == 0 ? crop_w / 2 : crop_w;
  fp->crop_height_c = format == 0 ? crop_h / 2 : crop_h;
  fp->crop_size_y = crop_w * crop_h;
  fp->crop_size_c = fp->crop_width_c * fp->crop_height_c;
  fp->mb_width = width / 16;
  fp->mb_height = height / 16;
  fp->pic_size_in_mbs = sps->PicSizeInMbs;
  fp->nz_per_mb = 4 * (4 + fp->block_rows_c);
  fp->constrained_intra_pred = pps->constrained_intra_pred_flag;
  fp->chroma_qp_offset[0] = pps->chroma_qp_index_offset;
  fp->chroma_qp_offset[1] = pps->second_chroma_qp_index_offset;
  fp->transform_8x8_mode = pps->transform_8x8_mode_flag;
  fp->scaling_mask = sps->scaling_mask | pps->scaling_mask;
  fp->paramsets_received = 0;
  fp->sps_in_use = 1;
  // Flat lists (nearly every stream) need no rebuild while the entropy coding stays.
  const int flat = (sps->scaling_mask | pps->scaling_mask) == 0 ? 1 + pps->entropy_coding_mode_flag : 0;
  // flat is 1 for flat lists with CAVLC, 2 for flat lists with CABAC and 0 when either set signals
  // a matrix. Tables with a matrix are rebuilt on every call, as the mask does not show whether
  // list values changed. The 0 stored afterwards also makes the next flat picture rebuild them.
  if (!flat || flat != fp->dequant_flat) DQT_Init(fp->dequant, sps, pps);
  fp->dequant_flat = flat;
  fp->dequant_8x8_cabac_order = pps->entropy_coding_mode_flag;
  return 0;
}

// The configuration must be complete before this runs. Both ids stay 0 from the clearing, so the
// PPS refers to the SPS built here, and the QP offsets stay 0, which means an initial QP of 26.
void InitParameterSetStructures(codec *c) {
  const encoder_config &cfg = c->cp.cfg;
  seq_paramset_t *sps = &c->sps[0];
  pic_paramset_t *pps = &c->pps[0];
  std::memset(sps, 0, sizeof *sps);
  std::memset(pps, 0, sizeof *pps);
  sps->profile_idc = cfg.profile_idc;
  sps->level_idc = cfg.level_idc;
  sps->constraint_set0_flag = cfg.profile_idc != 100;
  sps->chroma_format_idc = cfg.chroma_format == 1 ? 3 : 1;
  const int lists = cfg.chroma_format == 1 ? 12 : 8;
  // Bit 0 of matrix_flags and of each matrix_entries item belongs to the SPS and bit 1 to the PPS,
  // so the two sets can signal different lists.
  sps->seq_scaling_matrix_present_flag = cfg.matrix_flags & 1;
  if (sps->seq_scaling_matrix_present_flag) {
    sps->scaling_mask = kScalingPresent;
    for (int i = 0; i < lists && i < 8; ++i) {
      // Lists 6 and 7 are 8x8 lists, so without the 8x8 transform their mask bits stay 0 and they
      // are not sent.
      if (i >= 6 && !cfg.transform_8x8) continue;
      if (cfg.matrix_entries[i] & 1) sps->scaling_mask |= 1u << i;
    }
  }
  // Makes frame_num 4 + 4 = 8 bits wide, so it wraps at 256. The picture order count bits below
  // work the same way.
  sps->log2_max_frame_num_minus4 = 4;
  sps->pic_order_cnt_type = 0;
  sps->log2_max_pic_order_cnt_lsb_minus4 = 4;
  sps->num_ref_frames = cfg.num_ref_frames;
  sps->gaps_in_frame_num_value_allowed_flag =
      cfg.temporal_levels > 1 && cfg.level0_ref_distance != 0;
  // Rounds up to whole macroblocks: 1080 lines give (1080 + 15) / 16 = 67 + 1 rows, 68 in all, and
  // 8 lines of padding to crop.
  const int mbw = (cfg.width + 15) / 16, mbh = (cfg.height + 15) / 16;
  sps->pic_width_in_mbs_minus1 = mbw - 1;
  sps->pic_height_in_map_units_minus1 = mbh - 1;
  sps->frame_mbs_only_flag = 1;
  sps->direct_8x8_inference_flag = cfg.level_idc >= 30;
  if (cfg.width < 16 * mbw || cfg.height < 16 * mbh) {
    // The padding in luma samples (the system's rule, not H.264's units).
    sps->frame_cropping_flag = 1;
    sps->frame_crop_right_offset = 16 * mbw - cfg.width;
    sps->frame_crop_bottom_offset = 16 * mbh - cfg.height;
  }
  sps->vui_parameters_present_flag = 1;
  sps->vui.bitstream_restriction_flag = 1;
  sps->vui.motion_vectors_over_pic_boundaries_flag = 1;
  // Ends as the smallest n with 2 to the power n not below the search range: 64 gives 6, 65 gives
  // 7, and 1 or less gives 0.
  int n = 0;
  while ((1 << n) < cfg.search_range) ++n;
  sps->vui.log2_max_mv_length_horizontal = n;
  sps->vui.log2_max_mv_length_vertical = n;
  // Kept at 1 or more. num_reorder_frames stays 0, so the pair passes the buffer check in readVUI.
  sps->vui.max_dec_frame_buffering = cfg.num_ref_frames < 1 ? 1 : cfg.num_ref_frames;
  sps->PicSizeInMbs = mbw * mbh;
  sps->valid = 1;

  pps->entropy_coding_mode_flag = cfg.cabac != 0;
  // With one temporal level all reference frames are active, so 4 frames give 3; with more levels
  // a single reference is active. Zero reference frames would give -1, which the next line raises
  // to 0 because the field is written as an unsigned code.
  pps->num_ref_idx_l0_active_minus1 = cfg.temporal_levels <= 1 ? cfg.num_ref_frames - 1 : 0;
  if (pps->num_ref_idx_l0_active_minus1 < 0) pps->num_ref_idx_l0_active_minus1 = 0;
  pps->deblocking_filter_control_present_flag = 1;
  pps->constrained_intra_pred_flag = cfg.constrained_intra_pred != 0;
  pps->transform_8x8_mode_flag = cfg.transform_8x8 != 0;
  pps->pic_scaling_matrix_present_flag = (cfg.matrix_flags >> 1) & 1;
  if (pps->pic_scaling_matrix_present_flag) {
    pps->scaling_mask = kScalingPresent;
    for (int i = 0; i < lists && i < 8; ++i) {
      if (i >= 6 && !cfg.transform_8x8) continue;
      if ((cfg.matrix_entries[i] >> 1) & 1) pps->scaling_mask |= 1u << i;
    }
  }
  pps->valid = 1;
  // Points into the codec's own tables, so later writes to entry 0 change the active sets as well.
  c->fp.active_sps = sps;
  c->fp.active_pps = pps;
}

}  // namespace vexa
