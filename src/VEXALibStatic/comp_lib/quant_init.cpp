// Dispatch of the encoder's quantisers.
#include "kernel_gates.h"
#include "kernels.h"

using namespace vexa_gate;

// Fills the table in tiers: the portable forms go in first, then each instruction-set level
// present in caps overwrites the entries it improves. The early returns rely on that order, since
// whatever a missing level would have replaced keeps its earlier choice. With SSSE3 but no SSE4.1,
// for example, QuantDequant4x4I32Fct stays portable.
void InitQuantKernels(uint32_t caps, int chromaFormat, QuantKernels* t) {
  *t = QuantKernels{};
  const bool is420 = chromaFormat == CHROMA_420;
  t->QuantDequant16x16Fct = QuantDequant_16x16;
  t->MbQuantDequantTrafo4x4QMFct = MbQuantDequantTrafo4x4QM;
  // For other chroma formats these four entries keep what QuantKernels{} gave them; the same test
  // guards their SIMD versions below.
  if (is420) {
    t->QuantDequantChroma420IntraFct = QuantDequantChroma420_Intra;
    t->QuantDequantChroma420InterFct = QuantDequantChroma420_Inter;
    t->Quant4x4Fct = Quant_4x4;
    t->QuantBlock4x4QMFct = QuantBlock4x4_QM;
  }
  t->DctQuantDequant4x4IntraFct = DctQuantDequant_4x4_Intra;
  t->QuantDequant4x4I32Fct = QuantDequant4x4_i32;
  t->QuantAcChroma420Fct = QuantAcChroma420;
  if (!Has(caps, kSse2)) return;
  t->QuantDequant16x16Fct = QuantDequant_16x16_mmx_x64;
  if (is420) {
    t->QuantDequantChroma420IntraFct = QuantDequantChroma420_Intra_mmx_x64;
    t->QuantDequantChroma420InterFct = QuantDequantChroma420_Inter_mmx_x64;
    t->Quant4x4Fct = Quant_4x4_mmx_x64;
  }
  t->DctQuantDequant4x4IntraFct = DctQuantDequant_4x4_Intra_mmx_x64;
  // pabsd/psignd: SSSE3.
  if (!Has(caps, kSsse3)) return;
  t->MbQuantDequantTrafo4x4QMFct = MbQuantDequantTrafo4x4QM_sse_x64;
  if (is420) t->QuantBlock4x4QMFct = QuantBlock4x4_QM_sse_x64;
  if (CpuAvx2Allowed()) t->MbQuantDequantTrafo4x4QMFct = MbQuantDequantTrafo4x4QM_avx2;
  if (!Has(caps, kSse41)) return;
  t->QuantDequant4x4I32Fct = CpuAvx2Allowed() ? QuantDequant4x4_i32_avx2 : QuantDequant4x4_i32_sse41;
  t->QuantAcChroma420Fct = CpuAvx2Allowed() ? QuantAcChroma420_avx2 : QuantAcChroma420_sse41;
  // These three have no fallback above: without both SSE4.1 and AVX2 they stay as the reset left
  // them.
  if (CpuAvx2Allowed()) {
    t->CodeBlock4x4Fct = CodeBlock4x4_avx2;
    t->LevelMasks4x4Fct = LevelMasks4x4_avx2;
    t->SubDctLevelMasks16x16Fct = SubDctLevelMasks16x16_avx2;
  }
}
