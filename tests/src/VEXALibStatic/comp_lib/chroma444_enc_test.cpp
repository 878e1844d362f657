// Hand-worked 4:4:4 chroma cases: the DC transform and its quantiser with
// the reconstruction both sides make, and the nC prediction and block order
// of the CAVLC writer and reader.
#include "src/VEXALibStatic/comp_lib/chroma444_enc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cavlc_dec.h"
#include "src/VEXALibStatic/comp_lib/cavlc_enc.h"
#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/dequant.h"
#include "src/VEXALibStatic/comp_lib/q_matrix.h"

using namespace vexa;

namespace {

MbKernels Kernels() {
  BlockSxdKernels sxd{};
  InitBlockSxdFct(0, &sxd);
  MbKernels k{};
  InitMbKernels(0, CHROMA_444, &sxd, &k);
  return k;
}

// The DC of block 14 alone (block row 3, column 2): the forward Hadamard
// with halving gives out[u][v] = H[u][3] x H[v][2] x 8 / 2, the signs of
// H's column 3 down the rows and of its column 2 along them.
TEST(Chroma444, DcTransformOfOneBlock) {
  int16_t coef[256] = {}, dc[16];
  coef[kMbBlockOffset[3][2]] = 8;
  DctDcChroma_444(coef, dc);
  const int16_t want[16] = {4, -4, -4, 4, -4, 4, 4, -4, 4, -4, -4, 4, -4, 4, 4, -4};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dc[i], want[i]) << i;
}

// A residual of +10 everywhere at chroma QP 28 (a third of a step): every
// block's forward DC is 16 x 10 = 160, their Hadamard puts 16 x 160 / 2 =
// 1280 at (0,0) alone; 1280 x 8192 plus twice a third of 2^19 (2 x 174762),
// >> 20, is the level 10. Back: the inverse Hadamard gives 10 to every
// block, scaled (10 x 16 << 4 + 2) >> 2 = 640, and the inverse core
// transform (640 + 32) >> 6 = 10 per sample: the prediction plus 10 exactly.
// The DC takes these flat scales also under Default_4x4_Intra (weight 6 at
// the DC), in the encoder and in the decoder alike: with the list's weight
// the level would be 26.
TEST(Chroma444, FlatResidualQuantisesToOneDcLevelBothSidesReconstruct) {
  const MbKernels k = Kernels();
  for (const bool lists : {false, true}) {
    SCOPED_TRACE(lists ? "default lists" : "flat");
    seq_paramset_t sps{};
    pic_paramset_t pps{};
    if (lists) sps.scaling_mask = kScalingPresent;  // no list sent: the defaults
    quant_scale_tables s;
    CalculateQuantParam(&sps, &pps, &s);
    const int qpc = 28;
    const chroma444_quant q{s.level_scale4[1][qpc % 6], s.inv_level_scale4[1][qpc % 6], nullptr, 3, qpc};
    EXPECT_EQ(q.ls[0], lists ? 6 * 16 : 16 * 16);
    uint8_t pred[256], src[16 * 20], rec[16 * 20];
    for (int i = 0; i < 256; ++i) pred[i] = uint8_t(60 + (i * 7) % 90);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) src[y * 20 + x] = uint8_t(pred[16 * y + x] + 10);
    chroma444_levels l;
    TransformChroma_YUV444(k, src, 20, pred, q, &l);
    EXPECT_TRUE(l.any_dc);
    EXPECT_FALSE(l.any_ac);
    EXPECT_EQ(l.dc[0], 10);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(l.dc[i], 0) << i;
    cavlc_mb_lists out{};
    ReconstructChroma_YUV444(k, l, q, 1, 1, pred, rec, 20, &out);
    EXPECT_EQ(out.chroma_dc_level[1][0], 10);
    EXPECT_EQ(out.chroma_dc_run[1][0], 0);
    EXPECT_EQ(out.chroma_dc_level[1][1], 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(rec[y * 20 + x], src[y * 20 + x]) << x << "," << y;
    // The decoder's DC scaling of the same level under the same lists.
    std::unique_ptr<frameparam> fp(new frameparam());
    DQT_Init(fp->dequant, &sps, &pps);
    int32_t dc[16] = {10};
    DequantChromaDc444(fp.get(), 1, qpc, dc);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(fp->cof[32 + b][0], 640) << b;
  }
}

// The writer's 4:4:4 chroma blocks, group g (Cb 0-3, Cr 4-7) and block b,
// sit at count-table column 2 (g % 2) + b % 2 and row 4 + 2 (g / 2) + b / 2
// (Cr from row 8); the reader takes block n of a component at column
// 2 ((n / 4) % 2) + n % 2 and row 2 (n / 8) + (n / 2) % 2 of the same
// table. nC: the left block (the left macroblock's column 3 at column 0),
// the upper block (the upper macroblock's last row of the same component
// at the component's first row), both rounded to their mean.
TEST(Chroma444, NcPredictionAndBlockPositionsOfWriterAndReader) {
  const int per_mb = 4 * (4 + 8);
  std::vector<int32_t> nz(size_t(4 * per_mb));
  for (int mb = 0; mb < 4; ++mb)
    for (int i = 0; i < per_mb; ++i) nz[size_t(mb * per_mb + i)] = 10 * mb + i % 7;
  frameparam fp{};
  fp.nz_coeff = nz.data();
  fp.nz_per_mb = per_mb;
  fp.chroma_format = 1;
  // Macroblock 3 of a 2 x 2 picture, left 2 and upper 1 available.
  macroblock mb{};
  mb.mb_addr = 3;
  mb.addr_a = 2;
  mb.addr_b = 1;
  mb.avail_a = mb.avail_b = 1;
  struct Case {
    int group, block;          // writer
    int comp, n;               // reader
    int col, row;              // count-table position (row 4.. for Cb, 8.. for Cr)
    int left, up;              // table entries of the neighbours
  } cases[] = {
      {0, 0, 0, 0, 0, 4, 2 * per_mb + 4 * 4 + 3, 1 * per_mb + 7 * 4 + 0},
      {1, 1, 0, 5, 3, 4, 3 * per_mb + 4 * 4 + 2, 1 * per_mb + 7 * 4 + 3},
      {2, 2, 0, 10, 0, 7, 2 * per_mb + 7 * 4 + 3, 3 * per_mb + 6 * 4 + 0},
      {4, 0, 1, 0, 0, 8, 2 * per_mb + 8 * 4 + 3, 1 * per_mb + 11 * 4 + 0},
      {7, 3, 1, 15, 3, 11, 3 * per_mb + 11 * 4 + 2, 3 * per_mb + 10 * 4 + 3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.n);
    EXPECT_EQ(2 * (k.group & 1) + (k.block & 1), k.col);
    EXPECT_EQ(4 + 2 * (k.group >> 1) + (k.block >> 1), k.row);
    const int rcol = ((k.n >> 2) & 1) * 2 + (k.n & 1), rrow = (k.n >> 3) * 2 + ((k.n >> 1) & 1);
    EXPECT_EQ(rcol, k.col);
    EXPECT_EQ(4 + 4 * k.comp + rrow, k.row);
    const int want = (nz[size_t(k.left)] + nz[size_t(k.up)] + 1) >> 1;
    EXPECT_EQ(PredictNnzChroma_YUV444(&fp, &mb, k.col, k.row), want);
    EXPECT_EQ(PredictNnzChroma_YUV444_dec(&fp, &mb, k.comp, rcol, rrow), want);
  }
  // Without neighbours the first block of a component predicts 0, and a
  // block with only an inner neighbour takes its count.
  mb.avail_a = mb.avail_b = 0;
  EXPECT_EQ(PredictNnzChroma_YUV444(&fp, &mb, 0, 8), 0);
  EXPECT_EQ(PredictNnzChroma_YUV444_dec(&fp, &mb, 1, 0, 0), 0);
  EXPECT_EQ(PredictNnzChroma_YUV444(&fp, &mb, 1, 8), nz[size_t(3 * per_mb + 8 * 4)]);
  EXPECT_EQ(PredictNnzChroma_YUV444_dec(&fp, &mb, 1, 1, 0), nz[size_t(3 * per_mb + 8 * 4)]);
}

}  // namespace
