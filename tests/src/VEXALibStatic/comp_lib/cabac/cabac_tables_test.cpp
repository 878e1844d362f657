#include <gtest/gtest.h>

#include <vector>

#include "src/VEXALibStatic/comp_lib/cabac_context.h"
#include "src/VEXALibStatic/comp_lib/cabac_tables.h"

using namespace vexa;

namespace {

TEST(CabacTables, InitValuesMatchTheStandard) {
  // column: 0 I slices, 1 + cabac_init_idc for P slices
  struct Entry {
    int ctx, column, m, n;
  } entries[] = {
      {0, 0, 20, -15},   {6, 0, -28, 127},  {10, 3, 7, 51},    {11, 1, 23, 33},
      {11, 2, 22, 25},   {11, 3, 29, 16},   {40, 1, -3, 69},   {59, 3, 1, 60},
      {60, 3, 0, 41},    {69, 0, 3, 62},    {73, 0, -17, 127}, {85, 1, -7, 92},
      {104, 3, -13, 98}, {105, 0, -7, 93},  {163, 3, 44, -18}, {166, 0, 24, 0},
      {179, 2, 0, 0},    {226, 3, -24, 127}, {227, 1, -6, 76}, {275, 0, -14, 97},
      {399, 0, 31, 21},  {401, 3, 17, 61},  {402, 3, -3, 78},  {417, 2, 17, -10},
      {435, 0, -9, 92},
  };
  for (const Entry &e : entries) {
    SCOPED_TRACE(testing::Message() << "ctxIdx " << e.ctx << " column " << e.column);
    EXPECT_EQ(kCabacInitMN[e.column][e.ctx][0], e.m);
    EXPECT_EQ(kCabacInitMN[e.column][e.ctx][1], e.n);
  }
  // mb_type of I slices and the element groups 60..69 are one table for all.
  for (int col = 1; col < 4; ++col) {
    for (int ctx : {0, 3, 10, 60, 64, 69}) {
      EXPECT_EQ(kCabacInitMN[col][ctx][0], kCabacInitMN[0][ctx][0]);
      EXPECT_EQ(kCabacInitMN[col][ctx][1], kCabacInitMN[0][ctx][1]);
    }
  }
}

TEST(CabacTables, StateTablesAreConsistent) {
  for (int s = 0; s < 63; ++s) {
    EXPECT_EQ(kTransIdxMPS[s], s < 62 ? s + 1 : 62);
    EXPECT_LE(kTransIdxLPS[s], s);
    for (int q = 0; q < 4; ++q) {
      // An LPS range shrinks as the state grows and grows with the range.
      if (s > 0) {
        EXPECT_LE(kRangeTabLPS[s][q], kRangeTabLPS[s - 1][q]);
      }
      if (q > 0) {
        EXPECT_GE(kRangeTabLPS[s][q], kRangeTabLPS[s][q - 1]);
      }
      int r = kRangeTabLPS[s][q];
      int k = kRenormShiftLPS[r >> 3];
      EXPECT_GE(r << k, 256);
      EXPECT_LT(r << (k - 1), 256);
      for (int mps = 0; mps < 2; ++mps) EXPECT_EQ(kRangeLpsDec[s * 2 + mps][q], uint32_t(r) << 16);
    }
  }
  EXPECT_EQ(kRangeTabLPS[0][0], 128);
  EXPECT_EQ(kRangeTabLPS[0][3], 240);
  EXPECT_EQ(kRangeTabLPS[62][0], 6);
  EXPECT_EQ(kRangeTabLPS[63][2], 2);
  EXPECT_EQ(kTransIdxLPS[0], 0);
  EXPECT_EQ(kTransIdxLPS[62], 38);
  EXPECT_EQ(kTransIdxMPS[63], 63);
}

TEST(CabacContext, InitialisationFormulaAndClipping) {
  struct Case {
    int m, n, qp, state, mps;
  } cases[] = {
      {20, -15, 0, 62, 0},    // pre -15 clipped to 1
      {20, -15, 51, 15, 0},   // (1020 >> 4) - 15 = 48
      {-28, 127, 0, 62, 1},   // 127 clipped to 126
      {-28, 127, 51, 26, 0},  // floor(-1428 / 16) = -90: pre 37
      {0, 63, 26, 0, 0},      // pre 63: last state of symbol 0
      {0, 64, 26, 0, 1},      // pre 64: first state of symbol 1
      {0, 41, -5, 22, 0},     // QP below 0 taken as 0
      {-9, 83, 60, 9, 0},     // QP above 51 taken as 51: floor(-459 / 16) = -29: pre 54
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "," << c.n << " qp " << c.qp);
    const int8_t mn[2] = {static_cast<int8_t>(c.m), static_cast<int8_t>(c.n)};
    BiContextType ctx{};
    biari_init_context(c.qp, &ctx, mn);
    EXPECT_EQ(ctx.state, c.state);
    EXPECT_EQ(ctx.MPS, c.mps);
  }
}

TEST(CabacContext, SliceInitialisation) {
  std::vector<BiContextType> p[3], intra_a(kCabacContexts), intra_b(kCabacContexts);
  for (int idc = 0; idc < 3; ++idc) {
    p[idc].resize(kCabacContexts);
    ASSERT_TRUE(cabac_init_contexts(p[idc].data(), false, idc, 30));
    EXPECT_EQ(p[idc][kCabacTerminateCtx].state, 63);
    EXPECT_EQ(p[idc][kCabacTerminateCtx].MPS, 0);
  }
  // The three cabac_init_idc columns give different P slice states.
  auto differs = [](const std::vector<BiContextType> &a, const std::vector<BiContextType> &b) {
    for (int i = 0; i < kCabacContexts; ++i)
      if (a[i].state != b[i].state || a[i].MPS != b[i].MPS) return true;
    return false;
  };
  EXPECT_TRUE(differs(p[0], p[1]));
  EXPECT_TRUE(differs(p[1], p[2]));
  EXPECT_TRUE(differs(p[0], p[2]));

  // I slices ignore cabac_init_idc.
  ASSERT_TRUE(cabac_init_contexts(intra_a.data(), true, 0, 30));
  ASSERT_TRUE(cabac_init_contexts(intra_b.data(), true, 7, 30));
  EXPECT_FALSE(differs(intra_a, intra_b));
  EXPECT_TRUE(differs(intra_a, p[0]));

  // A P slice with an idc outside 0..2 is refused and the store kept.
  std::vector<BiContextType> kept = p[0];
  EXPECT_FALSE(cabac_init_contexts(kept.data(), false, 3, 30));
  EXPECT_FALSE(cabac_init_contexts(kept.data(), false, -1, 30));
  EXPECT_FALSE(differs(kept, p[0]));
}

}  // namespace
