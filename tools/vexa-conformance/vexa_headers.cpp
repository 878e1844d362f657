// Dumps the SPS, PPS and slice-header fields of an H.264 Annex B file as the
// Vexa decoder reads them, one "name = value" line each, with the field names
// FFmpeg's trace_headers filter uses (compare-headers.sh diffs the two).
//
//   vexa-headers input.264
#include <cstdio>
#include <vector>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "src/VEXALibStatic/comp_lib/parset.h"
#include "src/VEXALibStatic/comp_lib/slice.h"
#include "src/VEXALibStatic/comp_lib/vlc.h"

using namespace vexa;

namespace {
// Taking a long long lets flags, 32-bit unsigned counts and negative values such as QP offsets all
// go through one format without losing their sign or top bit.
void F(const char *name, long long v) { std::printf("%s = %lld\n", name, v); }

// Expects a structure that InterpretSPS has filled. Optional groups are printed only under the
// flag or type that introduces them in the bitstream; printing them regardless would add lines
// that the other dump has no partner for.
void DumpSps(const seq_paramset_t &s) {
  F("profile_idc", s.profile_idc);
  F("constraint_set0_flag", s.constraint_set0_flag);
  F("constraint_set1_flag", s.constraint_set1_flag);
  F("constraint_set2_flag", s.constraint_set2_flag);
  F("constraint_set3_flag", s.constraint_set3_flag);
  F("level_idc", s.level_idc);
  F("seq_parameter_set_id", s.seq_parameter_set_id);
  // The SPS syntax codes these fields only for the high profiles. A Main profile stream (77) goes
  // straight on to log2_max_frame_num_minus4.
  if (s.profile_idc == 100 || s.profile_idc == 144) {
    F("chroma_format_idc", s.chroma_format_idc);
    F("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
    F("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
    F("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
  }
  F("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  F("pic_order_cnt_type", s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0)
    F("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  F("max_num_ref_frames", s.num_ref_frames);
  F("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  F("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  F("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  F("frame_mbs_only_flag", s.frame_mbs_only_flag);
  F("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  F("frame_cropping_flag", s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    F("frame_crop_left_offset", s.frame_crop_left_offset);
    F("frame_crop_right_offset", s.frame_crop_right_offset);
    F("frame_crop_top_offset", s.frame_crop_top_offset);
    F("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  F("vui_parameters_present_flag", s.vui_parameters_present_flag);
  // Without the flag no VUI was coded, so s.vui holds nothing from the stream and must not be
  // printed.
  if (!s.vui_parameters_present_flag) return;
  const VUI &v = s.vui;
  F("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) F("aspect_ratio_idc", v.aspect_ratio_idc);
  F("timing_info_present_flag", v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    F("num_units_in_tick", v.num_units_in_tick);
    F("time_scale", v.time_scale);
    F("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
  }
  F("bitstream_restriction_flag", v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    F("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
    F("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
    F("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
    F("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
    F("max_num_reorder_frames", v.num_reorder_frames);
    F("max_dec_frame_buffering", v.max_dec_frame_buffering);
  }
}

// tail tells whether the PPS carried the optional fields at its end. A PPS may stop after
// redundant_pic_cnt_present_flag, and then those three names must stay out of the dump.
void DumpPps(const pic_paramset_t &p, bool tail) {
  F("pic_parameter_set_id", p.pic_parameter_set_id);
  F("seq_parameter_set_id", p.seq_parameter_set_id);
  F("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  F("bottom_field_pic_order_in_frame_present_flag", p.pic_order_present_flag);
  F("num_slice_groups_minus1", p.num_slice_groups_minus1);
  F("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_active_minus1);
  F("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_active_minus1);
  F("weighted_pred_flag", p.weighted_pred_flag);
  F("weighted_bipred_idc", p.weighted_bipred_idc);
  F("pic_init_qp_minus26", p.pic_init_qp_minus26);
  F("pic_init_qs_minus26", p.pic_init_qs_minus26);
  F("chroma_qp_index_offset", p.chroma_qp_index_offset);
  F("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  F("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  F("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  if (tail) {
    F("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
    F("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
    F("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
  }
}

// Call it only after Slice_ReadHeader has succeeded: both active parameter sets are dereferenced
// without a test, and they decide which slice fields were coded.
void DumpSlice(const codec *c) {
  const slice_t &s = c->slice;
  const seq_paramset_t &sps = *c->fp.active_sps;
  const pic_paramset_t &pps = *c->fp.active_pps;
  F("first_mb_in_slice", s.first_mb_in_slice);
  F("slice_type", s.slice_type_raw);
  F("pic_parameter_set_id", s.pps_id);
  F("frame_num", s.frame_num);
  if (s.idr_flag) F("idr_pic_id", s.idr_pic_id);
  if (sps.pic_order_cnt_type == 0) F("pic_order_cnt_lsb", s.pic_order_cnt_lsb);
  if (s.slice_type == kSliceP) {
    F("num_ref_idx_active_override_flag", s.num_ref_idx_override);
    // The decoder keeps the number of active references while the stream codes one less, so 3
    // active references print as 2.
    if (s.num_ref_idx_override) F("num_ref_idx_l0_active_minus1", s.num_ref_idx_active - 1);
    F("ref_pic_list_modification_flag_l0", s.reordering_flag);
  }
  // Reference marking is coded only in pictures used for reference, and its syntax differs between
  // IDR and other slices.
  if (s.nal_ref_idc) {
    if (s.idr_flag) {
      F("no_output_of_prior_pics_flag", s.no_output_of_prior_pics_flag);
      F("long_term_reference_flag", s.long_term_reference_flag);
    } else {
      F("adaptive_ref_pic_marking_mode_flag", s.adaptive_ref_pic_buffering_flag);
    }
  }
  // The decoder keeps the final slice QP, so the coded delta is recovered by taking off the PPS
  // start value: qp 30 with pic_init_qp_minus26 at 2 gives 30 - 26 - 2 = 2.
  F("slice_qp_delta", s.qp - 26 - pps.pic_init_qp_minus26);
  if (pps.deblocking_filter_control_present_flag) {
    F("disable_deblocking_filter_idc", s.disable_deblocking_filter_idc);
    // A value of 1 turns the filter off and the slice then codes no offsets. Otherwise the decoder
    // holds them doubled, so a stored -6 prints as -3.
    if (s.disable_deblocking_filter_idc != 1) {
      F("slice_alpha_c0_offset_div2", s.alpha_offset / 2);
      F("slice_beta_offset_div2", s.beta_offset / 2);
    }
  }
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexa-headers input.264\n");
    return 2;
  }
  FILE *in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<uint8_t> d;
  int ch;
  while ((ch = std::fgetc(in)) != EOF) d.push_back(uint8_t(ch));
  std::fclose(in);
  // One decoder serves the whole file, because a PPS is read against the SPSs already stored and a
  // slice header against both.
  void *h = InitDecode(0);
  codec *c = DecoderCodec(h);
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      // Each entry is the offset of a NAL header byte, just past the three-byte start code. The
      // extra step of 2 keeps the scan from looking at the same start code again.
      starts.push_back(i + 3);
      i += 2;
    }
  // A refused unit sets the exit code to 1 but the dump goes on, so later units can still be
  // compared.
  int status = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next start code begins, less its trailing zeros. With entries at 4 and
    // 30 the end is first 27; if byte 26 is the extra zero of a four-byte start code, it drops to
    // 26.
    size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] - 3 : d.size();
    while (e > b && d[e - 1] == 0) --e;
    if (e <= b) continue;
    const int type = d[b] & 0x1F;
    // Only non-IDR slices (1), IDR slices (5), SPS (7) and PPS (8) are dumped; units such as SEI
    // or delimiters are passed over.
    if (type != 1 && type != 5 && type != 7 && type != 8) continue;
    // This is a reference to the codec's own reader, not a copy, because Slice_ReadHeader gets
    // just the codec and takes its bits from there. Clearing it drops the position left by the
    // previous unit.
    Bitstream &bs = c->slice.bs;
    bs = Bitstream{};
    bs.buf = c->stream_buf;
    // The NAL header byte is skipped here, so whatever it says has to be passed on separately.
    bs.length = PreparePayload(d.data() + b + 1, int(e - b - 1), c->stream_buf, kStreamBufferSize);
    if (bs.length < 0) return 1;
    if (type == 7) {
      if (ProcessSPS(c, &bs)) {
        std::printf("SPS refused\n");
        status = 1;
        continue;
      }
      // ProcessSPS has already moved bs along, so a fresh reader starts over on the same prepared
      // payload and fills a local copy for printing.
      Bitstream again{};
      again.buf = c->stream_buf;
      again.length = bs.length;
      seq_paramset_t sps;
      InterpretSPS(&again, &sps);
      DumpSps(sps);
    } else if (type == 8) {
      if (ProcessPPS(c, &bs)) {
        std::printf("PPS refused\n");
        status = 1;
        continue;
      }
      Bitstream probe{};
      probe.buf = c->stream_buf;
      probe.length = bs.length;
      pic_paramset_t pps;
      // The stored SPSs are passed in, so ProcessSPS must have taken the matching SPS earlier in
      // the file.
      InterpretPPS(&probe, &pps, c->sps);
      DumpPps(pps, pps.tail_present);
    } else {
      // Both values come from the NAL header byte and must be set before the header is read, since
      // they decide which fields it contains. A byte of 0x65 gives type 5, so IDR, and nal_ref_idc
      // 3.
      c->slice.idr_flag = type == 5;
      c->slice.nal_ref_idc = (d[b] >> 5) & 3;
      if (Slice_ReadHeader(c) < 0) {
        std::printf("slice header refused\n");
        status = 1;
        continue;
      }
      DumpSlice(c);
    }
  }
  ExitDecoder(h);
  return status;
}
