// Slice headers for a table of picture states, with the fields each must
// carry in order (FFmpeg's names), written into small streams.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/slice_enc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_stream.h"

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_reader.h"

namespace enc_test {

using namespace vexa;

// Pairs encoder states with the slice header fields expected from them, and builds a stream for
// each state. Cases gives the table, where Desc says how a field is coded and the order of fields
// is the order in the bitstream. Build loads one Case into a fresh encoder, writes the stream and
// can hand back the header's bits alone, without emulation-prevention bytes. A test can then read
// those bits with Reader and compare them with the Case's fields. Parameter sets must be written
// before the slice, whose header depends on them.
enum Desc { kU1, kU8, kUe, kSe };
struct Field {
  const char *name;
  Desc desc;
  long long value;
};

// Rows are filled by position, so a member moved or inserted here shifts the values in every row
// of Cases.
struct Case {
  const char *what;
  int cabac, num_ref_frames;
  int slice_type, idr, nal_ref_idc, frame_num, poc, idr_pic_id, current_mb, active_refs, qp;
  std::vector<int> reorder;  // idc, value pairs
  int deblock_idc, alpha, beta;  // offsets doubled, as the slice record keeps them
  std::vector<Field> fields;
};

// Expected values are worked out by hand from the state. slice_qp_delta is qp minus 26, so qp 30
// gives 4 and qp 0 gives -26. The order count keeps its low 8 bits, so 300 is sent as 44. Doubled
// offsets are halved, -4 to -2. Fields that a state rules out are left out of its list: the filter
// offsets when deblocking is off, and reference marking when nal_ref_idc is 0.
inline std::vector<Case> Cases() {
  return {
      {"IDR I slice",
       0, 1, kSliceI, 1, 3, 0, 0, 5, 0, 0, 30, {}, 0, 0, 0,
       {{"first_mb_in_slice", kUe, 0}, {"slice_type", kUe, 7}, {"pic_parameter_set_id", kUe, 0},
        {"frame_num", kU8, 0}, {"idr_pic_id", kUe, 5}, {"pic_order_cnt_lsb", kU8, 0},
        {"no_output_of_prior_pics_flag", kU1, 0}, {"long_term_reference_flag", kU1, 0},
        {"slice_qp_delta", kSe, 4}, {"disable_deblocking_filter_idc", kUe, 0},
        {"slice_alpha_c0_offset_div2", kSe, 0}, {"slice_beta_offset_div2", kSe, 0}}},
      {"second I slice, deblocking off",
       0, 1, kSliceI, 1, 3, 0, 0, 0, 37, 0, 10, {}, 1, 0, 0,
       {{"first_mb_in_slice", kUe, 37}, {"slice_type", kUe, 7}, {"pic_parameter_set_id", kUe, 0},
        {"frame_num", kU8, 0}, {"idr_pic_id", kUe, 0}, {"pic_order_cnt_lsb", kU8, 0},
        {"no_output_of_prior_pics_flag", kU1, 0}, {"long_term_reference_flag", kU1, 0},
        {"slice_qp_delta", kSe, -16}, {"disable_deblocking_filter_idc", kUe, 1}}},
      {"P slice, default reference count",
       0, 2, kSliceP, 0, 2, 7, 300, 0, 0, 2, 51, {}, 0, 0, 0,
       {{"first_mb_in_slice", kUe, 0}, {"slice_type", kUe, 5}, {"pic_parameter_set_id", kUe, 0},
        {"frame_num", kU8, 7}, {"pic_order_cnt_lsb", kU8, 300 % 256},
        {"num_ref_idx_active_override_flag", kU1, 0}, {"ref_pic_list_modification_flag_l0", kU1, 0},
        {"adaptive_ref_pic_marking_mode_flag", kU1, 0}, {"slice_qp_delta", kSe, 25},
        {"disable_deblocking_filter_idc", kUe, 0}, {"slice_alpha_c0_offset_div2", kSe, 0},
        {"slice_beta_offset_div2", kSe, 0}}},
      {"non-reference P slice with overridden count and reordering",
       0, 4, kSliceP, 0, 0, 255, 9, 0, 3, 1, 0, {0, 2, 1, 0}, 2, -4, 6,
       {{"first_mb_in_slice", kUe, 3}, {"slice_type", kUe, 5}, {"pic_parameter_set_id", kUe, 0},
        {"frame_num", kU8, 255}, {"pic_order_cnt_lsb", kU8, 9},
        {"num_ref_idx_active_override_flag", kU1, 1}, {"num_ref_idx_l0_active_minus1", kUe, 0},
        {"ref_pic_list_modification_flag_l0", kU1, 1}, {"modification_of_pic_nums_idc", kUe, 0},
        {"abs_diff_pic_num_minus1", kUe, 2}, {"modification_of_pic_nums_idc", kUe, 1},
        {"abs_diff_pic_num_minus1", kUe, 0}, {"modification_of_pic_nums_idc", kUe, 3},
        {"slice_qp_delta", kSe, -26}, {"disable_deblocking_filter_idc", kUe, 2},
        {"slice_alpha_c0_offset_div2", kSe, -2}, {"slice_beta_offset_div2", kSe, 3}}},
      {"CABAC P slice",
       1, 1, kSliceP, 0, 1, 3, 6, 0, 0, 1, 26, {}, 0, 0, 0,
       {{"first_mb_in_slice", kUe, 0}, {"slice_type", kUe, 5}, {"pic_parameter_set_id", kUe, 0},
        {"frame_num", kU8, 3}, {"pic_order_cnt_lsb", kU8, 6},
        {"num_ref_idx_active_override_flag", kU1, 0}, {"ref_pic_list_modification_flag_l0", kU1, 0},
        {"adaptive_ref_pic_marking_mode_flag", kU1, 0}, {"cabac_init_idc", kUe, 0},
        {"slice_qp_delta", kSe, 0}, {"disable_deblocking_filter_idc", kUe, 0},
        {"slice_alpha_c0_offset_div2", kSe, 0}, {"slice_beta_offset_div2", kSe, 0}}},
  };
}

// SPS, PPS and one slice NAL unit with this header and a byte of data.
inline std::vector<uint8_t> Build(const Case &k, std::vector<uint8_t> *header_rbsp) {
  encoder_config cfg{};
  cfg.profile_idc = k.cabac ? 100 : 66;
  cfg.level_idc = k.cabac ? 40 : 31;
  cfg.width = 176;
  // 176x144 is 11 by 9 macroblocks, so a first macroblock of 37 lies inside the picture.
  cfg.height = 144;
  cfg.num_ref_frames = k.num_ref_frames;
  cfg.temporal_levels = 1;
  cfg.cabac = k.cabac;
  cfg.search_range = 16;
  Encoder e(cfg);
  codec *c = e.c.get();
  EXPECT_EQ(WriteParameterSetsToBitstream(c, nullptr, nullptr), 0);
  // A CAVLC P slice follows a decodable IDR picture, so that a reader that
  // probes the stream by decoding it has a reference to start from.
  if (!k.idr && !k.cabac) {
    // This goes out before the slice state is set below; its header is written from fixed values
    // and the parameter sets. With CABAC, AppendPcmSlice codes no real macroblocks, so it would
    // give no reference picture.
    EXPECT_TRUE(AppendPcmSlice(e));
  }
  c->fp.slice_type = k.slice_type;
  c->fp.idr_flag = k.idr;
  c->fp.nal_ref_idc = k.nal_ref_idc;
  c->fp.frame_num = k.frame_num;
  c->fp.poc = k.poc;
  c->fp.current_mb_nr = k.current_mb;
  c->fp.num_ref_idx_active = k.active_refs;
  c->fp.qp = k.qp;
  c->slice.idr_pic_id = k.idr_pic_id;
  c->slice.reordering_flag = !k.reorder.empty();
  // 3 ends the list of reordering commands. Filling the array with it first means the pairs copied
  // below are followed by an end mark, whatever their number.
  for (size_t i = 0; i < 13; ++i) c->slice.reordering_of_pic_nums_idc[i] = 3;
  // Pairs are split into two parallel arrays: {0, 2, 1, 0} gives idc 0, 1, 3 and differences 2, 0.
  for (size_t i = 0; i + 1 < k.reorder.size(); i += 2) {
    c->slice.reordering_of_pic_nums_idc[i / 2] = k.reorder[i];
    c->slice.abs_diff_pic_num_minus1[i / 2] = k.reorder[i + 1];
  }
  c->slice.disable_deblocking_filter_idc = k.deblock_idc;
  c->slice.alpha_offset = k.alpha;
  c->slice.beta_offset = k.beta;
  vexa_nalu_t nalu;
  EXPECT_EQ(AU_OpenNALU(c, &nalu), 0);
  NALU_WriteStartCode(&nalu, 4);
  NALU_WriteHeader(&nalu, k.idr ? kNalIdr : kNalSlice, k.nal_ref_idc);
  NALU_StartPayload(c, &nalu, &c->slice.bs);
  // The header goes to c->slice.bs, which NALU_StartPayload has just set up, so the calls above
  // must keep this order.
  const int bits = WriteSliceHeader(c);
  // The copy is taken before the data byte is written, so it ends with the header.
  if (header_rbsp) {
    Bitstream copy = c->slice.bs;
    std::vector<uint8_t> tmp(c->slice.bs.buf, c->slice.bs.buf + c->slice.bs.byte_pos);
    // Whole bytes are already in buf, but the last bits still wait in the low end of cache. With
    // bits_left 27 there are five, taken from bit 4 down to bit 0 and packed from the top of a new
    // byte; unused low bits stay 0.
    for (int b = 31 - copy.bits_left, i = 0; b >= 0; --b, ++i) {
      if (i % 8 == 0) tmp.push_back(0);
      if ((copy.cache >> b) & 1) tmp.back() |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    *header_rbsp = Unescape(tmp.data(), tmp.size());
    // The length the writer returns must agree with the stream's own count.
    EXPECT_EQ(bits, BitsWritten(&c->slice.bs));
  }
  WriteBits(0xFF, 8, &c->slice.bs);
  TerminateBitstream(&c->slice.bs);
  EXPECT_EQ(NALU_EndPayload(&nalu, &c->slice.bs), 0);
  EXPECT_EQ(AU_CloseNALU(c, &nalu), 0);
  return e.Bytes();
}

}  // namespace enc_test
