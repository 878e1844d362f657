// Dispatch of the distortion and residual kernels: the families by block
// type and the encoder's single distortion slots.
#include "kernel_gates.h"
#include "kernels.h"

using namespace vexa_gate;

// Fills the kernel tables in tiers. Each table is reset, given portable functions, then has slots
// overwritten as the CPU checks pass, and an early return keeps whatever the last tier reached had
// stored. The per-block-type table has to be built first, because the second function copies its
// SATD and SSD pointers.
void InitBlockSxdFct(uint32_t caps, BlockSxdKernels* t) {
  *t = BlockSxdKernels{};
// BlockSubIntFct is set here and in no later tier, so it stays portable on every CPU.
#define VEXA_PORTABLE(i, W, H)                 \
  t->BlockSadFct[i] = BlockSad_##W##x##H;      \
  t->BlockSsdFct[i] = BlockSsd_##W##x##H;      \
  t->BlockSatdFct[i] = BlockSATD_##W##x##H;    \
  t->BlockSubFct[i] = BlockSub_##W##x##H;      \
  t->BlockSubIntFct[i] = BlockSubInt_##W##x##H;   \
  t->BlockSadX4Fct[i] = BlockSadX4_##W##x##H;
  VEXA_PORTABLE(BLOCK_16x16, 16, 16)
  VEXA_PORTABLE(BLOCK_16x8, 16, 8)
  VEXA_PORTABLE(BLOCK_8x16, 8, 16)
  VEXA_PORTABLE(BLOCK_8x8, 8, 8)
  VEXA_PORTABLE(BLOCK_8x4, 8, 4)
  VEXA_PORTABLE(BLOCK_4x8, 4, 8)
  VEXA_PORTABLE(BLOCK_4x4, 4, 4)
#undef VEXA_PORTABLE
  if (!Has(caps, kSse2)) return;
#define VEXA_SIMD(i, W, H)                                \
  t->BlockSsdFct[i] = BlockSsd_##W##x##H##_mmx_x64;     \
  t->BlockSatdFct[i] = BlockSATD_##W##x##H##_mmx_x64;
  VEXA_SIMD(BLOCK_16x16, 16, 16)
  VEXA_SIMD(BLOCK_16x8, 16, 8)
  VEXA_SIMD(BLOCK_8x16, 8, 16)
  VEXA_SIMD(BLOCK_8x8, 8, 8)
  VEXA_SIMD(BLOCK_8x4, 8, 4)
  VEXA_SIMD(BLOCK_4x8, 4, 8)
  VEXA_SIMD(BLOCK_4x4, 4, 4)
#undef VEXA_SIMD
  // The 16x16 SAD adds its two psadbw halves with SSE2 alone.
  t->BlockSadFct[BLOCK_16x16] = BlockSad_16x16_sse_x64;
  t->BlockSadFct[BLOCK_16x8] = BlockSad_16x8_mmx_x64;
  t->BlockSadFct[BLOCK_8x16] = BlockSad_8x16_mmx_x64;
  t->BlockSadFct[BLOCK_8x8] = BlockSad_8x8_mmx_x64;
  t->BlockSadFct[BLOCK_8x4] = BlockSad_8x4_mmx_x64;
  t->BlockSadFct[BLOCK_4x8] = BlockSad_4x8_mmx_x64;
  t->BlockSadFct[BLOCK_4x4] = BlockSad_4x4_mmx_x64;
  // One call scores a source block against four references that share one stride. The 8x4, 4x8 and
  // 4x4 slots keep the portable version.
  t->BlockSadX4Fct[BLOCK_16x16] = BlockSadX4_16x16_sse2;
  t->BlockSadX4Fct[BLOCK_16x8] = BlockSadX4_16x8_sse2;
  t->BlockSadX4Fct[BLOCK_8x16] = BlockSadX4_8x16_sse2;
  t->BlockSadX4Fct[BLOCK_8x8] = BlockSadX4_8x8_sse2;
  t->BlockSubFct[BLOCK_16x16] = BlockSub_16x16_sse_x64;
  t->BlockSubFct[BLOCK_16x8] = BlockSub_16x8_sse_x64;
  t->BlockSubFct[BLOCK_8x16] = BlockSub_8x16_sse_x64;
  t->BlockSubFct[BLOCK_8x8] = BlockSub_8x8_sse_x64;
  t->BlockSubFct[BLOCK_8x4] = BlockSub_8x4_sse_x64;
  t->BlockSubFct[BLOCK_4x8] = BlockSub_4x8_mmx_x64;
  t->BlockSubFct[BLOCK_4x4] = BlockSub_4x4_mmx_x64;
  // CpuAvx2Allowed() takes no caps, so the mask alone cannot switch this tier on, but clearing
  // SSE2 or SSSE3 in it switches the tier off.
  if (!Has(caps, kSsse3) || !CpuAvx2Allowed()) return;
  // Blocks smaller than 8x8 get nothing from this tier and stay on their SSE2 kernels.
  t->BlockSadFct[BLOCK_16x16] = BlockSad_16x16_avx2;
  t->BlockSadFct[BLOCK_16x8] = BlockSad_16x8_avx2;
  t->BlockSadFct[BLOCK_8x16] = BlockSad_8x16_avx2;
  t->BlockSadFct[BLOCK_8x8] = BlockSad_8x8_avx2;
  t->BlockSadX4Fct[BLOCK_16x16] = BlockSadX4_16x16_avx2;
  t->BlockSadX4Fct[BLOCK_16x8] = BlockSadX4_16x8_avx2;
  t->BlockSadX4Fct[BLOCK_8x16] = BlockSadX4_8x16_avx2;
  t->BlockSadX4Fct[BLOCK_8x8] = BlockSadX4_8x8_avx2;
  t->BlockSatdFct[BLOCK_16x16] = BlockSATD_16x16_avx2;
  t->BlockSatdFct[BLOCK_16x8] = BlockSATD_16x8_avx2;
  t->BlockSatdFct[BLOCK_8x16] = BlockSATD_8x16_avx2;
  t->BlockSatdFct[BLOCK_8x8] = BlockSATD_8x8_avx2;
  // From here on the slots have no portable or SSE2 fallback: below this tier they hold just what
  // the reset gave them, so test them before calling.
  t->BlockSatdAvgFct[BLOCK_16x16] = BlockSatdAvg_16x16_avx2;
  t->BlockSatdAvgFct[BLOCK_16x8] = BlockSatdAvg_16x8_avx2;
  t->BlockSatdAvgFct[BLOCK_8x16] = BlockSatdAvg_8x16_avx2;
  t->BlockSatdAvgFct[BLOCK_8x8] = BlockSatdAvg_8x8_avx2;
  t->BlockSatdQuad16x16Fct = BlockSatdQuad_16x16_avx2;
  t->BlockSatdAvgQuad16x16Fct = BlockSatdAvgQuad_16x16_avx2;
  t->BlockSadGrid8x8Fct = BlockSadGrid_8x8_avx2;
  t->SatdPrepare16x16Fct = SatdPrepare_16x16_avx2;
  t->SatdQuadPre16x16Fct = SatdQuadPre_16x16_avx2;
  t->SatdAvgQuadPre16x16Fct = SatdAvgQuadPre_16x16_avx2;
  t->SatdPrepare8x8Fct = SatdPrepare_8x8_avx2;
  t->SatdPre8x8Fct = SatdPre_8x8_avx2;
  t->SatdAvgPre8x8Fct = SatdAvgPre_8x8_avx2;
}

void InitPixelKernels(uint32_t caps, int chromaFormat, const BlockSxdKernels* sxd, PixelKernels* t) {
  *t = PixelKernels{};
  const bool is420 = chromaFormat == CHROMA_420;
  // Copies pointers, so later changes to sxd do not reach this table.
  for (int i = 0; i < BLOCK_TYPES; ++i) t->BlockSatdModeFct[i] = sxd->BlockSatdFct[i];
  t->Satd8x8Fct = SATD_t8x8;
  t->DistI16x16Fct = dist_I16x16;
  t->Satd4x4Fct = satd_4x4;
  t->Sad4x4Fct = sad_4x4;
  // 4:2:0 takes the 8x8 SSD; any other format value takes the 16x16 one.
  t->ChromaSsdFct = sxd->BlockSsdFct[is420 ? BLOCK_8x8 : BLOCK_16x16];
  t->SsdIntra4x4Fct = BlockSsd_Intra_4x4;
  t->CalcPrediction4x4Fct = CalcPrediction_4x4;
  t->SsdAndResiduals16x16Fct = BlockSsdAndResiduals_16x16;
  t->Satd4x4x9Fct = satd_4x4x9;
  t->SadSum8x8Fct = SadSum_8x8;
  // The twins named after MMX run on SSE2 registers: their gate is SSE2.
  if (!Has(caps, kSse2)) return;
  t->Satd8x8Fct = SATD_t8x8_sse_x64;
  // Gives up once the running sum passes best >> 5 and returns best unchanged. With best = 3200
  // the limit is 100: a sum of 90 returns 2880, a sum of 101 returns 3200.
  t->DistI16x16Fct = dist_I16x16_asm;
  // Residuals within +-2047 take a 16-bit path, since 16 x 2047 = 32,752 still fits; larger ones
  // go through 32-bit lanes.
  t->Satd4x4Fct = satd_4x4_mmx_x64;
  // Other formats keep the 16x16 pointer taken from sxd, whose tier depends on the caps that table
  // was built with.
  if (is420) t->ChromaSsdFct = BlockSsdFast_8x8_mmx_x64;
  t->SsdIntra4x4Fct = BlockSsd_Intra_4x4_mmx_x64;
  t->CalcPrediction4x4Fct = CalcPrediction_4x4_mmx_x64;
  t->SsdAndResiduals16x16Fct = BlockSsdAndResiduals_16x16_mmx_x64;
  t->Satd4x4x9Fct = satd_4x4x9_sse2;
  t->SadSum8x8Fct = SadSum_8x8_sse2;
  // pabsw: SSSE3.
  if (!Has(caps, kSsse3)) return;
  t->Satd8x8Fct = SATD_t8x8_ssse3_x64;
  // Without AVX2, the 4x4x9 and I16x16 slots stay on SSE2 even when SSSE3 is present.
  if (!CpuAvx2Allowed()) return;
  t->Satd4x4x9Fct = satd_4x4x9_avx2;
  t->DistI16x16Fct = dist_I16x16_avx2;
}
