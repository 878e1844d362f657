// Kernel dispatch: portable kernels first, then every SIMD twin whose
// instruction sets the mask has. Each gate names every instruction set the
// twin uses, so a forced or reduced mask never reaches an illegal opcode.
#include "kernels.h"
#include "intrapred_kernels.h"

namespace {
constexpr uint32_t kSse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
constexpr uint32_t kSsse3 = kSse2 | CPU_SSSE3;
constexpr uint32_t kSse41 = kSsse3 | CPU_SSE41;
inline bool has(uint32_t caps, uint32_t need) { return (caps & need) == need; }
}  // namespace

void InitBlockSxdFct(uint32_t caps, BlockSxdKernels* t) {
  *t = BlockSxdKernels{};
#define VEXA_PORTABLE(i, W, H)                 \
  t->BlockSadFct[i] = BlockSad_##W##x##H;      \
  t->BlockSsdFct[i] = BlockSsd_##W##x##H;      \
  t->BlockSatdFct[i] = BlockSATD_##W##x##H;    \
  t->BlockSubFct[i] = BlockSub_##W##x##H;      \
  t->BlockSubIntFct[i] = BlockSubInt_##W##x##H;
  VEXA_PORTABLE(BLOCK_16x16, 16, 16)
  VEXA_PORTABLE(BLOCK_16x8, 16, 8)
  VEXA_PORTABLE(BLOCK_8x16, 8, 16)
  VEXA_PORTABLE(BLOCK_8x8, 8, 8)
  VEXA_PORTABLE(BLOCK_8x4, 8, 4)
  VEXA_PORTABLE(BLOCK_4x8, 4, 8)
  VEXA_PORTABLE(BLOCK_4x4, 4, 4)
#undef VEXA_PORTABLE
  if (!has(caps, kSse2)) return;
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
  t->BlockSubFct[BLOCK_16x16] = BlockSub_16x16_sse_x64;
  t->BlockSubFct[BLOCK_16x8] = BlockSub_16x8_sse_x64;
  t->BlockSubFct[BLOCK_8x16] = BlockSub_8x16_sse_x64;
  t->BlockSubFct[BLOCK_8x8] = BlockSub_8x8_sse_x64;
  t->BlockSubFct[BLOCK_8x4] = BlockSub_8x4_sse_x64;
  t->BlockSubFct[BLOCK_4x8] = BlockSub_4x8_mmx_x64;
  t->BlockSubFct[BLOCK_4x4] = BlockSub_4x4_mmx_x64;
  if (!has(caps, kSsse3) || !CpuAvx2Allowed()) return;
  t->BlockSadFct[BLOCK_16x16] = BlockSad_16x16_avx2;
  t->BlockSadFct[BLOCK_16x8] = BlockSad_16x8_avx2;
  t->BlockSadFct[BLOCK_8x16] = BlockSad_8x16_avx2;
  t->BlockSadFct[BLOCK_8x8] = BlockSad_8x8_avx2;
  t->BlockSatdFct[BLOCK_16x16] = BlockSATD_16x16_avx2;
  t->BlockSatdFct[BLOCK_16x8] = BlockSATD_16x8_avx2;
  t->BlockSatdFct[BLOCK_8x16] = BlockSATD_8x16_avx2;
  t->BlockSatdFct[BLOCK_8x8] = BlockSATD_8x8_avx2;
}

void InitMbKernels(uint32_t caps, int chromaFormat, const BlockSxdKernels* sxd, MbKernels* t) {
  *t = MbKernels{};
  const bool is420 = chromaFormat == CHROMA_420;
  for (int i = 0; i < BLOCK_TYPES; ++i) t->BlockSatdModeFct[i] = sxd->BlockSatdFct[i];
  t->Satd8x8Fct = SATD_t8x8;
  t->DistI16x16Fct = dist_I16x16;
  t->Satd4x4Fct = satd_4x4;
  t->Sad4x4Fct = sad_4x4;
  t->ChromaSsdFct = sxd->BlockSsdFct[is420 ? BLOCK_8x8 : BLOCK_16x16];
  t->SsdIntra4x4Fct = BlockSsd_Intra_4x4;
  t->CalcPrediction4x4Fct = CalcPrediction_4x4;
  t->SsdAndResiduals16x16Fct = BlockSsdAndResiduals_16x16;
  t->CopyArray16x16Fct = CopyArray16x16ToBuffer;
  t->BlockCopy16x16Fct = BlockCopy16x16;
  t->BlockCopy8x8Fct = BlockCopy8x8;
  t->SubDct16x16Fct = SubDct_16x16;
  t->SubDctChromaFct = is420 ? SubDct_8x8 : SubDct_16x16;
  t->DctDcChromaFct = is420 ? DctDcChroma_420 : DctDcChroma_444;
  t->QuantDequant16x16Fct = QuantDequant_16x16;
  t->MbQuantDequantTrafo4x4QMFct = MbQuantDequantTrafo4x4QM;
  if (is420) {
    t->QuantDequantChroma420IntraFct = QuantDequantChroma420_Intra;
    t->QuantDequantChroma420InterFct = QuantDequantChroma420_Inter;
    t->Quant4x4Fct = Quant_4x4;
    t->QuantBlock4x4QMFct = QuantBlock4x4_QM;
  }
  t->IdctAdd16x16Fct = IdctAdd_16x16;
  t->IdctAddChromaFct = is420 ? IdctAdd_8x8 : IdctAdd_16x16;
  t->DctQuantDequant4x4IntraFct = DctQuantDequant_4x4_Intra;
  t->IdctAdd4x4Fct = IdctAdd_4x4;
  t->IdctAdd4x4I32Fct = IdctAdd_4x4_i32;
  t->IdctAdd8x8I32Fct = IdctAdd_8x8_i32;
  t->IntraPred16x16DcVerHorFct = IntraPred_Luma_16x16_DcVerHor;
  t->IntraPred16x16PlaneFct = IntraPred_Luma_16x16_Plane;
  t->PredDataUp4x4Fct = PredData_Block_Up_Intra_4x4;
  t->PredDataLeft4x4Fct = PredData_Block_Left_Intra_4x4;
  t->IntraPred4x4DcFct = IntraPred_Luma_4x4_Dc;
  t->IntraPred4x4VertFct = IntraPred_Luma_4x4_Vert;
  t->IntraPred4x4HorFct = IntraPred_Luma_4x4_Hor;
  t->IntraPred4x4HorVertFct = IntraPred_Luma_4x4_Hor_Vert;
  t->Satd4x4x9Fct = satd_4x4x9;
  t->Fdct4x4I32Fct = Fdct4x4_i32;
  t->QuantDequant4x4I32Fct = QuantDequant4x4_i32;
  t->QuantAcChroma420Fct = QuantAcChroma420;

  // The twins named after MMX run on SSE2 registers: their gate is SSE2.
  if (has(caps, kSse2)) {
    t->Satd8x8Fct = SATD_t8x8_sse_x64;
    t->DistI16x16Fct = dist_I16x16_asm;
    t->Satd4x4Fct = satd_4x4_mmx_x64;
    if (is420) t->ChromaSsdFct = BlockSsdFast_8x8_mmx_x64;
    t->SsdIntra4x4Fct = BlockSsd_Intra_4x4_mmx_x64;
    t->CalcPrediction4x4Fct = CalcPrediction_4x4_mmx_x64;
    t->SsdAndResiduals16x16Fct = BlockSsdAndResiduals_16x16_mmx_x64;
    t->CopyArray16x16Fct = CopyArray16x16ToBuffer_x64;
    t->BlockCopy16x16Fct = BlockCopy16x16_x64;
    t->BlockCopy8x8Fct = BlockCopy8x8_x64;
    t->SubDct16x16Fct = SubDct_16x16_mmx_x64;
    t->SubDctChromaFct = is420 ? SubDct_8x8_mmx_x64 : SubDct_16x16_mmx_x64;
    t->QuantDequant16x16Fct = QuantDequant_16x16_mmx_x64;
    if (is420) {
      t->QuantDequantChroma420IntraFct = QuantDequantChroma420_Intra_mmx_x64;
      t->QuantDequantChroma420InterFct = QuantDequantChroma420_Inter_mmx_x64;
      t->Quant4x4Fct = Quant_4x4_mmx_x64;
    }
    t->IdctAdd16x16Fct = IdctAdd_16x16_mmx_x64;
    t->IdctAddChromaFct = is420 ? IdctAdd_8x8_mmx_x64 : IdctAdd_16x16_mmx_x64;
    t->DctQuantDequant4x4IntraFct = DctQuantDequant_4x4_Intra_mmx_x64;
    t->IdctAdd4x4Fct = IdctAdd_4x4_mmx_x64;
    t->IdctAdd4x4I32Fct = IdctAdd_4x4_i32_sse2;
    t->IntraPred16x16DcVerHorFct = IntraPred_Luma_16x16_DcVerHor_mmx_x64;
    t->IntraPred16x16PlaneFct = IntraPred_Luma_16x16_Plane_mmx_x64;
    t->PredDataUp4x4Fct = PredData_Block_Up_Intra_4x4_mmx_x64;
    t->PredDataLeft4x4Fct = PredData_Block_Left_Intra_4x4_mmx_x64;
    t->IntraPred4x4DcFct = IntraPred_Luma_4x4_Dc_mmx_x64;
    t->IntraPred4x4VertFct = IntraPred_Luma_4x4_Vert_mmx_x64;
    t->IntraPred4x4HorFct = IntraPred_Luma_4x4_Hor_mmx_x64;
    t->IntraPred4x4HorVertFct = IntraPred_Luma_4x4_Hor_Vert_mmx_x64;
    t->Satd4x4x9Fct = satd_4x4x9_sse2;
    t->Fdct4x4I32Fct = Fdct4x4_i32_sse2;
  }
  // pabsw/pabsd/psignd: these need SSSE3 as well.
  if (has(caps, kSsse3)) {
    t->Satd8x8Fct = SATD_t8x8_ssse3_x64;
    t->MbQuantDequantTrafo4x4QMFct = MbQuantDequantTrafo4x4QM_sse_x64;
    if (is420) t->QuantBlock4x4QMFct = QuantBlock4x4_QM_sse_x64;
    if (CpuAvx2Allowed()) {
      t->MbQuantDequantTrafo4x4QMFct = MbQuantDequantTrafo4x4QM_avx2;
      t->IdctAdd8x8I32Fct = IdctAdd_8x8_i32_avx2;
      t->Satd4x4x9Fct = satd_4x4x9_avx2;
      t->SubDct16x16Fct = SubDct_16x16_avx2;
      t->SubDctChromaFct = is420 ? SubDct_8x8_avx2 : SubDct_16x16_avx2;
    }
  }
  if (has(caps, kSse41)) {
    t->QuantDequant4x4I32Fct = QuantDequant4x4_i32_sse41;
    t->QuantAcChroma420Fct = QuantAcChroma420_sse41;
    if (CpuAvx2Allowed()) t->QuantAcChroma420Fct = QuantAcChroma420_avx2;
  }
  t->ChromaCopyFct = is420 ? t->BlockCopy8x8Fct : t->BlockCopy16x16Fct;
}

void InitDecKernels(uint32_t caps, DecKernels* t) {
  *t = DecKernels{};
  t->IdctAdd4x4DecFct = has(caps, kSse2) ? IdctAdd_4x4_dec_mmx_x64 : IdctAdd_4x4_dec;
  t->Idct4x4I32Fct = IdctAdd_4x4_i32;
  t->Idct4x4PairFct = IdctAdd_4x4x2_i32;
  t->Idct8x8I32Fct = IdctAdd_8x8_i32;
  if (has(caps, kSse2)) {
    t->Idct4x4I32Fct = IdctAdd_4x4_i32_sse2;
    t->Idct4x4PairFct = IdctAdd_4x4x2_i32_sse2;
  }
  if (has(caps, kSse41) && CpuAvx2Allowed()) {
    t->Idct4x4PairFct = IdctAdd_4x4x2_i32_avx2;
    t->Idct8x8I32Fct = IdctAdd_8x8_i32_avx2;
  }
  InitMcBlockKernels(caps, &t->Mc);
}
