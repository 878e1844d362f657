// Dispatch of the forward and inverse transforms, the encoder's and the
// decoder's.
#include "kernel_gates.h"
#include "kernels.h"

using namespace vexa_gate;

// The portable kernels fill the whole table first, and each later tier overwrites only the entries
// it has a faster version for, so an early return still leaves every entry set. DctDcChromaFct has
// no later version and keeps its portable one.
void InitTransformKernels(uint32_t caps, int chromaFormat, TransformKernels* t) {
  const bool is420 = chromaFormat == CHROMA_420;
  t->SubDct16x16Fct = SubDct_16x16;
  t->SubDctChromaFct = is420 ? SubDct_8x8 : SubDct_16x16;
  t->DctDcChromaFct = is420 ? DctDcChroma_420 : DctDcChroma_444;
  t->IdctAdd16x16Fct = IdctAdd_16x16;
  t->IdctAddChromaFct = is420 ? IdctAdd_8x8 : IdctAdd_16x16;
  t->IdctAdd4x4Fct = IdctAdd_4x4;
  t->IdctAdd4x4I32Fct = IdctAdd_4x4_i32;
  t->IdctAdd8x8I32Fct = IdctAdd_8x8_i32;
  t->Fdct4x4I32Fct = Fdct4x4_i32;
  if (!Has(caps, kSse2)) return;
  t->SubDct16x16Fct = SubDct_16x16_mmx_x64;
  t->SubDctChromaFct = is420 ? SubDct_8x8_mmx_x64 : SubDct_16x16_mmx_x64;
  t->IdctAdd16x16Fct = IdctAdd_16x16_mmx_x64;
  t->IdctAddChromaFct = is420 ? IdctAdd_8x8_mmx_x64 : IdctAdd_16x16_mmx_x64;
  t->IdctAdd4x4Fct = IdctAdd_4x4_mmx_x64;
  t->IdctAdd4x4I32Fct = IdctAddEnc_4x4_i32_sse2;
  t->Fdct4x4I32Fct = Fdct4x4_i32_sse2;
  // Both tests must pass before an AVX2 kernel goes in; otherwise IdctAdd8x8I32Fct stays portable,
  // as the SSE2 tier does not replace it.
  if (!Has(caps, kSsse3) || !CpuAvx2Allowed()) return;
  t->IdctAdd8x8I32Fct = IdctAdd_8x8_i32_avx2;
  t->SubDct16x16Fct = SubDct_16x16_avx2;
  t->SubDctChromaFct = is420 ? SubDct_8x8_avx2 : SubDct_16x16_avx2;
}

void InitDecTransformKernels(uint32_t caps, DecTransformKernels* t) {
  t->IdctAdd4x4DecFct = IdctAdd_4x4_dec;
  t->Idct4x4I32Fct = IdctAdd_4x4_i32;
  t->Idct4x4PairFct = IdctAdd_4x4x2_i32;
  t->Idct8x8I32Fct = IdctAdd_8x8_i32;
  if (!Has(caps, kSse2)) return;
  t->IdctAdd4x4DecFct = IdctAdd_4x4_dec_mmx_x64;
  t->Idct4x4I32Fct = IdctAdd_4x4_i32_sse2;
  t->Idct4x4PairFct = IdctAdd_4x4x2_i32_sse2;
  // The gate here is kSse41, not the kSsse3 of InitTransformKernels. Failing it leaves the pair
  // kernel on SSE2 and the 8x8 one on portable code.
  if (!Has(caps, kSse41) || !CpuAvx2Allowed()) return;
  t->Idct4x4PairFct = IdctAdd_4x4x2_i32_avx2;
  t->Idct8x8I32Fct = IdctAdd_8x8_i32_avx2;
}
