/*
 * Checks the pixel and residual kernels in two stages: which function each capability mask puts
 * into the dispatch tables, and whether the chosen functions compute the right values. Tables
 * built with mask 0 hold the portable kernels and act as the reference; tables built from the
 * processor's capabilities are run on the same buffers and compared bit for bit. Further tests pin
 * the portable definitions to values worked out by hand. The capability override is state shared
 * by all tests, so each test that sets it resets it before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "src/VEXALibStatic/comp_lib/intrapred_kernels.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"

namespace {

using kt::Fill;

// The three kernel tables for one mask and chroma format. InitMbKernels takes the block table as
// input, so InitBlockSxdFct has to run first.
struct Tables {
  BlockSxdKernels sxd;
  MbKernels mb;
  DecKernels dec;
  Tables(uint32_t caps, int chroma) {
    InitBlockSxdFct(caps, &sxd);
    InitMbKernels(caps, chroma, &sxd, &mb);
    InitDecKernels(caps, &dec);
  }
};

// ---- dispatch ----------------------------------------------------------------

TEST(KernelDispatch, MaskToSlotTable) {
  // One row of mask, chroma format and the functions expected in nine slots. Function addresses
  // are compared, not results, so a row can name a twin that this processor could not run.
  struct Case {
    uint32_t mask;
    int chroma;
    BlockSadFn sad16;
    BlockSatdFn satd8x8;
    Satd8x8Fn t8x8;
    MbQuantDequantQMFn mbQM;
    QuantBlock4x4QMFn qm4x4;
    BlockSsdFn chromaSsd;
    BlockCopyFn chromaCopy;
    IdctAddFn idctDec;
    IdctAddFn idctChroma;
  };
  // The SSE2 mask alone leaves both QM slots portable; they switch with SSSE3. In 4:4:4 the chroma
  // slots take the 16x16 kernels, since the chroma planes are as large as luma, and the 4x4 QM
  // quantiser slot is null.
  const Case cases[] = {
      {0, CHROMA_420, BlockSad_16x16, BlockSATD_8x8, SATD_t8x8, MbQuantDequantTrafo4x4QM, QuantBlock4x4_QM,
       BlockSsd_8x8, BlockCopy8x8, IdctAdd_4x4_dec, IdctAdd_8x8},
      {kt::kMaskSse2, CHROMA_420, BlockSad_16x16_sse_x64, BlockSATD_8x8_mmx_x64, SATD_t8x8_sse_x64,
       MbQuantDequantTrafo4x4QM, QuantBlock4x4_QM, BlockSsdFast_8x8_mmx_x64, BlockCopy8x8_x64,
       IdctAdd_4x4_dec_mmx_x64, IdctAdd_8x8_mmx_x64},
      {kt::kMaskSsse3, CHROMA_420, BlockSad_16x16_sse_x64, BlockSATD_8x8_mmx_x64, SATD_t8x8_ssse3_x64,
       MbQuantDequantTrafo4x4QM_sse_x64, QuantBlock4x4_QM_sse_x64, BlockSsdFast_8x8_mmx_x64, BlockCopy8x8_x64,
       IdctAdd_4x4_dec_mmx_x64, IdctAdd_8x8_mmx_x64},
      {kt::kMaskAll, CHROMA_420, BlockSad_16x16_sse_x64, BlockSATD_8x8_mmx_x64, SATD_t8x8_ssse3_x64,
       MbQuantDequantTrafo4x4QM_sse_x64, QuantBlock4x4_QM_sse_x64, BlockSsdFast_8x8_mmx_x64, BlockCopy8x8_x64,
       IdctAdd_4x4_dec_mmx_x64, IdctAdd_8x8_mmx_x64},
      {0, CHROMA_444, BlockSad_16x16, BlockSATD_8x8, SATD_t8x8, MbQuantDequantTrafo4x4QM, nullptr,
       BlockSsd_16x16, BlockCopy16x16, IdctAdd_4x4_dec, IdctAdd_16x16},
      {kt::kMaskSse2, CHROMA_444, BlockSad_16x16_sse_x64, BlockSATD_8x8_mmx_x64, SATD_t8x8_sse_x64,
       MbQuantDequantTrafo4x4QM, nullptr, BlockSsd_16x16_mmx_x64, BlockCopy16x16_x64, IdctAdd_4x4_dec_mmx_x64,
       IdctAdd_16x16_mmx_x64},
      {kt::kMaskSsse3, CHROMA_444, BlockSad_16x16_sse_x64, BlockSATD_8x8_mmx_x64, SATD_t8x8_ssse3_x64,
       MbQuantDequantTrafo4x4QM_sse_x64, nullptr, BlockSsd_16x16_mmx_x64, BlockCopy16x16_x64,
       IdctAdd_4x4_dec_mmx_x64, IdctAdd_16x16_mmx_x64},
      {kt::kMaskAll, CHROMA_444, BlockSad_16x16_sse_x64, BlockSATD_8x8_mmx_x64, SATD_t8x8_ssse3_x64,
       MbQuantDequantTrafo4x4QM_sse_x64, nullptr, BlockSsd_16x16_mmx_x64, BlockCopy16x16_x64,
       IdctAdd_4x4_dec_mmx_x64, IdctAdd_16x16_mmx_x64},
      // MMX without SSE2 (not an x86-64 processor, but a mask tests may force):
      // every twin here uses SSE2, so all stay portable.
      {CPU_MMX | CPU_SSE | CPU_SSSE3, CHROMA_420, BlockSad_16x16, BlockSATD_8x8, SATD_t8x8,
       MbQuantDequantTrafo4x4QM, QuantBlock4x4_QM, BlockSsd_8x8, BlockCopy8x8, IdctAdd_4x4_dec, IdctAdd_8x8},
  };
  // A forced mask keeps the AVX2 twins out, so the table holds on any processor.
  SetCpuCapsOverride(kt::kMaskAll);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " chroma " << c.chroma);
    Tables t(c.mask, c.chroma);
    EXPECT_EQ(t.sxd.BlockSadFct[BLOCK_16x16], c.sad16);
    EXPECT_EQ(t.sxd.BlockSatdFct[BLOCK_8x8], c.satd8x8);
    EXPECT_EQ(t.mb.Satd8x8Fct, c.t8x8);
    EXPECT_EQ(t.mb.MbQuantDequantTrafo4x4QMFct, c.mbQM);
    EXPECT_EQ(t.mb.QuantBlock4x4QMFct, c.qm4x4);
    EXPECT_EQ(t.mb.ChromaSsdFct, c.chromaSsd);
    EXPECT_EQ(t.mb.ChromaCopyFct, c.chromaCopy);
    EXPECT_EQ(t.dec.IdctAdd4x4DecFct, c.idctDec);
    EXPECT_EQ(t.mb.IdctAddChromaFct, c.idctChroma);
    // Common shape of every table.
    EXPECT_EQ(t.sxd.BlockSadFct[0], nullptr);
    // The mode-decision SATD slots mirror the block table, the unused slot 0 included.
    for (int i = 0; i < BLOCK_TYPES; ++i) EXPECT_EQ(t.mb.BlockSatdModeFct[i], t.sxd.BlockSatdFct[i]);
    // Block types count from 1, so slot 0 is left out here.
    for (int i = 1; i < BLOCK_TYPES; ++i) {
      EXPECT_NE(t.sxd.BlockSadFct[i], nullptr);
      EXPECT_NE(t.sxd.BlockSsdFct[i], nullptr);
      EXPECT_NE(t.sxd.BlockSatdFct[i], nullptr);
      EXPECT_NE(t.sxd.BlockSubFct[i], nullptr);
      EXPECT_NE(t.sxd.BlockSubIntFct[i], nullptr);
    }
    // These three slots are filled for 4:2:0 and null for 4:4:4, so code working in 4:4:4 must not
    // call through them.
    const bool is420 = c.chroma == CHROMA_420;
    EXPECT_EQ(t.mb.Quant4x4Fct != nullptr, is420);
    EXPECT_EQ(t.mb.QuantDequantChroma420IntraFct != nullptr, is420);
    EXPECT_EQ(t.mb.QuantDequantChroma420InterFct != nullptr, is420);
    EXPECT_EQ(t.mb.DctDcChromaFct, is420 ? DctDcChroma_420 : DctDcChroma_444);
    EXPECT_EQ(t.mb.Sad4x4Fct, sad_4x4);
    // A mask constant may hold several bits, so the whole of it is compared instead of testing for
    // nonzero. The last row has SSSE3 but not SSE2, which makes both flags false and expects
    // portable kernels throughout.
    const bool sse2 = (c.mask & kt::kMaskSse2) == kt::kMaskSse2;
    const bool sse41 = sse2 && (c.mask & kt::kMaskSsse3) == kt::kMaskSsse3 && (c.mask & CPU_SSE41);
    EXPECT_EQ(t.mb.Satd4x4x9Fct, sse2 ? satd_4x4x9_sse2 : satd_4x4x9);
    EXPECT_EQ(t.mb.SadSum8x8Fct, sse2 ? SadSum_8x8_sse2 : SadSum_8x8);
    EXPECT_EQ(t.mb.Fdct4x4I32Fct, sse2 ? Fdct4x4_i32_sse2 : Fdct4x4_i32);
    EXPECT_EQ(t.mb.QuantDequant4x4I32Fct, sse41 ? QuantDequant4x4_i32_sse41 : QuantDequant4x4_i32);
    EXPECT_EQ(t.mb.QuantAcChroma420Fct, sse41 ? QuantAcChroma420_sse41 : QuantAcChroma420);
  }
  ResetCpuCapsOverride();
}

// Covers three situations: the processor's own mask, a reduced mask passed without an override,
// and a forced full mask. AVX2 twins may appear in the first alone.
TEST(KernelDispatch, Avx2TwinsOnlyWithoutForcedMask) {
  // Clears any override first, so the two checks below see the processor and the environment and
  // nothing left by another test.
  ResetCpuCapsOverride();
  if (!CpuHasAvx2FromCpuid()) GTEST_SKIP() << "processor without AVX2";
  if (!CpuAvx2Allowed()) GTEST_SKIP() << "mask forced by the environment";
  Tables avx2(GetCpuCaps(), CHROMA_420);
  EXPECT_EQ(avx2.sxd.BlockSadFct[BLOCK_16x16], BlockSad_16x16_avx2);
  EXPECT_EQ(avx2.sxd.BlockSadFct[BLOCK_8x8], BlockSad_8x8_avx2);
  EXPECT_EQ(avx2.sxd.BlockSatdFct[BLOCK_16x16], BlockSATD_16x16_avx2);
  EXPECT_EQ(avx2.sxd.BlockSatdFct[BLOCK_8x16], BlockSATD_8x16_avx2);
  // The 8x4 shape keeps its 128-bit SATD even with AVX2 and has no fused average, so a null slot
  // here is a normal state that callers must test for.
  EXPECT_EQ(avx2.sxd.BlockSatdFct[BLOCK_8x4], BlockSATD_8x4_mmx_x64);
  EXPECT_EQ(avx2.sxd.BlockSatdAvgFct[BLOCK_8x8], BlockSatdAvg_8x8_avx2);
  EXPECT_EQ(avx2.sxd.BlockSatdAvgFct[BLOCK_8x4], nullptr);
  EXPECT_EQ(avx2.sxd.BlockSatdQuad16x16Fct, BlockSatdQuad_16x16_avx2);
  EXPECT_EQ(avx2.sxd.BlockSatdAvgQuad16x16Fct, BlockSatdAvgQuad_16x16_avx2);
  EXPECT_EQ(avx2.sxd.BlockSadGrid8x8Fct, BlockSadGrid_8x8_avx2);
  EXPECT_EQ(avx2.sxd.SatdQuadPre16x16Fct, SatdQuadPre_16x16_avx2);
  EXPECT_EQ(avx2.sxd.SatdAvgPre8x8Fct, SatdAvgPre_8x8_avx2);
  EXPECT_EQ(avx2.mb.BlockSatdModeFct[BLOCK_16x8], BlockSATD_16x8_avx2);
  EXPECT_EQ(avx2.mb.Satd4x4x9Fct, satd_4x4x9_avx2);
  EXPECT_EQ(avx2.mb.DistI16x16Fct, dist_I16x16_avx2);
  EXPECT_EQ(avx2.mb.SubDct16x16Fct, SubDct_16x16_avx2);
  EXPECT_EQ(avx2.mb.SubDctChromaFct, SubDct_8x8_avx2);
  EXPECT_EQ(avx2.mb.QuantAcChroma420Fct, QuantAcChroma420_avx2);
  EXPECT_EQ(avx2.mb.QuantDequant4x4I32Fct, QuantDequant4x4_i32_avx2);
  EXPECT_EQ(avx2.mb.CodeBlock4x4Fct, CodeBlock4x4_avx2);
  EXPECT_EQ(avx2.mb.IntraPred4x4AllFct, IntraPred_Luma_4x4_All_avx2);
  EXPECT_EQ(avx2.mb.IntraPred4x4EdgeFct, IntraPred_Luma_4x4_Edge_avx2);
  EXPECT_EQ(avx2.mb.LevelMasks4x4Fct, LevelMasks4x4_avx2);
  EXPECT_EQ(avx2.mb.SubDctLevelMasks16x16Fct, SubDctLevelMasks16x16_avx2);
  // Without SSSE3 in the mask the 128-bit twins stay.
  Tables sse2(kt::kMaskSse2, CHROMA_420);
  EXPECT_EQ(sse2.sxd.BlockSatdFct[BLOCK_16x16], BlockSATD_16x16_mmx_x64);
  EXPECT_EQ(sse2.sxd.BlockSatdQuad16x16Fct, nullptr);
  EXPECT_EQ(sse2.sxd.BlockSadGrid8x8Fct, nullptr);
  EXPECT_EQ(sse2.sxd.SatdPrepare16x16Fct, nullptr);
  EXPECT_EQ(sse2.mb.LevelMasks4x4Fct, nullptr);
  EXPECT_EQ(sse2.mb.SubDctLevelMasks16x16Fct, nullptr);
  EXPECT_EQ(sse2.mb.IntraPred4x4AllFct, nullptr);
  EXPECT_EQ(sse2.mb.IntraPred4x4EdgeFct, nullptr);
  // Forcing a mask turns AVX2 off even when the mask names every capability, so the table falls
  // back to the 128-bit twins and the slots that exist only for AVX2 become null.
  SetCpuCapsOverride(kt::kMaskAll);
  EXPECT_FALSE(CpuAvx2Allowed());
  Tables forced(GetCpuCaps(), CHROMA_420);
  EXPECT_EQ(forced.sxd.BlockSadFct[BLOCK_16x16], BlockSad_16x16_sse_x64);
  EXPECT_EQ(forced.mb.CodeBlock4x4Fct, nullptr);  // the 128-bit kernels one by one
  EXPECT_EQ(forced.mb.IntraPred4x4AllFct, nullptr);
  EXPECT_EQ(forced.mb.IntraPred4x4EdgeFct, nullptr);
  ResetCpuCapsOverride();
}

// Here the mask travels through the override and GetCpuCaps, where the slot table test hands it to
// the Init functions directly.
TEST(KernelDispatch, ForcedMaskReachesTheTables) {
  SetCpuCapsOverride(0);
  Tables none(GetCpuCaps(), CHROMA_420);
  EXPECT_EQ(none.sxd.BlockSsdFct[BLOCK_16x16], BlockSsd_16x16);
  // Reset before the skip below, because GTEST_SKIP returns from the test and would leave the
  // override in force.
  ResetCpuCapsOverride();
  // Without SSSE3 the processor would get the SSE2 choices anyway, and the checks below would not
  // show that the override had any effect.
  if (!(GetCpuCapsFromCpuid() & CPU_SSSE3)) GTEST_SKIP() << "processor without SSSE3";
  SetCpuCapsOverride(kt::kMaskSse2);
  Tables sse2(GetCpuCaps(), CHROMA_420);
  EXPECT_EQ(sse2.mb.Satd8x8Fct, SATD_t8x8_sse_x64);
  EXPECT_EQ(sse2.mb.QuantBlock4x4QMFct, QuantBlock4x4_QM);
  ResetCpuCapsOverride();
}

// ---- SIMD twins against the portable kernels ---------------------------------

// Buffers with room for 16x16 blocks at any of 16 unaligned offsets.
struct Planes {
  static constexpr int kStride = 48;
  // 880 bytes. The furthest read comes from the fourth block of the four-way SAD: offset 15, plus
  // 2 * 48 + 3, plus 15 * 48 + 15 for the last sample of a 16x16 block, gives index 849. Reaching
  // one row further would need a larger buffer.
  std::vector<uint8_t> a = std::vector<uint8_t>(kStride * 17 + 64);
  std::vector<uint8_t> b = std::vector<uint8_t>(kStride * 17 + 64);
};

const Fill kFills[] = {Fill::Random, Fill::Zero, Fill::Max, Fill::Alternate, Fill::Extreme};

// Runs all 25 pairs of fill patterns, with eight rounds where either fill is random. Each round
// compares the best tables of this processor and the 128-bit ones with the portable tables.
TEST(PixelKernels, SimdTwinsEqualPortableOnEveryPatternSizeAndOffset) {
  // Read from the processor itself, so neither an override nor the environment narrows what gets
  // compared.
  const uint32_t caps = GetCpuCapsFromCpuid();
  Tables simd(caps, CHROMA_420), simd444(caps, CHROMA_444), ref(0, CHROMA_420), ref444(0, CHROMA_444);
  // The same mask forced: the 128-bit twins where the processor has AVX2 ones.
  SetCpuCapsOverride(caps);
  Tables simd128(caps, CHROMA_420);
  ResetCpuCapsOverride();
  // A fixed seed, with values taken by modulo instead of through a distribution, gives the same
  // inputs with every standard library, so a failure can be repeated.
  std::mt19937 rng(7);
  Planes p;
  for (Fill fa : kFills)
    for (Fill fb : kFills)
      for (int rep = 0; rep < (fa == Fill::Random || fb == Fill::Random ? 8 : 1); ++rep) {
        kt::fill(p.a, fa, rng);
        kt::fill(p.b, fb, rng, 1);
        const int oa = rng() % 16, ob = rng() % 16;
        // The source stride is 48 or 32 while the reference stride stays 48, so a twin that mixes
        // up the two strides fails in about half of the rounds.
        const int sa = Planes::kStride - (rng() % 2) * 16, sb = Planes::kStride;
        const uint8_t* s = p.a.data() + oa;
        const uint8_t* r = p.b.data() + ob;
        SCOPED_TRACE(testing::Message() << "fills " << int(fa) << "/" << int(fb) << " offsets " << oa << "/" << ob);
        for (int t = 1; t < BLOCK_TYPES; ++t) {
          SCOPED_TRACE(testing::Message() << "block type " << t);
          EXPECT_EQ(simd.sxd.BlockSadFct[t](s, sa, r, sb), ref.sxd.BlockSadFct[t](s, sa, r, sb));
          EXPECT_EQ(simd.sxd.BlockSsdFct[t](s, sa, r, sb), ref.sxd.BlockSsdFct[t](s, sa, r, sb));
          EXPECT_EQ(simd.sxd.BlockSatdFct[t](s, sa, r, sb), ref.sxd.BlockSatdFct[t](s, sa, r, sb));
          EXPECT_EQ(simd128.sxd.BlockSadFct[t](s, sa, r, sb), ref.sxd.BlockSadFct[t](s, sa, r, sb));
          EXPECT_EQ(simd128.sxd.BlockSatdFct[t](s, sa, r, sb), ref.sxd.BlockSatdFct[t](s, sa, r, sb));
          // Four blocks of one call, at unrelated offsets, against the single SAD.
          const uint8_t* const four[4] = {r, r + 1, r + sb, r + 2 * sb + 3};
          // The portable four-way kernel is checked as well, since it too has to agree with four
          // single SADs.
          for (const Tables* k : {&simd, &simd128, &ref}) {
            // Starts at the largest value so that a slot the kernel leaves unwritten is noticed.
            uint32_t sads[4] = {~0u, ~0u, ~0u, ~0u};
            k->sxd.BlockSadX4Fct[t](s, sa, four, sb, sads);
            for (int j = 0; j < 4; ++j) EXPECT_EQ(sads[j], ref.sxd.BlockSadFct[t](s, sa, four[j], sb)) << j;
          }
          // Against the average of two references: the portable kernel
          // equals the SATD of the formed average, the fused twins equal it.
          static const int kDims[BLOCK_TYPES][2] = {{0, 0}, {16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
          const int w = kDims[t][0], h = kDims[t][1];
          // The second reference is taken from the other plane but read with stride sb, because
          // the averaging kernels take one stride for both references.
          const uint8_t* r2nd = p.a.data() + (oa + ob) % 16 + Planes::kStride;
          // Packed with a stride of 16 whatever the block width. The average rounds up: samples 1
          // and 2 give (1 + 2 + 1) >> 1 = 2.
          uint8_t avg[16 * 16];
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) avg[16 * y + x] = uint8_t((r[y * sb + x] + r2nd[y * sb + x] + 1) >> 1);
          const int fused = BlockSatdAvg_WxH(s, sa, r, r2nd, sb, w, h);
          EXPECT_EQ(fused, BlockSATD_WxH(s, sa, avg, 16, w, h));
          // The portable table leaves this slot null, and a caller then has to use
          // BlockSatdAvg_WxH or form the average itself.
          EXPECT_EQ(ref.sxd.BlockSatdAvgFct[t], nullptr);
          if (simd.sxd.BlockSatdAvgFct[t]) {
            EXPECT_EQ(simd.sxd.BlockSatdAvgFct[t](s, sa, r, r2nd, sb), fused);
          }
          if (t == BLOCK_16x16) {
            // By quarter: each the 8x8 SATD of its samples, the four the
            // 16x16 one.
            int plain[4], avg4[4];
            BlockSatdQuad_16x16(s, sa, r, sb, plain);
            BlockSatdAvgQuad_16x16(s, sa, r, r2nd, sb, avg4);
            EXPECT_EQ(plain[0] + plain[1] + plain[2] + plain[3], BlockSATD_WxH(s, sa, r, sb, 16, 16));
            EXPECT_EQ(avg4[0] + avg4[1] + avg4[2] + avg4[3], fused);
            // Pins the order of the quarters: index 3 is the one at the bottom right, 8 rows down
            // and 8 columns across.
            EXPECT_EQ(plain[3], BlockSATD_WxH(s + 8 * sa + 8, sa, r + 8 * sb + 8, sb, 8, 8));
            // The same from the source prepared once.
            EXPECT_EQ(ref.sxd.SatdQuadPre16x16Fct, nullptr);
            // The prepare slot stands for its whole group: where it is set, the two kernels that
            // read the prepared source are called without a check of their own. The source must be
            // prepared before either of them runs.
            if (simd.sxd.SatdPrepare16x16Fct) {
              SatdSource prepared;
              simd.sxd.SatdPrepare16x16Fct(s, sa, &prepared);
              // A SATD cannot be negative, so -1 marks a quarter that was not written.
              int q[4] = {-1, -1, -1, -1}, qa[4] = {-1, -1, -1, -1};
              simd.sxd.SatdQuadPre16x16Fct(&prepared, r, sb, q);
              simd.sxd.SatdAvgQuadPre16x16Fct(&prepared, r, r2nd, sb, qa);
              for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(q[j], plain[j]) << j;
                EXPECT_EQ(qa[j], avg4[j]) << j;
              }
            }
            if (simd.sxd.BlockSatdQuad16x16Fct) {
              int q[4] = {-1, -1, -1, -1}, qa[4] = {-1, -1, -1, -1};
              simd.sxd.BlockSatdQuad16x16Fct(s, sa, r, sb, q);
              simd.sxd.BlockSatdAvgQuad16x16Fct(s, sa, r, r2nd, sb, qa);
              for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(q[j], plain[j]) << j;
                EXPECT_EQ(qa[j], avg4[j]) << j;
              }
            }
          }
          if (t == BLOCK_8x8) {
            // The SATDs of the source prepared once.
            EXPECT_EQ(ref.sxd.SatdPre8x8Fct, nullptr);
            // The same contract for 8x8: one prepared source serves both the plain SATD and the
            // one against the average.
            if (simd.sxd.SatdPrepare8x8Fct) {
              SatdSource prepared;
              simd.sxd.SatdPrepare8x8Fct(s, sa, &prepared);
              EXPECT_EQ(simd.sxd.SatdPre8x8Fct(&prepared, r, sb), ref.sxd.BlockSatdFct[t](s, sa, r, sb));
              EXPECT_EQ(simd.sxd.SatdAvgPre8x8Fct(&prepared, r, r2nd, sb), fused);
            }
            // The 5x5 grid around a block two rows and columns inside the
            // buffer, against the single SADs.
            const uint8_t* centre = r + 2 * sb + 2;
            // Five rows of eight slots, five of them used in each row. The offset dy = 1, dx = -1
            // lands at 8 * 3 + 1 = 25.
            uint32_t want[40], got[40];
            BlockSadGrid_8x8(s, sa, centre, sb, want);
            for (int dy = -2; dy <= 2; ++dy)
              for (int dx = -2; dx <= 2; ++dx)
                EXPECT_EQ(want[8 * (dy + 2) + dx + 2], ref.sxd.BlockSadFct[t](s, sa, centre + dy * sb + dx, sb));
            EXPECT_EQ(ref.sxd.BlockSadGrid8x8Fct, nullptr);
            if (simd.sxd.BlockSadGrid8x8Fct) {
              simd.sxd.BlockSadGrid8x8Fct(s, sa, centre, sb, got);
              for (int k = 0; k < 40; ++k) {
                // Slots 5 to 7 of a row belong to no grid position, and both arrays start
                // uninitialised, so comparing them would mean nothing.
                if (k % 8 >= 5) continue;
                EXPECT_EQ(got[k], want[k]) << k;
              }
            }
          }
          // The output starts one element in, with stride 19, so it is unaligned; a 16x16 block
          // ends at index 1 + 15 * 19 + 15 = 301 of 320.
          int16_t r1[16 * 20], r2[16 * 20];
          std::memset(r1, 0x55, sizeof r1);
          std::memset(r2, 0x55, sizeof r2);
          simd.sxd.BlockSubFct[t](s, sa, r, sb, r1 + 1, 19);
          ref.sxd.BlockSubFct[t](s, sa, r, sb, r2 + 1, 19);
          // Compares the whole arrays, so a write outside the block destroys the 0x55 pattern and
          // is caught as well.
          EXPECT_EQ(0, std::memcmp(r1, r2, sizeof r1));
        }
        EXPECT_EQ(simd.mb.Satd8x8Fct(s, sa, r, sb), ref.mb.Satd8x8Fct(s, sa, r, sb));
        // Called by name because on a processor with SSSE3 the table holds the other twin and this
        // one would go untested.
        EXPECT_EQ(SATD_t8x8_sse_x64(s, sa, r, sb), SATD_t8x8(s, sa, r, sb));
        EXPECT_EQ(simd.mb.ChromaSsdFct(s, sa, r, sb), ref.mb.ChromaSsdFct(s, sa, r, sb));
        EXPECT_EQ(simd444.mb.ChromaSsdFct(s, sa, r, sb), ref444.mb.ChromaSsdFct(s, sa, r, sb));
        // The four 4x4 blocks' SADs (the 4x4 SAD kernel's) and signed sums,
        // both ways round.
        for (int way = 0; way < 2; ++way) {
          // Swapping the operands leaves the SADs as they are and flips the sign of each sum,
          // which exposes a subtraction done the wrong way round.
          const uint8_t *x = way ? r : s, *y = way ? s : r;
          const int xs = way ? sb : sa, ys = way ? sa : sb;
          int32_t sad[4], sum[4], want_sum[4] = {0, 0, 0, 0};
          for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 16; ++i) {
              // Row and column of sample i in 4x4 block b, with the blocks in raster order. For b
              // = 3 and i = 6 this gives row 4 + 1 = 5 and column 4 + 2 = 6.
              const int o = (4 * (b >> 1) + i / 4), q = 4 * (b & 1) + i % 4;
              want_sum[b] += x[o * xs + q] - y[o * ys + q];
            }
          for (SadSum8x8Fn fn : {simd.mb.SadSum8x8Fct, ref.mb.SadSum8x8Fct}) {
            std::fill(sad, sad + 4, -1);
            std::fill(sum, sum + 4, -1);
            fn(x, xs, y, ys, sad, sum);
            for (int b = 0; b < 4; ++b) {
              // Here o and q are sample offsets of block b in x and y, computed separately because
              // the strides differ.
              const int o = 4 * (b >> 1) * xs + 4 * (b & 1), q = 4 * (b >> 1) * ys + 4 * (b & 1);
              EXPECT_EQ(uint32_t(sad[b]), ref.sxd.BlockSadFct[BLOCK_4x4](x + o, xs, y + q, ys)) << way << " " << b;
              EXPECT_EQ(sum[b], want_sum[b]) << way << " " << b;
            }
          }
        }

        // The prediction is passed as sixteen row pointers, so the kernel must not assume a stride
        // between rows.
        const uint8_t* rows[16];
        for (int y = 0; y < 16; ++y) rows[y] = r + y * sb;
        // The limits run from one that stops nearly any block to one that is out of reach, so both
        // the early exit and the full sum have to match the portable kernel.
        for (int best : {0, 480, 20000, 300000, 1 << 30}) {
          const int want = ref.mb.DistI16x16Fct(s, sa, rows, best);
          EXPECT_EQ(simd.mb.DistI16x16Fct(s, sa, rows, best), want) << best;
          EXPECT_EQ(simd128.mb.DistI16x16Fct(s, sa, rows, best), want) << best;
        }

        int16_t res1[256], res2[256];
        // This kernel takes a single stride for both blocks, hence sa for the reference too.
        EXPECT_EQ(simd.mb.SsdAndResiduals16x16Fct(s, r, sa, res1), ref.mb.SsdAndResiduals16x16Fct(s, r, sa, res2));
        EXPECT_EQ(0, std::memcmp(res1, res2, sizeof res1));

        // 320 bytes hold the largest copy: offset 15 plus 15 * 19 + 15 ends at index 315. The
        // bytes around the block keep the value 1, and the comparison of the full array catches
        // any overrun.
        uint8_t d1[16 * 20], d2[16 * 20];
        for (auto pair : {std::make_pair(simd.mb.CopyArray16x16Fct, ref.mb.CopyArray16x16Fct)}) {
          std::memset(d1, 1, sizeof d1);
          std::memset(d2, 1, sizeof d2);
          pair.first(d1 + oa, s, 19);
          pair.second(d2 + oa, s, 19);
          EXPECT_EQ(0, std::memcmp(d1, d2, sizeof d1));
        }
        for (auto pair : {std::make_pair(simd.mb.BlockCopy16x16Fct, ref.mb.BlockCopy16x16Fct),
                          std::make_pair(simd.mb.BlockCopy8x8Fct, ref.mb.BlockCopy8x8Fct)}) {
          std::memset(d1, 1, sizeof d1);
          std::memset(d2, 1, sizeof d2);
          pair.first(d1 + ob, s, 19, sa);
          pair.second(d2 + ob, s, 19, sa);
          EXPECT_EQ(0, std::memcmp(d1, d2, sizeof d1));
        }
      }
}

TEST(PixelKernels, ResidualKernelsEqualPortableOnAnyValues) {
  const uint32_t caps = GetCpuCapsFromCpuid();
  Tables simd(caps, CHROMA_420), ref(0, CHROMA_420);
  // Guards the direct call to the AVX2 kernel below, which would be an illegal instruction on a
  // processor without it.
  const bool avx2 = CpuHasAvx2FromCpuid() && (caps & kt::kMaskSsse3) == kt::kMaskSsse3;
  std::mt19937 rng(11);
  for (int rep = 0; rep < 400; ++rep) {
    // Nine blocks as the Intra 4x4 choice hands them over; res is the first.
    int16_t modes[9 * 16 + 1];
    // Odd rounds start one element later, which is what the extra element of modes is for.
    int16_t* res = modes + (rep & 1);  // unaligned as well
    // In-range residuals, full 16-bit, extremes, +-255, and magnitudes at
    // the bound of the 16-bit sums (2047) and past it.
    const int mode = rep % 5;
    for (int i = 0; i < 9 * 16; ++i) {
      // Mode 1 keeps this full 16-bit value; the other modes replace it.
      int v = static_cast<int16_t>(rng());
      if (mode == 0) v = static_cast<int>(rng() % 511) - 255;
      if (mode == 2) v = (rng() & 1) ? 32767 : -32768;
      if (mode == 3) v = (rng() & 1) ? 255 : -255;
      // Sixteen values of 2047 add up to 32752 and still fit 16 bits, while sixteen of 2048 give
      // 32768 and do not. Rounds ending in 4 use exactly 2047; those ending in 9 mix 2047 and
      // 2048.
      if (mode == 4) v = ((rng() & 1) ? 1 : -1) * (rep % 10 == 4 ? 2047 : 2047 + static_cast<int>(rng() % 2));
      res[i] = static_cast<int16_t>(v);
    }
    EXPECT_EQ(simd.mb.Satd4x4Fct(res), ref.mb.Satd4x4Fct(res));
    int want[9], got[9];
    // The reference is the single-block kernel run on each of the nine blocks, which lie 16 values
    // apart.
    for (int m = 0; m < 9; ++m) want[m] = satd_4x4(res + 16 * m);
    // The SSE2 kernel is named directly because the table may hold the AVX2 one.
    std::vector<Satd4x4x9Fn> nine = {simd.mb.Satd4x4x9Fct, ref.mb.Satd4x4x9Fct, satd_4x4x9_sse2};
    if (avx2) nine.push_back(satd_4x4x9_avx2);
    for (Satd4x4x9Fn fn : nine) {
      fn(res, got);
      EXPECT_EQ(0, std::memcmp(want, got, sizeof want)) << rep;
    }
    EXPECT_EQ(simd.mb.SsdIntra4x4Fct(res), ref.mb.SsdIntra4x4Fct(res));
    uint8_t src[4 * 24], d1[64], d2[64];
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    // The last two arguments are the source stride and three times that stride, 24 and 72. The
    // prediction is written with a fixed stride of 16.
    simd.mb.CalcPrediction4x4Fct(src + 1, d1, res, 24, 72);
    ref.mb.CalcPrediction4x4Fct(src + 1, d2, res, 24, 72);
    // Four bytes of each row are compared; the rest of d1 and d2 is uninitialised.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(d1 + 16 * y, d2 + 16 * y, 4));
  }
}

// ---- values of the portable definitions (through the dispatched tables) -------

TEST(PixelKernels, FullScaleAndIdenticalBlocks) {
  Tables t(GetCpuCaps(), CHROMA_420);
  std::vector<uint8_t> white(16 * 16, 255), black(16 * 16, 0);
  // For 16x16 the SAD is 256 * 255 = 65280 and the SSD 256 * 65025 = 16646400. A flat 4x4
  // difference leaves one coefficient, 16 * 255 = 4080, halved to 2040; sixteen such blocks make
  // 32640.
  const struct { int type; uint32_t sad, ssd; int satd; } cases[] = {
      {BLOCK_16x16, 65280, 16646400, 32640}, {BLOCK_16x8, 32640, 8323200, 16320},
      {BLOCK_8x8, 16320, 4161600, 8160},     {BLOCK_4x4, 4080, 1040400, 2040},
  };
  for (auto& c : cases) {
    EXPECT_EQ(t.sxd.BlockSadFct[c.type](white.data(), 16, black.data(), 16), c.sad) << c.type;
    EXPECT_EQ(t.sxd.BlockSsdFct[c.type](white.data(), 16, black.data(), 16), c.ssd) << c.type;
    EXPECT_EQ(t.sxd.BlockSatdFct[c.type](white.data(), 16, black.data(), 16), c.satd) << c.type;
    EXPECT_EQ(t.sxd.BlockSadFct[c.type](white.data(), 16, white.data(), 16), 0u);
    EXPECT_EQ(t.sxd.BlockSatdFct[c.type](black.data(), 16, black.data(), 16), 0);
  }
  // The 8x8 transform sum is not halved: its one coefficient is 64 * 255 = 16320, twice the 8160
  // of the 8x8 block SATD above.
  EXPECT_EQ(t.mb.Satd8x8Fct(white.data(), 16, black.data(), 16), 64 * 255);
}

TEST(PixelKernels, HadamardPatternPutsAllEnergyInOneCoefficient) {
  Tables t(GetCpuCaps(), CHROMA_420);
  // The rows are orthogonal sign patterns. The product of row u down and row v across is the
  // pattern that a single coefficient responds to, so the sixteen pairs visit each coefficient
  // once.
  static const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) {
      uint8_t src[16], ref[16];
      int16_t res[16];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          bool plus = kH[u][y] * kH[v][x] > 0;
          src[4 * y + x] = plus ? 255 : 0;
          ref[4 * y + x] = plus ? 0 : 255;
          res[4 * y + x] = static_cast<int16_t>(plus ? 255 : -255);
        }
      // The difference is 255 times the pattern, so one coefficient is 16 * 255 = 4080 in size and
      // the others are 0. The block SATD halves that to 2040, while the kernel working on
      // residuals returns it whole.
      EXPECT_EQ(t.sxd.BlockSatdFct[BLOCK_4x4](src, 4, ref, 4), 2040);
      EXPECT_EQ(t.mb.Satd4x4Fct(res), 4080);
    }
}

TEST(PixelKernels, HadamardHalvesTowardsMinusInfinity) {
  // Halving is an arithmetic shift: 3 becomes 1 and -3 becomes -2. Division would give -1 for -3,
  // so the negative rows tell the two apart.
  const struct { int dc; int16_t expect; } cases[] = {{3, 1}, {-3, -2}, {1, 0}, {-1, -1}};
  for (auto& c : cases) {
    int16_t in[16] = {};
    in[0] = static_cast<int16_t>(c.dc);  // every coefficient becomes dc
    int16_t out[16];
    hadamard4x4(in, out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], c.expect) << c.dc;
  }
}

TEST(PixelKernels, IntraCostLimitsAndRounding) {
  Tables t(GetCpuCaps(), CHROMA_420);
  uint8_t src[256], pred[256];
  const uint8_t* rows[16];
  for (int y = 0; y < 16; ++y) rows[y] = pred + 16 * y;
  // Both blocks are flat apart from the top left sample, so fifteen of the sixteen 4x4 blocks cost
  // nothing and the result can be followed by hand.
  auto cost = [&](int topLeft, int best) {
    std::memset(pred, 100, sizeof pred);
    std::memset(src, 100, sizeof src);
    src[0] = static_cast<uint8_t>(100 + topLeft);
    return t.mb.DistI16x16Fct(src, 16, rows, best);
  };
  // The limit is compared in units of 32: 480 allows a sum of 15, and 479 allows 14. In the last
  // line both results are 0 for different reasons: the first exceeds the limit and returns best,
  // the second has no cost at all.
  const struct { int topLeft, best, expect; } cases[] = {
      {1, 1 << 20, 0},    // all 16 coefficients 1, halved to 0
      {2, 1 << 20, 480},  // 15 AC of 1; the DC halves twice to 0
      {2, 480, 480},      // total equal to the limit is kept: 15 * 32
      {2, 479, 479},      // limit 14 exceeded: best comes back
      {2, 0, 0},          {0, 0, 0},
  };
  for (auto& c : cases) EXPECT_EQ(cost(c.topLeft, c.best), c.expect) << c.topLeft << " " << c.best;
}

TEST(PixelKernels, EightByEightDistortionRoundsAndSkipsSmallPartitions) {
  MbKernels k{};
  // Static so that the lambda can read it without a capture; a lambda with a capture would not
  // convert to the plain function pointer in the table.
  static int satd;
  k.Satd8x8Fct = [](const uint8_t*, int, const uint8_t*, int) { return satd; };
  uint8_t buf[16 * 16] = {};
  // The results fit (satd + 2) >> 2: 5 gives 7 >> 2 = 1, 6 gives 8 >> 2 = 2, and 2 gives 4 >> 2 =
  // 1.
  for (auto c : {std::make_pair(5, 1), std::make_pair(6, 2), std::make_pair(0, 0), std::make_pair(2, 1)}) {
    satd = c.first;
    EXPECT_EQ(distortion8x8(&k, buf, 16, buf, 16), c.second);
  }
  satd = 6;
  // A SATD of 6 costs 2 per 8x8 block, so the entries are 8 for four blocks, 4 for two and 2 for
  // one. Entries 5 to 7 return the largest int, which loses against any smaller cost.
  const int expect[9] = {8, 8, 4, 4, 2, 2147483647, 2147483647, 2147483647, 2};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(DistortionTrafo8x8[i](&k, buf, 16, buf, 16), expect[i]) << i;
}

TEST(PixelKernels, SatdSumsBothHalvesAndLargeEightByEight) {
  Tables t(GetCpuCaps(), CHROMA_420);
  std::mt19937 rng(3);
  std::vector<uint8_t> a(16 * 8), b(16 * 8);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  b = a;
  // Only the left eight columns are changed and the right half stays equal to a, so the 16x8
  // result must equal the 8x8 one. A kernel that counted the left half twice would return double.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b[16 * y + x] = static_cast<uint8_t>(255 - a[16 * y + x]);
  EXPECT_EQ(t.sxd.BlockSatdFct[BLOCK_16x8](a.data(), 16, b.data(), 16),
            BlockSATD_WxH(a.data(), 16, b.data(), 16, 8, 8));
  // +-255 in random signs: near 100,000, above any 16-bit partial sum.
  for (int rep = 0; rep < 20; ++rep) {
    // Each coefficient is a sum of 64 terms of +-255, typically around 8 * 255 = 2040 in size, and
    // 64 of them add up far beyond 65535.
    uint8_t s[64], r[64];
    for (int i = 0; i < 64; ++i) {
      bool plus = rng() & 1;
      s[i] = plus ? 255 : 0;
      r[i] = plus ? 0 : 255;
    }
    const int exact = SATD_t8x8(s, 8, r, 8);
    // Confirms that the input really exceeds 16 bits; without this the equality below could pass
    // without touching the overflow case.
    EXPECT_GT(exact, 65535);
    EXPECT_EQ(t.mb.Satd8x8Fct(s, 8, r, 8), exact);
  }
}

TEST(PixelKernels, PredictionFromOutOfRangeResidualIsClamped) {
  Tables t(GetCpuCaps(), CHROMA_420);
  uint8_t src[16], dst[64];
  std::memset(src, 10, sizeof src);
  int16_t res[16];
  // The prediction is source minus residual. The top two rows give 10 - 20 = -10, clamped to 0,
  // and the bottom two give 10 + 300 = 310, clamped to 255.
  for (int i = 0; i < 16; ++i) res[i] = static_cast<int16_t>(i < 8 ? 20 : -300);
  t.mb.CalcPrediction4x4Fct(src, dst, res, 4, 12);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[16 * y + x], y < 2 ? 0 : 255);
}

}  // namespace

namespace {

// Bits are numbered from the most significant one. The second argument is the last bit of the
// field and the third the bit just before its first, so a field starting at bit 0 passes
// 0xffffffff.
TEST(BitGather, FieldsOfTheBigEndianWord) {
  const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
  const uint32_t word = 0x12345678u;
  // o = 7, n = 25: the last 25 bits.
  EXPECT_EQ(GetBits_mmx_x64(bytes, 31, 6), word & ((1u << 25) - 1));
  EXPECT_EQ(GetBits_mmx_x64(bytes, 31, 0xffffffffu), word);  // the whole word
  EXPECT_EQ(GetBits_mmx_x64(bytes, 3, 0xffffffffu), 0x1u);
  // The field runs from bit 4 to bit 7, the low half of 0x12.
  EXPECT_EQ(GetBits_mmx_x64(bytes, 7, 3), 0x2u);
  EXPECT_EQ(GetBits_mmx_x64(bytes, 0, 0xffffffffu), 0u);
  EXPECT_EQ(GetBits_mmx_x64(bytes, 32, 0), 0u);  // past the word: refused
  EXPECT_EQ(GetBits_mmx_x64(bytes, 4, 9), 0u);   // empty field
  // All 528 fields of the word. For o = 8 and e = 15 the expected value is the second byte, 0x34.
  // At o = 0 the unsigned o - 1 wraps to 0xffffffff, the value that stands for the start of the
  // word.
  for (uint32_t o = 0; o < 32; ++o)
    for (uint32_t e = o; e < 32; ++e) {
      const uint32_t n = e - o + 1;
      // Computed in 64 bits because n reaches 32, and shifting a 32-bit value by 32 is undefined.
      const uint64_t expect = (uint64_t{word} >> (31 - e)) & ((uint64_t{1} << n) - 1);
      ASSERT_EQ(GetBits_mmx_x64(bytes, e, o - 1), expect) << o << " " << e;
    }
}

}  // namespace
