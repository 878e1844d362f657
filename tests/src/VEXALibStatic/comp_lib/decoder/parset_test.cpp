#include "src/VEXALibStatic/comp_lib/parset.h"

#include <gtest/gtest.h>

#include <memory>

#include "spsbuilder.h"
#include "src/VEXALibStatic/comp_lib/cavlc_dec.h"
#include "src/VEXALibStatic/comp_lib/dequant.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"
#include "src/VEXALibStatic/comp_lib/vlc.h"

using namespace vexa;
using namespace vexa_test;

namespace {

struct Fixture {
  std::unique_ptr<codec> c{new codec()};
  std::vector<uint8_t> buf;
  Bitstream Prepare(const std::vector<uint8_t> &nal) {
    buf.assign(nal.size() + 8, 0);
    Bitstream bs{};
    bs.buf = buf.data();
    bs.length = PreparePayload(nal.data() + 5, int(nal.size()) - 5, buf.data(), int(buf.size()));
    return bs;
  }
  int Sps(const SpsFields &f) {
    Bitstream bs = Prepare(vexa_test::Sps(f));
    return ProcessSPS(c.get(), &bs);
  }
  int Pps(const PpsFields &f) {
    Bitstream bs = Prepare(vexa_test::Pps(f));
    return ProcessPPS(c.get(), &bs);
  }
};

TEST(ParameterSets, SupportedAndRefusedSequenceParameterSets) {
  struct Case {
    const char *what;
    SpsFields f;
    int result;
  };
  auto with = [](auto fn) {
    SpsFields f;
    fn(f);
    return f;
  };
  Case cases[] = {
      {"baseline", SpsFields{}, 0},
      {"main profile", with([](SpsFields &f) { f.profile = 77; }), -1},
      {"high 4:2:0", with([](SpsFields &f) { f.profile = 100; }), 0},
      {"own 4:4:4", with([](SpsFields &f) { f.profile = 144; f.chroma_format_idc = 3; }), 0},
      {"high 4:2:2 stored, refused at use", with([](SpsFields &f) { f.profile = 100; f.chroma_format_idc = 2; }), 0},
      {"monochrome", with([](SpsFields &f) { f.profile = 100; f.chroma_format_idc = 0; }), -1},
      {"10 bit", with([](SpsFields &f) { f.profile = 100; f.bit_depth = 2; }), -1},
      {"id 31", with([](SpsFields &f) { f.id = 31; }), 0},
      {"id 32", with([](SpsFields &f) { f.id = 32; }), -1},
      {"12 reference frames", with([](SpsFields &f) { f.num_ref_frames = 12; }), 0},
      {"13 reference frames", with([](SpsFields &f) { f.num_ref_frames = 13; }), -1},
      {"interlace", with([](SpsFields &f) { f.frame_mbs_only = 0; }), -1},
      {"level 5.2 largest frame", with([](SpsFields &f) { f.width_mbs = 256; f.height_mbs = 144; }), 0},
      {"huge", with([](SpsFields &f) { f.width_mbs = 4096; f.height_mbs = 4096; }), -1},
      {"poc type 3", with([](SpsFields &f) { f.poc_type = 3; }), -1},
      {"log2 max frame num 17", with([](SpsFields &f) { f.log2_max_frame_num_minus4 = 13; }), -1},
      {"vui", with([](SpsFields &f) { f.vui = true; }), 0},
      {"vui dpb below reorder", with([](SpsFields &f) { f.vui = true; f.vui_num_reorder_frames = 2; }), -1},
      {"vui dpb 17", with([](SpsFields &f) { f.vui = true; f.vui_max_dec_frame_buffering = 17; f.vui_num_reorder_frames = 0; }), -1},
      {"truncated", with([](SpsFields &f) { f.vui = true; f.truncate_bits = 24; }), -1},
  };
  for (const Case &k : cases) {
    Fixture fx;
    EXPECT_EQ(fx.Sps(k.f), k.result) << k.what;
    if (k.result == 0) {
      EXPECT_TRUE(fx.c->sps[k.f.id].valid) << k.what;
    }
  }
}

TEST(ParameterSets, RefusedPictureParameterSetsLeaveTheTableAlone) {
  struct Case {
    const char *what;
    PpsFields f;
    int result;
  };
  auto with = [](auto fn) {
    PpsFields f;
    fn(f);
    return f;
  };
  Case cases[] = {
      {"plain", PpsFields{}, 0},
      {"id 127", with([](PpsFields &f) { f.id = 127; }), 0},
      {"id 128", with([](PpsFields &f) { f.id = 128; }), -1},
      {"sps id 32", with([](PpsFields &f) { f.sps_id = 32; }), -1},
      {"slice groups", with([](PpsFields &f) { f.slice_groups_minus1 = 1; }), -1},
      {"weighted prediction", with([](PpsFields &f) { f.weighted_pred = 1; }), -1},
      {"redundant pictures", with([](PpsFields &f) { f.redundant = 1; }), -1},
      {"qp out of range", with([](PpsFields &f) { f.init_qp_minus26 = 40; }), -1},
  };
  for (const Case &k : cases) {
    Fixture fx;
    EXPECT_EQ(fx.Pps(k.f), k.result) << k.what;
    if (k.result == -1) {
      for (int i = 0; i < kMaxPps; ++i) EXPECT_FALSE(fx.c->pps[i].valid) << k.what;
    }
  }
}

TEST(ParameterSets, PpsTailIsReadWhenMoreDataFollow) {
  Fixture fx;
  ASSERT_EQ(fx.Sps(SpsFields{}), 0);
  PpsFields f;
  f.chroma_qp_offset = -2;
  ASSERT_EQ(fx.Pps(f), 0);
  EXPECT_EQ(fx.c->pps[0].second_chroma_qp_index_offset, -2);  // absent tail: Cr = Cb
  f.tail = true;
  f.transform8x8 = 1;
  f.second_chroma_qp_offset = 3;
  ASSERT_EQ(fx.Pps(f), 0);
  EXPECT_EQ(fx.c->pps[0].transform_8x8_mode_flag, 1);
  EXPECT_EQ(fx.c->pps[0].second_chroma_qp_index_offset, 3);
}

TEST(ParameterSets, GeometryCroppingAndRestart) {
  struct Case {
    int profile, cf, wmbs, hmbs, crop_r, crop_b, crop_l, crop_t;
    int width, height, result;
  } cases[] = {
      // The offsets count luma samples in 4:2:0 and 4:4:4 alike.
      {66, 1, 80, 45, 0, 0, 0, 0, 1280, 720, 0},
      {66, 1, 120, 68, 0, 8, 0, 0, 1920, 1080, 0},   // our 1080p camera stream
      {66, 1, 40, 23, 0, 4, 0, 0, 640, 364, 0},      // a standard 640 x 360 stream
      {66, 1, 11, 9, 0, 0, 0, 0, 176, 144, 0},
      {66, 1, 2, 2, 3, 1, 2, 1, 32 - 5, 32 - 2, 0},
      {66, 1, 2, 2, 16, 0, 16, 0, 0, 0, -1},         // nothing left
      {144, 3, 2, 2, 3, 0, 0, 0, 29, 32, 0},
      {100, 2, 2, 2, 0, 0, 0, 0, 0, 0, -1},          // 4:2:2 refused at use
  };
  for (const Case &k : cases) {
    Fixture fx;
    SpsFields s;
    s.profile = k.profile;
    s.chroma_format_idc = k.cf;
    s.width_mbs = k.wmbs;
    s.height_mbs = k.hmbs;
    s.crop = k.crop_r || k.crop_b || k.crop_l || k.crop_t;
    s.crop_r = k.crop_r;
    s.crop_b = k.crop_b;
    s.crop_l = k.crop_l;
    s.crop_t = k.crop_t;
    ASSERT_EQ(fx.Sps(s), 0);
    ASSERT_EQ(fx.Pps(PpsFields{}), 0);
    fx.c->fp.active_sps = &fx.c->sps[0];
    int restart = 0;
    ASSERT_EQ(UseParameterSet(fx.c.get(), &fx.c->fp, &restart), k.result) << k.wmbs;
    if (k.result) continue;
    EXPECT_EQ(fx.c->fp.crop_width, k.width);
    EXPECT_EQ(fx.c->fp.crop_height, k.height);
    EXPECT_EQ(fx.c->fp.crop_left, k.crop_l);
    EXPECT_EQ(fx.c->fp.crop_top, k.crop_t);
    EXPECT_EQ(restart, 1);
  }
}

TEST(Dequantisation, FlatTablesAndScalingListFallBacks) {
  seq_paramset_t sps{};
  pic_paramset_t pps{};
  dequant_tables_struct_t t[8];
  DQT_Init(t, &sps, &pps);
  EXPECT_EQ(t[kDqIntraY4].t[0][0], 16 * 10 * 64);
  // An 8x8 entry holds the same values in the CABAC and the CAVLC order.
  dequant_tables_struct_t cabac[8];
  pps.entropy_coding_mode_flag = 1;
  DQT_Init(cabac, &sps, &pps);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(cabac[kDqIntraY8].t[1][k], 16 * dequant_coef8x8[1][Delivery8x8ToRaster(k, 1)] * 64);
    EXPECT_EQ(t[kDqIntraY8].t[1][k], 16 * dequant_coef8x8[1][Delivery8x8ToRaster(k, 0)] * 64);
  }

  // SPS with only list 0 sent: lists 1 and 2 copy it, list 3 is Default_4x4_Inter.
  sps.scaling_mask = kScalingPresent | 1;
  for (int i = 0; i < 16; ++i) sps.scaling_lists[i] = uint8_t(20 + i);
  pps = pic_paramset_t{};
  uint8_t chosen[8][64];
  get_scaling_matrices(&sps, &pps, chosen);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(chosen[1][i], 20 + i);
    EXPECT_EQ(chosen[2][i], 20 + i);
  }
  EXPECT_EQ(chosen[3][0], 10);
  EXPECT_EQ(chosen[6][0], 6);
  // A PPS list sent as a request for the default overrides the SPS list.
  pps.scaling_mask = kScalingPresent | 1 | (1u << 9);
  get_scaling_matrices(&sps, &pps, chosen);
  EXPECT_EQ(chosen[0][0], 6);
  EXPECT_EQ(chosen[0][15], 42);
}

// The DC of Intra 16x16 luma and of 4:4:4 chroma is scaled with the flat
// factors 10, 11, 13, 14, 16, 18 (by QP % 6) whatever lists are in force:
// after the inverse Hadamard each value is ((f x s) << QP / 6 + 2) >> 2.
// The SPS here sends no list, so Default_4x4_Intra (weight 6 at the DC) is
// in force; with that weight level 3 at QP 28 would give 72, not 192.
TEST(Dequantisation, Intra16x16And444ChromaDcTakeTheFlatFactors) {
  seq_paramset_t sps{};
  pic_paramset_t pps{};
  sps.scaling_mask = kScalingPresent;
  std::unique_ptr<frameparam> fp(new frameparam());
  DQT_Init(fp->dequant, &sps, &pps);
  ASSERT_EQ(fp->dequant[kDqIntraY4].t[4][0], 6 * 16 * 64);  // the lists are in force
  struct Case {
    int qp, level, want;
  } cases[] = {
      {28, 3, 192},    // s = 16: (48 << 4) + 2 >> 2
      {30, -2, -160},  // s = 10: (-20 << 5) + 2 >> 2
      {5, 1, 5},       // s = 18: (18 + 2) >> 2
      {40, 1, 256},    // s = 16: (16 << 6) + 2 >> 2
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.qp);
    const int32_t dc[16] = {k.level};  // the DC of block 0 alone: every block gets f = level
    macroblock mb{};
    mb.qp = k.qp;
    DequantLumaDc(fp.get(), &mb, dc);
    DequantChromaDc444(fp.get(), 0, k.qp, dc);
    for (int b = 0; b < 16; ++b) {
      EXPECT_EQ(fp->cof[b][0], k.want) << "luma block " << b;
      EXPECT_EQ(fp->cof[16 + b][0], k.want) << "Cb block " << b;
    }
  }
}

// The QPs marked as needing no clamp hold the bound for the largest level
// the CAVLC fast path delivers, with flat weights and with the largest ones.
TEST(Dequantisation, UnclampedQpsKeepProductsInRange) {
  for (const int weight : {0, 255}) {
    seq_paramset_t sps{};
    pic_paramset_t pps{};
    if (weight) {
      sps.scaling_mask = kScalingPresent | 0xFF;
      for (auto &w : sps.scaling_lists) w = uint8_t(weight);
    }
    dequant_tables_struct_t t[8];
    DQT_Init(t, &sps, &pps);
    for (int i = 0; i < 8; ++i) {
      const bool t8 = i == kDqIntraY8 || i == kDqInterY8;
      for (int qp = 0; qp < 52; ++qp) {
        if (!((t[i].unclamped >> qp) & 1)) continue;
        const int shift = (t8 ? 12 : 10) - qp / 6, round = 1 << (shift - 1);
        for (int k = 0; k < (t8 ? 64 : 16); ++k)
          for (const int64_t level : {-kFastLevelMax, kFastLevelMax}) {
            const int64_t v = level * t[i].t[qp % 6][k] + round;
            ASSERT_LT(v < 0 ? -v : v, int64_t(1) << 31) << i << " " << qp;
            EXPECT_EQ(v >> shift, DequantCoef(int(level), t[i].t[qp % 6][k], round, shift)) << i << " " << qp;
          }
      }
    }
    // Flat weights: QP 26 needs no clamp (the common case), QP 51 does.
    if (!weight)
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ((t[i].unclamped >> 26) & 1, 1u) << i;
        EXPECT_EQ((t[i].unclamped >> 51) & 1, 0u) << i;
      }
  }
}

TEST(Dequantisation, ScalingListSyntaxWithDefaultRequest) {
  BitWriter w;
  w.se(-8);  // first delta makes next 0: request for the default
  w.se(4);
  w.trailing();
  std::vector<uint8_t> b = w.bytes();
  b.resize(b.size() + 4);
  Bitstream bs{};
  bs.buf = b.data();
  bs.length = int(b.size()) - 4;
  uint8_t lists[kScalingListsSize] = {};
  EXPECT_EQ(scaling_list(lists, 2, &bs), (1u << 2) | (1u << 11));
  // A list of deltas 0 ... keeps 8 everywhere.
  BitWriter w2;
  w2.se(0);
  w2.se(-8);  // next = 0 at j = 1: the rest repeat the last value
  w2.trailing();
  b = w2.bytes();
  b.resize(b.size() + 4);
  bs = Bitstream{};
  bs.buf = b.data();
  bs.length = int(b.size()) - 4;
  EXPECT_EQ(scaling_list(lists, 0, &bs), 1u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lists[i], 8);
}

// delta_scale must lie in -128..127: a parameter set with any other delta
// is refused (a huge one once overflowed the sum with the last value).
TEST(Dequantisation, ScalingListDeltasOutsideTheirRangeAreRefused) {
  auto list = [](int64_t first) {
    std::vector<int64_t> d(16, 0);
    d[0] = first;
    return d;
  };
  struct Case {
    int64_t delta;
    int result;
    int value;  // every entry of list 0 when stored
  } cases[] = {{-128, 0, 136}, {127, 0, 135}, {-129, -1, 0}, {128, -1, 0}, {2147483624, -1, 0},
               {-2147483647, -1, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.delta);
    Fixture fx;
    SpsFields s;
    s.profile = 100;
    s.scaling = {list(k.delta)};
    EXPECT_EQ(fx.Sps(s), k.result);
    if (k.result == 0) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(fx.c->sps[0].scaling_lists[i], k.value) << i;
    }
    s.scaling.clear();
    ASSERT_EQ(fx.Sps(s), 0);
    PpsFields p;
    p.tail = true;
    p.scaling = {{}, {}, list(k.delta)};
    p.scaling_count = 6;
    EXPECT_EQ(fx.Pps(p), k.result);
  }
}

}  // namespace
