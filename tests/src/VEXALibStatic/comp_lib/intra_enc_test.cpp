// Intra coding of one macroblock: Intra 16x16 DC levels beyond what CAVLC
// carries are clamped and the reconstruction is made from the clamped
// levels; the Intra 8x8 decision tries only the modes whose samples exist
// and gives up once it cannot win; the intra analysis of P macroblocks
// leaves the picture as it was.
#include "src/VEXALibStatic/comp_lib/intra_enc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cavlc_dec.h"
#include "src/VEXALibStatic/comp_lib/dequant.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"
#include "src/VEXALibStatic/comp_lib/q_matrix.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"

using namespace vexa;

namespace {

TEST(IntraEncode, DcLevelsClampedAndReconstructedFromTheClamp) {
  BlockSxdKernels sxd{};
  InitBlockSxdFct(0, &sxd);
  constexpr int kPitch = 64;
  for (int qp : {0, 3, 4, 10, 30}) {
    std::vector<uint8_t> src(kPitch * 48, 255), rec(kPitch * 48, 0);
    intra_mb_io io{};
    for (int p = 0; p < 3; ++p) {
      io.src[p] = src.data() + 16 * kPitch + 16 + (p ? 16 * p : 0);
      io.src_pitch[p] = kPitch;
      io.rec[p] = rec.data() + 16 * kPitch + 16 + (p ? 16 * p : 0);
      io.rec_pitch[p] = kPitch;
    }
    io.qp = qp;
    io.sad16 = sxd.BlockSadFct[BLOCK_16x16];
    io.sad8 = sxd.BlockSadFct[BLOCK_8x8];
    macroblock mb{};
    cavlc_mb_lists lists{};
    EncodeMbIntra16x16(&io, &mb, &lists);
    EXPECT_EQ(mb.i16mode, 2);  // DC: no neighbours
    int largest = 0;
    for (int k = 0; lists.dc_level[k]; ++k) largest = std::max(largest, std::abs(lists.dc_level[k]));
    EXPECT_LE(largest, kCavlcMaxLevel) << "qp " << qp;
    // White from a prediction of 128: at QP 3 and below the DC level needs the
    // clamp, so the picture stays short of white; above it reaches white.
    if (qp <= 3) {
      EXPECT_EQ(largest, kCavlcMaxLevel) << "qp " << qp;
      EXPECT_LT(io.rec[0][0], 250) << "qp " << qp;
    } else {
      EXPECT_LT(largest, kCavlcMaxLevel) << "qp " << qp;
      EXPECT_GE(io.rec[0][0], 250) << "qp " << qp;
    }
  }
}

// One 4:2:0 macroblock without neighbours (every prediction 128, Intra
// 16x16 DC and chroma DC) in planes of its own, luma and chroma side by side.
struct LoneMacroblock {
  static constexpr int kPitch = 64;
  std::vector<uint8_t> src = std::vector<uint8_t>(kPitch * 48, 128), rec = std::vector<uint8_t>(kPitch * 48, 0);
  intra_mb_io io{};
  explicit LoneMacroblock(int qp) {
    for (int p = 0; p < 3; ++p) {
      io.src[p] = src.data() + 16 * kPitch + 16 * (p + 1);
      io.src_pitch[p] = kPitch;
      io.rec[p] = rec.data() + 16 * kPitch + 16 * (p + 1);
      io.rec_pitch[p] = kPitch;
    }
    io.qp = qp;
  }
  uint8_t *Src(int p) { return src.data() + 16 * kPitch + 16 * (p + 1); }
};

// The Intra 16x16 DC under scaling lists: with Default_4x4_Intra in force
// (weight 6 at the DC), a residual of +10 at QP 28 has the DC level 10 at
// (0,0) by the flat scales (1280 x 8192 + a third of 2^20, >> 20; with the
// list's weight, 16 x 8192 / 6, it would be 26) and reconstructs exactly;
// the decoder scales that level under the same lists to 640 in every block.
TEST(IntraEncode, Intra16x16DcTakesTheFlatScalesUnderScalingLists) {
  seq_paramset_t sps{};
  pic_paramset_t pps{};
  sps.scaling_mask = kScalingPresent;  // no list sent: the defaults
  quant_scale_tables lists;
  CalculateQuantParam(&sps, &pps, &lists);
  ASSERT_EQ(lists.inv_level_scale4[0][4][0], 6 * 16);
  LoneMacroblock m(28);
  for (int y = 0; y < 16; ++y) std::memset(m.Src(0) + y * m.kPitch, 138, 16);
  m.io.scales = &lists;
  macroblock mb{};
  cavlc_mb_lists out{};
  EncodeMbIntra16x16(&m.io, &mb, &out);
  EXPECT_EQ(out.dc_level[0], 10);
  EXPECT_EQ(out.dc_run[0], 0);
  EXPECT_EQ(out.dc_level[1], 0);
  EXPECT_EQ(mb.cbp, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(m.io.rec[0][y * m.kPitch + x], 138) << x << "," << y;
  std::unique_ptr<frameparam> fp(new frameparam());
  DQT_Init(fp->dequant, &sps, &pps);
  macroblock dmb{};
  dmb.qp = 28;
  const int32_t dc[16] = {10};
  DequantLumaDc(fp.get(), &dmb, dc);
  for (int b = 0; b < 16; ++b) EXPECT_EQ(fp->cof[b][0], 640) << b;
}

// Chroma AC of intra macroblocks: a component whose AC levels cost at most 3
// (3, 2, 2, 1, 1, 1, then 0 by the zero run before each level, 999999 for a
// level above 1) is sent without AC; the chroma pattern is 2 when either
// component keeps AC, 1 for DC only. Each source is the prediction plus
// the decoder's reconstruction of the given levels (QP 28), so the encoder
// finds exactly those levels.
TEST(IntraEncode, CheapChromaAcIsDropped) {
  struct Level {
    int comp, block, raster, value;
  };
  struct Case {
    const char *what;
    std::vector<Level> levels;
    int dc;           // added to every chroma sample of Cb
    int pattern;      // chroma coded block pattern
    bool kept[2];     // AC sent for Cb, Cr
  } cases[] = {
      {"one level at scan position 1 costs 3", {{0, 0, 1, 1}}, 0, 0, {false, false}},
      {"a second level after seven zeros adds 0", {{0, 0, 1, -1}, {0, 0, 12, 1}}, 0, 0, {false, false}},
      {"two levels at scan positions 1 and 2 cost 6", {{0, 0, 1, 1}, {0, 0, 4, 1}}, 0, 2, {true, false}},
      {"the same two levels in two blocks cost 6", {{0, 0, 1, 1}, {0, 3, 1, -1}}, 0, 2, {true, false}},
      {"a level of 2 is always sent", {{1, 2, 15, 2}}, 0, 2, {false, true}},
      {"cost 3 in each component: both dropped", {{0, 0, 1, 1}, {1, 0, 1, 1}}, 0, 0, {false, false}},
      {"Cb kept, Cr dropped", {{0, 0, 1, 1}, {0, 1, 4, 1}, {1, 0, 1, 1}}, 0, 2, {true, false}},
      {"DC with cheap AC: DC only", {{0, 0, 1, 1}}, 8, 1, {false, false}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    LoneMacroblock m(28);
    const int qpc = ChromaQpOf(28, 0), per = qpc / 6, rem = qpc % 6;
    for (int comp = 0; comp < 2; ++comp)
      for (int b = 0; b < 4; ++b) {
        int16_t coef[16] = {};
        for (const Level &l : k.levels)
          if (l.comp == comp && l.block == b)
            coef[l.raster] = static_cast<int16_t>(
                (l.value * FlatScaleTables().inv_level_scale4[1 + comp][rem][l.raster] * (1 << per) + 8) >> 4);
        uint8_t pred[16 * 4];
        std::memset(pred, 128 + (comp ? 0 : k.dc), sizeof pred);
        uint8_t *dst = m.Src(1 + comp) + 4 * (b >> 1) * m.kPitch + 4 * (b & 1);
        IdctAdd_4x4(coef, pred, dst, 16, m.kPitch);
      }
    macroblock mb{};
    cavlc_mb_lists out{};
    EncodeMbIntra16x16(&m.io, &mb, &out);
    EXPECT_EQ(mb.cbp >> 4, k.pattern);
    for (int comp = 0; comp < 2; ++comp) {
      // The AC lists: the given levels in scan order, or none.
      std::vector<int> want, got;
      for (int b = 0; b < 4; ++b) {
        for (int j = 1; j < 16; ++j)
          for (const Level &l : k.levels)
            if (k.kept[comp] && l.comp == comp && l.block == b && l.raster == kZigzag4x4[j]) want.push_back(l.value);
        for (int n = 0; k.pattern == 2 && out.chroma_ac_level[comp][b][n]; ++n) got.push_back(out.chroma_ac_level[comp][b][n]);
      }
      EXPECT_EQ(got, want) << "component " << comp;
    }
  }
}

// A macroblock without neighbours: block 0 can only be DC (and is
// predicted DC), block 1 has its left samples only, so none of the modes
// that need upper samples. Given its own total as the best cost, the
// decision gives up at the last block (the earlier modes stay written); at
// the start cost it gives up before deciding anything.
TEST(IntraEncode, Intra8x8TriesOnlyModesWithSamplesAndGivesUp) {
  BlockSxdKernels sxd{};
  InitBlockSxdFct(0, &sxd);
  MbKernels k{};
  InitMbKernels(0, 0, &sxd, &k);
  constexpr int kPitch = 64;
  std::vector<uint8_t> src(kPitch * 48), rec(kPitch * 48, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i % kPitch) * 4);  // horizontal ramp
  int8_t modes[6 * 6];
  static frameparam fp{};
  intra_mb_io io{};
  io.src[0] = src.data() + 16 * kPitch + 16;
  io.src_pitch[0] = kPitch;
  io.rec[0] = rec.data() + 16 * kPitch + 16;
  io.rec_pitch[0] = kPitch;
  io.qp = 26;
  io.lambda32 = 128;
  io.satd8 = k.Satd8x8Fct;
  io.modes = modes + 6 + 1;
  io.mode_stride = 6;
  io.fp = &fp;
  auto decide = [&](int64_t *best, macroblock *mb) {
    std::memset(modes, 2, sizeof modes);
    std::memset(mb->i8_mode, 99, sizeof mb->i8_mode);
    cavlc_mb_lists lists{};
    uint8_t out[256];
    int cbp = -1;
    return ModeDecisionAndCost_Intra8x8(&io, mb, &lists, out, best, &cbp);
  };
  macroblock mb{};
  int64_t total = INT64_MAX;
  ASSERT_TRUE(decide(&total, &mb));
  EXPECT_EQ(mb.i8_mode[0], 2);
  EXPECT_EQ(mb.i8_pred[0], 2);
  const int m1 = mb.i8_mode[1];
  EXPECT_TRUE(m1 == 1 || m1 == 2 || m1 == 8) << "block 1 mode " << m1;

  int64_t best = total;
  EXPECT_FALSE(decide(&best, &mb));
  EXPECT_EQ(best, total);
  EXPECT_NE(mb.i8_mode[0], 99);
  EXPECT_EQ(mb.i8_mode[3], 99) << "the last block is not decided";

  best = 6 * 128;
  EXPECT_FALSE(decide(&best, &mb));
  EXPECT_EQ(mb.i8_mode[0], 99) << "nothing decided";
}

// The intra analysis of a P macroblock with all neighbours, on a ramp with
// a little noise. Whatever it finds, the
// reconstruction and the mode map stay as they were; a best cost it cannot
// beat gives -1 (Intra 4x4 wins a tie), and without Intra 16x16 only the
// dearer Intra 4x4 remains.
TEST(IntraEncode, IntraAnalysisInPLeavesThePictureAlone) {
  constexpr int kPitch = 64;
  std::vector<uint8_t> src(kPitch * 48), rec(kPitch * 48);
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<uint8_t>(40 + (i % kPitch) * 3 + (i * 2654435761u >> 29) % 3);
    rec[i] = static_cast<uint8_t>(src[i] + 4 * (i % 5 == 0));  // close, not equal
  }
  std::vector<int8_t> modes(6 * 6, 2);
  static frameparam fp{};
  intra_mb_io io{};
  io.src[0] = src.data() + 16 * kPitch + 16;
  io.src_pitch[0] = kPitch;
  io.rec[0] = rec.data() + 16 * kPitch + 16;
  io.rec_pitch[0] = kPitch;
  io.avail_left = io.avail_up = io.avail_upleft = 1;
  io.qp = 28;
  io.lambda32 = 7 * 32;
  io.modes = modes.data() + 6 + 1;
  io.mode_stride = 6;
  io.fp = &fp;
  const std::vector<uint8_t> rec0 = rec;
  const std::vector<int8_t> modes0 = modes;
  macroblock mb{};
  mb.avail_a = mb.avail_b = mb.avail_d = 1;
  mb.intra_avail_a = mb.intra_avail_b = mb.intra_avail_d = 1;
  const int64_t with16 = IntraCostBelow(&io, &mb, INT64_MAX, true);
  const int64_t only4 = IntraCostBelow(&io, &mb, INT64_MAX, false);
  struct Case {
    int64_t best;
    bool intra16;
    int64_t expect;
  } cases[] = {{INT64_MAX, true, with16}, {with16, true, -1}, {with16 + 1, true, with16},
                 {only4, false, only4}, {only4 - 1, false, -1}};
  ASSERT_GT(with16, 0);
  EXPECT_LT(with16, only4);
  for (const Case &c : cases) {
    EXPECT_EQ(IntraCostBelow(&io, &mb, c.best, c.intra16), c.expect) << c.best << " " << c.intra16;
    EXPECT_EQ(rec, rec0);
    EXPECT_EQ(modes, modes0);
  }
}

}  // namespace
