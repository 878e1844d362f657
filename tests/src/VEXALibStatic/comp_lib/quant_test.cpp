/*
 * Checks the 4x4 and chroma quantiser kernels in two ways: against hand-worked numbers, and by
 * comparing SIMD forms with the portable ones. BuildQuantRows4x4 turns sixteen weights and QP % 6
 * into forward multipliers and inverse scales; QP / 6 enters separately, through the shift and the
 * scaling. Kernels are reached through the table built by Dispatched or called directly, so a form
 * the dispatcher didn't pick is tested too. Random inputs come from fixed seeds, so a failure
 * repeats, and direct SIMD calls depend on the processor's reported features.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"

namespace {

// The block-difference table is filled first because InitMbKernels takes it as an argument.
// Capabilities of 0 select the portable kernels, which serve as the reference.
struct Dispatched {
  MbKernels mb;
  explicit Dispatched(uint32_t caps) {
    BlockSxdKernels sxd;
    InitBlockSxdFct(caps, &sxd);
    InitMbKernels(caps, CHROMA_420, &sxd, &mb);
  }
};

// Weight 16 is neutral: 16 * multiplier / 16 gives back the plain multiplier.
const uint8_t kFlat[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

TEST(Quant, RowsKeepSmallWeightsInThirtyTwoBitsAndRefuseZero) {
  int32_t quant[16];
  int16_t dequant[16];
  ASSERT_TRUE(BuildQuantRows4x4(kFlat, 0, quant, dequant));
  // Positions 0, 5 and 1 stand for the three position classes: both coordinates even, both odd,
  // and mixed.
  EXPECT_EQ(quant[0], 13107);
  EXPECT_EQ(quant[5], 5243);
  EXPECT_EQ(quant[1], 8066);
  // The inverse scale keeps the weight as a factor: 16 * 10 = 160.
  EXPECT_EQ(dequant[0], 160);
  ASSERT_TRUE(BuildQuantRows4x4(kFlat, 5, quant, dequant));
  EXPECT_EQ(quant[0], 7282);
  EXPECT_EQ(dequant[5], 16 * 29);

  uint8_t w[16];
  std::memset(w, 6, sizeof w);  // the smallest weight of the default intra matrix
  ASSERT_TRUE(BuildQuantRows4x4(w, 0, quant, dequant));
  EXPECT_EQ(quant[0], 16 * 13107 / 6);  // 34952: beyond 16 bits
  std::memset(w, 1, sizeof w);
  ASSERT_TRUE(BuildQuantRows4x4(w, 0, quant, dequant));
  // 209712 needs 18 bits, which is why the multipliers are 32-bit while the scales stay in 16.
  EXPECT_EQ(quant[0], 16 * 13107);

  // A zero weight would be a division by zero. The whole call must fail before anything is stored,
  // even though the weights ahead of position 7 are valid.
  w[7] = 0;
  int32_t q2[16] = {};
  int16_t d2[16] = {};
  EXPECT_FALSE(BuildQuantRows4x4(w, 0, q2, d2));
  EXPECT_EQ(q2[0], 0);  // untouched
  // The second argument is a remainder, so 6 is already out of range.
  EXPECT_FALSE(BuildQuantRows4x4(kFlat, 6, q2, d2));
}

TEST(Quant, DeadZoneThresholdAndScaling) {
  Dispatched t(GetCpuCaps());
  int32_t quant[16], offsets[16];
  int16_t dequant[16];
  ASSERT_TRUE(BuildQuantRows4x4(kFlat, 0, quant, dequant));
  for (auto& o : offsets) o = 10912;  // 682 << 4: intra, QP 0
  // Level 1 needs |x| * 13107 + 10912 >= 32768. For 2 the sum is 37126, so the level is 1; for 1
  // it is 24019, so 0. The sign is put back afterwards: shifting a negative product directly would
  // round -1 to level -1 instead of 0.
  const struct { int x, level; } cases[] = {{2, 1}, {1, 0}, {-2, -1}, {-1, 0}, {0, 0}, {3, 1}};
  for (auto& c : cases) {
    int16_t coef[16] = {static_cast<int16_t>(c.x)};
    t.mb.QuantBlock4x4QMFct(coef, quant, offsets, 15);
    EXPECT_EQ(coef[0], c.level) << c.x;
  }
  // Weighted scaling of level 1 at position 0 (scale 160): QP 0 gives 10, QP 24 gives 160.
  for (auto c : {std::make_pair(0, 10), std::make_pair(24, 160)}) {
    const int qp = c.first;
    ASSERT_TRUE(BuildQuantRows4x4(kFlat, qp % 6, quant, dequant));
    int16_t coef[256] = {}, dq[256];
    // No rounding here, so that the ceiling division below finds the smallest coefficient reaching
    // level 1.
    for (auto& o : offsets) o = 0;
    // A coefficient that quantises to exactly 1 at this QP.
    coef[0] = static_cast<int16_t>(((1 << (15 + qp / 6)) + quant[0] - 1) / quant[0]);
    t.mb.MbQuantDequantTrafo4x4QMFct(coef, dq, quant, dequant, offsets, 15 + qp / 6, qp / 6);
    EXPECT_EQ(coef[0], 1);
    // The scale is multiplied by 2^(QP / 6) and divided by 16: 160 / 16 = 10 at QP 0, and 160 * 16
    // / 16 = 160 at QP 24.
    EXPECT_EQ(dq[0], c.second);
  }
}

TEST(Quant, ZeroCoefficientStaysZeroWhateverTheOffset) {
  Dispatched t(GetCpuCaps());
  int32_t quant[16], offsets[16];
  int16_t dequant[16];
  ASSERT_TRUE(BuildQuantRows4x4(kFlat, 0, quant, dequant));
  // With shift 15 this offset alone is worth 2^20 / 2^15 = 32 levels, so a kernel that adds it
  // without regard to a zero coefficient would output 32.
  for (auto& o : offsets) o = 1 << 20;  // more than a whole step
  int16_t coef[16] = {}, levels[64] = {}, chroma[64] = {};
  t.mb.QuantBlock4x4QMFct(coef, quant, offsets, 15);
  for (int16_t c : coef) EXPECT_EQ(c, 0);
  t.mb.QuantDequantChroma420IntraFct(chroma, levels, quant, dequant, 15, 0, 1 << 20);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(levels[i], 0);
  EXPECT_FALSE(QuantDcChromaCheck(coef, quant, 1 << 20, 16, 4));
}

TEST(Quant, ChromaAcKeepsDcAndChromaDcListsRuns) {
  int32_t quant[16], offsets[16];
  int16_t dequant[16];
  ASSERT_TRUE(BuildQuantRows4x4(kFlat, 0, quant, dequant));
  for (auto& o : offsets) o = 10912;
  int16_t coef[64], levels[64];
  // The marker -7 shows which level slots are written. Inputs are positive, so no genuine level
  // can equal it.
  for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(100 + i), levels[i] = -7;
  QuantDequantChromaAC_420_QM(coef, levels, quant, dequant, offsets, 15, 0);
  for (int b = 0; b < 4; ++b) {
    // DC sits at the start of each block of 16 and is coded separately, so the AC kernel must
    // leave both the coefficient and its level slot alone.
    EXPECT_EQ(coef[16 * b], 100 + 16 * b);
    EXPECT_EQ(levels[16 * b], -7);
    EXPECT_NE(levels[16 * b + 1], -7);
  }

  int16_t dc[4] = {1, -1, 2, 0};
  int lv[19], runs[4];
  // Entry 0 starts the level list and entry 18 holds the number of levels. Both are preset to 99
  // to prove that they are reset when nothing survives.
  lv[0] = lv[18] = 99;
  EXPECT_EQ(QuantDequantIDCT_DcChroma_QM(dc, lv, runs, quant, dequant, offsets, 0, 16, 4), 0);
  EXPECT_EQ(lv[0], 0);
  EXPECT_EQ(lv[18], 0);
  for (int16_t v : dc) EXPECT_EQ(v, 0);

  // Each non-zero value follows one zero, so both runs are 1, the levels keep their signs, and a
  // zero ends the list after the second.
  int16_t dc2[4] = {0, 30000, 0, -30000};
  EXPECT_EQ(QuantDequantIDCT_DcChroma_QM(dc2, lv, runs, quant, dequant, offsets, 0, 16, 4), 1);
  EXPECT_EQ(lv[18], 2);
  EXPECT_GT(lv[0], 0);
  EXPECT_EQ(runs[0], 1);
  EXPECT_LT(lv[1], 0);
  EXPECT_EQ(runs[1], 1);
  EXPECT_EQ(lv[2], 0);
  // count beyond the four values of a component is bounded, 0 or less finds nothing
  int16_t dc3[4] = {30000, 30000, 30000, 30000};
  EXPECT_EQ(QuantDequantIDCT_DcChroma_QM(dc3, lv, runs, quant, dequant, offsets, 0, 16, 99), 1);
  EXPECT_EQ(lv[18], 4);
  EXPECT_FALSE(QuantDcChromaCheck(dc3, quant, 0, 16, 0));
  EXPECT_TRUE(QuantDcChromaCheck(dc3, quant, 0, 16, 1));
}

// Random or extreme coefficients, flat or weighted rows, every QP.
TEST(Quant, SimdTwinsEqualPortableAtEveryQp) {
  const uint32_t caps = GetCpuCapsFromCpuid();
  Dispatched simd(caps), ref(0);
  // The mask may cover more than one feature bit, so it is compared in full rather than tested for
  // non-zero.
  const bool ssse3 = (caps & kt::kMaskSsse3) == kt::kMaskSsse3;
  std::mt19937 rng(31);
  for (int qp = 0; qp <= 51; ++qp) {
    const int per = qp / 6, qbits = 15 + per;
    for (int rep = 0; rep < 24; ++rep) {
      uint8_t w[16];
      // Flat, any weights, or the smallest weights (the largest levels).
      for (auto& v : w)
        v = rep % 3 == 0 ? 16 : static_cast<uint8_t>(rep % 5 == 4 ? 1 + rng() % 4 : 1 + rng() % 255);
      int32_t quant[16], offsets[16];
      int16_t dequant[16];
      ASSERT_TRUE(BuildQuantRows4x4(w, qp % 6, quant, dequant));
      // 2048 << (per + 4) equals one step, 1 << (15 + per), so these offsets are about a third and
      // a sixth of a step.
      for (auto& o : offsets) o = static_cast<int32_t>((rep & 1 ? 682 : 342) << (per + 4));
      if (rep % 5 == 4)  // scales of any size, far beyond what weights produce
        for (auto& d : dequant) d = static_cast<int16_t>(rng());
      // Halving the 32-bit random number keeps it below 2^31, so it never turns negative.
      if (rep % 7 == 6)
        for (auto& o : offsets) o = static_cast<int32_t>(rng() >> 1);  // any non-negative offset
      // One element more than a macroblock's 256, which leaves room for a start at index 1.
      std::vector<int16_t> c(257);
      for (auto& v : c) {
        int x = static_cast<int16_t>(rng());
        if (rep % 4 == 1) x = (rng() & 1) ? 32767 : -32768;
        // Spans -9180 to 9180. The 4x4 forward transform has an absolute row sum of at most 6, so
        // a residual of 255 can reach 255 * 36 = 9180.
        if (rep % 4 == 2) x = static_cast<int>(rng() % 18361) - 9180;  // transform range
        if (rep % 4 == 3 && rng() % 3 == 0) x = 0;
        v = static_cast<int16_t>(x);
      }
      const int off = rep & 1;  // unaligned arrays
      SCOPED_TRACE(testing::Message() << "qp " << qp << " rep " << rep);

      // Runs both kernels on separate copies, since they write levels over their input. The output
      // starts at index off in a vector of 257 and is compared in full, so a write one element
      // outside the block shows up as well.
      auto run256 = [&](auto fnA, auto fnB, auto&&... args) {
        std::vector<int16_t> a(c.begin() + off, c.begin() + off + 256), b = a, da(257), db(257);
        fnA(a.data(), da.data() + off, args...);
        fnB(b.data(), db.data() + off, args...);
        EXPECT_EQ(a, b);
        EXPECT_EQ(da, db);
      };
      run256(simd.mb.QuantDequant16x16Fct, ref.mb.QuantDequant16x16Fct, quant, dequant, per, per);
      // Calls the named forms directly, because the table holds just one form per kernel and may
      // have picked another.
      if (ssse3)
        run256(MbQuantDequantTrafo4x4QM_sse_x64, MbQuantDequantTrafo4x4QM, quant, dequant, offsets, qbits, per);
      if (ssse3 && CpuHasAvx2FromCpuid())
        run256(MbQuantDequantTrafo4x4QM_avx2, MbQuantDequantTrafo4x4QM, quant, dequant, offsets, qbits, per);
      run256(simd.mb.QuantDequantChroma420IntraFct, ref.mb.QuantDequantChroma420IntraFct, quant, dequant, qbits,
             per, offsets[0]);
      run256(simd.mb.QuantDequantChroma420InterFct, ref.mb.QuantDequantChroma420InterFct, quant, dequant, per,
             per, 0);

      std::vector<int16_t> a(c.begin() + off, c.begin() + off + 16), b = a;
      simd.mb.Quant4x4Fct(a.data(), quant, per);
      ref.mb.Quant4x4Fct(b.data(), quant, per);
      EXPECT_EQ(a, b);
      if (ssse3) {
        // The kernels above replaced the coefficients with levels, so the input is loaded again.
        a.assign(c.begin() + off, c.begin() + off + 16);
        b = a;
        QuantBlock4x4_QM_sse_x64(a.data(), quant, offsets, qbits);
        QuantBlock4x4_QM(b.data(), quant, offsets, qbits);
        EXPECT_EQ(a, b);
      }
      // Residual blocks within the sample range for the transform-and-quantise kernel.
      int16_t r1[16], r2[16], l1[16], l2[16];
      for (int i = 0; i < 16; ++i) r1[i] = r2[i] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
      simd.mb.DctQuantDequant4x4IntraFct(r1, l1, quant, dequant, qbits, per, offsets[0]);
      ref.mb.DctQuantDequant4x4IntraFct(r2, l2, quant, dequant, qbits, per, offsets[0]);
      // The residual arrays are also compared, as the kernel works on them in place.
      EXPECT_EQ(0, std::memcmp(r1, r2, sizeof r1));
      EXPECT_EQ(0, std::memcmp(l1, l2, sizeof l1));
    }
  }
}

// The encoder's quantisers of 32-bit blocks and of chroma: twins against the
// portable forms on the transform's range and beyond, with and without
// offset rows, from position 0 or 1, and with a negative offset or
// multiplier (which the twins leave to the portable form).
TEST(Quant, ThirtyTwoBitQuantiserTwinsEqualPortable) {
  const uint32_t caps = GetCpuCapsFromCpuid();
  Dispatched simd(caps), ref(0);
  // Starts with the dispatched form; named forms are added when the processor can run them, so one
  // may be tested twice.
  std::vector<QuantDequant4x4I32Fn> twins = {simd.mb.QuantDequant4x4I32Fct};
  std::vector<QuantAcChroma420Fn> chromaTwins = {simd.mb.QuantAcChroma420Fct};
  if ((caps & kt::kMaskSsse3) == kt::kMaskSsse3 && (caps & CPU_SSE41)) {
    twins.push_back(QuantDequant4x4_i32_sse41);
    chromaTwins.push_back(QuantAcChroma420_sse41);
  }
  if (CpuHasAvx2FromCpuid()) {
    twins.push_back(QuantDequant4x4_i32_avx2);
    chromaTwins.push_back(QuantAcChroma420_avx2);
  }
  std::mt19937 rng(37);
  for (int qp = 0; qp <= 51; ++qp) {
    const int per = qp / 6, shift = 15 + per;
    for (int rep = 0; rep < 16; ++rep) {
      uint8_t wt[16];
      for (auto& v : wt) v = rep % 4 == 0 ? 16 : static_cast<uint8_t>(rep % 4 == 3 ? 1 + rng() % 3 : 1 + rng() % 255);
      int32_t mf[16], off[16], w[16];
      int16_t ls[16];
      ASSERT_TRUE(BuildQuantRows4x4(wt, qp % 6, mf, ls));
      for (auto& o : off) o = static_cast<int32_t>(rng() % (1u << shift));
      // Case 15 is odd, so the offset row is in use and the negative entry really reaches the
      // kernels.
      if (rep == 15) off[5] = -1;
      if (rep == 13) mf[12] = -mf[12];
      for (auto& x : w) {
        x = static_cast<int32_t>(rng() % 18361) - 9180;  // transform range
        // Up to 2^24 - 1 either way, far outside the transform range, so intermediate products
        // need more than 32 bits.
        if (rep % 5 == 1) x = static_cast<int32_t>(rng() % (1u << 24)) * ((rng() & 1) ? 1 : -1);
        if (rep % 5 == 2 && rng() % 2) x = 0;
      }
      // Odd cases use the offset row; even ones pass null and rely on the single offset, normally
      // a third of a step. That is why the negative single offset sits in case 14.
      const Quant4x4Rows rows{mf, ls, rep & 1 ? off : nullptr, rep == 14 ? -1 : (1 << shift) / 3, shift, per, 2063};
      SCOPED_TRACE(testing::Message() << "qp " << qp << " rep " << rep);
      for (int first = 0; first < 2; ++first) {
        int32_t la[16], da[16], lb[16], db[16];
        const int anyA = QuantDequant4x4_i32(w, rows, first, la, da);
        for (QuantDequant4x4I32Fn fn : twins) {
          // Filled with a pattern, so a position that a twin leaves unwritten doesn't match the
          // portable result by leftover data.
          std::memset(lb, 7, sizeof lb);
          std::memset(db, 7, sizeof db);
          EXPECT_EQ(anyA, fn(w, rows, first, lb, db));
          EXPECT_EQ(0, std::memcmp(la, lb, sizeof la));
          EXPECT_EQ(0, std::memcmp(da, db, sizeof da));
        }
        // Confirms that a table built with no capabilities really holds the portable form, on
        // which the comparisons with ref rest.
        EXPECT_EQ(ref.mb.QuantDequant4x4I32Fct, &QuantDequant4x4_i32);
      }
      // Chroma: four 16-bit blocks, any 16-bit value, DC positions level 0.
      int16_t c[64 + 1], ca[64], cb[64];
      // The unsigned subtraction wraps, but the low 16 bits still come out as -9180 to 9180 after
      // narrowing.
      for (auto& v : c) v = static_cast<int16_t>(rep % 5 == 1 ? rng() : rng() % 18361 - 9180);
      // Odd cases start one element in, so the 64 coefficients are read from an address off the
      // usual alignment; c has one spare element for this.
      QuantAcChroma420(c + (rep & 1), rows, ca);
      for (int b = 0; b < 4; ++b) EXPECT_EQ(0, ca[16 * b]);
      for (QuantAcChroma420Fn fn : chromaTwins) {
        std::memset(cb, 7, sizeof cb);
        fn(c + (rep & 1), rows, cb);
        EXPECT_EQ(0, std::memcmp(ca, cb, sizeof ca));
      }
    }
  }
}

// The single-pass 4x4 block against the portable kernels one by one: 8-bit
// samples of every pattern, flat and weighted rows at every QP, offset rows
// or one offset, level bounds, and rows the fast path must hand on (a
// negative offset or multiplier, multipliers of 2^16 and more).
TEST(Quant, SinglePassBlockEqualsTheKernelsOneByOne) {
  if (!CpuHasAvx2FromCpuid()) GTEST_SKIP() << "processor without AVX2";
  std::mt19937 rng(41);
  const kt::Fill fills[] = {kt::Fill::Random, kt::Fill::Zero, kt::Fill::Max, kt::Fill::Alternate, kt::Fill::Extreme};
  std::vector<uint8_t> src(4 * 24), pred(4 * 24);
  for (int qp = 0; qp <= 51; ++qp) {
    const int per = qp / 6, shift = 15 + per;
    for (int rep = 0; rep < 20; ++rep) {
      uint8_t wt[16];
      for (auto& v : wt) v = rep % 4 == 0 ? 16 : static_cast<uint8_t>(rep % 4 == 3 ? 1 + rng() % 3 : 1 + rng() % 255);
      int32_t mf[16], off[16];
      int16_t ls[16];
      ASSERT_TRUE(BuildQuantRows4x4(wt, qp % 6, mf, ls));
      // Offsets mostly stay below one step; every fifth case goes up to nearly 2^31, where adding
      // a product overflows 32 bits.
      for (auto& o : off) o = static_cast<int32_t>(rng() % (rep % 5 == 2 ? 0x7FFFFFFFu : 1u << shift));
      if (rep == 17) off[5] = -1;
      if (rep == 18) mf[12] = -mf[12];
      // 65536 is the first multiplier that no longer fits in 16 unsigned bits. It marks the exact
      // border at which the block has to go to the portable path.
      if (rep == 19) mf[3] = 65536;
      if (rep % 6 == 5)
        for (auto& v : ls) v = static_cast<int16_t>(rng());  // scales of any size
      // The random bounds of 0 to 63 are low enough that clipping happens often, including a bound
      // of 0, which permits no level at all.
      const int maxLevel = rep % 3 == 0 ? 2063 : rep % 3 == 1 ? 4095 : static_cast<int>(rng() % 64);
      const Quant4x4Rows rows{mf, ls, rep & 1 ? off : nullptr, rep == 16 ? -1 : (1 << shift) / 3, shift, per, maxLevel};
      kt::fill(src, fills[rep % 5], rng);
      // The prediction pattern changes every five cases while the source pattern changes each
      // time, so the 20 cases cover 20 different pairs.
      kt::fill(pred, fills[(rep / 5) % 5], rng, 1);
      // Starts of 0 to 7 keep the 4-sample block inside its 24-byte row and vary the alignment.
      const int sp = 24, so = static_cast<int>(rng() % 8), po = static_cast<int>(rng() % 8);
      SCOPED_TRACE(testing::Message() << "qp " << qp << " rep " << rep);
      int32_t la[16], lb[16];
      uint8_t da[4 * 24], db[4 * 24];
      std::memset(da, 3, sizeof da);
      std::memset(db, 3, sizeof db);
      // Output begins one byte into a buffer preset to 3, and the buffers are compared whole, so
      // stray writes around the 4x4 block are caught.
      const int anyA = CodeBlock4x4(src.data() + so, sp, pred.data() + po, sp, rows, la, da + 1, 24);
      const int anyB = CodeBlock4x4_avx2(src.data() + so, sp, pred.data() + po, sp, rows, lb, db + 1, 24);
      EXPECT_EQ(anyA, anyB);
      EXPECT_EQ(0, std::memcmp(la, lb, sizeof la));
      EXPECT_EQ(0, std::memcmp(da, db, sizeof da));
      // With the rows' halves kept: the first block makes them, the next
      // ones (another block each) take them.
      Quant4x4Halves kept;
      Quant4x4Rows keptRows = rows;
      keptRows.halves = &kept;
      for (int blk = 0; blk < 3; ++blk) {
        // Moves the source start by five samples modulo 8, for example 6, 3, 0, so the later
        // blocks take the kept halves with different samples.
        const int o = (so + 5 * blk) % 8;
        std::memset(da, 3, sizeof da);
        std::memset(db, 3, sizeof db);
        // The reference uses the rows without kept halves, so a fault in storing or reusing them
        // can't affect both sides.
        const int a = CodeBlock4x4(src.data() + o, sp, pred.data() + po, sp, rows, la, da + 1, 24);
        const int b = CodeBlock4x4_avx2(src.data() + o, sp, pred.data() + po, sp, keptRows, lb, db + 1, 24);
        EXPECT_EQ(a, b) << "kept halves, block " << blk;
        EXPECT_EQ(0, std::memcmp(la, lb, sizeof la)) << "kept halves, block " << blk;
        EXPECT_EQ(0, std::memcmp(da, db, sizeof da)) << "kept halves, block " << blk;
      }
    }
  }
}

}  // namespace
