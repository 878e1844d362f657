// The encoder's 8x8 transform tools: quantising and dequantising keep the
// picture (the decoders' inverse transform brings the residual back), the
// CAVLC lists interleave the zig-zag scan into four 4x4 lists, and the cost
// rule keeps every block with a large level.
#include "src/VEXALibStatic/comp_lib/transform8x8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "src/VEXALibStatic/comp_lib/kernels.h"
#include "src/VEXALibStatic/comp_lib/recon.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"

using namespace vexa;

namespace {

struct Quantised {
  int32_t coef[64];
  int16_t levels[4][19], runs[4][19];
  int cost = -1;
  bool any = false;
};

Quantised Quantise(const int32_t residual[64], int qp) {
  Quantised q;
  std::memcpy(q.coef, residual, sizeof q.coef);
  DCT_8x8(q.coef);
  const int per = qp / 6, qshift = 16 + per;
  int32_t round[64];
  for (int32_t &r : round) r = (1 << qshift) / 3;
  q.any = QuantDequant_8x8_CAVLC(q.coef, FlatQuant8x8().quant[qp % 6], FlatQuant8x8().dequant[qp % 6], round, per,
                                 qshift, kCoeffCost8x8[0], q.levels, q.runs, &q.cost);
  return q;
}

TEST(Transform8x8, QuantisedBlocksComeBackThroughTheDecodersInverse) {
  uint32_t seed = 7;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
  // Largest sample error after the round trip, by QP: the step grows with QP.
  const struct {
    int qp, max_error;
  } cases[] = {{0, 1}, {5, 2}, {12, 4}, {24, 16}};
  for (const auto &k : cases) {
    for (int trial = 0; trial < 50; ++trial) {
      uint8_t src[64], pred[64], rec[64], rec_dec[64];
      int32_t residual[64];
      const int smooth = trial & 1;  // gradients and noise
      for (int i = 0; i < 64; ++i) {
        src[i] = static_cast<uint8_t>(smooth ? (i & 7) * 20 + (i >> 3) * 9 : rnd());
        pred[i] = static_cast<uint8_t>(smooth ? 100 : rnd());
        residual[i] = src[i] - pred[i];
      }
      const Quantised q = Quantise(residual, k.qp);
      IdctAdd_8x8_dec_intra(q.coef, pred, rec, 8);
      InvTransformAdd8x8(q.coef, pred, 8, rec_dec, 8);
      int worst = 0;
      for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(rec[i] - src[i]));
      EXPECT_LE(worst, k.max_error) << "qp " << k.qp << " trial " << trial;
      EXPECT_EQ(std::memcmp(rec, rec_dec, 64), 0) << "the kernel and the decoder's inverse differ";
    }
  }
}

// A single coefficient at scan position k lands in list k & 3 with the run
// counted within that list; its cost follows the run, a level of 2 is never
// cheap and nothing at all returns false.
TEST(Transform8x8, CavlcListsInterleaveTheScan) {
  const struct {
    int scan_pos, level, list, run, cost;
  } cases[] = {{0, 1, 0, 0, 3}, {1, -1, 1, 0, 3}, {6, 1, 2, 1, 3}, {63, 1, 3, 15, 1}, {5, 2, 1, 1, kCostLargeLevel}};
  for (const auto &k : cases) {
    int32_t coef[64] = {};
    const int per = 2, qshift = 18;
    int32_t quant[64], dequant[64], round[64];
    for (int i = 0; i < 64; ++i) {
      quant[i] = 1 << qshift;  // level = coefficient
      dequant[i] = 16;
      round[i] = 0;
    }
    coef[kZigzag8x8[k.scan_pos]] = k.level;
    int16_t levels[4][19], runs[4][19];
    int cost = -1;
    EXPECT_TRUE(QuantDequant_8x8_CAVLC(coef, quant, dequant, round, per, qshift, kCoeffCost8x8[0], levels, runs, &cost));
    for (int l = 0; l < 4; ++l) EXPECT_EQ(levels[l][18], l == k.list ? 1 : 0) << "scan position " << k.scan_pos;
    EXPECT_EQ(levels[k.list][0], k.level);
    EXPECT_EQ(levels[k.list][1], 0);
    EXPECT_EQ(runs[k.list][0], k.run);
    EXPECT_EQ(cost, k.cost);
    EXPECT_EQ(coef[kZigzag8x8[k.scan_pos]], (k.level * 16 * 4 + 32) >> 6);  // dequantised in place
  }
  int32_t zero[64] = {}, q[64], d[64], r[64];
  for (int i = 0; i < 64; ++i) q[i] = d[i] = r[i] = 1;
  int16_t levels[4][19], runs[4][19];
  int cost = -1;
  EXPECT_FALSE(QuantDequant_8x8_CAVLC(zero, q, d, r, 0, 16, kCoeffCost8x8[0], levels, runs, &cost));
  EXPECT_EQ(cost, 0);
}

// Levels beyond the CAVLC escape code are clamped (white from a grey
// prediction at QP 0 gives a DC level above 2063); CABAC keeps them.
TEST(Transform8x8, LevelsClampedToWhatCavlcCarries) {
  int32_t residual[64];
  for (int32_t &v : residual) v = 255;
  const Quantised q = Quantise(residual, 0);
  EXPECT_EQ(q.levels[0][0], 2063);
  int32_t coef[64];
  std::memcpy(coef, residual, sizeof coef);
  DCT_8x8(coef);
  int32_t round[64];
  for (int32_t &r : round) r = (1 << 16) / 3;
  int16_t levels[kList8x8Cabac], runs[kList8x8Cabac];
  int cost = 0;
  EXPECT_TRUE(QuantDequant_8x8_CABAC(coef, FlatQuant8x8().quant[0], FlatQuant8x8().dequant[0], round, 0, 16,
                                     kCoeffCost8x8[1], levels, runs, &cost));
  EXPECT_GT(levels[0], 2063);
  EXPECT_EQ(levels[kList8x8CabacCount], 1);
}

}  // namespace
