// Dispatch of the encoder's intra predictions.
#include "intrapred_kernels.h"
#include "kernel_gates.h"
#include "kernels.h"

using namespace vexa_gate;

// Chooses an implementation for each slot of the table from the feature mask. One SSE2 decision
// switches the eight basic kernels together, so they are never a mix of portable and SIMD forms.
// The two fused slots need a stricter condition and are otherwise set to null.
void InitIntraPredKernels(uint32_t caps, IntraPredKernels* t) {
  const bool simd = Has(caps, kSse2);
  t->IntraPred16x16DcVerHorFct = simd ? IntraPred_Luma_16x16_DcVerHor_mmx_x64 : IntraPred_Luma_16x16_DcVerHor;
  t->IntraPred16x16PlaneFct = simd ? IntraPred_Luma_16x16_Plane_mmx_x64 : IntraPred_Luma_16x16_Plane;
  t->PredDataUp4x4Fct = simd ? PredData_Block_Up_Intra_4x4_mmx_x64 : PredData_Block_Up_Intra_4x4;
  t->PredDataLeft4x4Fct = simd ? PredData_Block_Left_Intra_4x4_mmx_x64 : PredData_Block_Left_Intra_4x4;
  t->IntraPred4x4DcFct = simd ? IntraPred_Luma_4x4_Dc_mmx_x64 : IntraPred_Luma_4x4_Dc;
  t->IntraPred4x4VertFct = simd ? IntraPred_Luma_4x4_Vert_mmx_x64 : IntraPred_Luma_4x4_Vert;
  t->IntraPred4x4HorFct = simd ? IntraPred_Luma_4x4_Hor_mmx_x64 : IntraPred_Luma_4x4_Hor;
  t->IntraPred4x4HorVertFct = simd ? IntraPred_Luma_4x4_Hor_Vert_mmx_x64 : IntraPred_Luma_4x4_Hor_Vert;
  // The mask must already hold SSE2 and SSSE3, so reducing it also turns off the AVX2 kernels.
  const bool avx2 = simd && Has(caps, kSsse3) && CpuAvx2Allowed();
  t->IntraPred4x4AllFct = avx2 ? IntraPred_Luma_4x4_All_avx2 : nullptr;
  t->IntraPred4x4EdgeFct = avx2 ? IntraPred_Luma_4x4_Edge_avx2 : nullptr;
}
