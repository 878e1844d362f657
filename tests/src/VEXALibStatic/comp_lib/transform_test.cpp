/*
 * Checks the forward and inverse transforms, the scaling and the DC paths in two ways: against
 * reference functions written as plain loops over the equations, and kernel against kernel, with
 * the functions chosen for this processor compared to those chosen for an empty capability mask.
 * Dispatched fills the kernel tables for one mask, so a test can hold two sets side by side.
 * Inputs come from generators with fixed seeds, which makes a failure repeatable. Where buffers
 * are larger than the block, they are filled with a constant first, so that comparing them whole
 * also shows stray writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"

namespace {

// ---- ITU-T H.264 8.5, written out in the standard's own terms -------------------

int Clip1(int x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

// Rows go by qP % 6. The columns are ordered by position class: both indices even, both odd, then
// mixed.
const int kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// v(m, i, j) class of position (i, j).
int normAdjust4x4(int m, int i, int j) {
  if (i % 2 == 0 && j % 2 == 0) return kNormAdjust4x4[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kNormAdjust4x4[m][1];
  return kNormAdjust4x4[m][2];
}

// 8.5.12.1: scaling of residual 4x4 coefficients c (AC and DC alike here).
int scale4x4(int c, int levelScale, int qP) {
  // From qP 24 on the scale is a whole power of two, written as a multiplication because the
  // product may be negative. Below that it is a rounded right shift: c = 1 with levelScale 160 at
  // qP 0 gives (160 + 8) >> 4 = 10.
  if (qP >= 24) return (c * levelScale) * (1 << (qP / 6 - 4));
  return (c * levelScale + (1 << (3 - qP / 6))) >> (4 - qP / 6);
}

// 8.5.12.2: d[i][j] (i row, j column) to residual r[i][j]; then 8.5.14 picture construction.
void reference4x4(const int d[4][4], const uint8_t pred[4][4], uint8_t out[4][4]) {
  int f[4][4], h[4][4];
  // Rows must come before columns, because the halvings drop a bit and the passes do not commute.
  // With d[1][1] = 1 alone, h[1][3] becomes -1 while h[3][1] stays 0; swapping the passes would
  // exchange the two.
  for (int i = 0; i < 4; ++i) {
    int e0 = d[i][0] + d[i][2];
    int e1 = d[i][0] - d[i][2];
    int e2 = (d[i][1] >> 1) - d[i][3];
    int e3 = d[i][1] + (d[i][3] >> 1);
    f[i][0] = e0 + e3;
    f[i][1] = e1 + e2;
    f[i][2] = e1 - e2;
    f[i][3] = e0 - e3;
  }
  for (int j = 0; j < 4; ++j) {
    int g0 = f[0][j] + f[2][j];
    int g1 = f[0][j] - f[2][j];
    int g2 = (f[1][j] >> 1) - f[3][j];
    int g3 = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g0 + g3;
    h[1][j] = g1 + g2;
    h[2][j] = g1 - g2;
    h[3][j] = g0 - g3;
  }
  // Rounding happens once, after both passes: a value of 31 adds nothing to the prediction and 32
  // adds 1.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i][j] = static_cast<uint8_t>(Clip1(pred[i][j] + ((h[i][j] + 32) >> 6)));
}

// 8.5.13.2: the 8x8 transform of d[i][j] to residual values (before rounding).
void reference8x8(const int d[8][8], int r[8][8]) {
  int g[8][8], m[8][8];
  // One pass over eight values. The even inputs feed f0, f2, f4 and f6, the odd ones f1, f3, f5
  // and f7, and each mirrored pair of outputs is the sum and difference of one of each, as out[0]
  // and out[7] are f0 + f7 and f0 - f7.
  auto oneD = [](const int in[8], int out[8]) {
    int e0 = in[0] + in[4];
    int e1 = -in[3] + in[5] - in[7] - (in[7] >> 1);
    int e2 = in[0] - in[4];
    int e3 = in[1] + in[7] - in[3] - (in[3] >> 1);
    int e4 = (in[2] >> 1) - in[6];
    int e5 = -in[1] + in[7] + in[5] + (in[5] >> 1);
    int e6 = in[2] + (in[6] >> 1);
    int e7 = in[3] + in[5] + in[1] + (in[1] >> 1);
    int f0 = e0 + e6;
    int f1 = e1 + (e7 >> 2);
    int f2 = e2 + e4;
    int f3 = e3 + (e5 >> 2);
    int f4 = e2 - e4;
    int f5 = (e3 >> 2) - e5;
    int f6 = e0 - e6;
    int f7 = e7 - (e1 >> 2);
    out[0] = f0 + f7;
    out[1] = f2 + f5;
    out[2] = f4 + f3;
    out[3] = f6 + f1;
    out[4] = f6 - f1;
    out[5] = f4 - f3;
    out[6] = f2 - f5;
    out[7] = f0 - f7;
  };
  // Rows first, then columns of the row results; the shifts inside oneD truncate, so the order is
  // part of the result.
  for (int i = 0; i < 8; ++i) oneD(d[i], g[i]);
  for (int j = 0; j < 8; ++j) {
    int col[8], res[8];
    for (int i = 0; i < 8; ++i) col[i] = g[i][j];
    oneD(col, res);
    for (int i = 0; i < 8; ++i) m[i][j] = res[i];
  }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) r[i][j] = m[i][j];
}

// 8.5.10: Intra 16x16 luma DC (flat weights), c[i][j] the 4x4 DC matrix.
void referenceLumaDc(const int c[4][4], int qP, int dcY[4][4]) {
  // H is symmetric, so the same table serves on both sides of the product without a transpose.
  static const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int t[4][4] = {}, f[4][4] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) t[i][j] += H[i][k] * c[k][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * H[k][j];
  // Every DC is scaled with the factor of position (0, 0), whatever its place in the matrix; 16 is
  // the flat weight, which gives 160 at qP 0.
  const int levelScale = 16 * normAdjust4x4(qP % 6, 0, 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The DC path shifts two places further right than the 4x4 scaling, so the change from
      // rounding shift to multiplication comes at qP 36 instead of 24.
      if (qP >= 36)
        dcY[i][j] = (f[i][j] * levelScale) * (1 << (qP / 6 - 6));
      else
        dcY[i][j] = (f[i][j] * levelScale + (1 << (5 - qP / 6))) >> (6 - qP / 6);
    }
}

// The kernel tables for one capability mask and chroma format. A mask of 0 gives the reference set
// that the SIMD choices are compared with.
struct Dispatched {
  MbKernels mb;
  DecKernels dec;
  explicit Dispatched(uint32_t caps, int chroma = CHROMA_420) {
    // This table has to be filled first, because InitMbKernels takes it as an input.
    BlockSxdKernels sxd;
    InitBlockSxdFct(caps, &sxd);
    InitMbKernels(caps, chroma, &sxd, &mb);
    InitDecKernels(caps, &dec);
  }
};

// ---- inverse transforms and scaling against the equations -----------------------

TEST(Transforms, DequantisedInverse4x4EqualsTheStandardAtEveryQp) {
  // Each macroblock goes through forward transform, quantisation and reconstruction in the
  // kernels. The reference then starts from the kernel's levels, so scaling and inverse are
  // checked separately and a failure shows which of them differs.
  Dispatched t(GetCpuCaps());
  std::mt19937 rng(5);
  const uint8_t flat[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  for (int qp = 0; qp <= 51; ++qp) {
    int32_t quant[16];
    int16_t dequant[16];
    uint8_t weights[16];
    for (int variant = 0; variant < 2; ++variant) {
      // Variant 0 uses flat weights; variant 1 draws each weight from 4..63, so that a weight
      // applied at the wrong position changes the result.
      for (int i = 0; i < 16; ++i) weights[i] = variant ? static_cast<uint8_t>(4 + rng() % 60) : flat[i];
      ASSERT_TRUE(BuildQuantRows4x4(weights, qp % 6, quant, dequant));
      int32_t offsets[16];
      // Rounding offset of about a third of a step: at qp 0 it is 682 * 16 = 10912 against the
      // 32768 of a shift by 15. It grows together with the shift passed below.
      for (auto& o : offsets) o = 682 << (qp / 6 + 4);
      for (int rep = 0; rep < 20; ++rep) {
        // Levels of conforming size: coefficients of real residuals.
        uint8_t src[256], pred[256];
        for (int i = 0; i < 256; ++i) {
          pred[i] = static_cast<uint8_t>(rng());
          // Every fourth round takes only black and white samples, which gives the largest
          // residuals.
          src[i] = rep % 4 == 0 ? static_cast<uint8_t>((rng() & 1) * 255) : static_cast<uint8_t>(rng());
        }
        int16_t coef[256], dq[256], only[256];
        t.mb.SubDct16x16Fct(src, pred, 16, 16, coef);
        // The quantiser replaces the coefficients with levels in place, so the copy for the second
        // call must be taken before the first.
        std::memcpy(only, coef, sizeof(coef));
        t.mb.MbQuantDequantTrafo4x4QMFct(coef, dq, quant, dequant, offsets, 15 + qp / 6, qp / 6);
        // Without a dequantised output the levels are the same.
        t.mb.MbQuantDequantTrafo4x4QMFct(only, nullptr, quant, dequant, offsets, 15 + qp / 6, qp / 6);
        ASSERT_EQ(0, std::memcmp(only, coef, sizeof(coef))) << "qp " << qp;
        uint8_t rec[256];
        t.mb.IdctAdd16x16Fct(dq, pred, rec, 16, 16);
        for (int br = 0; br < 4; ++br)
          for (int bc = 0; bc < 4; ++bc) {
            // The table gives the start of the 16 values of the block at block row br and column
            // bc; within a block they lie in row order.
            const int16_t* lv = coef + kMbBlockOffset[br][bc];
            const int16_t* dqb = dq + kMbBlockOffset[br][bc];
            int d[4][4];
            uint8_t p[4][4], expect[4][4];
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) {
                // LevelScale4x4 = weightScale * normAdjust4x4 (8.5.9).
                const int ls = weights[4 * i + j] * normAdjust4x4(qp % 6, i, j);
                // The level is scaled by the reference, not taken from dq, so an error in the
                // kernel's dequantisation cannot hide in the expected picture.
                d[i][j] = scale4x4(lv[4 * i + j], ls, qp);
                ASSERT_EQ(dqb[4 * i + j], d[i][j]) << "qp " << qp;
                p[i][j] = pred[(4 * br + i) * 16 + 4 * bc + j];
              }
            reference4x4(d, p, expect);
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) ASSERT_EQ(rec[(4 * br + i) * 16 + 4 * bc + j], expect[i][j]) << "qp " << qp;

            // The decoder's kernel takes the same block in column order.
            int16_t colOrder[16];
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) colOrder[4 * j + i] = dqb[4 * i + j];
            uint8_t decOut[16];
            // The prediction is read in place from the macroblock at a pitch of 16, while the
            // output is a packed 4x4 block.
            t.dec.IdctAdd4x4DecFct(colOrder, &pred[(4 * br) * 16 + 4 * bc], decOut, 16, 4);
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) ASSERT_EQ(decOut[4 * i + j], expect[i][j]);
          }
      }
    }
  }
}

// The same coefficient array feeds three inverse functions in turn, so one that altered its input
// would make a later one disagree with the reference.
TEST(Transforms, Inverse8x8EqualsTheStandard) {
  std::mt19937 rng(9);
  for (int rep = 0; rep < 300; ++rep) {
    int32_t coef[64];
    int d[8][8];
    // The rounds cycle through the full 16-bit range, -2048..2047 and -64..63. The wide ranges
    // mostly test clamping, the narrow one the exact rounding.
    const int range = rep % 3 == 0 ? 32768 : rep % 3 == 1 ? 2048 : 64;
    for (int i = 0; i < 64; ++i) {
      coef[i] = static_cast<int32_t>(rng() % (2 * range)) - range;
      d[i / 8][i % 8] = coef[i];
    }
    uint8_t pred[16 * 8], out1[8 * 8], out2[8 * 8], out3[8 * 24];
    for (auto& v : pred) v = static_cast<uint8_t>(rng());
    int r[8][8];
    reference8x8(d, r);
    IdctAdd_8x8_dec(coef, pred, out1, 8);
    // Writes at an offset of 3 with a pitch of 24, so a result that relied on an aligned or packed
    // destination would show.
    IDCT8x8Add(coef, pred, 16, out3 + 3, 24);
    uint8_t predIntra[64];
    // The intra variant reads a packed 8x8 prediction, whereas the two calls above read rows 16
    // apart.
    for (int i = 0; i < 64; ++i) predIntra[i] = pred[16 * (i / 8) + i % 8];
    IdctAdd_8x8_dec_intra(coef, predIntra, out2, 8);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        const int expect = Clip1(pred[16 * i + j] + ((r[i][j] + 32) >> 6));
        ASSERT_EQ(out1[8 * i + j], expect) << rep;
        ASSERT_EQ(out2[8 * i + j], expect) << rep;
        ASSERT_EQ(out3[3 + 24 * i + j], expect) << rep;
      }
  }
}

TEST(Transforms, LumaAndChromaDcEqualTheStandardAtEveryQp) {
  std::mt19937 rng(13);
  static int16_t cof[4][12][16];
  for (int qp = 0; qp <= 51; ++qp)
    for (int rep = 0; rep < 10; ++rep) {
      int c[4][4];
      std::memset(cof, 0, sizeof cof);
      for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
          c[by][bx] = static_cast<int>(rng() % 401) - 200;
          // The array is indexed by column first, then row. The same matrix is stored in rows 0..3
          // for the luma call and in rows 4..7 for the chroma call, so one reference answer serves
          // both.
          cof[bx][by][0] = static_cast<int16_t>(c[by][bx]);
          cof[bx][by + 4][0] = static_cast<int16_t>(c[by][bx]);
        }
      int expect[4][4];
      referenceLumaDc(c, qp, expect);
      // High QPs do get there: at qp 51 a sum of 3200 would scale to 3200 * 224 * 4.
      for (auto& row : expect)  // the coefficient array holds 16 bits: beyond, values saturate
        for (int& v : row) v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      InvTransformDC(cof, qp);
      InvTransformDC_Chroma(cof, qp / 6, qp % 6, 4);
      for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
          ASSERT_EQ(cof[bx][by][0], expect[by][bx]) << "qp " << qp;
          ASSERT_EQ(cof[bx][by + 4][0], expect[by][bx]) << "qp " << qp;
        }

      // 4:2:0 chroma DC (8.5.11.2): dcC = ((f * LevelScale(qP % 6, 0, 0)) << (qP / 6)) >> 5.
      int16_t dc[4] = {0, 0, 0, 0};
      int32_t quant[16] = {1};  // level = (|x| * 1 + 0) >> 0 = x itself
      int32_t offsets[16] = {0};
      int16_t dequant[16] = {static_cast<int16_t>(16 * normAdjust4x4(qp % 6, 0, 0))};
      int lv[4];
      // The inputs count as already transformed: with the unit quantiser they become the levels
      // unchanged. They are kept in lv because the call overwrites dc with its result.
      for (int i = 0; i < 4; ++i) dc[i] = static_cast<int16_t>(lv[i] = static_cast<int>(rng() % 201) - 100);
      int levels[19], runs[4];
      QuantDequantIDCT_DcChroma_QM(dc, levels, runs, quant, dequant, offsets, qp / 6, 0, 4);
      // The 2x2 Hadamard sums of the levels in raster order: total, left minus right, top minus
      // bottom, and the difference of the diagonals.
      const int f[4] = {lv[0] + lv[1] + lv[2] + lv[3], lv[0] - lv[1] + lv[2] - lv[3],
                        lv[0] + lv[1] - lv[2] - lv[3], lv[0] - lv[1] - lv[2] + lv[3]};
      for (int i = 0; i < 4; ++i) {
        // Multiplying by the power of two avoids shifting a negative value left. At qp 0 a sum of
        // 100 gives (100 * 160) >> 5 = 500.
        int want = (f[i] * dequant[0] * (1 << (qp / 6))) >> 5;
        want = want > 32767 ? 32767 : want < -32768 ? -32768 : want;
        ASSERT_EQ(dc[i], want) << "qp " << qp;
      }
    }
}

// A lone DC of 1 spreads to all sixteen blocks as 1, and each is scaled to (1 * 160 + 32) >> 6 =
// 3. Without the rounding term the result would be 2.
TEST(Transforms, LumaDcOfOneAtQpZero) {
  static int16_t cof[4][12][16];
  std::memset(cof, 0, sizeof cof);
  cof[0][0][0] = 1;
  InvTransformDC(cof, 0);
  for (int bx = 0; bx < 4; ++bx)
    for (int by = 0; by < 4; ++by) EXPECT_EQ(cof[bx][by][0], 3);
}

// ---- forward transforms ------------------------------------------------------------

TEST(Transforms, ForwardEqualsCoreMatrixProduct) {
  Dispatched t(GetCpuCaps());
  // Unlike the Hadamard matrix this one is not symmetric, so the product below needs its transpose
  // on the right, which is why the last factor is Cf[j][l].
  static const int Cf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  std::mt19937 rng(17);
  for (int rep = 0; rep < 50; ++rep) {
    uint8_t o[16 * 20], p[16 * 16];
    // Every fifth round uses only 0 and 255 in both blocks, so that residuals of +-255 occur.
    for (auto& v : o) v = static_cast<uint8_t>(rep % 5 == 0 ? (rng() & 1) * 255 : rng());
    for (auto& v : p) v = static_cast<uint8_t>(rep % 5 == 0 ? 255 - (rng() & 1) * 255 : rng());
    int16_t coef[256], chroma[64];
    // Source and prediction have different pitches, and the source starts at column 2, so mixing
    // up the pitches or assuming alignment shows.
    t.mb.SubDct16x16Fct(o + 2, p, 20, 16, coef);
    t.mb.SubDctChromaFct(o + 2, p, 20, 16, chroma);
    for (int br = 0; br < 4; ++br)
      for (int bc = 0; bc < 4; ++bc) {
        int x[4][4], y[4][4] = {};
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) x[i][j] = o[2 + (4 * br + i) * 20 + 4 * bc + j] - p[(4 * br + i) * 16 + 4 * bc + j];
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
              for (int l = 0; l < 4; ++l) y[i][j] += Cf[i][k] * x[k][l] * Cf[j][l];
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) {
            ASSERT_EQ(coef[kMbBlockOffset[br][bc] + 4 * i + j], y[i][j]);
            // The chroma blocks cover only the upper left 8x8 samples and are stored one after
            // another, so block (1, 0) starts at 16 * 2 = 32.
            if (br < 2 && bc < 2) {
              ASSERT_EQ(chroma[16 * (2 * br + bc) + 4 * i + j], y[i][j]);
            }
          }
      }
  }
  // Source and prediction are the same buffer here, so the residual is zero and no coefficient may
  // remain.
  uint8_t same[256];
  std::memset(same, 77, sizeof same);
  int16_t coef[256];
  t.mb.SubDct16x16Fct(same, same, 16, 16, coef);
  for (int16_t c : coef) EXPECT_EQ(c, 0);
}

// Dct4x42 and Idct4x42 work on a block inside a plane reached through row pointers. The forward
// result is checked against the matrix product, the inverse against IdctAdd_4x4 on a packed copy
// of the same coefficients.
TEST(Transforms, PlaneBlockTransformsMatchTheBlockKernels) {
  static const int Cf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  std::mt19937 rng(23);
  int16_t plane[16][16];
  uint8_t pred[16][16], out[16 * 16];
  for (int rep = 0; rep < 32; ++rep) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Covers -255..255, the range of a difference of two samples.
        plane[y][x] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
        pred[y][x] = static_cast<uint8_t>(rng());
      }
    int16_t* rows[16];
    const uint8_t* predRows[16];
    int rowOffsets[16];
    for (int y = 0; y < 16; ++y) rows[y] = plane[y], predRows[y] = pred[y], rowOffsets[y] = 16 * y;
    // The block position walks over all sixteen blocks of the macroblock, and 32 rounds visit each
    // twice.
    const int x = 4 * (rep % 4), y = 4 * ((rep / 4) % 4);
    // The expected values must be computed before the call below, which overwrites the residual
    // with its coefficients.
    int expect[4][4] = {};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
          for (int l = 0; l < 4; ++l) expect[i][j] += Cf[i][k] * plane[y + k][x + l] * Cf[j][l];
    Dct4x42(nullptr, rows, x, y);
    int16_t coef[16];
    for (int i = 0; i < 16; ++i) {
      coef[i] = plane[y + i / 4][x + i % 4];
      ASSERT_EQ(coef[i], expect[i / 4][i % 4]);
      coef[i] = static_cast<int16_t>(coef[i] / 8);  // keep the inverse within sample range
      // The reduced coefficient goes back into the plane so that both inverses start from the same
      // values.
      plane[y + i / 4][x + i % 4] = coef[i];
    }
    uint8_t viaBlock[16];
    IdctAdd_4x4(coef, &pred[y][x], viaBlock, 16, 4);
    Idct4x42(nullptr, rows, predRows, out, x, y, rowOffsets);
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) ASSERT_EQ(out[(y + k) * 16 + x + i], viaBlock[4 * k + i]);
  }
}

// The fused transform and level masks against the two portable kernels:
// thresholds of any size at every position (a position read for its
// transpose shows), residuals of every spread, blocks with and without
// levels side by side. The last reps take thresholds at the edges (0, the
// largest magnitudes 4080 and 9180, the 16-bit sign) against residuals of
// +-255 shaped as one basis function per block, which reach them.
TEST(Transforms, FusedLevelMasksEqualTransformThenMasks) {
  if (!CpuHasAvx2FromCpuid()) GTEST_SKIP() << "processor without AVX2";
  std::mt19937 rng(31);
  // Each edge is listed with its neighbour above, so a comparison that is off by one shows. A
  // residual of 255 in the DC shape sums to 16 * 255 = 4080; the second basis row has magnitudes
  // adding up to 6, which gives 36 * 255 = 9180 when used both ways.
  static const uint16_t kEdge[] = {0, 1, 2, 4080, 4081, 9180, 9181, 32767, 32768, 32769, 65535};
  static const int kBasis[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  for (int rep = 0; rep < 240; ++rep) {
    const bool edge = rep >= 200;
    uint16_t one[16], two[16];
    for (int k = 0; k < 16; ++k) {
      one[k] = static_cast<uint16_t>(edge ? kEdge[rng() % 11]
                                     : rep % 4 == 0 ? 1 + rng() % 64 : rep % 4 == 1 ? rng() % 65536 : 1 + rng() % 4000);
      // Never below one: a position beyond +-1 holds a level.
      two[k] = static_cast<uint16_t>(edge ? std::max(one[k], kEdge[rng() % 11])
                                          : std::min<uint32_t>(65535, one[k] + (rep % 3 == 0 ? 0 : rng() % 2000)));
    }
    const int spread = rep % 5 == 0 ? 255 : 1 + static_cast<int>(rng() % 40);
    uint8_t src[16 * 24], pred[16 * 20];
    for (uint8_t& v : pred) v = static_cast<uint8_t>(rng());
    int shape[16];
    for (int& b : shape) b = static_cast<int>(rng() % 16);
    // The source pitch is 24 and the prediction pitch 20; columns from 16 on are padding that the
    // transform must not read as samples.
    for (int i = 0; i < 16 * 24; ++i) {
      const int y = i / 24, x = i % 24, base = x < 16 ? pred[20 * y + x] : 128;
      if (edge && x < 16) {
        // The block's basis function (u, v) with all of its weight.
        const int b = shape[4 * (y / 4) + x / 4], w = kBasis[b & 3][x & 3] * kBasis[b >> 2][y & 3];
        // Prediction and source take opposite extremes, so the residual is +255 where the basis
        // function is positive and -255 where it is negative, and all terms of the matching
        // coefficient add up.
        pred[20 * y + x] = w > 0 ? 0 : 255;
        src[i] = w > 0 ? 255 : 0;
        continue;
      }
      // Quiet 8x8 quarters next to busy ones.
      const int s = ((x / 8 + y / 8 + rep) & 1) ? spread : 0;
      // A spread of 0 makes the source equal to the prediction, which leaves that quarter without
      // levels.
      src[i] = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % (2 * s + 1)) - s, 0, 255));
    }
    int16_t coef[256];
    uint16_t nzA[16], bigA[16], nzB[16], bigB[16];
    SubDct_16x16(src, pred, 24, 20, coef);
    const uint32_t a = LevelMasks4x4(coef, 16, one, two, nzA, bigA);
    // The fused kernel returns no coefficients, so only the combined mask and the two per-block
    // masks can be compared.
    const uint32_t b = SubDctLevelMasks16x16_avx2(src, pred, 24, 20, one, two, nzB, bigB);
    ASSERT_EQ(a, b) << "rep " << rep;
    ASSERT_EQ(0, std::memcmp(nzA, nzB, sizeof nzA)) << "rep " << rep;
    ASSERT_EQ(0, std::memcmp(bigA, bigB, sizeof bigA)) << "rep " << rep;
  }
}

TEST(Transforms, DcHadamardOf444PlacesEachBlock) {
  // With one nonzero input the output is that block's basis function alone, +4 or -4 at each
  // position. The row and column sign patterns differ, so exchanging the two would show.
  int16_t coef[256] = {}, dc[16];
  coef[224] = 8;  // block 14: block row 3, column 2
  DctDcChroma_444(coef, dc);
  static const int H[4] = {1, -1, 1, -1};  // rows of H evaluated at column 2 / row 3
  static const int Hc[4] = {1, -1, -1, 1};
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) EXPECT_EQ(dc[4 * u + v], (8 * H[u] * Hc[v]) >> 1) << u << v;
}

// ---- SIMD twins against portable ------------------------------------------------

TEST(Transforms, SimdTwinsEqualPortableOnAnyCoefficients) {
  Dispatched simd(GetCpuCapsFromCpuid()), ref(0);
  // The chroma inverse is chosen by chroma format, so 4:4:4 needs its own pair of tables.
  Dispatched simd444(GetCpuCapsFromCpuid(), CHROMA_444), ref444(0, CHROMA_444);
  std::mt19937 rng(29);
  std::vector<uint8_t> o(40 * 20), p(40 * 20);
  for (int rep = 0; rep < 200; ++rep) {
    const kt::Fill f = static_cast<kt::Fill>(rep % 5);
    kt::fill(o, f, rng);
    kt::fill(p, rep % 2 ? kt::Fill::Random : kt::Fill::Max, rng, 1);
    // Source and prediction offsets are drawn separately, so their alignments differ; offset 15
    // plus 16 samples still fits in a row of 40.
    const int oo = rng() % 16, po = rng() % 16;
    int16_t c1[256], c2[256];
    simd.mb.SubDct16x16Fct(o.data() + oo, p.data() + po, 40, 40, c1);
    ref.mb.SubDct16x16Fct(o.data() + oo, p.data() + po, 40, 40, c2);
    ASSERT_EQ(0, std::memcmp(c1, c2, sizeof c1));
    simd.mb.SubDctChromaFct(o.data() + oo, p.data() + po, 40, 40, c1);
    ref.mb.SubDctChromaFct(o.data() + oo, p.data() + po, 40, 40, c2);
    // Only the four 4:2:0 blocks are compared; the rest of both arrays still holds the luma
    // coefficients from above.
    ASSERT_EQ(0, std::memcmp(c1, c2, 64 * sizeof(int16_t)));
    int32_t w1[16], w2[16];
    simd.mb.Fdct4x4I32Fct(o.data() + oo, 40, p.data() + po, 40, w1);
    ref.mb.Fdct4x4I32Fct(o.data() + oo, 40, p.data() + po, 40, w2);
    ASSERT_EQ(0, std::memcmp(w1, w2, sizeof w1));

    int16_t coef[256 + 1];
    for (int i = 0; i < 257; ++i) {
      // The round picks the kind of coefficient: by rep % 4, any 16-bit value, only the two
      // extremes, or -2048..2047; the remaining rounds alternate between the two magnitudes at the
      // edge.
      int v = static_cast<int16_t>(rng());
      if (rep % 4 == 1) v = (rng() & 1) ? 32767 : -32768;
      if (rep % 4 == 2) v = static_cast<int>(rng() % 4096) - 2048;
      if (rep % 8 == 3) v = (rng() & 1) ? 2674 : -2674;  // the edge of 16-bit intermediates
      if (rep % 8 == 7) v = (rng() & 1) ? 2675 : -2675;
      coef[i] = static_cast<int16_t>(v);
    }
    const int16_t* c = coef + (rep & 1);  // unaligned coefficient arrays
    uint8_t d1[40 * 20], d2[40 * 20];
    // Runs two kernels on the same input and compares the whole destination, so a write outside
    // the block fails as well as a wrong sample.
    auto both = [&](IdctAddFn a, IdctAddFn b) {
      std::memset(d1, 9, sizeof d1);
      std::memset(d2, 9, sizeof d2);
      a(c, p.data() + po, d1 + oo, 40, 40);
      b(c, p.data() + po, d2 + oo, 40, 40);
      return std::memcmp(d1, d2, sizeof d1) == 0;
    };
    ASSERT_TRUE(both(simd.mb.IdctAdd16x16Fct, ref.mb.IdctAdd16x16Fct)) << rep;
    ASSERT_TRUE(both(simd.mb.IdctAddChromaFct, ref.mb.IdctAddChromaFct)) << rep;
    ASSERT_TRUE(both(simd444.mb.IdctAddChromaFct, ref444.mb.IdctAddChromaFct)) << rep;
    ASSERT_TRUE(both(simd.mb.IdctAdd4x4Fct, ref.mb.IdctAdd4x4Fct)) << rep;
    ASSERT_TRUE(both(simd.dec.IdctAdd4x4DecFct, ref.dec.IdctAdd4x4DecFct)) << rep;
    // 32-bit rows: beyond 16 bits too, as far as the transform stays in 32.
    int32_t wide[16 + 1];
    // Magnitudes up to 2^24 grow at most 12.25 times in the two passes, to about 206 million,
    // which stays well inside 32 bits.
    for (int i = 0; i < 17; ++i)
      wide[i] = rep % 3 == 0 ? coef[i] : static_cast<int32_t>(rng() % (1u << 25)) - (1 << 24);
    std::memset(d1, 9, sizeof d1);
    std::memset(d2, 9, sizeof d2);
    simd.mb.IdctAdd4x4I32Fct(wide + (rep & 1), p.data() + po, d1 + oo, 40, 40);
    ref.mb.IdctAdd4x4I32Fct(wide + (rep & 1), p.data() + po, d2 + oo, 40, 40);
    ASSERT_EQ(0, std::memcmp(d1, d2, sizeof d1)) << rep;
  }
  // 32-bit blocks holding a DC alone (the encoder's twin skips the
  // transform for them) up to and beyond where it does, and with one AC
  // level as well.
  const int dcs[] = {0, 1, -1, 31, 32, -32, -33, 95, -96, 4000, -4000, 16383, 16384, -16416,
                     (1 << 20) - 1, 1 << 20, (1 << 20) + 1, -(1 << 20), -(1 << 20) - 1, 1 << 24, -(1 << 24)};
  for (int dc : dcs)
    for (int ac = 0; ac < 16; ac += 5) {
      std::vector<uint8_t> p(40 * 8);
      // Samples of 0 and 255 among random ones make both ends of the clamping matter even for
      // small DC values.
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : rng());
      int32_t block[16] = {dc};
      if (ac) block[ac] = 64;
      uint8_t d1[40 * 4], d2[40 * 4];
      std::memset(d1, 9, sizeof d1);
      std::memset(d2, 9, sizeof d2);
      simd.mb.IdctAdd4x4I32Fct(block, p.data() + 3, d1 + 1, 40, 40);
      ref.mb.IdctAdd4x4I32Fct(block, p.data() + 3, d2 + 1, 40, 40);
      ASSERT_EQ(0, std::memcmp(d1, d2, sizeof d1)) << dc << " " << ac;
    }
}

TEST(Transforms, ReconstructionClampsAtBothEnds) {
  Dispatched t(GetCpuCaps());
  // A DC of 64 adds (64 + 32) >> 6 = 1 to every sample, and -64 adds -1. The cases next to 0 and
  // 255 show that the result clamps instead of wrapping.
  const struct { int dc; uint8_t pred; uint8_t expect; } cases[] = {
      {0, 37, 37}, {64, 37, 38}, {64, 255, 255}, {32767, 255, 255}, {-32768, 0, 0}, {-64, 0, 0}, {-64, 1, 0}};
  for (auto& c : cases) {
    int16_t coef[16] = {static_cast<int16_t>(c.dc)};  // DC only: same in row and column order
    uint8_t pred[16], out[16], outDec[16];
    std::memset(pred, c.pred, sizeof pred);
    t.mb.IdctAdd4x4Fct(coef, pred, out, 4, 4);
    t.dec.IdctAdd4x4DecFct(coef, pred, outDec, 4, 4);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(out[i], c.expect) << c.dc;
      EXPECT_EQ(outDec[i], c.expect) << c.dc;
    }
  }
}

}  // namespace

namespace {

// Constant blocks drive every pass to its largest growth (12.25x).
TEST(Transforms, SimdInverseAtTheSixteenBitEdgeEqualsPortable) {
  BlockSxdKernels sxd;
  MbKernels simd, ref;
  InitBlockSxdFct(GetCpuCapsFromCpuid(), &sxd);
  InitMbKernels(GetCpuCapsFromCpuid(), CHROMA_420, &sxd, &simd);
  // The table is refilled for the empty mask before the second InitMbKernels call, so the
  // reference set is not built from SIMD block functions.
  InitBlockSxdFct(0, &sxd);
  InitMbKernels(0, CHROMA_420, &sxd, &ref);
  // A constant block grows 3.5 times in each pass. 2674 * 12.25 is 32756.5 and still fits 16 bits,
  // 2675 * 12.25 is 32768.75 and does not, so these neighbours lie on either side of the point
  // where 16-bit arithmetic would overflow.
  for (int v : {2674, -2674, 2675, -2675, 2800, -2800, 32767, -32768}) {
    int16_t coef[256];
    for (auto& c : coef) c = static_cast<int16_t>(v);
    for (uint8_t p : {0, 128, 255}) {
      uint8_t pred[256], a[256], b[256];
      std::memset(pred, p, sizeof pred);
      simd.IdctAdd16x16Fct(coef, pred, a, 16, 16);
      ref.IdctAdd16x16Fct(coef, pred, b, 16, 16);
      EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << v << " " << int(p);
      simd.IdctAddChromaFct(coef, pred, a, 16, 16);
      ref.IdctAddChromaFct(coef, pred, b, 16, 16);
      // Eight rows at a pitch of 16. The right half of each row is left from the luma calls above,
      // which have just been compared.
      EXPECT_EQ(0, std::memcmp(a, b, 8 * 16)) << v << " " << int(p);
    }
  }
}

}  // namespace
