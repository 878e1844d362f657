// The encoder's parameter sets read back by our decoder's parameter-set
// reader: every field as the encoder's records hold it, the scaling lists as
// the writer says a decoder derives them, profile 144 included.
#include <gtest/gtest.h>

#include <vector>

#include "src/VEXALibStatic/comp_lib/parset.h"
#include "src/VEXALibStatic/comp_lib/parset_enc.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"
#include "src/VEXALibStatic/comp_lib/vlc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_stream.h"

using namespace vexa;

namespace {

// Rows of kConfigs fill these fields by position, so a new field must be added at the same place
// in each row. chroma_format 1 is expected to read back as chroma_format_idc 3, and 0 as 1.
struct Config {
  const char *name;
  int width, height, chroma_format, cabac, transform_8x8, num_ref_frames, temporal_levels;
  uint32_t matrix_flags;
  int profile, level;
};

const Config kConfigs[] = {
    {"baseline_16x16", 16, 16, 0, 0, 0, 1, 1, 0, 66, 31},
    {"baseline_100x60", 100, 60, 0, 0, 0, 3, 1, 0, 66, 31},
    {"high_1920x1080", 1920, 1080, 0, 1, 1, 4, 3, 3, 100, 40},
    {"high_lists_532x320", 532, 320, 0, 0, 1, 1, 1, 3, 100, 40},
    {"yuv444_48x48", 48, 48, 1, 0, 0, 1, 1, 0, 144, 31},
    {"yuv444_lists_8x8_100x60", 100, 60, 1, 1, 1, 2, 1, 3, 144, 31},
    {"yuv444_pps_lists_64x64", 64, 64, 1, 0, 0, 1, 1, 2, 144, 31},
};

TEST(ParameterSetsOurDecoder, EveryFieldReadsBack) {
  for (const Config &k : kConfigs) {
    SCOPED_TRACE(k.name);
    encoder_config cfg{};
    cfg.profile_idc = k.profile;
    cfg.level_idc = k.level;
    cfg.width = k.width;
    cfg.height = k.height;
    cfg.chroma_format = k.chroma_format;
    cfg.num_ref_frames = k.num_ref_frames;
    cfg.temporal_levels = k.temporal_levels;
    // A reference distance is set just for the row with several temporal levels.
    cfg.level0_ref_distance = k.temporal_levels > 1 ? 1 : 0;
    cfg.cabac = k.cabac;
    cfg.transform_8x8 = k.transform_8x8;
    cfg.matrix_flags = k.matrix_flags;
    // The entries run 1, 2, 3, 1, 2, 3 and so on. Bit 0 puts a list in the SPS and bit 1 in the
    // PPS, so list 0 goes to the first, list 1 to the second and list 2 to both, as far as
    // matrix_flags allows.
    for (int i = 0; i < 12; ++i) cfg.matrix_entries[i] = static_cast<uint8_t>((i % 3) + 1);
    // The bound is taken from the size in whole macroblocks: 100x60 counts as 112x64.
    cfg.search_range = MvLengthBound((k.width + 15) / 16 * 16, (k.height + 15) / 16 * 16);
    enc_test::Encoder e(cfg);
    vexa_scaling_matrices m{};
    for (int i = 0; i < 6; ++i) {
      // The values differ from list to list, so a mixed-up list shows. They stay within 4 to 74
      // here and 119 to 250 below, which fits a byte and leaves the two zeros set afterwards as
      // the only ones.
      for (int j = 0; j < 16; ++j) m.m4x4[i][j] = static_cast<uint8_t>(4 + 5 * i + 3 * j);
      for (int j = 0; j < 64; ++j) m.m8x8[i][j] = static_cast<uint8_t>(250 - 2 * j - i);
    }
    m.m4x4[1][kZigzag4x4[0]] = 0;  // list 1: the default list
    m.m4x4[2][kZigzag4x4[7]] = 0;  // list 2: ends early
    vexa_scaling_effective eff{};
    ASSERT_EQ(WriteParameterSetsToBitstream(e.c.get(), &m, &eff), 0);
    ASSERT_EQ(e.c->nal_count, 2);

    // The SPS is read into entry 0 before the PPS, because InterpretPPS is handed this table along
    // with its own bits.
    seq_paramset_t sps[kMaxSps] = {};
    pic_paramset_t pps{};
    for (int n = 0; n < 2; ++n) {
      const uint8_t *nal = e.c->nal_ptr[n];
      // Four start-code bytes come first, so index 4 is the header: 0x67 is type 7 (SPS) and 0x68
      // type 8 (PPS), both with nal_ref_idc 3. The payload begins at index 5.
      ASSERT_EQ(nal[4], n == 0 ? 0x67 : 0x68);
      std::vector<uint8_t> payload(e.c->nal_size[n] + 8);
      const int len = PreparePayload(nal + 5, e.c->nal_size[n] - 5, payload.data(), static_cast<int>(payload.size()));
      ASSERT_GT(len, 0);
      // Zeroing the whole struct makes the reader start at the first bit of the payload.
      Bitstream bs{};
      bs.buf = payload.data();
      bs.length = len;
      if (n == 0) {
        ASSERT_EQ(InterpretSPS(&bs, &sps[0]), 0);
      } else {
        ASSERT_EQ(InterpretPPS(&bs, &pps, sps), 0);
      }
    }
    const seq_paramset_t &want = e.c->sps[0];
    const seq_paramset_t &got = sps[0];
    EXPECT_EQ(got.profile_idc, want.profile_idc);
    EXPECT_EQ(got.constraint_set0_flag, want.constraint_set0_flag);
    EXPECT_EQ(got.level_idc, want.level_idc);
    EXPECT_EQ(got.chroma_format_idc, k.chroma_format ? 3 : 1);
    EXPECT_EQ(got.seq_scaling_matrix_present_flag, want.seq_scaling_matrix_present_flag);
    // Just the low nine bits are compared here. The bits from 9 up are the default requests,
    // checked against eff in the loop at the end.
    EXPECT_EQ(got.scaling_mask & 0x1ff, want.scaling_mask & 0x1ff);
    // The stored value is the logarithm less 4, so both counters are 8 bits wide and wrap at 256.
    EXPECT_EQ(got.log2_max_frame_num_minus4, 4);
    EXPECT_EQ(got.log2_max_pic_order_cnt_lsb_minus4, 4);
    EXPECT_EQ(got.num_ref_frames, want.num_ref_frames);
    EXPECT_EQ(got.gaps_in_frame_num_value_allowed_flag, want.gaps_in_frame_num_value_allowed_flag);
    EXPECT_EQ(got.pic_width_in_mbs_minus1, want.pic_width_in_mbs_minus1);
    EXPECT_EQ(got.pic_height_in_map_units_minus1, want.pic_height_in_map_units_minus1);
    EXPECT_EQ(got.direct_8x8_inference_flag, want.direct_8x8_inference_flag);
    EXPECT_EQ(got.frame_cropping_flag, want.frame_cropping_flag);
    EXPECT_EQ(got.frame_crop_right_offset, want.frame_crop_right_offset);
    EXPECT_EQ(got.frame_crop_bottom_offset, want.frame_crop_bottom_offset);
    EXPECT_EQ(got.vui.bitstream_restriction_flag, 1);
    EXPECT_EQ(got.vui.log2_max_mv_length_horizontal, want.vui.log2_max_mv_length_horizontal);
    EXPECT_EQ(got.vui.log2_max_mv_length_vertical, want.vui.log2_max_mv_length_vertical);
    EXPECT_EQ(got.vui.max_dec_frame_buffering, want.vui.max_dec_frame_buffering);
    const pic_paramset_t &pw = e.c->pps[0];
    EXPECT_EQ(pps.entropy_coding_mode_flag, pw.entropy_coding_mode_flag);
    EXPECT_EQ(pps.num_ref_idx_l0_active_minus1, pw.num_ref_idx_l0_active_minus1);
    EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(pps.constrained_intra_pred_flag, pw.constrained_intra_pred_flag);
    // A Baseline PPS does not carry this flag, so the reader must report 0 whatever the encoder's
    // record holds.
    EXPECT_EQ(pps.transform_8x8_mode_flag, k.profile == 66 ? 0 : pw.transform_8x8_mode_flag);
    EXPECT_EQ(pps.pic_scaling_matrix_present_flag, pw.pic_scaling_matrix_present_flag);
    EXPECT_EQ(pps.scaling_mask & 0x1ff, pw.scaling_mask & 0x1ff);
    // Scaling lists: the default request and the effective lists agree.
    for (int ps = 0; ps < 2; ++ps) {
      // In the mask, bit i says that list i was sent and bit 9 + i that it asks for the default.
      // For list 2 these are bits 2 and 11. One eff serves both parameter sets, as they draw on
      // the same matrices.
      const uint32_t mask = ps == 0 ? got.scaling_mask : pps.scaling_mask;
      const uint8_t *lists = ps == 0 ? got.scaling_lists : pps.scaling_lists;
      for (int i = 0; i < 8; ++i) {
        if (!(mask & (1u << i))) continue;
        EXPECT_EQ((mask >> (9 + i)) & 1, eff.use_default[i]) << "list " << i;
        // A default request carries no values of its own, so there is nothing more to compare.
        if (eff.use_default[i]) continue;
        const int n = i < 6 ? 16 : 64;
        const uint8_t *e_list = i < 6 ? eff.list4x4[i] : eff.list8x8[i - 6];
        // The reader keeps its lists in one flat array, with scaling_matrix_indexes giving the
        // start of each. List 2 must hold the repeated last value from scan position 7 on, as eff
        // does.
        for (int j = 0; j < n; ++j) ASSERT_EQ(lists[scaling_matrix_indexes[i] + j], e_list[j]) << "list " << i;
      }
    }
  }
}

}  // namespace
